/*
 * Checks how CTHisto changes its axes after construction: calibration, rebinning, range limits,
 * time units and zoom. The tests compare the edges CTHisto keeps itself, the axis of the histogram
 * held for a filter level, and the axis record with the titles and the viewed range. Calibration
 * relabels the bins and keeps their contents, whereas a new range or bin count rebuilds the
 * histograms empty. The plots sit on the boards that HistoFixture installs, so the channel number
 * picks the firmware.
 */
#include "HistoFixture.h"

#include "dpp/Configuration.h"
#include "root/CTHisto.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class CTHistoRanges : public HistoFixture {
protected:
    void SetUp() override {
        HistoFixture::SetUp();
        // Set after the base SetUp has installed the Configuration and before a plot is built,
        // since the mode at construction helps decide which plots a channel has.
        config.coincidenceMode = COUPLES;
    }
};

} // namespace

TEST_F(CTHistoRanges, CalibrationRelabelsEdgesAndKeepsContents) {
    // Under E = 1 + 2x the raw edges 0, 1, 2, 3, 4 become 1, 3, 5, 7, 9. The event at 1.5 sits in
    // bin 2 and must stay there when that bin is relabelled from 1..2 to 3..5.
    CTHisto h(0, ENERGY, QStringLiteral("e"), 4, 0.0, 4.0);
    h.FillData(UNFILTERED, 1.5, 0.0);
    h.setCalibrationCoefficients(coefficients(1, 2, 0), AXIS_X);
    ASSERT_TRUE(h.enableCalibration(true, AXIS_X));
    EXPECT_EQ(edges(h.xCalEdges), (std::vector<double>{1, 3, 5, 7, 9}));
    EXPECT_EQ(histoEdges(h.getHisto1D(RAW)->GetXaxis()), (std::vector<double>{1, 3, 5, 7, 9}));
    EXPECT_EQ(h.GetBinContent(UNFILTERED, 2, 0), 1.0);
    // Both labels of a bin stay available while calibration is on: 3 calibrated, 1 raw.
    EXPECT_EQ(h.GetCalibratedBinLowEdge(UNFILTERED, 2), 3.0);
    EXPECT_EQ(h.GetBinLowEdge(UNFILTERED, 2), 1.0);
    EXPECT_EQ(h.axis->xTitle, QStringLiteral("keV"));
    EXPECT_EQ(h.axis->xTitleColor, 632);
    EXPECT_EQ(h.axis->x0, 1.0);
    EXPECT_EQ(h.axis->x1, 9.0);
    EXPECT_EQ(h.getXmax(true), 9.0);
    EXPECT_EQ(h.getXmax(false), 4.0);
    // New events are calibrated before they land.
    h.FillData(UNFILTERED, 3.5, 0.0);
    // 3.5 becomes 1 + 2 * 3.5 = 8, inside bin 4 (7 to 9). Filled uncalibrated it would have gone
    // to bin 2 (3 to 5).
    EXPECT_EQ(h.GetBinContent(UNFILTERED, 4, 0), 1.0);
    // Switching on again is accepted and changes no bins.
    EXPECT_TRUE(h.enableCalibration(false, AXIS_X));
    // Passing false brings back the raw edges, title, colour and viewed range; the count in bin 2
    // survives this direction as well.
    EXPECT_EQ(histoEdges(h.getHisto1D(UNFILTERED)->GetXaxis()),
              (std::vector<double>{0, 1, 2, 3, 4}));
    EXPECT_EQ(h.axis->xTitle, QStringLiteral("ADC channel"));
    EXPECT_EQ(h.axis->xTitleColor, 1);
    EXPECT_EQ(h.axis->x0, 0.0);
    EXPECT_EQ(h.axis->x1, 4.0);
    EXPECT_EQ(h.GetBinContent(UNFILTERED, 2, 0), 1.0);
    EXPECT_FALSE(h.isCalibrated(AXIS_X));
}

