// The controller's bin counts on the loaded two-board bench: routing and its
// warnings, the rebuilt plots, the energy rescale with its "SET" lines, and
// the old count staying in force when memory runs out.
#include "SetCommandsFixture.h"

#include "analysis/PlotMemory.h"
#include "common/InputLimits.h"

namespace {

// The tests send a bin count as a controller line through apply(), or call histoRebin() directly,
// then compare the configuration, the rebuilt plots, the reported "SET" lines and the calls
// recorded by open plot windows. These four must move together: a count that is accepted changes
// the configuration and the plots, and one that is refused or runs out of memory leaves both as
// they were. prepareEnergy() gives channel 1 something to rescale, and failAllocation() must be
// armed just before the command that is to fail, because it counts histograms from then on.
class RebinCommandTest : public SetCommandsFixture {
protected:
    // Channel 1 with a defined calibration, a full energy cut, one ROI and
    // counts in old bins 11 and 4001.
    void prepareEnergy() {
        // The three coefficients are all non-zero, so that a wrong power of the bin ratio shows up
        // in whichever term it hits.
        store().SetCalibrationCoefficients(1, {1.0, 0.5, 0.001}, "keV");
        window->changeCutEnergyLow(psd, 1, 100);
        window->changeCutEnergyHigh(psd, 1, 900);
        store().AddROI(1, ENERGY, RegionOfInterest(200, 400));
        for (int n = 0; n < 3; ++n)
            store().FillHistogram(1, ENERGY, UNFILTERED, 10.5);
        store().FillHistogram(1, ENERGY, FILTERED, 4000.5);
    }
    // Looks a bin up by axis value, so that a check can name the same position whatever the bin
    // count is.
    double content(unsigned a, plotType_t p, filterLevel_t level, double x) {
        const CTHisto::Histo1D &h = *histo(a, p).getHisto1D(level);
        return h.GetBinContent(h.FindBin(x));
    }
    // Throws once, at the n-th histogram built from now on.
    void failAllocation(int n) {
        // The counter is shared, so that copies of the callable go on with one count. Once it has
        // passed n, later histograms are built normally.
        auto calls = std::make_shared<int>(0);
        CTHisto::allocationSeam = [calls, n] {
            if (++*calls == n)
                throw std::bad_alloc();
        };
    }
};

TEST_F(RebinCommandTest, EnergyShrinkRefillsRescalesAndReports) {
    prepareEnergy();
    RecordingWindow &energy = open(ENERGY, 1);
    RecordingWindow &tofE = open(TOF_ENERGY, 1);
    RecordingWindow &pairs = open(ENERGY_ENERGY, 1);
    RecordingWindow &elsewhere = open(ENERGY, 2);
    // Lines reported during the preparation are left out by comparing from this position on.
    const int before = setLines().size();

    // 15 energy bits: divisors 8 and 16, old bin j refills at j / 2.
    apply("SET:1201-0-0:1:SRV_PARAM_CH_SPECTRUM_NBINS:BINS_2048");
    EXPECT_EQ(config().GetChannel(1)->energyBins, 2048);
    // An energy plot has one bin less than its count, here 2048 - 1 = 2047, and the energy axes of
    // the two-dimensional plots end at the same value.
    EXPECT_EQ(histo(1, ENERGY).GetNbinsX(), 2047);
    // Old bin 11 lands at 11 / 2 = 5.5 and old bin 4001 at 2000.5, with their counts of 3 and 1
    // and their filter levels kept.
    EXPECT_EQ(content(1, ENERGY, UNFILTERED, 5.5), 3.0);
    EXPECT_EQ(content(1, ENERGY, FILTERED, 2000.5), 1.0);
    EXPECT_EQ(histo(1, ENERGY_PSD).xmax, 2047.0);
    EXPECT_EQ(histo(1, TOF_ENERGY).xmax, 2047.0);
    EXPECT_EQ(histo(1, ENERGY_ENERGY).xmax, 2047.0);

    // A reference, not a copy: the checks after growing back read the coefficients through it
    // again.
    const auto &c = record(1).energyCalibration.coefficients;
    // Bins twice as wide make x half as large, so the linear term doubles, 0.5 to 1, and the
    // quadratic one goes up fourfold, 0.001 to 0.004. The constant stays. Cuts and ROI edges are
    // positions and are halved instead.
    EXPECT_EQ(c[0], 1.0);
    EXPECT_EQ(c[1], 1.0);
    EXPECT_DOUBLE_EQ(c[2], 0.004);
    EXPECT_EQ(record(1).cuts[CUT_ENERGY].low, 50.0);
    EXPECT_EQ(record(1).cuts[CUT_ENERGY].high, 450.0);
    EXPECT_EQ(record(1).rois[ENERGY][0].lowEdge, 100.0);
    EXPECT_EQ(record(1).rois[ENERGY][0].highEdge, 200.0);
    // The order is part of the check, and the constant term is reported although it has not
    // changed.
    EXPECT_EQ(setLines().mid(before),
              QStringList({"SET:1201-0-0:1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:1",
                           "SET:1201-0-0:1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:1",
                           "SET:1201-0-0:1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P2:0.004",
                           "SET:1201-0-0:1:SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:keV",
                           "SET:1201-0-0:1:SW_PARAMETER_CH_ENERGYLOWCUT:50",
                           "SET:1201-0-0:1:SW_PARAMETER_CH_ENERGYHIGHCUT:450"}));
    // The three windows show channel 1 in plots with an energy axis. They are frozen while the
    // plot is replaced, then released, given their ROIs again and redrawn. The window on channel 2
    // must not notice.
    const QStringList released{"freeze 1", "freeze 0", "roi 1", "redraw"};
    EXPECT_EQ(energy.takeCalls(), released);
    EXPECT_EQ(tofE.takeCalls(), released);
    EXPECT_EQ(pairs.takeCalls(), released);
    EXPECT_TRUE(elsewhere.takeCalls().isEmpty());

    // Growing back empties the plot and scales everything back.
    apply("SET:1201-0-0:1:SRV_PARAM_CH_SPECTRUM_NBINS:BINS_4096");
    EXPECT_EQ(histo(1, ENERGY).GetNbinsX(), 4095);
    EXPECT_EQ(histo(1, ENERGY).getHisto1D(UNFILTERED)->GetEntries(), 0.0);
    EXPECT_EQ(c[1], 0.5);
    EXPECT_DOUBLE_EQ(c[2], 0.001);
    EXPECT_EQ(record(1).cuts[CUT_ENERGY].high, 900.0);
}

TEST_F(RebinCommandTest, ACurrentCountOfZeroRebuildsWithoutRescaling) {
    config().GetChannel(3)->energyBins = 0; // a name outside the table in the settings
    store().SetCalibrationCoefficients(3, {0.0, 2.0, 0.0}, "keV");
    const int before = setLines().size();
    apply("SET:1201-0-0:3:SRV_PARAM_CH_SPECTRUM_NBINS:BINS_1024");
    EXPECT_EQ(config().GetChannel(3)->energyBins, 1024);
    EXPECT_EQ(histo(3, ENERGY).GetNbinsX(), 1023);
    // With an old count of 0 there is no ratio to scale by, so the calibration stays as it is and
    // nothing is reported.
    EXPECT_EQ(record(3).energyCalibration.coefficients[1], 2.0);
    EXPECT_EQ(setLines().size(), before);
}

TEST_F(RebinCommandTest, RoutingRefusesWithItsWarnings) {
    struct Case {
        QString board;
        int channel, type, x, y;
        const char *warning;
    };
    // Each row gives the board, channel, plot type and the two counts. The upper limit is
    // inclusive: 65537 is the first count refused, on a channel, a board and the virtual channels
    // alike.
    const Case cases[] = {
        {psd, -1, ENERGY, 2048, 0, "not supported for Energy. Command ignored"},
        {psd, 3, PSD, 512, 0, "is only supported for Energy. Command ignored"},
        {psd, -1, 7, 512, 0, "Changing histogram binning for unknown type. Command ignored"},
        {"-1--1--1", -1, ENERGY_ENERGY, 512, 0, "for unknown type. Command ignored"},
        {"-1--1--1", -1, ENERGY_PSD, 0, -4, "Negative histogram binning is not valid"},
        // The name is not in the table: count 0, refused like any count below 1.
        {psd, 2, ENERGY, 0, 0, "Negative histogram binning is not valid"},
        {psd, -1, PSD, -5, 0, "Negative histogram binning is not valid"},
        {"-1--1--1", -1, DELTA_T, 0, 0, "Negative histogram binning is not valid"},
        // Past what a board's axis has: INT_MAX once overflowed the edge count.
        {psd, -1, ENERGY_PSD, 0, 2147483647, "Histogram binning above 65536 bins is not valid"},
        {psd, -1, TOF_ENERGY, 0, 2147483647, "Histogram binning above 65536 bins is not valid"},
        {psd, -1, PSD, 100000000, 0, "Histogram binning above 65536 bins is not valid"},
        {psd, 2, ENERGY, 65537, 0, "Histogram binning above 65536 bins is not valid"},
        {"-1--1--1", -1, ENERGY_PSD, 0, 65537, "Histogram binning above 65536 bins is not valid"},
    };
    for (const Case &c : cases) {
        // Several rows share a warning text, so the check is for exactly one more than before.
        const int warnings = logCount(c.warning);
        window->histoRebin(c.board, c.channel, c.type, c.x, c.y);
        EXPECT_EQ(logCount(c.warning), warnings + 1) << c.warning;
    }
    // After the whole table the counts must be the ones loaded at the start: a refused command may
    // not leave a partly applied value.
    EXPECT_EQ(config().GetChannel(2)->energyBins, 4096);
    EXPECT_EQ(board(0).psdBins, 1024);
    EXPECT_EQ(config().GetVirtualChannel(0)->tDiffBins, 2048);
    EXPECT_EQ(board(0).psd2dBins, 256);
    EXPECT_EQ(histo(1, ENERGY_PSD).GetNbinsY(), 256);
    // An unknown board is reported once in the log when the line is read.
    apply("SET:nosuch:0:SW_PARAMETER_PSDBINCOUNT:12");
    EXPECT_EQ(logCount("Unable to find Board with univocal code nosuch"), 1);
}

TEST_F(RebinCommandTest, PerBoardCountsRebuildEveryChannelOfTheBoard) {
    RecordingWindow &psdWindow = open(PSD, 3);
    for (int n = 0; n < 2; ++n)
        store().FillHistogram(3, PSD, UNFILTERED, 0.2502);
    apply("SET:1201-0-0:5:SW_PARAMETER_PSDBINCOUNT:1024"); // unchanged
    EXPECT_TRUE(psdWindow.takeCalls().isEmpty());

    // The fraction is cut off, 512.9 to 512. The channel field, 5, does not narrow the command:
    // the count belongs to the board, so its eight channels are all rebuilt.
    apply("SET:1201-0-0:5:SW_PARAMETER_PSDBINCOUNT:512.9");
    EXPECT_EQ(board(0).psdBins, 512);
    for (unsigned k = 0; k < 8; ++k)
        EXPECT_EQ(histo(k, PSD).GetNbinsX(), 512) << k;
    EXPECT_EQ(content(3, PSD, UNFILTERED, 0.2502), 2.0); // kept at its bin centre
    EXPECT_EQ(psdWindow.takeCalls(), QStringList({"freeze 1", "freeze 0", "roi 1", "redraw"}));

    // The 2D energy axes bin the N - 1 ADC channels of the energy plot.
    apply("SET:1201-0-0:0:SW_PARAMETER_E2D_BINCOUNT:1024");
    EXPECT_EQ(board(0).e2dBins, 1024);
    for (unsigned k = 0; k < 8; ++k) {
        EXPECT_EQ(histo(k, ENERGY_PSD).nbinsX, 1023) << k;
        EXPECT_EQ(histo(k, TOF_ENERGY).nbinsX, 1023) << k;
        EXPECT_EQ(histo(k, ENERGY_ENERGY).nbinsX, 1023) << k;
    }
    // Here the count is for the vertical axis, which takes it whole, without the one bin less of
    // the energy axis.
    apply("SET:1201-0-0:0:SW_PARAMETER_PSD2D_BINCOUNT:128");
    EXPECT_EQ(histo(4, ENERGY_PSD).nbinsY, 128);
    apply("SET:1201-0-0:0:SW_PARAMETER_TOF2D_BINCOUNT:64");
    EXPECT_EQ(histo(4, TOF_ENERGY).nbinsY, 64);

    // A board whose count is 0 (no PSD) is rebuilt without a refill.
    apply("SET:3307-0-1:0:SW_PARAMETER_PSDBINCOUNT:128");
    EXPECT_EQ(board(1).psdBins, 128);
    // Board 0 has channels 0 to 7, so channel 9 is one of the second board's.
    EXPECT_EQ(histo(9, PSD).nbinsX, 128);
}

TEST_F(RebinCommandTest, VirtualChannelCounts) {
    RecordingWindow &time = open(TIME_DISTRIBUTION, 12);
    // The board and channel fields are empty because the count is for the virtual channels. The
    // first of them has index 12 in the store.
    apply("SET:::VIRTUALCHANNELTBIN:1024"); // unchanged
    EXPECT_TRUE(time.takeCalls().isEmpty());
    apply("SET:::VIRTUALCHANNELTBIN:256");
    // The count is kept in two places, in the virtual channel and in the configuration's common
    // value, and both have to follow.
    EXPECT_EQ(config().GetVirtualChannel(0)->tDistBins, 256);
    EXPECT_EQ(config().virtualChannelTbin, 256);
    EXPECT_EQ(histo(12, TIME_DISTRIBUTION).GetNbinsX(), 256);
    EXPECT_EQ(time.takeCalls(), QStringList({"freeze 1", "freeze 0", "roi 1", "redraw"}));

    apply("SET:::VIRTUALCHANNELE2DBIN:512");
    EXPECT_EQ(config().virtualChannelE2dbin, 512);
    EXPECT_EQ(histo(12, ENERGY_PSD).nbinsX, 511);
    apply("SET:::VIRTUALCHANNELPSD2DBIN:64");
    EXPECT_EQ(config().GetVirtualChannel(0)->psd2dBins, 64);
    EXPECT_EQ(histo(12, ENERGY_PSD).nbinsY, 64);

    // The virtual channel's calibration (0.25 + 0.5 x) is reported with its index.
    ASSERT_EQ(config().GetVirtualChannel(0)->energyBins, 8192);
    store().SetCalibrationCoefficients(12, {0.25, 0.5, 0.0}, "keV");
    const int before = setLines().size();
    apply("SET:::VIRTUALCHANNELEBIN:4096");
    EXPECT_EQ(config().virtualChannelEbin, 4096);
    EXPECT_EQ(histo(12, ENERGY).GetNbinsX(), 4095);
    // From 8192 to 4096 bins the ratio is 2, so the slope goes from 0.5 to 1 and the constant
    // stays at 0.25.
    EXPECT_EQ(record(12).energyCalibration.coefficients[1], 1.0);
    ASSERT_FALSE(setLines().mid(before).isEmpty());
    // The report names the virtual channel by its own index, 0, under the board code of minus
    // ones, and not by its store index, 12.
    EXPECT_EQ(setLines().mid(before).first(),
              "SET:-1--1--1:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:0.25");
}

TEST_F(RebinCommandTest, AnUnchangedCountEndsTheCommandBeforeLaterVirtualChannels) {
    config().AddVirtualChannel(new VirtualChannel(1));
    // The store has to be resized before channel 13 can be set up, since that index is new.
    store().DefineVectorsSize();
    store().InitializeChannel(13);
    config().GetVirtualChannel(1)->tDistBins = 100;
    apply("SET:::VIRTUALCHANNELTBIN:1024"); // virtual channel 0 has 1024 already
    // The virtual channels are gone through in order, and the first one that already has the count
    // ends the command. Channel 1 keeps its 100 although 1024 would have been a change for it.
    EXPECT_EQ(config().GetVirtualChannel(1)->tDistBins, 100);
    // Now both channels differ from the new count, so the walk gets as far as the second one.
    apply("SET:::VIRTUALCHANNELTBIN:512");
    EXPECT_EQ(config().GetVirtualChannel(1)->tDistBins, 512);
    EXPECT_EQ(histo(13, TIME_DISTRIBUTION).GetNbinsX(), 512);
}

TEST_F(RebinCommandTest, WhenMemoryRunsOutTheOldEnergyCountStaysInForce) {
    prepareEnergy();
    failAllocation(1); // the rebuilt energy plot
    const int before = setLines().size();
    apply("SET:1201-0-0:1:SRV_PARAM_CH_SPECTRUM_NBINS:BINS_2048");
    EXPECT_TRUE(sent().contains("POPUP:ERROR:services.handlers.popupoutputhandler.error.badalloc:"
                                "Cannot perform this action. Maximum amount of memory allocation "
                                "for this application has been reached"));
    // The count, the plot, the calibration, the cuts and the ROI must agree on 4096 again. One of
    // them left at the 2048 scale would put cuts or energies at the wrong place.
    EXPECT_EQ(config().GetChannel(1)->energyBins, 4096);
    EXPECT_EQ(histo(1, ENERGY).GetNbinsX(), 4095);
    EXPECT_EQ(record(1).energyCalibration.coefficients[1], 0.5);
    EXPECT_EQ(record(1).cuts[CUT_ENERGY].high, 900.0);
    EXPECT_EQ(record(1).rois[ENERGY][0].highEdge, 400.0);
    const QStringList lines = setLines().mid(before);
    // The controller has asked for 2048, so it is told the count that is really in force.
    EXPECT_TRUE(lines.contains("SET:1201-0-0:1:SRV_PARAM_CH_SPECTRUM_NBINS:BINS_4096"));
    // What was reported rescaled is reported again as it stays.
    EXPECT_EQ(lines.last(), "SET:1201-0-0:1:SW_PARAMETER_CH_ENERGYHIGHCUT:900");
}

TEST_F(RebinCommandTest, WhenMemoryRunsOutTheOldBoardCountStaysInForce) {
    // By then the first channel has its new plot, so the failure must also undo a rebuild that had
    // gone through. The loop below checks this over the board's eight channels.
    failAllocation(5); // inside the second channel's plot
    apply("SET:1201-0-0:0:SW_PARAMETER_DISTRIBUTION_BINCOUNT:512");
    // The channel field is -1 because the count belongs to the whole board, whatever channel the
    // command named.
    EXPECT_TRUE(sent().contains("SET:1201-0-0:-1:SW_PARAMETER_DISTRIBUTION_BINCOUNT:2048"));
    EXPECT_EQ(board(0).tDistBins, 2048);
    for (unsigned k = 0; k < 8; ++k)
        EXPECT_EQ(histo(k, TIME_DISTRIBUTION).GetNbinsX(), 2048) << k;

    // Arms a fresh count, since the earlier failure has been used up. For virtual channels the
    // report has an empty board field, and the common value is put back too.
    failAllocation(1);
    apply("SET:::VIRTUALCHANNELTBIN:64");
    EXPECT_TRUE(sent().contains("SET::-1:VIRTUALCHANNELTBIN:1024"));
    EXPECT_EQ(config().virtualChannelTbin, 1024);
    EXPECT_EQ(config().GetVirtualChannel(0)->tDistBins, 1024);
    EXPECT_EQ(histo(12, TIME_DISTRIBUTION).GetNbinsX(), 1024);
}

// A two-dimensional count is bounded by the memory all such plots would
// need together: past it the count is a binning that is not valid (a WARN,
// no memory pop-up, nothing reported or rebuilt); within it, any count the
// axis has.
TEST_F(RebinCommandTest, TwoDimensionalCountsAreBoundedByTheMemoryOfAllPlots) {
    // The destructor sets the value back to 0 on every way out of the test, a failed assertion
    // included, so that the small limit does not reach later tests.
    struct SetPlotMemory {
        explicit SetPlotMemory(std::int64_t bytes) { inputlimits::setPlotMemoryBytes(bytes); }
        ~SetPlotMemory() { inputlimits::setPlotMemoryBytes(0); }
    };
    // Works out what the plots would need with another count by changing the board's setting for a
    // moment. No plot is rebuilt, and the old count is back before it returns.
    auto bytesWith = [&](int psd2dBins) {
        const int kept = board(0).psd2dBins;
        board(0).psd2dBins = psd2dBins;
        const std::int64_t bytes = plotmemory::bytes(config());
        board(0).psd2dBins = kept;
        return bytes;
    };
    // Board 0's PSD plots grown from 256 to 512 bins go just past.
    ASSERT_GT(bytesWith(512), bytesWith(500));
    // One byte less than 512 bins need: 512 is just too much, while 500, asserted above to need
    // less, still fits.
    const SetPlotMemory allowed(bytesWith(512) - 1);
    const QString warning = QStringLiteral("Histogram binning whose two-dimensional plots need more than");
    const int lines = sent().size();
    RecordingWindow &shown = open(ENERGY_PSD, 1);
    apply("SET:1201-0-0:0:SW_PARAMETER_PSD2D_BINCOUNT:512");
    EXPECT_EQ(logCount(warning), 1);
    EXPECT_EQ(sent().size(), lines) << "no pop-up, no SET line";
    EXPECT_EQ(board(0).psd2dBins, 256);
    EXPECT_EQ(histo(1, ENERGY_PSD).GetNbinsY(), 256);
    EXPECT_TRUE(shown.takeCalls().isEmpty());

    // A count need not be a power of two. The warning count stays at 1, which shows that this one
    // was accepted without complaint.
    apply("SET:1201-0-0:0:SW_PARAMETER_PSD2D_BINCOUNT:500");
    EXPECT_EQ(logCount(warning), 1);
    EXPECT_EQ(board(0).psd2dBins, 500);
    for (unsigned k = 0; k < 8; ++k)
        EXPECT_EQ(histo(k, ENERGY_PSD).GetNbinsY(), 500) << k;

    // This is the largest count an axis may have, and it is accepted under the same memory limit
    // that has just turned down 512 on the board.
    apply("SET:::VIRTUALCHANNELPSD2DBIN:65536");
    EXPECT_EQ(config().GetVirtualChannel(0)->psd2dBins, 65536) << "its plot holds no counts";
}

} // namespace
