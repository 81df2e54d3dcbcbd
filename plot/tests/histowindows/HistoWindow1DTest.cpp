/*
 * Drives the one-dimensional histogram windows through their actions and checks the states they
 * pass through, the SET and POPUP lines they report and what lands on the canvas. Each fixture
 * test prepares cuts, counts or the running mode first, because a window picks its channel and
 * dataset when it opens. It then triggers an action, lets settle() carry out the queued
 * transitions and reads the result. The reports buffer is shared by everything in a test, so it is
 * cleared just before the step whose lines matter. The last two tests check the snapshot naming
 * rules without any window.
 */
#include "HistoWindowFixture.h"

#include "widgets/ChannelQComboBox.h"
#include "canvas/FitPanelDialog.h"
#include "windows/PSDHistoWindow.h"
#include "windows/THistoWindow.h"
#include "windows/TOFHistoWindow.h"
#include "widgets/ROIWidget.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>

#include <random>

namespace {

class OneDWindowTest : public HistoWindowFixture {
protected:
    // The window starts its state machine through the event queue, so settle() has to run before a
    // test may ask for the watch state. The slot number 3 is the same for every window here; only
    // the closing test looks at the slot, and it builds its own window.
    template <typename W> std::unique_ptr<W> open() {
        auto w = std::make_unique<W>(nullptr, 3);
        settle();
        return w;
    }
};

// Eight PSD channels, 8 to 15, are free, so windows 0 to 7 take 8 + i. The ninth finds none left
// and shares channel 15. The vector keeps them all open, since a closed window would give its
// channel back. After the clear, channel 15 must be unmarked although two windows had shown it.
TEST_F(OneDWindowTest, PsdWindowsTakeFreePsdChannelsThenTheStoresLast) {
    std::vector<std::unique_ptr<PSDHistoWindow>> windows;
    for (int i = 0; i < 9; ++i)
        windows.push_back(open<PSDHistoWindow>());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(windows[i]->getCurrentHistoIndex(), 8u + i) << i;
    EXPECT_EQ(windows[8]->getCurrentHistoIndex(), 15u);
    EXPECT_TRUE(store.IsShownPlot(15, PSD));
    windows.clear();
    EXPECT_FALSE(store.IsShownPlot(8, PSD));
    EXPECT_FALSE(store.IsShownPlot(15, PSD));
}

TEST_F(OneDWindowTest, DefineCutWalksFromWatchThroughFreezeIntoCutSelectionAndBack) {
    // The edges are defined but not applied: an applied cut would leave the define action
    // disabled, as the apply test below shows.
    defineCut(8, CUT_PSD, 0.1, 0.4, false);
    auto w = open<PSDHistoWindow>();
    ASSERT_TRUE(w->is_watch_state());
    EXPECT_TRUE(w->getApplyCUTAct()->isEnabled());
    EXPECT_TRUE(w->getCUTAct()->isEnabled());
    EXPECT_FALSE(w->getFitAct()->isEnabled());
    reports.clear();

    w->getCUTAct()->trigger();
    settle();
    EXPECT_TRUE(w->is_cutSelection_state());
    // Starting a new definition resets both old edges to 0. Channel 8 is the first one of board B,
    // hence B:0 in the lines.
    EXPECT_EQ(takeLines(), QStringList({"SET:B:0:SW_PARAMETER_CH_PSDLOWCUT:0",
                                        "SET:B:0:SW_PARAMETER_CH_PSDHIGHCUT:0"}));
    EXPECT_FALSE(w->getFreezeAct()->isEnabled());
    EXPECT_FALSE(w->getComSourceChannel()->isEnabled());
    EXPECT_FALSE(w->getApplyCUTAct()->isEnabled());
    EXPECT_NE(w->getHistoFreeze(), nullptr);

    // Emitting the canvas signal stands in for the two edge clicks. The window returns to the
    // state it came from, here watch.
    emit w->getRootCanvas()->cutSelectionDone();
    settle();
    EXPECT_TRUE(w->is_watch_state());
    EXPECT_FALSE(w->getCUTAct()->isChecked());
}

// The counterpart of the previous test: no cut is defined beforehand, so there is nothing to reset
// and no SET line may appear. Because the selection starts from freeze, it must end in freeze and
// not in watch.
TEST_F(OneDWindowTest, CutAlreadyAtZeroIsNotResetAndFrozenWindowReturnsToFreeze) {
    auto w = open<PSDHistoWindow>();
    w->getFreezeAct()->trigger();
    settle();
    ASSERT_TRUE(w->is_freeze_state());
    reports.clear();
    w->getCUTAct()->trigger();
    settle();
    EXPECT_TRUE(w->is_cutSelection_state());
    EXPECT_TRUE(lines().isEmpty());
    emit w->getRootCanvas()->cutSelectionDone();
    settle();
    EXPECT_TRUE(w->is_freeze_state());
}

TEST_F(OneDWindowTest, ApplyCutWritesTheEnableLineAndLocksTheDefinition) {
    defineCut(9, CUT_PSD, 0.1, 0.4, false);
    // This window occupies channel 8 and must stay alive, so that the next one opens on channel 9,
    // which is B:1 in the expected line (9 - 8 = 1).
    auto first = open<PSDHistoWindow>();
    auto w = open<PSDHistoWindow>();
    ASSERT_EQ(w->getCurrentHistoIndex(), 9u);
    reports.clear();
    w->getApplyCUTAct()->trigger();
    EXPECT_EQ(takeLines(), QStringList({"SET:B:1:SW_PARAMETER_CH_PSDCUTENABLE:true"}));
    EXPECT_FALSE(w->getCUTAct()->isEnabled());
}

TEST_F(OneDWindowTest, FreezingWithoutARunKeepsTheFrozenCopyItHas) {
    fill(8, PSD, 0.3, 5);
    auto w = open<PSDHistoWindow>();
    w->getFreezeAct()->trigger();
    settle();
    ASSERT_NE(w->getHistoFreeze(), nullptr);
    // The address is kept to show that the second freeze reuses the same object and does not build
    // a new copy.
    const CTHisto *copy = w->getHistoFreeze();
    EXPECT_EQ(copy->GetCurrentHisto1D()->GetEntries(), 5.0);
    w->getFreezeAct()->trigger();
    settle();
    // The store now holds 10 counts for this channel. The frozen copy must still show 5, because
    // no run is active to make it stale.
    fill(8, PSD, 0.3, 5);
    w->getFreezeAct()->trigger();
    settle();
    EXPECT_EQ(w->getHistoFreeze(), copy);
    EXPECT_EQ(w->getHistoFreeze()->GetCurrentHisto1D()->GetEntries(), 5.0);
}

TEST_F(OneDWindowTest, PressDuringARunFreezesTheLiveViewForTheInteraction) {
    // Set before the window opens, so the press below is handled as one made during a run.
    store.acquisitionRunning = 1;
    auto w = open<PSDHistoWindow>();
    fill(8, PSD, 0.3, 3);
    // Brings the three counts into the live view first; the press copies that view, and the copy
    // is expected to hold 3 entries.
    w->updateHistogram(true);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                      {});
    // The handler is called directly, without the Freeze action, so the frozen copy can only come
    // from the press itself. The release ends the interaction.
    w->rootMousePressed(&press);
    ASSERT_NE(w->getHistoFreeze(), nullptr);
    EXPECT_EQ(w->getHistoFreeze()->GetCurrentHisto1D()->GetEntries(), 3.0);
    w->rootMouseReleased();
    store.acquisitionRunning = 0;
}

