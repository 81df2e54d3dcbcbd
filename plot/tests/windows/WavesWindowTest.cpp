/*
 * Runs the waveform window against a two-board store and checks its trace selectors, the commands
 * it sends, its states and what it draws. The fixture gives the boards their probe lists, builds
 * the store and creates the wave plot; open() then makes the window and waits for its first state.
 * A selector choice made online is recorded in the board and goes out as a SETTRACE line caught in
 * `reports`. Drawing runs through the shared wave plot, which capture() feeds with an event for
 * the shown channel.
 */
#include "StoreFixture.h"

#include "widgets/CQComboBox.h"
#include "widgets/ChannelQComboBox.h"
#include "widgets/WaveCheckQComboBox.h"
#include "root/CTWave.h"
#include "canvas/RootCanvas.h"
#include "windows/Snapshot.h"
#include "windows/WavesWindow.h"

#include "velktest/WaitUntil.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>


namespace {

using velktest::waitUntil;

// Probe numbers as held in the boards' lists. A selector row is a position in such a list, not a
// probe number: in {0, 10, 11} row 2 means probe 11.
constexpr int kInput = 1;
constexpr int kTrapezoid = 4;
constexpr int kBaseline = 5;
constexpr int kDiscriminator = 7; // named by the discrimination mode
constexpr int kArmed = 10;
constexpr int kPeakRun = 11;

// Board A (PHA, channels 0-7) offers both analog slots; board B (PSD,
// channels 8-15) none in analog slot 1. Both offer every digital slot.
class WavesWindowTest : public StoreFixture {
protected:
    WavesWindowTest() {
        for (int b = 0; b < 2; ++b) {
            board(b).availableAnalogTraces = {DPPBoard::ProbeList{kInput, kTrapezoid},
                                              DPPBoard::ProbeList{kBaseline, kDiscriminator}};
            for (auto &list : board(b).availableDigitalTraces)
                list = {0, kArmed, kPeakRun};
            board(b).displayedAnalogTraces = {kTrapezoid, kDiscriminator};
            board(b).displayedDigitalTraces = {kArmed, 0, kPeakRun, 0};
        }
        // Emptied before build(), so that board B has a single analog slot and its digital traces
        // are numbered one lower.
        board(1).availableAnalogTraces[1].clear();
        config.runningMode = ONLINE;
        build();
        store.wavePlot = new CTWave();
        reports.clear();
    }
    // The window goes first because it works on the plot that is deleted next. If it has already
    // deleted itself, the QPointer is null and the delete does nothing.
    ~WavesWindowTest() override {
        delete window.data();
        delete store.wavePlot;
        store.wavePlot = nullptr;
    }

    // The window is on the heap because it deletes itself on close. Its first state is entered
    // through the event loop, hence the wait. The pointer is overwritten, so an earlier window has
    // to be deleted before another is opened.
    WavesWindow &open() {
        window = new WavesWindow(nullptr, 2);
        window->show();
        EXPECT_TRUE(waitUntil([&] { return window->is_idle_state() || window->is_run_state(); }));
        return *window;
    }
    // Selectors 0 and 1 are the analog slots, 2 to 5 the digital slots 0 to 3.
    WaveCheckQComboBox &selector(int k) { return *window->traceSelectors()[k]; }
    CTWave &plot() { return *store.wavePlot; }
    // The primitives on the canvas's pad.
    const std::vector<velk::root::Primitive> &drawn() {
        return window->getCanvas()->pad().primitives();
    }
    // A capture of the shown board and channel, as the pipeline hands it.
    void capture() {
        DPPData event(static_cast<uint16_t>(plot().getBoard()),
                      static_cast<uint16_t>(plot().getChannel()), 1000, 10, 5, 0, 1,
                      {Waveforms(kTrapezoid, 4), Waveforms(kDiscriminator, 4)},
                      {Waveforms(kArmed, 4), Waveforms(0, 4), Waveforms(kPeakRun, 4)});
        event.hasWaveforms = true;
        plot().setWaveEvent(event);
        // Restarting the timer makes the capture count as new; a single shot needs one less than a
        // second old.
        plot().restartTimer();
    }
    QStringList lines() const { return reports.split('\n', Qt::SkipEmptyParts); }