TEST_F(CTHistoRanges, CalibrationRefusals) {
    CTHisto h(0, ENERGY, QStringLiteral("e"), 4, 0.0, 4.0);
    // Without coefficients: title and colour change, the bins stay raw.
    EXPECT_FALSE(h.enableCalibration(true, AXIS_X));
    EXPECT_EQ(h.axis->xTitle, QStringLiteral("keV"));
    EXPECT_EQ(h.axis->xTitleColor, 632);
    EXPECT_EQ(h.axis->x0, 0.0);
    EXPECT_EQ(h.axis->x1, 4.0);
    EXPECT_FALSE(h.isCalibrated(AXIS_X));
    // Axes without calibrated edges are refused untouched.
    EXPECT_FALSE(h.enableCalibration(true, AXIS_Y));
    EXPECT_FALSE(h.enableCalibration(false, AXIS_Y));
    EXPECT_FALSE(h.enableCalibration(true, AXIS_Z));
    CTHisto psd(9, PSD, QStringLiteral("p"), 4, 0.0, 1.0);
    psd.setCalibrationCoefficients(coefficients(1, 2, 0), AXIS_X);
    // This plot has coefficients, so it is the plot type that causes the refusal.
    EXPECT_FALSE(psd.enableCalibration(true, AXIS_X));
    EXPECT_EQ(psd.axis->xTitle, QStringLiteral("PSD"));
    // A falling polynomial gives no binning.
    h.setCalibrationCoefficients(coefficients(10, -1, 0), AXIS_X);
    // E = 10 - x maps the edges 0 to 4 onto 10, 9, 8, 7, 6, and bin edges have to ascend.
    EXPECT_FALSE(h.enableCalibration(true, AXIS_X));
    EXPECT_FALSE(h.isCalibrated(AXIS_X));
}

TEST_F(CTHistoRanges, InverseUndoesTheQuadratic) {
    CTHisto h(0, ENERGY, QStringLiteral("e"), 4, 0.0, 4.0);
    h.setCalibrationCoefficients(coefficients(0, 1, 0.001), AXIS_X);
    // 500 converts to 500 + 0.001 * 500 * 500 = 750, and the inverse has to solve the quadratic
    // back to 500; the tolerance covers rounding.
    EXPECT_NEAR(h.getInvertedValue(h.getConvertedValue(500, AXIS_X), AXIS_X), 500.0, 1e-9);
    // Calibration was not switched on, so these two pass the value through, while
    // getConvertedValue applies the polynomial regardless.
    EXPECT_EQ(h.getCalibratedValue(500, AXIS_X), 500.0);
    EXPECT_EQ(h.getUnCalibratedValue(500, AXIS_X), 500.0);
}

TEST_F(CTHistoRanges, TwoDimensionalCalibrationOfBothAxes) {
    // Y has two bins of width 2, so y = 3.0 falls in bin 2.
    CTHisto h(1, ENERGY_ENERGY, QStringLiteral("ee"), 4, 0, 4, 2, 0, 4);
    h.FillData(UNFILTERED, 1.5, 3.0);
    h.setCalibrationCoefficients(coefficients(0, 10, 0), AXIS_X);
    h.setCalibrationCoefficients(coefficients(0, 100, 0), AXIS_Y);
    ASSERT_TRUE(h.enableCalibration(true, AXIS_X));
    ASSERT_TRUE(h.enableCalibration(true, AXIS_Y));
    const auto *u = h.getHisto2D(UNFILTERED);
    EXPECT_EQ(histoEdges(u->GetXaxis()), (std::vector<double>{0, 10, 20, 30, 40}));
    EXPECT_EQ(histoEdges(u->GetYaxis()), (std::vector<double>{0, 200, 400}));
    EXPECT_EQ(h.GetBinContent(UNFILTERED, 2, 2), 1.0);
    // A rebuild while calibrated bins on the calibrated edges.
    h.RebinY(4);
    // Four bins on the unchanged raw range 0 to 4 have the edges 0, 1, 2, 3, 4, each times 100.
    EXPECT_EQ(histoEdges(h.getHisto2D(UNFILTERED)->GetYaxis()),
              (std::vector<double>{0, 100, 200, 300, 400}));
    EXPECT_EQ(h.GetBinContent(UNFILTERED, 2, 2), 0.0);
    // Each axis is switched by itself: Y returns to raw edges while X keeps its calibrated ones.
    ASSERT_TRUE(h.enableCalibration(false, AXIS_Y));
    EXPECT_EQ(histoEdges(h.getHisto2D(UNFILTERED)->GetYaxis()),
              (std::vector<double>{0, 1, 2, 3, 4}));
    EXPECT_EQ(histoEdges(h.getHisto2D(UNFILTERED)->GetXaxis()),
              (std::vector<double>{0, 10, 20, 30, 40}));
}