TEST_F(OneDWindowTest, FitDrawsItsCurveAndBoxAndLeavingFitRemovesThem) {
    // The fixed seed keeps the sample the same from run to run. With 2000 values of width 0.05 the
    // mean is uncertain by about 0.05 / sqrt(2000) = 0.001, well inside the tolerance of 0.01 used
    // below.
    std::mt19937 random(7);
    std::normal_distribution<double> peak(0.5, 0.05);
    for (int i = 0; i < 2000; ++i)
        store.FillHistogram(8, PSD, UNFILTERED, peak(random));
    auto w = open<PSDHistoWindow>();
    // The fit works on the frozen copy, so the window goes through freeze before it enters fit.
    w->getFreezeAct()->trigger();
    settle();
    w->getFitAct()->trigger();
    settle();
    ASSERT_TRUE(w->is_fit_state());
    auto *panel = qobject_cast<FitPanelDialog *>(w->fitPanel());
    ASSERT_NE(panel, nullptr);
    panel->functionChoice()->setCurrentText("gaus");
    panel->fit();
    // The fitted curve is stored with the frozen histogram, not the live one. Parameters 1 and 2
    // of gaus are the mean and the width.
    auto &functions = w->getHistoFreeze()->GetListOfFunctions();
    ASSERT_EQ(functions.size(), 1u);
    EXPECT_NEAR(functions[0]->GetParameter(1), 0.5, 0.01);
    EXPECT_NEAR(functions[0]->GetParameter(2), 0.05, 0.01);
    auto isFunction = [](const velk::root::Primitive &p) {
        return std::holds_alternative<const velk::root::Function *>(p.object);
    };
    EXPECT_TRUE(hasPrimitive(*w->getRootCanvas(), isFunction));
    // Compares the drawn object by address, so only the box belonging to this frozen histogram
    // counts.
    EXPECT_TRUE(hasPrimitive(*w->getRootCanvas(), [&](const velk::root::Primitive &p) {
        return p.object == velk::root::Drawable(&w->getHistoFreeze()->fitBox);
    }));

    // The second trigger unchecks Fit. The window falls back to freeze, and the panel is gone, so
    // the panel pointer must not be used after this.
    w->getFitAct()->trigger();
    settle();
    EXPECT_TRUE(w->is_freeze_state());
    EXPECT_TRUE(w->getHistoFreeze()->GetListOfFunctions().empty());
    EXPECT_EQ(w->fitPanel(), nullptr);
}

