// The main window's plot-window slots, global source and actions, with the
// project's two-board settings loaded (an active PSD board, an inactive PHA
// board, ONE2ALL coincidences).
#include "PlotWindowFixture.h"

#include "widgets/ChannelQComboBox.h"
#include "dpp/Channel.h"
#include "root/CAxis.h"
#include "analysis/CTGraph.h"
#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"
#include "analysis/DataProcess.h"
#include "root/CAxis.h"
#include "analysis/CTGraph.h"
#include "widgets/DataSourceDockWidget.h"
#include "windows/GraphWindow.h"
#include "windows/HistoWindow.h"
#include "windows/WavesWindow.h"

#include <QMdiSubWindow>
#include <QToolBar>

namespace {

// The tests here open, close and refresh plot windows in the main window's slots and check that
// the slots, the actions and the global channel selector agree. Most start with load(), which
// sends the project folder through the command pipe, and some then write straight into the shared
// Configuration, after which the window must be told to look again, for example by
// updateActions(). Closed windows are deleted later, from the event queue, so settle() has to run
// before slots are counted or selector entries read.
class PlotWindowsTest : public PlotWindowFixture {
protected:
    // Waits for Idle before sending the project, then for the status that ends the loading, so
    // that a test finds the configuration and its store in place.
    void load() {
        build();
        ASSERT_TRUE(reaches("Idle"));
        send(projectLine().toStdString());
        ASSERT_TRUE(reaches("Configuration loaded"));
    }
    // A slot is taken as long as its window pointer is not null. A closed window may still be
    // waiting for deletion, so call settle() before trusting the count.
    int openCount() const {
        int n = 0;
        for (const PlotWindow &slot : window->getPlotWindows())
            n += slot.window.isNull() ? 0 : 1;
        return n;
    }
    // Gives null both for an empty slot and for a window of another type, such as a graph or
    // waveform window.
    HistoWindow *at(int slot) const {
        return qobject_cast<HistoWindow *>(window->getPlotWindows()[slot].window.data());
    }
    // processEvents() alone does not deliver deferred deletions when called from a test body, so
    // they are asked for by type. Several rounds are run because deleting a window can post
    // further events.
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Qt's standard item model keeps an entry's flags under the role just below UserRole. The
    // value 33 is selectable (1) plus enabled (32), and 0 is a greyed entry. The channel number is
    // first turned into its place in the selector.
    int entryFlags(int channel) const {
        ChannelQComboBox *g = window->getGlobalChannel();
        return g->itemData(ChannelQComboBox::chidxActive_from_chidx(channel), Qt::UserRole - 1).toInt();
    }
    // The entry that stands for no channel comes after those of the channels, so its index equals
    // the number of channels.
    int emptyEntry() const { return static_cast<int>(Configuration::i()->GetTotalNumberOfChannels()); }
};

TEST_F(PlotWindowsTest, WithoutAConfigurationOnlyArrangingDocksAndRemoteControlAreEnabled) {
    build();
    // The loop relies on the histogram types from ENERGY to TOF_ENERGY being consecutive values.
    for (int t = ENERGY; t <= TOF_ENERGY; ++t)
        EXPECT_FALSE(window->histogramAction(static_cast<plotType_t>(t))->isEnabled()) << t;
    for (QAction *a : {window->getNewWaveformAct(), window->getNewMcsGraphAct(),
                       window->getNewStatisticsAct(), window->getClearAllAct(),
                       window->getAcqStartAct(), window->getAcqStopAct()})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    for (QAction *a : {window->getTileAct(), window->getCascadeAct(), window->getDataSourceAct(),
                       window->getJobsAct(), window->getRemoteCtrlAct()})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(window->getAcqStopAct()->isVisible());
    QStringList titles;
    for (QToolBar *bar : window->toolBars())
        titles << bar->windowTitle();
    EXPECT_EQ(titles, QStringList({"Control", "Mode", "Operation", "Window", "Global"}));

    // An empty store: nothing is opened, nothing is looked up.
    window->new1DPsdHistogram();
    // The slots are called directly, because a disabled action would not pass a trigger on, and so
    // they have to cope with an empty store themselves.
    window->new1DTimeHistogram();
    EXPECT_EQ(openCount(), 0);
}

TEST_F(PlotWindowsTest, EnablingRuleFollowsChannelsModeAndCoincidences) {
    load();
    Configuration &c = *Configuration::i();
    struct Case {
        const char *name;
        std::function<void()> change;
        bool energy, psd, tof;
    };
    // The cases build on one another, as nothing is put back in between. "no psd" still runs with
    // COUPLES, which is why time of flight stays enabled, and "imported spectra" keeps the offline
    // kind of the case before it.
    const Case cases[] = {
        {"loaded", [] {}, true, true, true},
        {"singles", [&] { c.coincidenceMode = SINGLES; }, true, true, false},
        {"couples", [&] { c.coincidenceMode = COUPLES; }, true, true, true},
        {"no psd", [&] { c.boards[0]->firmwareType = DPP_PHA; }, true, false, true},
        {"offline spectra",
         [&] {
             c.runningMode = OFFLINE;
             c.offlineMode = OFFLINE_SPECTRA;
         },
         false, false, false},
        {"imported spectra", [&] { c.runningMode = IMPORTED_SPECTRA; }, false, false, false},
    };
    for (const Case &k : cases) {
        k.change();
        // The cases write to the configuration behind the window's back, so the rule has to be
        // applied again by hand.
        window->updateActions();
        EXPECT_EQ(window->histogramAction(ENERGY)->isEnabled(), k.energy) << k.name;
        // The energy column also covers the time distribution, clearing and the acquisition start,
        // which follow the same condition in these cases.
        EXPECT_EQ(window->histogramAction(TIME_DISTRIBUTION)->isEnabled(), k.energy) << k.name;
        EXPECT_EQ(window->getClearAllAct()->isEnabled(), k.energy) << k.name;
        EXPECT_EQ(window->getAcqStartAct()->isEnabled(), k.energy) << k.name;
        EXPECT_EQ(window->histogramAction(PSD)->isEnabled(), k.psd) << k.name;
        EXPECT_EQ(window->histogramAction(ENERGY_PSD)->isEnabled(), k.psd) << k.name;
        // Time difference, energy against energy and time of flight need a coincidence mode:
        // SINGLES switches them off while the energy plots stay available.
        EXPECT_EQ(window->histogramAction(DELTA_T)->isEnabled(), k.tof) << k.name;
        EXPECT_EQ(window->histogramAction(ENERGY_ENERGY)->isEnabled(), k.tof) << k.name;
        EXPECT_EQ(window->histogramAction(TOF_ENERGY)->isEnabled(), k.tof) << k.name;
    }
}

TEST_F(PlotWindowsTest, SixSlotsAtMostAndClosingFreesTheSlotOnce) {
    load();
    // One call more than there are slots: the seventh must open nothing.
    for (int i = 0; i < 7; ++i)
        window->new1DTimeHistogram();
    settle();
    EXPECT_EQ(openCount(), 6);

    // A guarded pointer, so that the frame's deletion can be seen further down without touching
    // freed memory.
    QPointer<QMdiSubWindow> frame = window->getPlotWindows()[2].subWindow;
    ASSERT_FALSE(frame.isNull());
    frame->close();
    settle();
    EXPECT_EQ(openCount(), 5);
    EXPECT_TRUE(window->getPlotWindows()[2].window.isNull());
    EXPECT_TRUE(frame.isNull());

    window->new1DTimeHistogram();
    // The new window goes into the slot just freed, number 2, and not behind the others.
    EXPECT_NE(at(2), nullptr);
    window->destroyAllWindows();
    settle();
    EXPECT_EQ(openCount(), 0);
}

TEST_F(PlotWindowsTest, OneTwoDimensionalWindowOnlineSeveralOffline) {
    load();
    QAction *psdE = window->histogramAction(ENERGY_PSD);
    QAction *eE = window->histogramAction(ENERGY_ENERGY);
    psdE->trigger();
    settle();
    EXPECT_EQ(openCount(), 1);
    EXPECT_TRUE(psdE->isChecked());
    // Triggering a checkable action flips its check mark before any slot runs, so a refused window
    // must also have the mark taken back.
    eE->trigger();
    EXPECT_FALSE(eE->isChecked());
    // Here the click flips the mark the other way, off, and it has to be set again because the
    // window is still open.
    psdE->trigger(); // clicked while its window is open
    EXPECT_TRUE(psdE->isChecked());
    EXPECT_EQ(openCount(), 1);
    window->getPlotWindows()[0].subWindow->close();
    settle();
    EXPECT_FALSE(psdE->isChecked());

    Configuration::i()->runningMode = OFFLINE;
    eE->trigger();
    eE->trigger();
    settle();
    EXPECT_EQ(openCount(), 2);
    // Four time histograms beside the two energy against energy windows fill the six slots.
    for (int i = 0; i < 4; ++i)
        window->new1DTimeHistogram();
    Configuration::i()->runningMode = ONLINE;
    // Closing both two-dimensional windows leaves four, and two more time histograms make six
    // again. The next trigger is therefore refused for want of a slot, not by the online limit of
    // one two-dimensional window.
    window->destroyWindows(ENERGY_ENERGY);
    settle();
    for (int i = 0; i < 2; ++i)
        window->new1DTimeHistogram();
    ASSERT_EQ(openCount(), 6);
    window->histogramAction(TOF_ENERGY)->trigger();
    EXPECT_FALSE(window->histogramAction(TOF_ENERGY)->isChecked());
    EXPECT_EQ(openCount(), 6);
}

TEST_F(PlotWindowsTest, GlobalSourceFollowsTheWindowsAndDrivesThem) {
    load();
    window->new1DTimeHistogram();
    window->new1DTimeHistogram();
    settle();
    ChannelQComboBox *global = window->getGlobalChannel();
    // New windows start on different channels, so the selector has no common channel to show. The
    // difference is asserted because the choice below must really move the first window.
    ASSERT_NE(at(0)->getCurrentHistoIndex(), at(1)->getCurrentHistoIndex());
    EXPECT_EQ(global->currentIndex(), emptyEntry());

    const unsigned target = at(1)->getCurrentHistoIndex();
    // The qualified call runs QComboBox's own setCurrentIndex(), whatever ChannelQComboBox
    // declares under that name.
    global->QComboBox::setCurrentIndex(ChannelQComboBox::chidxActive_from_chidx(target));
    settle();
    EXPECT_EQ(at(0)->getCurrentHistoIndex(), target);
    EXPECT_EQ(at(1)->getCurrentHistoIndex(), target);
    EXPECT_EQ(global->currentIndex(), static_cast<int>(target));

    // The empty entry changes no window.
    global->QComboBox::setCurrentIndex(global->count() - 1);
    EXPECT_EQ(at(0)->getCurrentHistoIndex(), target);

    window->upgradeGlobalSource(-1);
    EXPECT_EQ(global->currentIndex(), emptyEntry());
}

TEST_F(PlotWindowsTest, OpenWindowsGreyOutTheChannelsTheyCannotShow) {
    load();
    const int reference = Configuration::i()->referenceChannel;
    // The channel has to be enabled to begin with, or its greying below could not be put down to
    // the open window.
    ASSERT_TRUE(Configuration::i()->GetChannel(reference)->enabled);
    window->upgradeGlobalSource(-1);
    EXPECT_EQ(entryFlags(reference), 33);
    // A time of flight plot cannot show the reference channel, so the window opens on another one
    // and the selector greys the reference for as long as the window exists.
    window->new1DTofHistogram();
    settle();
    EXPECT_NE(at(0)->getCurrentHistoIndex(), static_cast<unsigned>(reference));
    EXPECT_EQ(entryFlags(reference), 0);
    window->destroyAllWindows();
    settle();
    EXPECT_EQ(entryFlags(reference), 33);
}

TEST_F(PlotWindowsTest, GlobalSelectorIsDisabledWhereTheSourceIsFixed) {
    load();
    Configuration &c = *Configuration::i();
    ChannelQComboBox *global = window->getGlobalChannel();
    struct Case {
        runningMode_t mode;
        offlineType_t kind;
        const char *run;
        bool enabled;
    };
    // Offline list data needs a run before a channel can be chosen, and the name "NULL" stands for
    // none. With spectra, offline or imported, the selector stays disabled even though a run is
    // named.
    for (const Case &k : {Case{ONLINE, OFFLINE_NONE, "NULL", true},
                          Case{OFFLINE, OFFLINE_LIST, "NULL", false},
                          Case{OFFLINE, OFFLINE_LIST, "run1", true},
                          Case{OFFLINE, OFFLINE_SPECTRA, "run1", false},
                          Case{IMPORTED_SPECTRA, OFFLINE_NONE, "run1", false}}) {
        c.runningMode = k.mode;
        c.offlineMode = k.kind;
        c.offlineRunName = k.run;
        window->upgradeGlobalSource(-1);
        EXPECT_EQ(global->isEnabled(), k.enabled) << k.mode << " " << k.kind << " " << k.run;
    }
}

TEST_F(PlotWindowsTest, StopAsksTheControllerOnlyForTheServersRuns) {
    build();
    Configuration &c = *Configuration::i();
    struct Case {
        runningMode_t mode;
        offlineType_t kind;
        bool written;
    };
    // Online the stored offline kind does not matter, and offline the buffers kind is still
    // stopped through the controller. The last case shows that the buffers kind has no such effect
    // in an imported mode.
    for (const Case &k : {Case{ONLINE, OFFLINE_LIST, true}, Case{OFFLINE, OFFLINE_BUFFERS, true},
                          Case{OFFLINE, OFFLINE_LIST, false},
                          Case{IMPORTED_LIST, OFFLINE_BUFFERS, false}}) {
        c.runningMode = k.mode;
        c.offlineMode = k.kind;
        // Report lines pile up over the cases, so each case compares with the number before its
        // own call.
        const int before = static_cast<int>(sent().filter("STOP_ACQUISITION").size());
        window->acqStopTriggered();
        EXPECT_EQ(sent().filter("STOP_ACQUISITION").size() - before, k.written ? 1 : 0)
            << k.mode << " " << k.kind;
        EXPECT_FALSE(window->getAcqStartAct()->isEnabled());
        EXPECT_FALSE(window->getAcqStopAct()->isEnabled());
    }
}

TEST_F(PlotWindowsTest, DockActionsAndDockFramesStayInStep) {
    build();
    window->show();
    QAction *act = window->getDataSourceAct();
    QDockWidget *dock = window->findChild<DataSourceDockWidget *>();
    ASSERT_NE(dock, nullptr);
    EXPECT_FALSE(dock->isVisible());
    act->trigger();
    EXPECT_TRUE(act->isChecked());
    EXPECT_TRUE(dock->isVisible());
    dock->close();
    EXPECT_FALSE(act->isChecked());
    EXPECT_FALSE(dock->isVisible());
    // One trigger must be enough to show the dock again. Had closing the frame left the action
    // checked, this trigger would uncheck it instead.
    act->trigger();
    EXPECT_TRUE(dock->isVisible());
}

TEST_F(PlotWindowsTest, RateGraphsShowAFifthMoreThanTheirLargestPointAfterARun) {
    load();
    double rates[MCS_TRACE_COUNT] = {};
    double errors[MCS_TRACE_COUNT] = {};
    rates[MCS_OUTPUT] = 50.0;
    // A single point at time 10 with a largest rate of 50: a fifth more gives 10 * 1.2 = 12 for
    // the time axis and 50 * 1.2 = 60 for the rate axis.
    DataProcess::i()->FillGraph(0, 10.0, rates, errors);
    window->updateZoomOnExit();
    const CAxis &axis = *DataProcess::i()->channelRecords[0].mcsGraph->getAxisProperties();
    EXPECT_DOUBLE_EQ(axis.x1, 12.0);
    EXPECT_DOUBLE_EQ(axis.y1, 60.0);
}

TEST_F(PlotWindowsTest, TilingKeepsTheMainWindowSize) {
    load();
    window->resize(900, 700);
    const QSize before = window->size();
    window->new1DTimeHistogram();
    window->new1DTimeHistogram();
    window->cascadeWindows();
    window->tileWindows();
    EXPECT_EQ(window->size(), before);
}

TEST_F(PlotWindowsTest, ClosingTheConfigurationClosesEveryWindow) {
    load();
    window->new1DTimeHistogram();
    window->new1DPsdHistogram();
    settle();
    ASSERT_EQ(openCount(), 2);
    // The windows and the actions go together: once the configuration is gone, the PSD plot can no
    // longer be asked for.
    window->ClearConfiguration();
    settle();
    EXPECT_EQ(openCount(), 0);
    EXPECT_FALSE(window->histogramAction(PSD)->isEnabled());
}

// A closed window lives on until its deferred deletion, past the store's
// plots: a refresh that comes in between must not reach a freed plot.
TEST_F(PlotWindowsTest, AClosedGraphOrWaveformWindowDrawsNothingOfTheClearedProject) {
    load();
    window->getNewMcsGraphAct()->trigger();
    window->getNewWaveformAct()->trigger();
    settle();
    // Guarded pointers let the test tell a window that is closed but alive from one that is
    // deleted.
    QPointer<GraphWindow> graph = qobject_cast<GraphWindow *>(window->getPlotWindows()[0].window.data());
    QPointer<WavesWindow> waves = qobject_cast<WavesWindow *>(window->getPlotWindows()[1].window.data());
    ASSERT_NE(graph, nullptr);
    ASSERT_NE(waves, nullptr);
    ASSERT_TRUE(waitUntil([&] { return graph->is_watch_state(); }));
    graph->forcedDraw();
    // Refreshing is started on purpose, so that the clearing has a running refresh to stop.
    window->startstopPlotRefresh(1);

    window->ClearConfiguration();
    ASSERT_FALSE(graph.isNull()); // deletion still pending
    ASSERT_FALSE(waves.isNull());
    EXPECT_FALSE(graph->isPulling());
    // These calls stand in for a refresh that fires between the closing and the deletion. Keep
    // settle() after them: run earlier, it would delete the windows and nothing would be tested.
    graph->handle_refresh_Canvas();
    graph->handle_update_Graph();
    waves->handle_refresh_Canvas();
    settle();
    EXPECT_TRUE(graph.isNull());
    EXPECT_TRUE(waves.isNull());
}

} // namespace

