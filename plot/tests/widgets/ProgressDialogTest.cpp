/*
 * Checks when AnalysisProgressDialog appears and what it shows, using a clock the test moves by
 * hand. startAcqTimer() and readAcqTimer() enclose an acquisition; reading sets the maximum to its
 * length in whole seconds and starts the show timer. Once shown, the dialog takes its value from
 * the event times in Statistics, and closeProgress() stops the timers and hides it.
 */
#include "StoreFixture.h"

#include "analysis/Statistics.h"
#include "widgets/AnalysisProgressDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

class ProgressDialog : public StoreFixture {
protected:
    ProgressDialog() {
        Statistics::initialize_i(&statistics);
        statistics.clear();
    }
    // Runs while the members still exist, so the registered pointer is cleared before `statistics`
    // is destroyed.
    ~ProgressDialog() override { Statistics::initialize_i(nullptr); }

    void reachEventTime(unsigned ch, double seconds) {
        // Time tags count picoseconds: 12.5 s becomes 12.5e12.
        statistics.channels[ch].timetagOut.now = static_cast<uint64_t>(seconds * 1e12);
    }

    Statistics statistics{config};
    // The dialog's clock reads this through `this` at each call, so adding to it moves the time at
    // once. It does not move the QTimers.
    qint64 nowMs = 1000000;
    AnalysisProgressDialog dialog{nullptr, [this] { return nowMs; }};
};

TEST_F(ProgressDialog, StartsHiddenAndCompleteAndNeverShowsByItself) {
    EXPECT_TRUE(dialog.isHidden());
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.minimumDuration(), 3000);
    EXPECT_EQ(dialog.findChild<QLabel *>()->text(), "Waiting for data analysis to be completed");
    EXPECT_EQ(dialog.findChild<QPushButton *>()->text(), "Break");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    // Qt's own show timer is stopped: no timer of the dialog runs.
    for (const QTimer *timer : dialog.findChildren<QTimer *>())
        EXPECT_FALSE(timer->isActive());
}

TEST_F(ProgressDialog, AnAnalysisThatKeepsUpIsNeverShown) {
    dialog.startAcqTimer();
    nowMs += 20000;
    dialog.readAcqTimer();
    EXPECT_TRUE(dialog.showTimer()->isActive());
    EXPECT_EQ(dialog.showTimer()->interval(), 3000);
    dialog.closeProgress(); // within the 3 s
    EXPECT_FALSE(dialog.showTimer()->isActive());
    EXPECT_TRUE(dialog.isHidden());
    dialog.readAcqTimer(); // the end was reported already
    EXPECT_FALSE(dialog.showTimer()->isActive());
}

TEST_F(ProgressDialog, ALaggingAnalysisShowsItsProgressUntilItsEnd) {
    dialog.startAcqTimer();
    // 90500 ms give a maximum of 90, the started second being dropped.
    nowMs += 90500;
    dialog.readAcqTimer();
    EXPECT_EQ(dialog.maximum(), 90);
    // The show timer's 3 s pass in real time, hence the wait of up to 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isVisible(); }, 5000));
    EXPECT_EQ(dialog.refreshTimer()->interval(), 1000);
    reachEventTime(0, 12.5);
    // The channel that is furthest on counts: 45.9 s is shown as 45.
    reachEventTime(9, 45.9);
    dialog.refreshProgress();
    EXPECT_EQ(dialog.value(), 45);
    reachEventTime(3, 95);
    dialog.refreshProgress(); // past the maximum: kept
    EXPECT_EQ(dialog.value(), 45);
    dialog.closeProgress();
    EXPECT_FALSE(dialog.refreshTimer()->isActive());
    EXPECT_TRUE(dialog.isHidden());
}

TEST_F(ProgressDialog, BreakStopsTheRefreshAndIsAnnounced) {
    dialog.startAcqTimer();
    nowMs += 5000;
    dialog.readAcqTimer();
    // Called directly to skip the wait for the show timer.
    dialog.showProgress();
    QSignalSpy canceled(&dialog, &QProgressDialog::canceled);
    QTest::mouseClick(dialog.findChild<QPushButton *>(), Qt::LeftButton);
    EXPECT_EQ(canceled.count(), 1);
    EXPECT_FALSE(dialog.refreshTimer()->isActive());
}

TEST_F(ProgressDialog, RestartMeasuresFromTheRestartAndShortOrUnstartedRunsGiveZero) {
    dialog.readAcqTimer(); // a stop before any start
    EXPECT_EQ(dialog.maximum(), 0);
    EXPECT_FALSE(dialog.showTimer()->isActive());
    dialog.startAcqTimer();
    nowMs += 10000;
    dialog.readAcqTimer(); // pause
    // Time between the pause and the restart must not count, nor the 10 s before it: the maximum
    // below is 5, not 15 or 25.
    nowMs += 10000;
    dialog.startAcqTimer(); // restart
    nowMs += 5000;
    dialog.readAcqTimer();
    EXPECT_EQ(dialog.maximum(), 5);
    dialog.startAcqTimer();
    // One millisecond short of a full second, so the length is 0 and replaces the 5 from before.
    nowMs += 999;
    dialog.readAcqTimer();
    EXPECT_EQ(dialog.maximum(), 0);
}

} // namespace
