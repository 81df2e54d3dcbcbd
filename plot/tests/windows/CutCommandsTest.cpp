// The controller's cut, rejection, time-edge, gain, particle-discrimination
// and calibration lines on the loaded two-board bench.
#include "SetCommandsFixture.h"

namespace {

using CutCommandsTest = SetCommandsFixture;

// An edge of zero is ambiguous: it can mean "no edge" or a real limit at 0. The rule shown here
// treats it as unset while both edges are zero and as a real limit once the other is not.
TEST_F(CutCommandsTest, CutEdgesFollowTheDefinedFlagRuleAndRefreshTheCutWindow) {
    RecordingWindow &energy = open(ENERGY, 0);
    RecordingWindow &other = open(ENERGY, 1);
    struct Step {
        const char *line;
        bool lowDefined, highDefined;
        QStringList calls;
    };
    // The steps share one cut. Setting high to 500 leaves low undefined, so the cut is not
    // applicable yet; sending low 0 again, now beside 500, defines it. High 0 makes both edges
    // zero, which clears the two flags and resets the panel.
    const Step steps[] = {
        {"SET:1201-0-0:0:SW_PARAMETER_CH_ENERGYLOWCUT:0", false, false,
         {"cut panel", "cut panel reset", "canvas", "apply 0"}},
        {"SET:1201-0-0:0:SW_PARAMETER_CH_ENERGYHIGHCUT:500", false, true,
         {"cut panel", "canvas", "apply 0"}},
        // 0.0 beside a non-zero edge is a defined edge.
        {"SET:1201-0-0:0:SW_PARAMETER_CH_ENERGYLOWCUT:0", true, true,
         {"cut panel", "canvas", "apply 1"}},
        {"SET:1201-0-0:0:SW_PARAMETER_CH_ENERGYHIGHCUT:0", false, false,
         {"cut panel", "cut panel reset", "canvas", "apply 0"}},
    };
    for (const Step &step : steps) {
        apply(step.line);
        const Cut &cut = record(0).cuts[CUT_ENERGY];
        EXPECT_EQ(cut.lowDefined, step.lowDefined) << step.line;
        EXPECT_EQ(cut.highDefined, step.highDefined) << step.line;
        // takeCalls() also empties the record, so each step is compared with its own calls alone.
        EXPECT_EQ(energy.takeCalls(), step.calls) << step.line;
    }
    EXPECT_TRUE(other.takeCalls().isEmpty());
}

// A cut edge of one channel concerns its own plots with an energy axis, and through the pairing
// also the plots of other channels. The two numbers after apply2D tell whether the X and the Y cut
// can be applied.
TEST_F(CutCommandsTest, CutWindowRuleReachesTheTwoDimensionalWindowsOfTheChannelAndItsPartners) {
    // ONE2ALL with reference 10 (channel 2 of the second board).
    RecordingWindow &psdE = open(ENERGY_PSD, 0);
    RecordingWindow &tofE = open(TOF_ENERGY, 0);
    RecordingWindow &pairsOf0 = open(ENERGY_ENERGY, 0);
    RecordingWindow &pairsOf10 = open(ENERGY_ENERGY, 10);
    RecordingWindow &psd = open(PSD, 0);
    // A complete PSD cut is prepared first, so that the later energy cut finds a usable one on the
    // other axis.
    window->changeCutPSDLow("1201-0-0", 0, 0.2);
    window->changeCutPSDHigh("1201-0-0", 0, 0.8);
    for (RecordingWindow *w : {&psdE, &tofE, &pairsOf0, &pairsOf10, &psd})
        w->takeCalls();

    window->changeCutEnergyLow("1201-0-0", 0, 100);
    window->changeCutEnergyHigh("1201-0-0", 0, 900);
    // Energy on X and PSD on Y both have a full cut.
    EXPECT_EQ(psdE.takeCalls().last(), "apply2D 1 1");
    // No cut was set on the time axis, so Y stays at 0.
    EXPECT_EQ(tofE.takeCalls().last(), "apply2D 1 0");
    // Channel 0 pairs with the reference, which has no energy cut.
    EXPECT_EQ(pairsOf0.takeCalls().last(), "apply2D 1 0");
    // Channel 0 is not on either axis of the reference's own pair plot.
    EXPECT_TRUE(pairsOf10.takeCalls().isEmpty());
    // The PSD plot has no energy axis, so an energy edge does not touch it.
    EXPECT_TRUE(psd.takeCalls().isEmpty());

    // A cut of the reference reaches every other channel's pair window on Y.
    window->changeCutEnergyLow("3307-0-1", 2, 10);
    // Channel 2 of the second board is absolute channel 8 + 2 = 10, the reference; its second edge
    // completes the cut.
    window->changeCutEnergyHigh("3307-0-1", 2, 20);
    // X still holds the cut of channel 0 set above, and the reference now supplies Y.
    EXPECT_EQ(pairsOf0.takeCalls().last(), "apply2D 1 1");
    // The reference is not its own partner, so its pair window is not refreshed.
    EXPECT_TRUE(pairsOf10.takeCalls().isEmpty());
    EXPECT_TRUE(psdE.takeCalls().isEmpty());
}

TEST_F(CutCommandsTest, CutLinesForNoBoardThePseudoBoardOrAMissingChannelChangeNothing) {
    // Channel 8 is one past the end of board 0. Without a range check it would become absolute
    // channel 8, the first one of the other board.
    const char *lines[] = {
        "SET:nosuch:0:SW_PARAMETER_CH_ENERGYLOWCUT:5",
        "SET:-1--1--1:0:SW_PARAMETER_CH_ENERGYLOWCUT:5",
        "SET:1201-0-0:8:SW_PARAMETER_CH_ENERGYLOWCUT:5",
        "SET:1201-0-0:-1:SW_PARAMETER_CH_ENERGYCUTENABLE:true",
        "SET:-1--1--1:0:SW_PARAM_CH_PUR_ENABLE:true",
    };
    for (const char *line : lines)
        apply(line);
    // Goes through the channels of both boards, because a wrongly resolved address would show up
    // on a channel other than the one named.
    for (unsigned a = 0; a < config().GetTotalNumberOfChannels(); ++a) {
        EXPECT_EQ(record(a).cuts[CUT_ENERGY].low, 0.0) << a;
        EXPECT_FALSE(record(a).cuts[CUT_ENERGY].apply) << a;
        EXPECT_FALSE(record(a).rejections[REJ_PILEUP]) << a;
    }
    EXPECT_EQ(logCount("Unable to find Board with univocal code nosuch"), 1);
}

// The pseudo-board code has two uses. While a virtual channel exists it does not lead to a board;
// without one it can address a board that carries that identifier.
TEST_F(CutCommandsTest, ThePseudoCodeNamesTheImportBoardWhenNoVirtualChannelExists) {
    // Has to come first: with the virtual channel present, the cut line below would be ignored.
    apply("SET:::EVTBLDMODE:NONE");
    board(1).univocalId = DPPBoard::PSEUDO_BOARD_ID; // as imported spectra have it
    apply("SET:-1--1--1:0:SW_PARAMETER_CH_ENERGYLOWCUT:5");
    // Channel 0 of the second board is absolute channel 8.
    EXPECT_EQ(record(8).cuts[CUT_ENERGY].low, 5.0);
}

// Switching a cut on briefly draws it and ticks the box in the windows concerned; switching it off
// only unticks.
TEST_F(CutCommandsTest, CutEnableFlashesOnceOnAndUnchecksOff) {
    RecordingWindow &energy = open(ENERGY, 0);
    RecordingWindow &psdE = open(ENERGY_PSD, 0);
    // A real canvas is needed to check that the cut line was removed again, which the recorded
    // calls alone cannot show.
    energy.canvas = std::make_unique<RootCanvas>(ENERGY, nullptr, &energy);
    window->changeCutEnergyLow("1201-0-0", 0, 100);
    window->changeCutEnergyHigh("1201-0-0", 0, 900);
    energy.takeCalls();
    psdE.takeCalls();

    window->changeCutEnergyEnable("1201-0-0", 0, "TRUE");
    EXPECT_TRUE(record(0).cuts[CUT_ENERGY].apply);
    EXPECT_EQ(energy.takeCalls(), QStringList({"canvas", "define 0"}));
    EXPECT_TRUE(energy.applyCut.isChecked());
    EXPECT_EQ(energy.canvas->cutLine(CUT_LOW), nullptr); // drawn, then removed
    // The two-dimensional window follows the same change on its X axis, where the energy is.
    EXPECT_EQ(psdE.takeCalls(), QStringList({"canvas", "define2D 0 1"}));
    EXPECT_TRUE(psdE.applyX.isChecked());

    window->changeCutEnergyEnable("1201-0-0", 0, "true"); // already on
    EXPECT_TRUE(energy.takeCalls().isEmpty());

    // Any text but true is off; off draws nothing.
    window->changeCutEnergyEnable("1201-0-0", 0, "1");
    EXPECT_FALSE(record(0).cuts[CUT_ENERGY].apply);
    EXPECT_EQ(energy.takeCalls(), QStringList({"define 1"}));
    EXPECT_FALSE(energy.applyCut.isChecked());
    EXPECT_EQ(psdE.takeCalls(), QStringList({"define2D 1 1"}));
}

// Unlike the cut switch, where unknown text means off, a rejection keeps its state when the text
// is neither true nor false.
TEST_F(CutCommandsTest, RejectionTakesTrueOrFalseInAnyCaseAndRefusesTheRest) {
    struct Case {
        const char *value;
        bool on;
        bool refused;
    };
    // The order matters: "1" is refused while the rejection is on and must leave it on, and "yes"
    // is refused while it is off and must leave it off.
    const Case cases[] = {{"True", true, false}, {"1", true, true}, {"FALSE", false, false},
                          {"yes", false, true}};
    for (const Case &c : cases) {
        apply(std::string("SET:1201-0-0:3:SW_PARAM_CH_PUR_ENABLE:") + c.value);
        EXPECT_EQ(record(3).rejections[REJ_PILEUP], c.on) << c.value;
        // The text is part of the message, so each value's refusals are counted separately.
        EXPECT_EQ(logCount(QStringLiteral("Invalid option '%1' for changeRejEnable function.")
                               .arg(c.value)),
                  c.refused ? 1 : 0)
            << c.value;
    }
    apply("SET:1201-0-0:3:SW_PARAM_CH_SATURATION_REJECTION_ENABLE:true");
    EXPECT_TRUE(record(3).rejections[REJ_SATURATION]);
}

// Time edges belong to the board: a line addressed to channel 0 changes the plots of its eight
// channels. The windows opened here cover an affected plot of each kind, another board and another
// time quantity.
TEST_F(CutCommandsTest, BoardTimeEdgesFreezeRedrawAndMoveEveryChannelsPlots) {
    RecordingWindow &tof = open(DELTA_T, 1);
    RecordingWindow &tofE = open(TOF_ENERGY, 2);
    RecordingWindow &otherBoard = open(DELTA_T, 9);
    RecordingWindow &interval = open(TIME_DISTRIBUTION, 1);

    apply("SET:1201-0-0:0:SW_PARAMETER_TIME_DIFFERENCE_CH_T1:500"); // unchanged
    EXPECT_TRUE(tof.takeCalls().isEmpty());

    // Kept for comparison, since the second board must not follow the first.
    const double otherTop = histo(9, DELTA_T).xmax;
    apply("SET:1201-0-0:0:SW_PARAMETER_TIME_DIFFERENCE_CH_T1:800");
    EXPECT_EQ(board(0).tDiffX1, 800.0);
    // The store fits the upper edge to the time-stamp resolution.
    for (unsigned k = 0; k < 8; ++k) {
        EXPECT_GE(histo(k, DELTA_T).xmax, 800.0) << k;
        // The top may end up above the requested 800, so it is compared with the store's own
        // constrained value and not with 800 itself.
        EXPECT_EQ(histo(k, DELTA_T).xmax, store().GetConstrainedHMax(k, DELTA_T)) << k;
        // In this two-dimensional plot the time is on Y, so ymax has to move.
        EXPECT_EQ(histo(k, TOF_ENERGY).ymax, store().GetConstrainedHMax(k, TOF_ENERGY)) << k;
    }
    EXPECT_EQ(histo(9, DELTA_T).xmax, otherTop);
    EXPECT_EQ(tof.takeCalls(), QStringList({"freeze 1", "freeze 0", "redraw"}));
    EXPECT_EQ(tofE.takeCalls(), QStringList({"freeze 1", "freeze 0", "redraw"}));
    EXPECT_TRUE(otherBoard.takeCalls().isEmpty());
    EXPECT_TRUE(interval.takeCalls().isEmpty());

    // Two separate refusals: this call names a single channel, and the next passes -1 for the
    // channel but asks for an energy plot. Both leave the board's edges unchanged.
    window->changeTimeLow("1201-0-0", 3, TIME_DISTRIBUTION, 10.0);
    window->changeTimeLow("1201-0-0", -1, ENERGY, 10.0);
    EXPECT_EQ(board(0).tDistX0, 0.0);
    EXPECT_EQ(logCount("Changing histogram settings for specific DPPchannel is not supported. "
                       "Command ignored"),
              1);
    EXPECT_EQ(logCount("Changing histogram edges is supported only for T and TOF. Command ignored"),
              1);
}

// The virtual channel has no board to hold its edges, so the value goes to the channel and to the
// configuration. Its time-energy plot keeps the old range, and the window is frozen and released
// without a redraw.
TEST_F(CutCommandsTest, VirtualTimeEdgesSetTheChannelAndTheSettingButNoTwoDimensionalPlot) {
    RecordingWindow &tof = open(DELTA_T, 12);
    const double tofEnergyTop = histo(12, TOF_ENERGY).ymax;
    apply("SET:::VIRTUALCHANNELTOFMAX:300");
    // Virtual channel 0 is the same channel as record 12, as its number follows the twelve board
    // channels.
    EXPECT_EQ(config().GetVirtualChannel(0)->tDiffX1, 300.0);
    EXPECT_EQ(config().virtualChannelTOFmax, 300.0);
    EXPECT_EQ(histo(12, DELTA_T).xmax, store().GetConstrainedHMax(12, DELTA_T));
    EXPECT_EQ(histo(12, TOF_ENERGY).ymax, tofEnergyTop);
    EXPECT_EQ(tof.takeCalls(), QStringList({"freeze 1", "freeze 0"}));
}

// The board and channel fields of this line do not matter: although it names channel 3 of a real
// board, the value lands in the virtual channel's setting.
TEST_F(CutCommandsTest, CoarseGainOnlyThroughTheVirtualChannelsKey) {
    apply("SET:1201-0-0:3:VIRTUALCHANNELCOARSEGAIN:2.5");
    EXPECT_EQ(config().virtualChannelCoarseGain, 2.5);
    // Neither a whole real board nor the pseudo-board code changes the gain when called this way,
    // so 2.5 must survive both calls.
    window->changeEnergyCoarseGain("1201-0-0", -1, 7.0);
    window->changeEnergyCoarseGain("-1--1--1", 0, 7.0);
    EXPECT_EQ(config().virtualChannelCoarseGain, 2.5);
}

// The threshold is kept in the store's record, the two labels in the channel's configuration.
TEST_F(CutCommandsTest, ParticleThresholdAndLabels) {
    apply("SET:1201-0-0:2:SW_PARAMETER_PARTICLE_DISC:0.35");
    apply("SET:1201-0-0:2:SW_PARAMETER_PARTICLE_BELOW_DISC_LABEL:photon");
    apply("SET:1201-0-0:2:SW_PARAMETER_PARTICLE_ABOVE_DISC_LABEL:n");
    apply("SET:-1--1--1:0:SW_PARAMETER_PARTICLE_DISC:0.9");
    EXPECT_EQ(record(2).psdThreshold, 0.35);
    // The pseudo-board line must not reach the virtual channel, whose threshold stays at zero.
    EXPECT_EQ(record(12).psdThreshold, 0.0);
    EXPECT_EQ(config().GetDPPChannel(2)->particleBelowLabel, "photon");
    EXPECT_EQ(config().GetDPPChannel(2)->particleAboveLabel, "n");
}

// One changed coefficient has to travel from the record to the histograms with that energy on an
// axis, and then to the open energy window, whose cut panel and regions depend on the scale.
TEST_F(CutCommandsTest, CalibrationStepsReachHistogramsAndTheEnergyWindow) {
    RecordingWindow &energy = open(ENERGY, 0);
    store().SetCalibrationCoefficients(0, {0.0, 1.0, 0.0}, "keV");
    store().SetHistoCalibrationCoefficients(0, ENERGY, AXIS_X);
    {
        // The lock is needed just while the histogram's calibration is switched on; the block
        // releases it before the cut edges are set.
        QMutexLocker lock = store().LockerPlot(0, ENERGY);
        ASSERT_TRUE(histo(0, ENERGY).enableCalibration(true, AXIS_X));
    }
    window->changeCutEnergyLow("1201-0-0", 0, 100);
    window->changeCutEnergyHigh("1201-0-0", 0, 900);
    energy.takeCalls();

    apply("SET:1201-0-0:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:2");
    EXPECT_EQ(record(0).energyCalibration.coefficients[1], 2.0);
    // The calibration was on before the change and must still be on, now with the new slope.
    EXPECT_TRUE(histo(0, ENERGY).isCalibrated(AXIS_X));
    EXPECT_EQ(histo(0, ENERGY).calibration[AXIS_X].coefficients[1], 2.0);
    // The energy axis of the two-dimensional plot takes the same slope, though no window shows
    // that plot.
    EXPECT_EQ(histo(0, ENERGY_PSD).calibration[AXIS_X].coefficients[1], 2.0);
    EXPECT_EQ(energy.takeCalls(),
              QStringList({"dialog 2", "apply calibration 1", "cut panel", "roi 0"}));

    apply("SET:1201-0-0:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:2"); // unchanged
    EXPECT_TRUE(energy.takeCalls().isEmpty());

    // The reference's calibration is the Y axis of every other pair plot.
    apply("SET:3307-0-1:2:SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:MeV");
    EXPECT_EQ(record(10).energyCalibration.unit, "MeV");
    EXPECT_EQ(histo(0, ENERGY_ENERGY).calibration[AXIS_Y].unit, "MeV");
}

// The value is stored in the configuration as well as in the record, so it can be accepted when
// there is no virtual channel to receive it.
TEST_F(CutCommandsTest, VirtualCalibrationStoresTheSettingEvenWithoutAVirtualChannel) {
    apply("SET:::VIRTUALCHANNELCALIBRATIONC1:3");
    EXPECT_EQ(config().virtualChannelCalibrationC1, 3.0);
    EXPECT_EQ(record(12).energyCalibration.coefficients[1], 3.0);
    apply("SET:::EVTBLDMODE:NONE");
    ASSERT_EQ(config().GetNumberOfVirtualChannels(), 0u);
    // Record 12 no longer exists at this point, so the configuration is the one place the value
    // can go.
    apply("SET:::VIRTUALCHANNELCALIBRATIONC0:4");
    EXPECT_EQ(config().virtualChannelCalibrationC0, 4.0);
}

// The virtual energy is built from its sources' energies, so a new calibration of a source makes
// the accumulated plot invalid.
TEST_F(CutCommandsTest, CalibratingASourceRebuildsTheVirtualEnergyPlotWithinTheChannelsGiven) {
    // NCH from the controller may exceed the list: only entries that exist count.
    config().evtBldNCh = 7;
    store().FillHistogram(12, ENERGY, FILTERED, 10.0);
    window->changeEnergyCalibration("1201-0-0", 0, 0, "1.5");
    EXPECT_EQ(histo(12, ENERGY).getHisto1D(FILTERED)->GetEntries(), 0.0);
    // Filled again so that the next check can tell a kept plot from an emptied one.
    store().FillHistogram(12, ENERGY, FILTERED, 10.0);
    window->changeEnergyCalibration("1201-0-0", 5, 0, "1.5"); // not a source
    // Channel 5 is not among the sources, so the one entry must remain.
    EXPECT_EQ(histo(12, ENERGY).getHisto1D(FILTERED)->GetEntries(), 1.0);
}

} // namespace