namespace {

TEST_F(PlotWindowsTest, OneWaveformWindowThatGreysTheVirtualChannels) {
    load();
    Configuration &c = *Configuration::i();
    ASSERT_EQ(c.GetNumberOfVirtualChannels(), 1u); // the add-back channel
    // Virtual channels are numbered after the boards' own channels, so the first one has the
    // number of DPP channels as its index.
    const int virtualChannel = static_cast<int>(c.GetNumberOfDPPChannels());
    window->upgradeGlobalSource(-1);
    EXPECT_EQ(entryFlags(virtualChannel), 33);

    QAction *waves = window->getNewWaveformAct();
    waves->trigger();
    settle();
    ASSERT_EQ(openCount(), 1);
    EXPECT_TRUE(waves->isChecked());
    auto *w = qobject_cast<WavesWindow *>(window->getPlotWindows()[0].window.data());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Waveforms inspector");
    // A waveform window cannot show a virtual channel, so its entry is greyed until the window has
    // gone.
    EXPECT_EQ(entryFlags(virtualChannel), 0);
    waves->trigger(); // open already: stays checked, opens nothing
    settle();
    EXPECT_TRUE(waves->isChecked());
    EXPECT_EQ(openCount(), 1);

    window->destroyWindows(WAVEFORM);
    settle();
    EXPECT_EQ(openCount(), 0);
    EXPECT_FALSE(waves->isChecked());
    EXPECT_EQ(entryFlags(virtualChannel), 33);
}

TEST_F(PlotWindowsTest, GraphAndStatisticsWindowsTakeSlotsAndFollowTheRun) {
    load();
    // Slots are taken in the order of the triggers: graph in 0, statistics in 1, second graph in
    // 2. Unlike the waveform window, the graph may be open twice.
    window->getNewMcsGraphAct()->trigger();
    window->getNewStatisticsAct()->trigger();
    window->getNewMcsGraphAct()->trigger();
    settle();
    ASSERT_EQ(openCount(), 3);
    auto *first = qobject_cast<GraphWindow *>(window->getPlotWindows()[0].window.data());
    auto *second = qobject_cast<GraphWindow *>(window->getPlotWindows()[2].window.data());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->windowTitle(), "MCS Graph");
    EXPECT_EQ(window->getPlotWindows()[1].window->windowTitle(), "Statistics");
    EXPECT_NE(first->getCurrentGraphIndex(), second->getCurrentGraphIndex());
    // Two windows on two channels: no global source.
    EXPECT_EQ(window->getGlobalChannel()->currentIndex(), emptyEntry());