    QPointer<WavesWindow> window;
};

TEST_F(WavesWindowTest, BuildsOnTheFirstListedChannelWithTheBoardsProbes) {
    WavesWindow &w = open();
    EXPECT_EQ(w.getSourceChannel(), 0);
    EXPECT_EQ(plot().getBoard(), 0);
    EXPECT_EQ(plot().getChannel(), 0);
    EXPECT_EQ(w.getComSourceChannel()->count(), 16);
    ASSERT_EQ(selector(0).count(), 2);
    EXPECT_EQ(selector(0).textAt(1), "Trapezoid");
    EXPECT_EQ(selector(0).currentIndex(), 1); // the board's displayed probe
    EXPECT_EQ(selector(1).textAt(1), "Smoothed input");
    EXPECT_EQ(selector(2).textAt(1), "Armed");
    // A slot whose displayed probe is not offered shows its first item and
    // records it, without telling the controller.
    EXPECT_EQ(board(0).getDisplayedDigitalTrace(1), 0);
    // Selector 4 is digital slot 2, whose probe 11 is row 2 of the offered list.
    EXPECT_EQ(selector(4).currentIndex(), 2);
    EXPECT_TRUE(reports.isEmpty());
    for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(selector(k).isVisible()) << k;
        EXPECT_TRUE(selector(k).getCombo()->isEnabled()) << k;
    }
    EXPECT_EQ(w.xLabel()->text(), "x:          ");
}

TEST_F(WavesWindowTest, AProbeChoiceOnlineGoesOutAsSetTraceAndIsRecorded) {
    WavesWindow &w = open();
    // Row 2 is probe 11. The trace number in the command counts the analog slots first, so with
    // two of them digital slot 0 is trace 2.
    selector(2).setCurrentIndex(2);
    EXPECT_EQ(lines(), QStringList{QString("SETTRACE:A:2:%1").arg(kPeakRun)});
    EXPECT_EQ(board(0).getDisplayedDigitalTrace(0), kPeakRun);

    // Board B has no probes for analog slot 1: its digital slot 0 is trace 1.
    w.getComSourceChannel()->setCurrentIndex(8);
    EXPECT_EQ(plot().getBoard(), 1);
    EXPECT_FALSE(selector(1).isVisible());
    reports.clear();
    selector(2).setCurrentIndex(0);
    EXPECT_EQ(lines(), QStringList{"SETTRACE:B:1:0"});

    config.runningMode = OFFLINE;
    config.offlineMode = OFFLINE_BUFFERS;
    reports.clear();
    // Offline the choice is neither sent nor recorded: row 2 would be probe 11, yet the board
    // keeps 0.
    selector(2).setCurrentIndex(2);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(board(1).getDisplayedDigitalTrace(0), 0);
}

