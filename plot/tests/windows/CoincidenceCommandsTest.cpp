// The controller's coincidence and event-building lines on the loaded bench
// (ONE2ALL on reference 10, add-back virtual channel 12 built from 0 and 10).
#include "SetCommandsFixture.h"

#include "common/ChannelQComboBox.h"
#include "windows/GraphWindow.h"

#include <QPointer>

namespace {

using CoincidenceCommandsTest = SetCommandsFixture;

// A changed pairing makes the contents and the Y calibration of pair plots obsolete, so they are
// emptied and calibrated from the new partner. Windows on plain energy plots are not concerned.
TEST_F(CoincidenceCommandsTest, ANewModeRebuildsThePairedPlotsAndRepairsTheirCalibration) {
    RecordingWindow &pairs = open(ENERGY_ENERGY, 1);
    RecordingWindow &energy = open(ENERGY, 1);
    apply("SET:::COINCIDENCEMODE:ONE2ALL"); // unchanged
    EXPECT_TRUE(pairs.takeCalls().isEmpty());

    // Channel 0 gets a slope of 2 that can be recognised later on the Y axis of channel 1's pair
    // plot. The steps run from the record to the histogram and then to the switch that enables it.
    store().SetCalibrationCoefficients(0, {0.0, 2.0, 0.0}, "keV");
    store().SetHistoCalibrationCoefficients(0, ENERGY, AXIS_X);
    {
        // The block limits the plot lock to the calibration switch, so it is released before the
        // following calls into the store.
        QMutexLocker lock = store().LockerPlot(0, ENERGY);
        ASSERT_TRUE(histo(0, ENERGY).enableCalibration(true, AXIS_X));
    }
    // One entry is put in so that the zero count after the mode change proves the plot was
    // rebuilt.
    store().FillHistogram(1, ENERGY_ENERGY, FILTERED, 10.0, 10.0);
    apply("SET:::COINCIDENCEMODE:COUPLES");
    EXPECT_EQ(config().coincidenceMode, COUPLES);
    // Channel 1 pairs with channel 0 and shows its calibration on Y.
    EXPECT_EQ(histo(1, ENERGY_ENERGY).calibration[AXIS_Y].coefficients[1], 2.0);
    EXPECT_TRUE(histo(1, ENERGY_ENERGY).isCalibrated(AXIS_Y));
    // X belongs to channel 1 itself, for which no calibration was enabled.
    EXPECT_FALSE(histo(1, ENERGY_ENERGY).isCalibrated(AXIS_X));
    EXPECT_EQ(histo(1, ENERGY_ENERGY).getHisto2D(FILTERED)->GetEntries(), 0.0);
    EXPECT_FALSE(histo(0, ENERGY_ENERGY).isCalibrated(AXIS_Y)); // a reference is left alone
    // The window is frozen before its plot is replaced and released afterwards; the redraw comes
    // last, when the new histogram is in place.
    EXPECT_EQ(pairs.takeCalls(), QStringList({"freeze 1", "source 1", "freeze 0", "redraw"}));
    EXPECT_TRUE(energy.takeCalls().isEmpty());

    // The wrong case selects SINGLES and does not keep COUPLES, which was in force.
    apply("SET:::COINCIDENCEMODE:couples");
    EXPECT_EQ(config().coincidenceMode, SINGLES);
    EXPECT_EQ(logCount("Unknown key 'couples' for coincidenceMode. Using default 'SINGLES'."), 1);
}

// Pairing can name a channel that has no record, through an old reference number or an odd partner
// past the end. Such a partner must be passed over while the rest of the command still takes
// effect.
TEST_F(CoincidenceCommandsTest, PartnersOutsideTheStoreAreSkipped) {
    RecordingWindow &pairs = open(ENERGY_ENERGY, 0);
    // The bench has records 0 to 12, so 99 lies well outside the store.
    config().referenceChannel = 99; // stale
    apply("SET:::COINCIDENCEMODE:COUPLES");
    // Virtual channel 12 is even: a reference whose partner 13 does not exist.
    apply("SET:::VIRTUALCHANNELCALIBRATIONC1:2");
    EXPECT_EQ(record(12).energyCalibration.coefficients[1], 2.0);
    apply("SET:::COINCIDENCEMODE:ONE2ALL");
    // With ONE2ALL the Y axis would come from channel 99; as that has no record, the plot stays
    // uncalibrated.
    EXPECT_FALSE(histo(1, ENERGY_ENERGY).isCalibrated(AXIS_Y));
    // Drops the calls of the mode changes, leaving those of the cut edges to be examined.
    pairs.takeCalls();
    window->changeCutEnergyLow(psd, 0, 10);
    window->changeCutEnergyHigh(psd, 0, 20);
    // The channel's own cut on X applies, and the absent partner counts as having no cut on Y.
    EXPECT_EQ(pairs.takeCalls().last(), "apply2D 1 0");
}

// A reference is written as channel@board and stored as an absolute number. A refused value leaves
// the previous reference in place.
TEST_F(CoincidenceCommandsTest, ReferenceChannelAndBoard) {
    struct Case {
        const char *value;
        int reference;
        const char *log;
    };
    // The rows run in order on one configuration. 2@3307-0-1 is 8 + 2 = 10, the value already
    // held, and 3@3307-0-1 gives 11; 4@3307-0-1 is out of range and keeps 10.
    const Case cases[] = {
        {"3", 10, "Wrong Reference Channel format: found '3'. Ignoring command"},
        {"x@1201-0-0", 10, "Wrong Reference Channel format: found 'x@1201-0-0'. Ignoring command"},
        {"1@nosuch", 10, "Wrong Reference Channel board: found board '-2' from '1@nosuch'"},
        {"4@3307-0-1", 10, nullptr}, // the board has 4 channels
        {"2@3307-0-1", 10, nullptr},
        {"3@3307-0-1", 11, nullptr},
        {"5@1201-0-0", 5, nullptr},
    };
    for (const Case &c : cases) {
        apply(std::string("SET:::REFERENCECHANNEL:") + c.value);
        EXPECT_EQ(config().referenceChannel, c.reference) << c.value;
        // A null log means that the row checks the stored reference alone.
        if (c.log != nullptr) {
            EXPECT_EQ(logCount(c.log), 1) << c.value;
        }
    }
    // The pseudo-board code is recognised, but its index of -1 cannot serve as a reference board.
    apply("SET:::REFERENCEBOARD:-1--1--1");
    EXPECT_EQ(logCount("Wrong Reference Board format: found board '-1' from '-1--1--1'. "
                       "Ignoring command"),
              1);
    apply("SET:::REFERENCEBOARD:1201-0-0");
    EXPECT_EQ(config().referenceBoard, 0);
}

// The virtual channel's record exists just as long as event building is on. Switching modes must
// therefore keep the configuration, the store and the open windows in step.
TEST_F(CoincidenceCommandsTest, EventBuildingAddsAndRemovesTheVirtualChannel) {
    RecordingWindow &virtualEnergy = open(ENERGY, 12);
    apply("SET:::EVTBLDMODE:ADDBACK"); // present already
    EXPECT_TRUE(virtualEnergy.takeCalls().isEmpty());

    apply("SET:::EVTBLDMODE:NONE");
    EXPECT_EQ(config().GetNumberOfVirtualChannels(), 0u);
    EXPECT_EQ(store().channelRecords.size(), 12u);
    // The window must take its source again because record 12 is gone; it stays frozen while that
    // happens.
    EXPECT_EQ(virtualEnergy.takeCalls(), QStringList({"freeze 1", "source 12", "freeze 0"}));
    apply("SET:::EVTBLDNCH:1"); // only stored
    EXPECT_EQ(config().evtBldNCh, 1);

    apply("SET:::EVTBLDMODE:ADDBACK");
    ASSERT_EQ(config().GetNumberOfVirtualChannels(), 1u);
    ASSERT_EQ(store().channelRecords.size(), 13u);
    // The earlier record was destroyed, so these coefficients have to be supplied anew, both to
    // the record and to the histogram's X axis.
    EXPECT_EQ(record(12).energyCalibration.coefficients[0], 0.25);
    EXPECT_EQ(histo(12, ENERGY).calibration[AXIS_X].coefficients[1], 0.5);

    // The resulting mode is the same as for a correct NONE; the log line is what tells the two
    // apart.
    apply("SET:::EVTBLDMODE:none");
    EXPECT_EQ(config().evtBldMode, EVTBLD_NONE);
    EXPECT_EQ(logCount("Unknown value 'none' for eventBuildingMode. Using default'NONE'."), 1);
}

// A count-rate window draws its channel's graph from its canvas: the one on
// the virtual channel closes before the record goes (a refresh would reach the
// freed graph), the others list the channels anew.
TEST_F(CoincidenceCommandsTest, TurningEventBuildingOffClosesTheVirtualChannelsCountRateWindow) {
    // Looks the windows up afresh on every call. A slot whose window is gone, or is of another
    // type, fails the cast and is skipped.
    const auto graphs = [&] {
        QList<GraphWindow *> open;
        for (const PlotWindow &slot : window->getPlotWindows()) {
            if (auto *graph = qobject_cast<GraphWindow *>(slot.window.data()))
                open << graph;
        }
        return open;
    };
    // The action returns no window, so the new one is found by comparing the list before and after
    // the trigger. A null result means that it did not appear or did not reach its watch state in
    // time.
    const auto openGraph = [&](int channel) {
        const QList<GraphWindow *> before = graphs();
        window->getNewMcsGraphAct()->trigger();
        QPointer<GraphWindow> opened;
        for (GraphWindow *graph : graphs()) {
            if (!before.contains(graph))
                opened = graph;
        }
        if (opened.isNull() || !waitUntil([&] { return opened->is_watch_state(); }))
            return QPointer<GraphWindow>();
        opened->upgradeSource(channel);
        opened->forcedDraw();
        return opened;
    };
    // QPointer turns null when the window is destroyed, which lets the test wait for the deletion
    // without touching freed memory.
    QPointer<GraphWindow> onVirtual = openGraph(12);
    QPointer<GraphWindow> onBoard = openGraph(3);
    ASSERT_FALSE(onVirtual.isNull() || onBoard.isNull());
    ASSERT_EQ(onVirtual->getCurrentGraphIndex(), 12u);
    // Taken while the virtual channel is still listed, so the list should be one shorter after
    // NONE and back at this length after ADDBACK.
    const int listed = onBoard->getComSourceChannel()->QComboBox::count();

    apply("SET:::EVTBLDMODE:NONE");
    ASSERT_EQ(store().channelRecords.size(), 12u);
    // Until the event loop deletes it, the window can still receive these calls. It must have
    // stopped pulling, and both handlers must cope with the record being gone.
    if (!onVirtual.isNull()) { // deletion still pending
        EXPECT_FALSE(onVirtual->isPulling());
        onVirtual->handle_refresh_Canvas();
        onVirtual->handle_update_Graph();
    }
    EXPECT_TRUE(waitUntil([&] { return onVirtual.isNull(); }));
    ASSERT_FALSE(onBoard.isNull());
    EXPECT_EQ(onBoard->getCurrentGraphIndex(), 3u);
    EXPECT_EQ(onBoard->getComSourceChannel()->QComboBox::count(), listed - 1);
    onBoard->handle_refresh_Canvas();
    // Listing the channels anew must not count the window twice: it is still a single viewer of
    // channel 3.
    EXPECT_EQ(record(3).mcsShownCount, 1);

    apply("SET:::EVTBLDMODE:ADDBACK");
    ASSERT_EQ(store().channelRecords.size(), 13u);
    EXPECT_EQ(onBoard->getComSourceChannel()->QComboBox::count(), listed);
    EXPECT_EQ(record(3).mcsShownCount, 1);
    // The new record 12 starts without viewers, since the window that showed the old one was
    // closed.
    EXPECT_EQ(record(12).mcsShownCount, 0);
}

// The virtual energy plot is built from the listed source channels. Replacing one makes its
// contents meaningless, so it is emptied.
TEST_F(CoincidenceCommandsTest, EventBuildingChannelsRebuildTheVirtualEnergyPlot) {
    RecordingWindow &any = open(PSD, 3);
    store().FillHistogram(12, ENERGY, FILTERED, 5.0);
    apply("SET:::EVTBLDCHANNELS1:3@1201-0-0");
    EXPECT_EQ(config().evtBldChannels[1], 3u);
    EXPECT_EQ(histo(12, ENERGY).getHisto1D(FILTERED)->GetEntries(), 0.0);
    // The freeze reaches a window that shows neither the virtual channel nor an energy plot;
    // having no part in the change, it gets no new source and no redraw.
    EXPECT_EQ(any.takeCalls(), QStringList({"freeze 1", "freeze 0"}));

    // A channel beyond its board, or not a number, names no channel: nothing changes.
    for (const char *value : {"9@1201-0-0", "x@1201-0-0", "1@nosuch", "1"}) {
        apply(std::string("SET:::EVTBLDCHANNELS0:") + value);
        EXPECT_EQ(config().evtBldChannels[0], 0u) << value;
    }
    EXPECT_EQ(logCount("Unable to find absolute channel ID for identifier '9@1201-0-0'. Using "
                       "default chidx = 0"),
              1);
    apply("SET:::EVTBLDCHANNELS7:1@1201-0-0"); // the list holds two entries
    EXPECT_EQ(config().evtBldChannels.size(), 2);
    // Covers the four bad identifiers and the index past the end together: without a freeze, no
    // rebuild was started.
    EXPECT_TRUE(any.takeCalls().isEmpty());

    apply("SET:::EVTBLDMAJORITY:2");
    apply("SET:::EVTBLDTIMEWINDOW:125.5");
    EXPECT_EQ(config().evtBldMajority, 2);
    EXPECT_EQ(config().evtBldTimeWindow, 125.5);
}

// Adding the virtual channel needs new histograms. If one cannot be allocated, the half-built
// record must go and the controller must be told which mode still holds.
TEST_F(CoincidenceCommandsTest, WhenMemoryRunsOutTheOldEventBuildingModeStaysInForce) {
    // Event building has to be off first, so that ADDBACK really allocates a channel.
    apply("SET:::EVTBLDMODE:NONE");
    // The seam is a static member and can outlive this function, so it shares ownership of its
    // counter instead of referring to a local.
    auto calls = std::make_shared<int>(0);
    CTHisto::allocationSeam = [calls] {
        // The test for equality makes a single allocation fail: calls 1 to 3 pass, the fourth
        // throws, and later ones pass again.
        if (++*calls == 4) // inside the second histogram of the new channel
            throw std::bad_alloc();
    };
    apply("SET:::EVTBLDMODE:ADDBACK");
    // The old mode is sent back so that the controller does not go on showing ADDBACK.
    EXPECT_TRUE(sent().contains("SET:::EVTBLDMODE:NONE"));
    EXPECT_EQ(sent().filter("popupoutputhandler.error.badalloc").size(), 1);
    EXPECT_EQ(config().evtBldMode, EVTBLD_NONE);
    EXPECT_EQ(config().GetNumberOfVirtualChannels(), 0u);
    EXPECT_EQ(store().channelRecords.size(), 12u);
}

// During a run the virtual channel's record must stay. The request is answered with the mode in
// force, which puts the controller back to ADDBACK.
TEST_F(CoincidenceCommandsTest, EventBuildingDoesNotChangeUnderAnOpenRun) {
    store().acquisitionRunning = 1;
    apply("SET:::EVTBLDMODE:NONE");
    // Cleared before the checks, so the running state covers just the one command.
    store().acquisitionRunning = 0;
    EXPECT_EQ(config().evtBldMode, ADDBACK);
    EXPECT_EQ(config().GetNumberOfVirtualChannels(), 1u);
    EXPECT_TRUE(sent().contains("SET:::EVTBLDMODE:ADDBACK"));
}

} // namespace