TEST_F(OneDWindowTest, AddingARoiFreezesSelectsAndAFailedAutosaveIsAnErrorPopup) {
    // A project without its hidden folder: the autosave cannot be written.
    config.projectFolder = std::make_unique<QDir>(QString::fromStdString(dir.path()));
    auto w = open<PSDHistoWindow>();
    w->show();
    // Item 1 selects the ROI panel, which appears once Analysis is checked.
    w->analysisItems()[1]->setChecked(true);
    w->getAnalysisAct()->setChecked(true);
    settle();
    ASSERT_TRUE(w->isRoiWidgetVisible());
    EXPECT_EQ(w->updateInterval(), 1000);
    w->getRoiPanel()->addButton()->click();
    settle();
    ASSERT_TRUE(w->is_roiSelection_state());
    EXPECT_FALSE(w->getFreezeAct()->isEnabled());
    EXPECT_FALSE(w->getAnalysisAct()->isEnabled());
    reports.clear();
    // Ends the selection as the panel would. This is the step that attempts the autosave, and the
    // failure is reported without keeping the window from returning to watch.
    emit w->getRoiPanel()->roiSelectionDone();
    settle();
    EXPECT_TRUE(w->is_watch_state());
    const QStringList popups = lines().filter("POPUP:ERROR:");
    ASSERT_EQ(popups.size(), 1);
    EXPECT_TRUE(popups[0].endsWith(":Folder doesn't exist")) << popups[0].toStdString();
}

TEST_F(OneDWindowTest, LogYSwitchesTheCanvasAndZoomStoresDataUnits) {
    auto w = open<PSDHistoWindow>();
    w->getLogYAct()->trigger();
    EXPECT_TRUE(w->getRootCanvas()->GetLogy());
    // The release stores the visible range in the axis. With a logarithmic y axis the canvas gives
    // its limits as exponents, so a limit of 2 has to be stored as 10^2 = 100.
    w->rootMouseReleased();
    const CAxis &axis = *w->getHistoReal()->axis;
    EXPECT_NEAR(axis.y0, std::pow(10.0, w->getRootCanvas()->GetUymin()), 1e-9);
    EXPECT_NEAR(axis.y1, std::pow(10.0, w->getRootCanvas()->GetUymax()), 1e-9);
}

// Trailing digits are rounded, so 0.123456789 becomes 0.123457. 1234567 needs seven digits before
// the point and therefore switches to exponent form.
TEST_F(OneDWindowTest, CursorReadOutUsesSixSignificantDigits) {
    auto w = open<PSDHistoWindow>();
    w->set_xy(QPointF(0.123456789, 1234567.0));
    EXPECT_EQ(w->xReadout(), "x: 0.123457");
    EXPECT_EQ(w->yReadout(), "y: 1.23457e+06");
}

TEST_F(OneDWindowTest, TimeOfFlightWindowAvoidsTheReferenceAndShowsFilteredOnly) {
    // In this mode channel 0 is passed over although no window shows it, and the window opens on
    // channel 1.
    config.coincidenceMode = COUPLES;
    auto w = open<TOFHistoWindow>();
    EXPECT_EQ(w->getCurrentHistoIndex(), 1u);
    EXPECT_EQ(w->getHistoReal()->currentLevel, FILTERED);
    EXPECT_FALSE(w->getCUTAct()->isVisible());
    EXPECT_FALSE(w->getApplyCUTAct()->isVisible());
}

TEST_F(OneDWindowTest, TimeScaleRescalesTheTimeAxis) {
    auto w = open<THistoWindow>();
    w->TimeScaleClicked(TIME_US);
    EXPECT_EQ(w->getHistoReal()->timeUnit, TIME_US);
}