TEST_F(WavesWindowTest, ARowOutsideTheSelectorIsLoggedAndIgnored) {
    WavesWindow &w = open();
    // -1 lies below the first row and 3 is one past the last, since the digital list has the rows
    // 0 to 2.
    w.trace0Changed(-1);
    w.trace5Changed(3);
    EXPECT_EQ(log.count("[488@../src/windows/WavesWindow]:Set trace 0 to -1 ILLEGAL"), 1);
    EXPECT_EQ(log.count("[548@../src/windows/WavesWindow]:Set trace 5 to 3 ILLEGAL"), 1);
    EXPECT_EQ(log.count("[ERROR]"), 2);
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(WavesWindowTest, SelectorsShownByRunningModeAndFineResolution) {
    struct Case {
        runningMode_t mode;
        offlineType_t kind;
        bool fineRes;
        QList<int> shown;
        bool combosEnabled;
    };
    const Case cases[] = {
        {ONLINE, OFFLINE_NONE, false, {0, 1, 2, 3, 4, 5}, true},
        {ONLINE, OFFLINE_NONE, true, {0, 1, 2, 5}, true},
        {OFFLINE, OFFLINE_BUFFERS, false, {0, 1, 2, 3, 4, 5}, false},
        {OFFLINE, OFFLINE_LIST, false, {0}, false},
        {IMPORTED_LIST, OFFLINE_NONE, false, {0}, false},
    };
    for (const Case &c : cases) {
        // The modes are set before open(), so that the new window starts out with them.
        config.runningMode = c.mode;
        config.offlineMode = c.kind;
        board(0).analogTracesFineRes = c.fineRes;
        open();
        for (int k = 0; k < 6; ++k) {
            const bool shown = c.shown.contains(k);
            EXPECT_EQ(selector(k).isVisible(), shown) << c.mode << "/" << c.kind << " slot " << k;
            if (shown) {
                EXPECT_EQ(selector(k).getCombo()->isEnabled(), c.combosEnabled) << k;
                EXPECT_TRUE(selector(k).getCheck()->isEnabled()) << k;
            }
        }
        // Deleting clears the QPointer, and the next case opens its own window.
        delete window.data();
    }
}

TEST_F(WavesWindowTest, FineResolutionOfTheShownBoardHidesDigitalTraces1And2) {
    WavesWindow &w = open();
    // Board 1 is not the one shown, so its change must leave the selectors alone. Selectors 3 and
    // 4 are digital slots 1 and 2.
    board(1).analogTracesFineRes = true;
    w.analogTracesFineResEnableChanged(1);
    EXPECT_TRUE(selector(3).isVisible());
    board(0).analogTracesFineRes = true;
    w.analogTracesFineResEnableChanged(0);
    EXPECT_FALSE(selector(3).isVisible());
    EXPECT_FALSE(selector(4).isVisible());
    EXPECT_TRUE(selector(5).isVisible());
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(WavesWindowTest, DiscriminationModeRenamesTheShownChannelsAnalogProbes) {
    WavesWindow &w = open();
    config.GetDPPChannel(3)->trigType = DPPChannel::DISCR_MODE_CFD;
    w.discModeChanged(3); // not shown
    EXPECT_EQ(selector(1).textAt(1), "Smoothed input");
    // Probe 7 takes its name from the channel's trigType, so the row text changes while the
    // selected row stays.
    config.GetDPPChannel(0)->trigType = DPPChannel::DISCR_MODE_CFD;
    w.discModeChanged(0);
    EXPECT_EQ(selector(1).textAt(1), "CFD");
    EXPECT_EQ(selector(1).currentIndex(), 1);
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(WavesWindowTest, StateWalkWithButtonsAndTimer) {
    WavesWindow &w = open();
    ASSERT_TRUE(w.is_idle_state());
    EXPECT_FALSE(w.singleButton()->isEnabled());
    EXPECT_FALSE(w.startStopButton()->isEnabled());
    EXPECT_FALSE(w.isUpdating());
    EXPECT_FALSE(w.startStopButton()->styleSheet().contains("limegreen"));

    // From idle, a started acquisition leads to run. The wait is needed because the change takes
    // effect in the event loop.
    w.acquisitionStatusChanged(1);
    ASSERT_TRUE(waitUntil([&] { return w.is_run_state(); }));
    EXPECT_TRUE(w.startStopButton()->isEnabled());
    EXPECT_TRUE(w.startStopButton()->styleSheet().startsWith(
        "QPushButton{ background-color: limegreen; border-style: outset;"));
    EXPECT_FALSE(w.singleButton()->styleSheet().contains("limegreen"));
    EXPECT_TRUE(w.isUpdating());

    w.startStopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return w.is_stop_state(); }));
    EXPECT_TRUE(w.startStopButton()->styleSheet().contains("background-color: lightcoral; "));
    EXPECT_FALSE(w.isUpdating());
    w.acquisitionStatusChanged(1); // no effect in stop
    // Gives a wrong transition the chance to happen before the state is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.is_stop_state());

    w.getComSourceChannel()->setCurrentIndex(1); // a new source restarts the live view
    ASSERT_TRUE(waitUntil([&] { return w.is_run_state(); }));

    w.singleButton()->click();
    ASSERT_TRUE(waitUntil([&] { return w.is_single_state(); }));
    EXPECT_TRUE(w.singleButton()->styleSheet().contains("limegreen"));
    EXPECT_TRUE(w.isUpdating());

    w.acquisitionStatusChanged(0);
    ASSERT_TRUE(waitUntil([&] { return w.is_idle_state(); }));
    EXPECT_FALSE(w.isUpdating());
}

TEST_F(WavesWindowTest, OpensInRunWhileARunIsOpen) {
    // Set before the window exists, so it goes to run without a status change being signalled.
    store.acquisitionRunning = 1;
    EXPECT_TRUE(open().is_run_state());
}