TEST_F(CTHistoRanges, RebinSetsTheBinCount) {
    CTHisto e(0, ENERGY, QStringLiteral("e"), 1024, 0.0, 1024.0);
    e.FillData(UNFILTERED, 10.0, 0.0);
    e.RebinX(2048);
    // On an ENERGY plot the upper limit follows the bin count, so 2048 bins reach up to 2048 and a
    // bin stays 1 wide.
    EXPECT_EQ(e.xmax, 2048.0);
    EXPECT_EQ(e.GetNbinsX(), 2048);
    EXPECT_EQ(e.getHisto1D(UNFILTERED)->GetBinWidth(1), 1.0);
    // Both edge lists hold one entry more than there are bins and have to grow with them.
    EXPECT_EQ(e.xEdges.size(), 2049);
    EXPECT_EQ(e.xCalEdges.size(), 2049);
    EXPECT_EQ(e.getHisto1D(UNFILTERED)->GetEntries(), 0.0);
    EXPECT_EQ(e.getHisto1D(UNFILTERED)->GetName(), "e");
    // A bin count of zero is ignored.
    e.RebinX(0);
    EXPECT_EQ(e.GetNbinsX(), 2048);

    // ENERGY_PSD keeps its limits instead: 128 bins over 0 to 1000 are 7.8125 wide.
    CTHisto p(9, ENERGY_PSD, QStringLiteral("p"), 64, 0, 1000, 16, 0, 1);
    p.RebinX(128);
    EXPECT_EQ(p.xmax, 1000.0);
    EXPECT_EQ(p.GetNbinsX(), 128);
    EXPECT_DOUBLE_EQ(p.xEdges[1], 1000.0 / 128);
    EXPECT_EQ(p.GetNbinsY(), 16);
}

TEST_F(CTHistoRanges, RangeChangesOnTheWrongDimensionDoNothing) {
    CTHisto p(9, ENERGY_PSD, QStringLiteral("p"), 4, 0, 4, 4, 0, 1);
    // 1.0 lies on an edge and belongs to the bin above it, bin 2; on Y the bins are 0.25 wide, so
    // 0.5 opens bin 3.
    p.FillData(UNFILTERED, 1.0, 0.5);
    p.SetXmin(2.0);
    EXPECT_EQ(p.xmin, 0.0);
    // The surviving count shows that SetXmin rebuilt nothing on this two-dimensional plot, since a
    // rebuild empties the bins.
    EXPECT_EQ(p.GetBinContent(UNFILTERED, 2, 3), 1.0);
    CTHisto e(0, ENERGY, QStringLiteral("e"), 4, 0.0, 4.0);
    e.FillData(UNFILTERED, 1.0, 0.0);
    e.SetYmin(1.0);
    e.SetYmax(3.0);
    e.RebinY(8);
    EXPECT_EQ(e.GetBinContent(UNFILTERED, 2, 0), 1.0);
    EXPECT_EQ(e.ymin, 0.0);
    // A real range change rebuilds and empties.
    p.SetXmax(8.0);
    EXPECT_EQ(p.getHisto2D(UNFILTERED)->GetXaxis().GetXmax(), 8.0);
    // Bins are now 2 wide, so x = 1.0 would belong to bin 1. The zero there shows that old events
    // are dropped, not carried over.
    EXPECT_EQ(p.GetBinContent(UNFILTERED, 1, 3), 0.0);
    EXPECT_EQ(edges(p.xEdges), (std::vector<double>{0, 2, 4, 6, 8}));
}

TEST_F(CTHistoRanges, TimeUnitSurvivesRebuilds) {
    CTHisto t(0, TIME_DISTRIBUTION, QStringLiteral("t"), 10, 0.0, 10000.0);
    t.timeAxisRescale(TIME_US, AXIS_X);
    // Limits are given in nanoseconds even while microseconds are shown: 1000 to 20000 ns appears
    // as 1 to 20 us, and 19 bins make each 1 us wide. xEdges stays in nanoseconds.
    t.SetXmax(20000.0);
    t.SetXmin(1000.0);
    t.RebinX(19);
    EXPECT_EQ(t.timeUnit, TIME_US);
    EXPECT_EQ(t.timeScale, 0.001);
    EXPECT_EQ(t.axis->xTitle, QStringLiteral("Time (us)"));
    const auto &x = t.getHisto1D(UNFILTERED)->GetXaxis();
    EXPECT_EQ(x.GetNbins(), 19);
    EXPECT_NEAR(x.GetXmin(), 1.0, 1e-12);
    EXPECT_NEAR(x.GetXmax(), 20.0, 1e-12);
    // The viewed range was scaled once, from 10000 ns to 10 us, and the later limit changes do not
    // move it.
    EXPECT_NEAR(t.axis->x0, 0.0, 1e-12);
    EXPECT_NEAR(t.axis->x1, 10.0, 1e-12);
    EXPECT_NEAR(t.xEdges.front(), 1000.0, 1e-9);
    EXPECT_NEAR(t.xEdges.back(), 20000.0, 1e-9);

    CTHisto tof(1, TOF_ENERGY, QStringLiteral("tof"), 4, 0, 4, 10, 0, 1e6);
    tof.timeAxisRescale(TIME_MS, AXIS_Y);
    tof.SetYmin(1e5);
    tof.SetYmax(2e6);
    tof.RebinY(19);
    EXPECT_EQ(tof.timeUnit, TIME_MS);
    EXPECT_EQ(tof.axis->yTitle, QStringLiteral("Time (ms)"));
    const auto &y = tof.getHisto2D(UNFILTERED)->GetYaxis();
    EXPECT_EQ(y.GetNbins(), 19);
    EXPECT_NEAR(y.GetXmin(), 0.1, 1e-12);
    EXPECT_NEAR(y.GetXmax(), 2.0, 1e-12);
    EXPECT_NEAR(tof.yEdges.back(), 2e6, 1e-6);
}