    // The test waits for the watch state before it starts the refresh, as the pulling checks
    // depend on the order.
    ASSERT_TRUE(waitUntil([&] { return first->is_watch_state(); }));
    window->startstopPlotRefresh(1);
    EXPECT_TRUE(first->isPulling());
    window->startstopPlotRefresh(0);
    EXPECT_FALSE(first->isPulling());

    // Statistics windows have their own call, and destroyWindows(MCS) then takes both graphs.
    window->destroyStatisticsWindows();
    window->destroyWindows(MCS);
    settle();
    EXPECT_EQ(openCount(), 0);
}

TEST_F(PlotWindowsTest, GraphRangesAfterARunKeepTheShownOneAndEmptyOnes) {
    load();
    DataProcess &store = *DataProcess::i();
    const double rates[10] = {10, 20, 0, 0, 0, 0, 0, 5, 0, 0};
    const double errors[10] = {};
    // Channels 0 and 1 get the same fifty points and channel 2 gets none, so the outcomes below
    // differ only by what is shown and what is empty.
    for (unsigned ch : {0u, 1u})
        for (int t = 1; t <= 50; ++t)
            store.FillGraph(ch, t, rates, errors);
    window->newMcsGraph(); // shows channel 0
    settle();
    auto *graph = qobject_cast<GraphWindow *>(window->getPlotWindows()[0].window.data());
    ASSERT_EQ(graph->getCurrentGraphIndex(), 0u);
    // The axis is returned as a copy, which makes the two values taken below true snapshots from
    // before the update.
    auto axis = [&](unsigned ch) { return *store.channelRecords[ch].mcsGraph->getAxisProperties(); };
    const CAxis shownBefore = axis(0);
    const CAxis emptyBefore = axis(2);

    window->updateZoomOnExit();
    EXPECT_EQ(axis(0).x1, shownBefore.x1);
    // The last point is at 50 and the largest rate is 20, so the hidden channel 1 gets 50 * 1.2 =
    // 60 and 20 * 1.2 = 24, while the shown channel 0 keeps the range its user has.
    EXPECT_DOUBLE_EQ(axis(1).x1, 60.0);
    EXPECT_DOUBLE_EQ(axis(1).y1, 24.0);
    EXPECT_EQ(axis(2).x1, emptyBefore.x1); // no points: kept
    EXPECT_EQ(axis(2).y1, emptyBefore.y1);
}

} // namespace
