/*
 * Checks how SettingsGraphWidget shows and stores the graph settings of the window's current
 * channel, along with the view mode kept in the store. updateValues() brings the record into the
 * widgets; typed keys and mouse clicks take changes the other way, and parameterChanged reports
 * them except for the dwell time. Each test creates the panel itself, so it can prepare the store
 * before construction.
 */
#include "StoreFixture.h"

#include "widgets/SettingsGraphWidget.h"
#include "canvas/GraphWindowView.h"

#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

class FakeGraphWindow : public GraphWindowView {
public:
    unsigned getCurrentGraphIndex() const override { return channel; }
    unsigned channel = 0;
};

class GraphSettingsPanel : public StoreFixture {
protected:
    GraphSettingsPanel() {
        build();
        // `panel` is still null here, so a test must create it before calling typeInto().
        window.channel = 2;
    }
    // Types a value and finishes the edit with Enter, as a user does.
    void typeInto(QAbstractSpinBox *box, const QString &text) {
        panel->show();
        // Key events go to the box as in real use only in an active window, so the panel is shown
        // and activated before the focus is set.
        QApplication::setActiveWindow(panel.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }
    // On the button's indicator: a stretched button takes clicks on its label only.
    static void click(QRadioButton *button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    // A reference into the store, by default for the channel the fake window reports, so tests can
    // prepare values as well as read them.
    DataProcessCh &record(unsigned ch = 2) { return store.channelRecords[ch]; }

    // Declared before the panel, which is given a pointer to it, so the window is destroyed after
    // the panel.
    FakeGraphWindow window;
    std::unique_ptr<SettingsGraphWidget> panel;
};

TEST_F(GraphSettingsPanel, ANewWindowShowsTheDefaultsAndResetsTheViewMode) {
    // A value other than the default, so that the reset done by the constructor, before
    // updateValues(), can be seen.
    store.mcsViewMode = 1;
    panel = std::make_unique<SettingsGraphWidget>(nullptr, &window);
    EXPECT_EQ(store.mcsViewMode, 0);
    panel->updateValues();
    EXPECT_EQ(panel->dwellTimeBox()->text(), "1.0");
    EXPECT_EQ(panel->t0Box()->value(), 0);
    EXPECT_EQ(panel->t1Box()->value(), 100);
    EXPECT_EQ(panel->recentBox()->value(), 100);
    EXPECT_TRUE(panel->mostRecentButton()->isChecked());
    EXPECT_TRUE(panel->recentBox()->isEnabled());
    EXPECT_FALSE(panel->t0Box()->isEnabled());
    EXPECT_FALSE(panel->t1Box()->isEnabled());
    EXPECT_TRUE(panel->graphButton()->isChecked());
}

TEST_F(GraphSettingsPanel, EditsAreStoredAndAllButTheDwellTimeAnnounced) {
    panel = std::make_unique<SettingsGraphWidget>(nullptr, &window);
    panel->updateValues();
    QSignalSpy changed(panel.get(), &SettingsGraphWidget::parameterChanged);
    typeInto(panel->dwellTimeBox(), "2.5");
    EXPECT_DOUBLE_EQ(record().dwellTime, 2.5);
    EXPECT_EQ(changed.count(), 0);

    click(panel->timeIntervalButton());
    // 0 stands for the fixed interval from T0 to T1 and 1 for the most recent time; the boxes of
    // the mode not chosen are disabled.
    EXPECT_EQ(record().xAxisMode, 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(panel->t0Box()->isEnabled());
    EXPECT_FALSE(panel->recentBox()->isEnabled());
    changed.clear();
    typeInto(panel->t0Box(), "500"); // above T1: stored as it is
    EXPECT_DOUBLE_EQ(record().t0, 500.0);
    EXPECT_DOUBLE_EQ(record().t1, 100.0);
    EXPECT_GE(changed.count(), 1); // Enter, and the focus taken off it

    changed.clear();
    click(panel->histogramButton());
    EXPECT_EQ(store.mcsViewMode, 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_DOUBLE_EQ(record(3).dwellTime, 1.0); // other channels keep theirs
    EXPECT_EQ(record(3).xAxisMode, 1);
}

TEST_F(GraphSettingsPanel, StoredValuesAreShownClampedAndRoundedButNotWrittenBack) {
    // 0.04 is shown as 0.1, the smallest value of the box, and 42.9 as 42, with the fraction
    // dropped. The record must keep 0.04, because showing a value is not an edit.
    record().dwellTime = 0.04;
    record().tRecent = 42.9;
    record().xAxisMode = 0;
    panel = std::make_unique<SettingsGraphWidget>(nullptr, &window);
    panel->updateValues();
    EXPECT_EQ(panel->dwellTimeBox()->text(), "0.1");
    EXPECT_EQ(panel->recentBox()->value(), 42);
    EXPECT_TRUE(panel->timeIntervalButton()->isChecked());
    EXPECT_DOUBLE_EQ(record().dwellTime, 0.04);
    record().dwellTime = 12.34;
    panel->updateValues();
    EXPECT_EQ(panel->dwellTimeBox()->text(), "12.3"); // "." whatever the system locale
    panel->setViewModeEnabled(false);
    EXPECT_FALSE(panel->histogramButton()->isEnabled());
}

} // namespace