// Online data is shown unfiltered with a free choice of channel source. Offline spectra take the
// level from offlineFilterLevel, and imported spectra are raw; both lock the source box. The mode
// is set before each window opens, and the window is destroyed at the end of its round.
TEST_F(OneDWindowTest, DatasetFollowsTheRunningMode) {
    struct Case {
        runningMode_t mode;
        offlineType_t kind;
        filterLevel_t expected;
        bool enabled;
    };
    config.offlineFilterLevel = FILTERED;
    for (const Case &c : {Case{ONLINE, OFFLINE_NONE, UNFILTERED, true},
                          Case{OFFLINE, OFFLINE_SPECTRA, FILTERED, false},
                          Case{IMPORTED_SPECTRA, OFFLINE_NONE, RAW, false}}) {
        config.runningMode = c.mode;
        config.offlineMode = c.kind;
        auto w = open<PSDHistoWindow>();
        EXPECT_EQ(w->getHistoReal()->currentLevel, c.expected) << c.mode;
        EXPECT_EQ(w->getComSourceChannel()->isEnabled(), c.enabled) << c.mode;
    }
}

TEST_F(OneDWindowTest, ClosingEmitsClosedOnceWithTheSlot) {
    // A plain pointer, because settle() also delivers deferred deletes and w is not used again
    // after close(). The spy keeps its own record of the arguments, so slot 4 can still be read.
    auto *w = new PSDHistoWindow(nullptr, 4);
    settle();
    QSignalSpy closed(w, &HistoWindow::closed);
    w->close();
    settle();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.at(0).at(0).toInt(), 4);
}

TEST_F(OneDWindowTest, SnapshotIsNamedFromTheCleanedPlotNameAndConfirmed) {
    auto w = open<PSDHistoWindow>();
    // Cleaning drops the space and the hyphen, keeps the @ and turns the slash into an underscore,
    // giving PSDch0@B_x. The stamp comes from the fixture's fixed clock.
    w->getHistoReal()->name = "PSD ch-0@B/x";
    w->Snap_clicked();
    const QString path = QString::fromStdString(dir.path()) + "/SCREENSHOTS/PSDch0@B_x_20240131_235959.png";
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_EQ(popups, QStringList({"Snapshot|Snapshot saved on file: " + path}));
    EXPECT_EQ(log.count("Saving snapshot file " + path), 1);
}

TEST_F(OneDWindowTest, SnapshotThatCannotBeWrittenIsReportedAsAnError) {
    // A plain file with the folder's name makes it impossible to create the folder. The failure
    // must go out as an error line and a log entry, not through the confirmation box.
    QFile blocker(QString::fromStdString(dir.path()) + "/SCREENSHOTS");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto w = open<PSDHistoWindow>();
    reports.clear();
    w->Snap_clicked();
    EXPECT_TRUE(popups.isEmpty());
    ASSERT_EQ(lines().size(), 1);
    EXPECT_TRUE(lines()[0].startsWith(
        "POPUP:ERROR:services.handlers.popupoutputhandler.error.snapshot:Cannot create snapshot folder"));
    EXPECT_EQ(log.count("Cannot create snapshot folder"), 1);
}

TEST(SnapshotNames, StampAndFolderFollowTheRules) {
    EXPECT_EQ(snapshot::stamp(SYSTEMTIME_t{2024, 1, 0, 31, 23, 59, 59, 0}), "20240131_235959");
    // Every field is padded with zeros, the year to four digits: 987 gives 0987. The third field,
    // the weekday, does not enter the stamp.
    EXPECT_EQ(snapshot::stamp(SYSTEMTIME_t{987, 2, 0, 3, 4, 5, 6, 0}), "09870203_040506");
    EXPECT_EQ(snapshot::cleanName("E vs-E a/b\\c"), "EvsEa_b_c");
}

TEST(SnapshotNames, CurrentFolderOutputGoesUnderLocalAppData) {
    Configuration config;
    Configuration::initialize_i(&config);
    // An output path equal to the current folder counts as not chosen, so snapshots go below
    // LOCALAPPDATA. With the variable unset the prefix is simply empty.
    config.SetOutputPath(QDir::currentPath());
    qunsetenv("LOCALAPPDATA");
    EXPECT_EQ(snapshot::folder(), "/Merovix/SCREENSHOTS");
    qputenv("LOCALAPPDATA", "/tmp/app");
    EXPECT_EQ(snapshot::folder(), "/tmp/app/Merovix/SCREENSHOTS");
    qunsetenv("LOCALAPPDATA");
    // The configuration is a local object, so the global pointer is cleared before it goes out of
    // scope.
    Configuration::initialize_i(nullptr);
}

} // namespace