TEST_F(WavesWindowTest, SingleWaitsForAFreshWaveThenStops) {
    WavesWindow &w = open();
    // No capture younger than a second: the empty frame, and still single.
    ASSERT_TRUE(waitUntil([&] { return plot().getElapsedTime() > 1000; }, 3000));
    w.acquisitionStatusChanged(1);
    w.singleButton()->click();
    ASSERT_TRUE(waitUntil([&] { return w.is_single_state(); }));
    QSignalSpy waves(&w, &WavesWindow::waveDrawn);
    // The update is called directly instead of waiting for the timer. With a stale capture it
    // draws just the frame, which is the first analog histogram, and emits no waveDrawn.
    w.handle_update_Histo();
    EXPECT_EQ(waves.count(), 0);
    ASSERT_EQ(drawn().size(), 1u);
    EXPECT_EQ(std::get<const velk::root::Histogram1I *>(drawn()[0].object),
              plot().analogWaves[0].get());
    EXPECT_EQ(plot().analogWaves[0]->Attributes().fillStyle, 3001);
    EXPECT_EQ(plot().analogWaves[0]->Attributes().lineWidth, 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.is_single_state());

    // Now four objects are drawn: two analog traces plus armed and peak run; the digital slots
    // with probe 0 add nothing.
    capture();
    w.handle_update_Histo();
    EXPECT_GE(waves.count(), 1);
    // Both analog traces and the digital traces with a probe.
    EXPECT_EQ(drawn().size(), 4u);
    ASSERT_TRUE(waitUntil([&] { return w.is_stop_state(); }));
}

TEST_F(WavesWindowTest, UpdateIntervalFollowsTheTraceLength) {
    WavesWindow &w = open();
    EXPECT_EQ(w.updateInterval(), 300);
    // 24000 / 2 = 12000 samples slow the update to 1000 ms, while 19998 / 2 = 9999 samples bring
    // it back to 300 ms.
    for (const auto &[recordLength, interval] : {std::pair{24000, 1000}, std::pair{19998, 300}}) {
        board(0).recordLength = recordLength; // 2 ns samples
        plot().updateRecordLength(0);
        capture();
        w.handle_update_Histo();
        EXPECT_EQ(w.updateInterval(), interval) << recordLength;
    }
}

TEST_F(WavesWindowTest, EachChannelKeepsItsZoom) {
    WavesWindow &w = open();
    w.getCanvas()->repaintNow();
    QCustomPlot &qcp = *w.getCanvas()->plotWidget();
    // Setting the axis ranges and calling rootMouseReleased stands in for a zoom by mouse; the
    // release stores the ranges for the shown channel.
    qcp.xAxis->setRange(100.0, 200.0);
    qcp.yAxis->setRange(-50.0, 50.0);
    w.rootMouseReleased();
    ASSERT_NE(plot().getCurrentchAxisProperties(), nullptr);
    EXPECT_EQ(plot().getCurrentchAxisProperties()->x0, 100.0);

    w.getComSourceChannel()->setCurrentIndex(1);
    EXPECT_EQ(plot().getCurrentchAxisProperties()->x0, 0.0);
    EXPECT_EQ(plot().analogWaves[0]->GetXaxis().GetFirst(), 1);

    w.getComSourceChannel()->setCurrentIndex(0);
    // A reference into the plot's stored axes, so the values read after UnZoom_clicked are the
    // changed ones.
    const CAxis &a = *plot().getCurrentchAxisProperties();
    EXPECT_EQ(a.x0, 100.0);
    EXPECT_EQ(a.x1, 200.0);
    EXPECT_EQ(a.y0, -50.0);
    // 100 / 2 = 50 bins lie before the zoom and bins count from 1, hence 51.
    EXPECT_EQ(plot().analogWaves[0]->GetXaxis().GetFirst(), 51); // 2 ns bins

    w.UnZoom_clicked();
    EXPECT_EQ(a.x0, 0.0);
    EXPECT_EQ(a.x1, 1000.0);
}