TEST_F(CTHistoRanges, RescaleFactorsAndNoOpAtTheSameUnit) {
    CTHisto t(0, TIME_DISTRIBUTION, QStringLiteral("t"), 10, 0.0, 10.0);
    t.FillData(UNFILTERED, 5.5, 0.0);
    t.axis->x0 = 2.0;
    t.axis->x1 = 4.0;
    // The plot starts in nanoseconds, so there is nothing to convert and the viewed range stays
    // put.
    t.timeAxisRescale(TIME_NS, AXIS_X);
    EXPECT_EQ(t.axis->xTitle, QStringLiteral("Time (ns)"));
    EXPECT_EQ(t.axis->x1, 4.0);
    t.timeAxisRescale(TIME_US, AXIS_X);
    EXPECT_EQ(t.axis->x1, 4.0 * 0.001);
    t.timeAxisRescale(TIME_NS, AXIS_X);
    // The comparison is exact, so the expected value repeats the factor of each step in order.
    // Going back from microseconds multiplies by 999.9999999999999; a plain 1000 could differ in
    // the last digit.
    EXPECT_EQ(t.axis->x1, 4.0 * 0.001 * 999.9999999999999);
    t.timeAxisRescale(TIME_MS, AXIS_X);
    t.timeAxisRescale(TIME_US, AXIS_X);
    // Through us, ns, ms and us, x0 runs from 2 to 0.002, about 2, 0.000002 and 0.002.
    EXPECT_EQ(t.axis->x0, 2.0 * 0.001 * 999.9999999999999 * 0.000001 * 1000.0000000000001);
    // Contents stay through rescaling.
    EXPECT_EQ(t.GetBinContent(UNFILTERED, 6, 0), 1.0);
}

TEST_F(CTHistoRanges, UnZoomAndUserRanges) {
    CTHisto e(0, ENERGY, QStringLiteral("e"), 100, 0.0, 100.0);
    e.axis->setRanges(10, 20, 5, 50);
    e.SetXRangeUser();
    e.SetYRangeUser();
    const auto *u = e.getHisto1D(UNFILTERED);
    // Bins are 1 wide and counted from 1, so the view from 10 to 20 starts in bin 11 (10 to 11)
    // and ends in bin 20 (19 to 20).
    EXPECT_EQ(u->GetXaxis().GetFirst(), 11);
    EXPECT_EQ(u->GetXaxis().GetLast(), 20);
    EXPECT_EQ(u->GetMaximumStored(), 50.0);
    e.UnZoom();
    EXPECT_EQ(e.axis->x0, 0.0);
    EXPECT_EQ(e.axis->x1, 100.0);
    // On a one-dimensional plot UnZoom leaves the Y limits in the record alone; the
    // two-dimensional plot below gets both axes reset.
    EXPECT_EQ(e.axis->y0, 5.0);
    EXPECT_EQ(e.axis->y1, 50.0);
    EXPECT_FALSE(u->GetXaxis().HasRange());
    // Every level: the filtered view is drawn over the unfiltered one.
    EXPECT_FALSE(e.getHisto1D(RAW)->GetXaxis().HasRange());
    EXPECT_EQ(e.getHisto1D(RAW)->GetMaximumStored(), velk::root::kUnsetLimit);

    CTHisto p(9, ENERGY_PSD, QStringLiteral("p"), 10, 0, 10, 10, 0, 1);
    p.axis->setRanges(1, 2, 0.1, 0.2);
    p.UnZoom();
    EXPECT_EQ(p.axis->y1, 1.0);
    EXPECT_EQ(p.axis->x1, 10.0);
}
