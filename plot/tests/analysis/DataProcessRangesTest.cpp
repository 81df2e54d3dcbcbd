/*
 * Checks how the upper edge of a time axis is adapted so that its bin width is a multiple of the
 * hardware's time step, here called the floor. The width is (x1 - x0) / bins, rounded up to the
 * next multiple, and the edge becomes x0 + bins * width. The first tests query the floor and the
 * edge directly. The later ones build histograms and check that rebuilding, rebinning and range
 * changes apply the same edge and log it. Axis settings are in ns, floors in ps.
 */
#include "StoreFixture.h"

#include "root/CTHisto.h"

namespace {

class DataProcessRangesTest : public StoreFixture {
protected:
    // Time-interval settings of a board: x0, x1 (ns) and bins.
    void timeAxis(int b, double x0, double x1, int bins) {
        board(b).tDistX0 = x0;
        board(b).tDistX1 = x1;
        board(b).tDistBins = bins;
    }
    // The time-difference axis has two bin counts: one for the one-dimensional plot, the other for
    // the Y axis of the plot against energy. They can therefore need different edges from the same
    // range.
    void timeDifferenceAxis(int b, double x0, double x1, int bins, int bins2D) {
        board(b).tDiffX0 = x0;
        board(b).tDiffX1 = x1;
        board(b).tDiffBins = bins;
        board(b).tof2dBins = bins2D;
    }
};

// The floor depends on family, channel count and firmware together: family 5 gives 45 only with 64
// channels, and family 11 gives 15 only with PSD. Combinations without a special value fall back
// to the board's sample time, 2000 ps here.
TEST_F(DataProcessRangesTest, FloorByFamilyChannelsAndFirmware) {
    addVirtualChannel();
    const struct {
        int family;
        unsigned channels;
        firmwareType_t firmware;
        unsigned floor;
    } cases[] = {{5, 64, DPP_PHA, 45},   {5, 16, DPP_PHA, 2000},  {5, 32, DPP_PSD, 2000},
                 {11, 8, DPP_PHA, 2000}, {11, 8, DPP_PSD, 15},    {14, 8, DPP_PSD, 15},
                 {14, 8, DPP_QDC, 2000}, {4113, 8, DPP_PHA, 125}, {4260, 8, DPP_PSD, 125},
                 {4391, 8, DPP_QDC, 125}, {0, 8, DPP_PHA, 2000}};
    for (const auto &c : cases) {
        board(0).family = c.family;
        board(0).channelCount = c.channels;
        board(0).firmwareType = c.firmware;
        EXPECT_EQ(store.GetMinimumBinWidth_ps(0), c.floor) << c.family << " " << c.channels;
    }
    board(1).sampleTime = 4000;
    // With eight channels per board, channel 9 belongs to board 1 and takes that board's sample
    // time.
    EXPECT_EQ(store.GetMinimumBinWidth_ps(9), 4000u);
    EXPECT_EQ(store.GetMinimumBinWidth_ps(16), 1u); // the virtual channel
}

TEST_F(DataProcessRangesTest, ConstrainedUpperEdgeInTheGivenArithmetic) {
    const struct {
        double x1;
        int bins;
        int family; // 4113: 125 ps, 11 with PSD: 15 ps, 0: the 2 ns period
        firmwareType_t firmware;
        double edge;
    } cases[] = {
        {1000, 1000, 4113, DPP_PHA, 1000},    // 1 ns is a multiple of 125 ps
        {1000, 3000, 4113, DPP_PHA, 1125},    // 333 ps becomes 375 ps
        {100000, 1000, 0, DPP_PHA, 102000},   // 100000e-12/1e-9 is not exactly 100
        {1000, 1000, 11, DPP_PSD, 1005},      // 1000 ps becomes 1005 ps
        {1000, 1024, 0, DPP_PHA, 2048},       // below the floor: one floor per bin
    };
    for (const auto &c : cases) {
        board(0).family = c.family;
        board(0).firmwareType = c.firmware;
        timeAxis(0, 0.0, c.x1, c.bins);
        EXPECT_NEAR(store.GetConstrainedHMax(0, TIME_DISTRIBUTION), c.edge, 1e-9 * c.edge)
            << c.x1 << "/" << c.bins;
    }
    // The range is 1000 ns over 1000 bins, so 1 ns is raised to the 2 ns floor: 100 + 1000 * 2 =
    // 2100.
    timeAxis(0, 100.0, 1100.0, 1000);
    board(0).family = 0;
    EXPECT_EQ(store.GetConstrainedHMax(0, TIME_DISTRIBUTION), 2100.0); // from x0 up
    // Plots without a time axis have no constrained edge and return 0, which a caller must not use
    // as a range.
    EXPECT_EQ(store.GetConstrainedHMax(0, ENERGY), 0.0);
    EXPECT_EQ(store.GetConstrainedHMax(0, ENERGY_PSD), 0.0);
}

TEST_F(DataProcessRangesTest, VirtualChannelKeepsItsRangeToTheWholePicosecond) {
    addVirtualChannel();
    EXPECT_EQ(store.GetConstrainedHMax(16, TIME_DISTRIBUTION), 1000.0);
    // 10.005 ns bins: within a picosecond per bin of the request
    config.GetVirtualChannel(0)->tDistX1 = 1000.5;
    // Rounding up may add at most 1 ps to each of the 100 bins, which is the 0.1 ns of tolerance.
    EXPECT_NEAR(store.GetConstrainedHMax(16, TIME_DISTRIBUTION), 1000.5, 0.1 + 1e-9);
}

TEST_F(DataProcessRangesTest, ReferenceFloorOnlyForTimeDifferenceInOneToAll) {
    // The reference floor replaces the channel's own even though it is finer: 333 ps becomes 375
    // ps and the edge 1125, where the 2000 ps of channel 2 would give 3000 * 2 = 6000.
    board(1).family = 4113; // reference channel 8: 125 ps
    timeDifferenceAxis(0, 0.0, 1000.0, 3000, 3000);
    config.coincidenceMode = ONE2ALL;
    config.referenceChannel = 8;
    EXPECT_NEAR(store.GetConstrainedHMax(2, DELTA_T), 1125.0, 1e-9);
    EXPECT_NEAR(store.GetConstrainedHMax(2, TOF_ENERGY), 6000.0, 1e-9); // its own 2000 ps
    // Without a common reference channel the time difference is back to channel 2's own floor.
    config.coincidenceMode = COUPLES;
    EXPECT_NEAR(store.GetConstrainedHMax(2, DELTA_T), 6000.0, 1e-9);
}

TEST_F(DataProcessRangesTest, UndefinedFloorsAndBinCountsKeepTheConfiguredEdge) {
    // A sample time of 0 makes the floor 0, and no multiple of it exists. The configured edge is
    // returned as it stands.
    board(0).sampleTime = 0;
    EXPECT_EQ(store.GetConstrainedHMax(0, TIME_DISTRIBUTION), 1000.0);
    board(0).sampleTime = 2000;
    // Zero bins would mean dividing by zero, so again the configured edge is kept.
    timeAxis(0, 0.0, 1000.0, 0);
    EXPECT_EQ(store.GetConstrainedHMax(0, TIME_DISTRIBUTION), 1000.0);
    timeAxis(0, 1000.0, 0.0, 10); // a reversed range
    EXPECT_EQ(store.GetConstrainedHMax(0, TIME_DISTRIBUTION), 0.0);
    // The width is 5e12 ps, while 32 bits end near 4.3e9. A narrower integer in the calculation
    // would cut it short and return a wrong edge.
    timeAxis(0, 0.0, 1e10, 2); // 5 s bins, beyond 32 bits of ps
    EXPECT_EQ(store.GetConstrainedHMax(0, TIME_DISTRIBUTION), 1e10);
}

TEST_F(DataProcessRangesTest, RebuildLogsTheAdaptedEdgeOnce) {
    board(0).family = 4113;
    timeAxis(0, 0.0, 1000.0, 3000);
    build();
    const CTHisto *h = store.GetHisto(0, TIME_DISTRIBUTION);
    EXPECT_EQ(h->nbinsX, 3000);
    EXPECT_NEAR(h->xmax, 1125.0, 1e-9);
    // Written only because the edge moved from 1000 to 1125. The text carries the adapted value
    // with three decimals.
    EXPECT_EQ(log.count(QStringLiteral(
                  "Recreating T histogram [ch0] with Xmax = 1125.000 due to the constraint of "
                  "bin width")),
              1);
    // Channel 1 shares the board's settings: its own line.
    EXPECT_EQ(log.count(QStringLiteral("Recreating T histogram [ch1]")), 1);

    // The width is now 1000 ps, or 8 * 125, so the edge stays and the count remains at the one
    // line from before.
    timeAxis(0, 0.0, 1000.0, 1000); // already a multiple: no line
    store.RecreateHisto(0, TIME_DISTRIBUTION);
    EXPECT_EQ(log.count(QStringLiteral("Recreating T histogram [ch0]")), 1);

    // The 1000 bins of the one-dimensional plot would fit the floor. The 3000 bins of the plot
    // against energy do not, so it is the Y axis that gets adapted.
    timeDifferenceAxis(0, 0.0, 1000.0, 1000, 3000);
    store.RecreateHisto(0, TOF_ENERGY);
    EXPECT_EQ(log.count(QStringLiteral("Recreating TOF vs E histogram [ch0] with Ymax = "
                                       "1125.000 due to the constraint of bin width")),
              1);
}

TEST_F(DataProcessRangesTest, RangeOperationsApplyTheConstrainedEdge) {
    // Built while the board still has its default settings. The changes that follow reach the
    // histogram only through the range operations.
    build();
    board(0).family = 4113;
    timeAxis(0, 0.0, 1000.0, 3000);
    store.RebinXHisto(0, TIME_DISTRIBUTION, 3000);
    // This pointer is used across the later calls, so the operations have to alter the histogram
    // in place and not replace it.
    CTHisto *h = store.GetHisto(0, TIME_DISTRIBUTION);
    EXPECT_EQ(h->nbinsX, 3000);
    EXPECT_NEAR(h->xmax, 1125.0, 1e-9);
    EXPECT_EQ(log.count(QStringLiteral(
                  "Adapting T histogram [ch0] Xmax = 1125.000 due to the constraint of bin width")),
              1);
    timeAxis(0, 10.0, 1000.0, 3000);
    store.SetHistoXmin(0, TIME_DISTRIBUTION, 10.0);
    EXPECT_EQ(h->xmin, 10.0);
    // The edge comes from the settings: 990 ns / 3000 = 330 ps, raised to 375 ps, so 10 + 1125 =
    // 1135 and not 5000.
    store.SetHistoXmax(0, TIME_DISTRIBUTION, 5000.0); // the request gives way to the edge
    EXPECT_NEAR(h->xmax, store.GetConstrainedHMax(0, TIME_DISTRIBUTION), 1e-9);

    store.SetHistoXmax(0, ENERGY, 2000.0); // other plots take the request
    EXPECT_EQ(store.GetHisto(0, ENERGY)->xmax, 2000.0);

    timeDifferenceAxis(0, 0.0, 1000.0, 1000, 3000);
    store.SetHistoYmax(0, TOF_ENERGY, 50.0);
    EXPECT_NEAR(store.GetHisto(0, TOF_ENERGY)->ymax, 1125.0, 1e-9);
    // The lower edge is taken as asked, but the upper one is adapted again. That gives the second
    // of the two log lines counted below.
    store.SetHistoYmin(0, TOF_ENERGY, -20.0);
    EXPECT_EQ(store.GetHisto(0, TOF_ENERGY)->ymin, -20.0);
    EXPECT_EQ(log.count(QStringLiteral("Adapting TOF vs E histogram [ch0] Ymax = 1125.000")), 2);
    // The Y axis of this plot is PSD and not time, so the request is applied unchanged.
    store.SetHistoYmax(8, ENERGY_PSD, 0.5);
    EXPECT_EQ(store.GetHisto(8, ENERGY_PSD)->ymax, 0.5);
    store.RebinYHisto(0, TOF_ENERGY, 3000);
    EXPECT_EQ(store.GetHisto(0, TOF_ENERGY)->nbinsY, 3000);
}

TEST_F(DataProcessRangesTest, HistogramShapesByPlotType) {
    config.GetDPPChannel(0)->energyBins = 16384;
    config.GetDPPChannel(4)->energyBins = 2048;
    config.GetDPPChannel(5)->energyBins = 1024;
    config.coincidenceMode = COUPLES;
    build();
    const CTHisto *energy = store.GetHisto(0, ENERGY);
    // One bin fewer than the configured 16384, with the upper edge equal to the bin count, so a
    // bin is one unit wide.
    EXPECT_EQ(energy->nbinsX, 16383);
    EXPECT_EQ(energy->xmax, 16383.0);
    EXPECT_EQ(energy->name, store.plotName(0, ENERGY));
    const CTHisto *psd2D = store.GetHisto(8, ENERGY_PSD);
    EXPECT_EQ(psd2D->nbinsX, 511);
    EXPECT_EQ(psd2D->nbinsY, 512);
    EXPECT_EQ(psd2D->ymax, 1.0);
    // The Y axis of the energy pair is the even channel's.
    EXPECT_EQ(store.GetHisto(4, ENERGY_ENERGY)->ymax, 2047.0);
    // Channels 4 and 5 form a pair. Y spans 2048 - 1 = 2047 from channel 4 in both plots, while X
    // follows the channel's own setting, 1023 for channel 5.
    EXPECT_EQ(store.GetHisto(5, ENERGY_ENERGY)->ymax, 2047.0);
    EXPECT_EQ(store.GetHisto(5, ENERGY_ENERGY)->xmax, 1023.0);
    EXPECT_FALSE(store.GetHisto(0, ENERGY)->isCalibrated(AXIS_X));
}

} // namespace