TEST_F(WavesWindowTest, DisablingTheShownChannelMovesToTheFirstListed) {
    WavesWindow &w = open();
    QSignalSpy source(&w, &WavesWindow::SrcChanged_signal);
    config.GetChannel(0)->enabled = false;
    w.upgradeSource(0);
    EXPECT_EQ(w.getComSourceChannel()->count(), 15);
    // Row 0 of the shortened list is channel 1, so rows and channel numbers no longer agree.
    EXPECT_EQ(w.getSourceChannel(), 1);
    ASSERT_EQ(source.count(), 1); // rebuilt although the row stayed 0
    EXPECT_EQ(source.first().at(0).toUInt(), 1u);
    EXPECT_EQ(plot().getChannel(), 1);

    // A board's channels gone: its selectors rebuilt for the next board.
    for (unsigned ch = 0; ch < 8; ++ch)
        config.GetChannel(ch)->enabled = false;
    w.upgradeSource(1);
    EXPECT_EQ(w.getSourceChannel(), 8);
    EXPECT_EQ(plot().getBoard(), 1);
    EXPECT_FALSE(selector(1).isVisible());

    // Channel 8 is still enabled, yet the window moves to channel 5, now the first one listed.
    config.GetChannel(5)->enabled = true;
    w.upgradeSource(5);
    EXPECT_EQ(w.getSourceChannel(), 5);
    EXPECT_EQ(plot().getBoard(), 0);
}

TEST_F(WavesWindowTest, WithoutAnyListedChannelTheWindowStaysBoardless) {
    for (unsigned ch = 0; ch < 16; ++ch)
        config.GetChannel(ch)->enabled = false;
    WavesWindow &w = open();
    EXPECT_EQ(w.getComSourceChannel()->count(), 0);
    EXPECT_EQ(plot().getBoard(), -1);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(selector(k).count(), 0);
        EXPECT_FALSE(selector(k).isVisible());
    }
    EXPECT_EQ(drawn().size(), 1u); // the empty frame
    // These handlers are called while no board is shown; they must cope without a source and send
    // nothing.
    w.handle_update_Histo();
    w.UnZoom_clicked();
    w.rootMouseReleased();
    w.trace0Changed(0);
    EXPECT_TRUE(reports.isEmpty());

    // A channel enabled later is picked up by the open window, and the selectors are filled for
    // its board.
    config.GetChannel(9)->enabled = true;
    w.upgradeSource(9);
    EXPECT_EQ(plot().getBoard(), 1);
    EXPECT_EQ(selector(0).count(), 2);
}

TEST_F(WavesWindowTest, SnapshotNamesTheSourceAsShownButKeepsTheFileInItsFolder) {
    QTemporaryDir output;
    config.SetOutputPath(output.path());
    QStringList boxes;
    // Fields in SYSTEMTIME order: year, month, weekday, day, hour, minute, second, millisecond.
    // The fixed time makes the file name end in 20240131_235959.
    snapshot::setClock([](SYSTEMTIME_t *t) { *t = {2024, 1, 3, 31, 23, 59, 59, 0}; });
    // Replaces the message box, which would wait for a click, and records title, text and icon.
    snapshot::setPopup([&](const QString &title, const QString &text, QMessageBox::Icon icon) {
        boxes << title << text << QString::number(icon);
    });
    // The slash would be read as a folder separator in the file name, so it becomes an underscore
    // there, while the space and the dash stay.
    config.GetDPPChannel(0)->label = "HP Ge-1/a";
    WavesWindow &w = open();
    w.Snap_clicked();
    // Both hooks are reset before the checks, because the popup lambda refers to the local
    // `boxes`.
    snapshot::setClock({});
    snapshot::setPopup({});

    const QString path = output.path() + "/SCREENSHOTS/WaveformHP Ge-1_a@A_20240131_235959.png";
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(boxes, (QStringList{"Snapshot", "Snapshot saved on file: " + path,
                                  QString::number(QMessageBox::Information)}));
    EXPECT_EQ(log.count("@../src/windows/WavesWindow]:Saving snapshot file " + path), 1);
    EXPECT_EQ(log.lines().filter("Saving snapshot file").filter("[INFO]").size(), 1);
}

TEST_F(WavesWindowTest, CoordinatesAndClosing) {
    WavesWindow &w = open();
    // The values are rounded to whole numbers and right-aligned in seven characters: 1234.56 gives
    // 1235 and -7.4 gives -7.
    w.set_xy(QPointF(1234.56, -7.4));
    EXPECT_EQ(w.xLabel()->text(), "x:   1235");
    EXPECT_EQ(w.yLabel()->text(), "y:     -7");

    QSignalSpy closed(&w, &WavesWindow::closed);
    w.close();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.first().at(0).toInt(), 2);
    // Deletion on close is deferred; this delivers the pending delete event, as no event loop runs
    // here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()); // deletes itself
}

} // namespace
