/*
 * Checks a one-dimensional histogram against values worked out by hand. Bin 0 holds underflow, 1
 * to n the range, and n + 1 overflow. Beside the cells the histogram keeps an entry count, running
 * sums for mean and spread, and squared weights once they are needed. The tests follow how each
 * operation changes these together: filling, direct setting, scaling, adding, rebinning and
 * resetting. Most start from the small filledFour histogram.
 */
#include "core/Histogram1D.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

using velk::root::Histogram1D;
using velk::root::Histogram1I;

namespace {

// 4 bins from 0 to 4 with fills 1.5, 2.5, 2.5, 3.5 in range, one at the
// upper edge and one NaN (both overflow) and one underflow.
Histogram1D filledFour() {
    // Contents from underflow to overflow become 1, 0, 1, 2, 1, 2; the other tests' expected
    // values build on them.
    Histogram1D h("E", "", 4, 0.0, 4.0);
    for (double x : {1.5, 2.5, 2.5, 3.5, 4.0, std::numeric_limits<double>::quiet_NaN(), -1.0})
        h.Fill(x);
    return h;
}

} // namespace

TEST(RootHistogram1D, FillCountsEntriesAndStatisticsByHand) {
    const Histogram1D h = filledFour();
    EXPECT_EQ(h.GetEntries(), 7.0);
    EXPECT_EQ(h.GetBinContent(0), 1.0);
    EXPECT_EQ(h.GetBinContent(5), 2.0);
    EXPECT_EQ(h.GetBinContent(3), 2.0);
    // Without arguments only bins 1 to 4 are summed; naming bins 0 and 5 adds the three fills
    // outside.
    EXPECT_EQ(h.Integral(), 4.0);
    EXPECT_EQ(h.Integral(0, 5), 7.0);
    // Out-of-range fills are entries but not statistics.
    EXPECT_DOUBLE_EQ(h.GetMean(), 2.5);
    // Squared distances from the mean 2.5 are 1, 0, 0 and 1, so the variance is 2 / 4. It divides
    // by the number of fills, not by one less.
    EXPECT_DOUBLE_EQ(h.GetStdDev(), std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(h.GetEffectiveEntries(), 4.0);
    EXPECT_DOUBLE_EQ(h.GetMeanError(), std::sqrt(0.5) / 2.0);
    // The spread divided by sqrt(2 × 4), with 4 effective entries.
    EXPECT_DOUBLE_EQ(h.GetStdDevError(), std::sqrt(0.5) / std::sqrt(8.0));
    EXPECT_DOUBLE_EQ(h.GetBinError(3), std::sqrt(2.0));
    // Unit fills need no squared weights, because the error is the root of the content; none are
    // stored.
    EXPECT_EQ(h.GetSumw2N(), 0);
}

TEST(RootHistogram1D, WeightedFillKeepsSquaredWeights) {
    Histogram1D h("w", "", 4, 0.0, 4.0);
    h.Fill(1.5, 2.0);
    h.Fill(2.5);
    // The first weight other than 1 switches the storage on for all cells, underflow and overflow
    // included.
    ASSERT_EQ(h.GetSumw2N(), h.GetNcells());
    // One fill of weight 2 has error sqrt(2²) = 2, not sqrt(2).
    EXPECT_DOUBLE_EQ(h.GetBinError(2), 2.0);
    EXPECT_DOUBLE_EQ(h.GetBinError(3), 1.0);
    EXPECT_DOUBLE_EQ(h.GetMean(), (2.0 * 1.5 + 2.5) / 3.0);
    // Squared sum of weights over sum of squares: (2 + 1)² / (4 + 1).
    EXPECT_DOUBLE_EQ(h.GetEffectiveEntries(), 9.0 / 5.0);
    EXPECT_EQ(h.GetEntries(), 2.0);
}

TEST(RootHistogram1D, DirectContentsRecomputeStatisticsFromBinCentres) {
    Histogram1D h("s", "", 4, 0.0, 4.0);
    h.Fill(3.9); // a fill statistic that must not survive
    h.SetBinContent(1, 2.0);
    h.SetBinContent(3, 2.0);
    // Clears the cell that the fill at 3.9 went to, leaving only the two values set by hand.
    h.SetBinContent(4, 0.0);
    EXPECT_EQ(h.GetEntries(), 4.0); // one per call, as ROOT counts
    EXPECT_DOUBLE_EQ(h.GetMean(), (0.5 * 2 + 2.5 * 2) / 4.0);
    // Equal contents at centres 0.5 and 2.5 lie 1 on either side of the mean 1.5.
    EXPECT_DOUBLE_EQ(h.GetStdDev(), 1.0);
    EXPECT_DOUBLE_EQ(h.GetEffectiveEntries(), 4.0);

    // Underflow first and overflow last. Entries become one per cell, and the two 9s stay out of
    // the mean, which is just bin 2's centre.
    std::vector<double> cells{9.0, 0.0, 4.0, 0.0, 0.0, 9.0};
    ASSERT_TRUE(h.SetContent(cells));
    EXPECT_EQ(h.GetEntries(), 6.0);
    EXPECT_DOUBLE_EQ(h.GetMean(), 1.5);
    // Four bins need six cells; five values are refused.
    EXPECT_FALSE(h.SetContent(std::vector<double>(5, 1.0)));
}

TEST(RootHistogram1D, UserRangeLimitsStatisticsIntegralAndExtremes) {
    Histogram1D h = filledFour();
    // Selects bins 3 and 4, with contents 2 and 1. The upper limit sits on the last edge and does
    // not bring in overflow.
    h.GetXaxis().SetRangeUser(2.0, 4.0);
    EXPECT_EQ(h.Integral(), 3.0);
    EXPECT_DOUBLE_EQ(h.GetMean(), (2.5 * 2 + 3.5) / 3.0);
    EXPECT_EQ(h.GetMaximum(), 2.0);
    EXPECT_EQ(h.GetMinimum(), 1.0);
    EXPECT_EQ(h.GetMaximumBin(), 3);
    // A set Y range takes over from the contents: the maximum reads 7 although no bin exceeds 2.
    // UnZoom clears this along with the X range.
    h.SetYRangeUser(0.5, 7.0);
    EXPECT_EQ(h.GetMaximum(), 7.0);
    h.UnZoom();
    EXPECT_EQ(h.GetMaximum(), 2.0);
    // Bin 1 is empty and is back in range.
    EXPECT_EQ(h.GetMinimum(), 0.0);
    EXPECT_DOUBLE_EQ(h.GetMean(), 2.5);
    // The limits the ROI estimate uses skip nothing in range.
    EXPECT_EQ(h.GetMinimum(-3.40282347e+38), 0.0);
}

TEST(RootHistogram1D, IntegralClampsBinsAndWeighsWidths) {
    std::vector<double> edges{0.0, 1.0, 3.0, 7.0};
    Histogram1D h("v", "", 3, edges);
    h.Fill(0.5);
    h.Fill(2.0);
    h.Fill(2.0);
    h.Fill(5.0);
    h.Fill(8.0);
    struct Case {
        int b1, b2;
        bool width;
        double expected;
    };
    // Contents are 1, 2, 1 and one overflow. Bins beyond the ends are clamped to underflow and
    // overflow, giving 5, and a reversed pair does not give zero. With widths 1, 2 and 4 the sum
    // is 1×1 + 2×2 + 1×4 = 9.
    const Case cases[] = {{1, 3, false, 4.0},
                          {-3, 99, false, 5.0},
                          {2, 1, false, 4.0},
                          {1, 3, true, 9.0},
                          {2, 2, true, 4.0}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(h.Integral(c.b1, c.b2, c.width), c.expected) << c.b1 << ".." << c.b2;
    double error = 0.0;
    EXPECT_DOUBLE_EQ(h.IntegralAndError(1, 3, error), 4.0);
    // The root of the summed variances, here four unit fills.
    EXPECT_DOUBLE_EQ(error, 2.0);
}

TEST(RootHistogram1D, ResetKeepsBinningAndCloneIsDeep) {
    Histogram1D h = filledFour();
    // The value 1.0 lies on an edge and belongs to the bin above it, bin 2, which already holds
    // one unit fill. Squared weights start here and must take in that earlier fill: 1 + 3² = 10,
    // the error checked on the copy.
    h.Fill(1.0, 3.0);
    auto copy = h.Clone();
    auto renamed = h.Clone("other");
    EXPECT_EQ(copy->GetName(), "E");
    EXPECT_EQ(renamed->GetName(), "other");

    // The copies were taken before this and must keep their contents.
    h.Reset();
    EXPECT_EQ(h.GetNbinsX(), 4);
    EXPECT_EQ(h.GetXaxis().GetXmax(), 4.0);
    EXPECT_EQ(h.GetName(), "E");
    EXPECT_EQ(h.GetEntries(), 0.0);
    EXPECT_EQ(h.Integral(0, 5), 0.0);
    EXPECT_EQ(h.GetMean(), 0.0);
    EXPECT_EQ(h.GetBinError(2), 0.0);

    EXPECT_EQ(copy->GetEntries(), 8.0);
    EXPECT_EQ(copy->GetBinContent(2), 4.0);
    EXPECT_DOUBLE_EQ(copy->GetBinError(2), std::sqrt(10.0));
}

TEST(RootHistogram1D, ScaleMultipliesContentsErrorsAndSums) {
    Histogram1D h = filledFour();
    h.Scale(0.5);
    EXPECT_EQ(h.GetEntries(), 7.0);
    EXPECT_DOUBLE_EQ(h.GetBinContent(3), 1.0);
    // Errors scale with the contents. The root of the new content would give 1 instead of about
    // 0.71.
    EXPECT_DOUBLE_EQ(h.GetBinError(3), 0.5 * std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(h.GetMean(), 2.5);
    EXPECT_DOUBLE_EQ(h.GetStdDev(), std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(h.GetStats()[velk::root::kSumw], 2.0);
    // The sum of weights is halved to 2 and the sum of squares quartered to 1, so 2² / 1 is still
    // 4.
    EXPECT_DOUBLE_EQ(h.GetEffectiveEntries(), 4.0);
}

TEST(RootHistogram1D, AddIsBinWiseAndRefusesOtherBinnings) {
    Histogram1D a = filledFour();
    Histogram1D b("b", "", 4, 0.0, 4.0);
    b.Fill(0.5);
    b.Fill(2.5);
    ASSERT_TRUE(a.Add(b));
    EXPECT_EQ(a.GetBinContent(3), 3.0);
    EXPECT_EQ(a.GetEntries(), 9.0);
    EXPECT_DOUBLE_EQ(a.GetMean(), (1.5 + 2.5 * 3 + 3.5 + 0.5) / 6.0);

    // Takes b out again. Contents return to their old values, but the variances add: 3 + 1 in bin
    // 3.
    ASSERT_TRUE(a.Add(b, -1.0));
    EXPECT_EQ(a.GetBinContent(3), 2.0);
    EXPECT_EQ(a.GetBinContent(1), 0.0);
    // Errors of a difference add in quadrature.
    EXPECT_DOUBLE_EQ(a.GetBinError(3), std::sqrt(3.0 + 1.0));
    // Statistics of a subtraction are recomputed from the bins.
    EXPECT_DOUBLE_EQ(a.GetMean(), 2.5);

    Histogram1D other("o", "", 5, 0.0, 4.0);
    EXPECT_FALSE(a.Add(other));
    // The same number of bins is not enough; the limits must agree too. A refused Add leaves the
    // contents alone.
    Histogram1D shifted("o", "", 4, 0.0, 4.5);
    EXPECT_FALSE(a.Add(shifted));
    EXPECT_EQ(a.GetBinContent(3), 2.0);
}

TEST(RootHistogram1D, SetBinsWithSameCountKeepsContents) {
    Histogram1D h = filledFour();
    const std::vector<double> calibrated{1.0, 3.0, 5.0, 7.0, 9.0};
    // With an unchanged bin count only the axis is relabelled. Contents stay with their bin
    // numbers, so the two fills at 2.5 now sit in the bin from 5 to 7.
    ASSERT_TRUE(h.SetBins(4, calibrated));
    EXPECT_EQ(h.GetBinContent(3), 2.0);
    EXPECT_EQ(h.GetBinContent(5), 2.0);
    EXPECT_DOUBLE_EQ(h.GetBinLowEdge(2), 3.0);
    EXPECT_EQ(h.FindBin(6.0), 3);
    h.SetBins(4, 0.0, 4.0);
    EXPECT_FALSE(h.GetXaxis().IsVariableBinSize());
    EXPECT_EQ(h.GetBinContent(3), 2.0);

    const std::vector<double> decreasing{0.0, 2.0, 1.0, 3.0, 4.0};
    // Edges must increase; the refused call keeps the previous axis.
    EXPECT_FALSE(h.SetBins(4, decreasing));
    EXPECT_EQ(h.GetXaxis().GetXmax(), 4.0);
    // Another count reallocates the cells: 8 bins plus underflow and overflow.
    h.SetBins(8, 0.0, 4.0);
    EXPECT_EQ(h.GetNcells(), 10);
}

TEST(RootHistogram1D, RebinMergesGroupsAndSendsLeftoversToOverflow) {
    Histogram1D h("r", "", 5, 0.0, 5.0);
    // Bin k gets k fills, so the contents are 1 to 5 and every merged sum is distinct.
    for (int bin = 1; bin <= 5; ++bin) {
        for (int k = 0; k < bin; ++k)
            h.Fill(bin - 0.5);
    }
    h.Fill(-1.0);
    const double mean = h.GetMean();
    // Pairs give 1 + 2 = 3 and 3 + 4 = 7. Bin 5 has no partner, so its 5 counts move to overflow
    // and the axis ends at 4. The mean does not change, since the sums from the fills are kept.
    ASSERT_TRUE(h.Rebin(2));
    ASSERT_EQ(h.GetNbinsX(), 2);
    EXPECT_DOUBLE_EQ(h.GetXaxis().GetXmax(), 4.0);
    EXPECT_EQ(h.GetBinContent(0), 1.0);
    EXPECT_EQ(h.GetBinContent(1), 3.0);
    EXPECT_EQ(h.GetBinContent(2), 7.0);
    EXPECT_EQ(h.GetBinContent(3), 5.0);
    EXPECT_EQ(h.GetEntries(), 16.0);
    EXPECT_DOUBLE_EQ(h.GetMean(), mean);

    std::vector<double> edges{0.0, 1.0, 3.0, 7.0, 8.0};
    Histogram1D v("v", "", 4, edges);
    v.Fill(2.0);
    v.Fill(7.5);
    // Every second edge survives: 0, 3 and 8.
    ASSERT_TRUE(v.Rebin(2));
    EXPECT_DOUBLE_EQ(v.GetBinLowEdge(2), 3.0);
    EXPECT_DOUBLE_EQ(v.GetXaxis().GetXmax(), 8.0);
    EXPECT_EQ(v.GetBinContent(1), 1.0);
    EXPECT_EQ(v.GetBinContent(2), 1.0);

    EXPECT_FALSE(v.Rebin(0));
    // Only two bins are left, so a group of three cannot be formed.
    EXPECT_FALSE(v.Rebin(3));
    EXPECT_EQ(v.GetNbinsX(), 2);
}

// Contents set or added as double are cut to an integer toward zero and held within ±INT_MAX; NaN
// becomes 0. A full cell ignores further fills, and reading a bin that doesn't exist gives 0.
TEST(RootHistogram1D, IntegerContentsSaturateInsteadOfWrapping) {
    Histogram1I trace("AnalogWaveform_0", "", 3, 0.0, 3.0);
    trace.SetBinContent(1, 1e12);
    EXPECT_EQ(trace.GetBinContent(1), double(INT_MAX));
    trace.Fill(0.5);
    EXPECT_EQ(trace.GetBinContent(1), double(INT_MAX));
    trace.SetBinContent(2, -7.9);
    EXPECT_EQ(trace.GetBinContent(2), -7.0);
    trace.AddBinContent(2, -1e300);
    EXPECT_EQ(trace.GetBinContent(2), double(-INT_MAX));
    trace.SetBinContent(3, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(trace.GetBinContent(3), 0.0);
    EXPECT_EQ(trace.GetBinContent(99), 0.0);
}

TEST(RootHistogram1D, BatchedFillStatisticsAreCurrentAtEveryRead) {
    // Unit fills add their statistics in batches; every read must see them all.
    Histogram1D h("b", "", 100, 0.0, 100.0);
    double sum = 0.0;
    double sum2 = 0.0;
    for (int i = 0; i < 75; ++i) {
        // Runs from 1.0 to 28.38, always within the axis, so each fill counts in the sums as well
        // as in the entries.
        const double x = 0.37 * i + 1.0;
        h.Fill(x);
        sum += x;
        sum2 += x * x;
        ASSERT_EQ(h.GetEntries(), i + 1.0);
        const auto stats = h.StoredStats();
        EXPECT_EQ(stats[velk::root::kSumw], i + 1.0);
        // The tolerance is relative because batches may add the same terms in another order and
        // round differently.
        EXPECT_NEAR(stats[velk::root::kSumwx], sum, 1e-12 * sum);
        EXPECT_NEAR(stats[velk::root::kSumwx2], sum2, 1e-12 * sum2);
    }
    for (int i = 0; i < 40; ++i)
        h.Fill(50.5);
    const Histogram1D copy = h; // carries what is still pending
    EXPECT_EQ(copy.GetEntries(), 115.0);
    EXPECT_DOUBLE_EQ(copy.GetMean(), h.GetMean());
    // A weighted fill adds 1 to the entries but 2 to the sum of weights, hence 116 and 117. It
    // must not lose or reorder away the unit fills still waiting.
    h.Fill(2.0, 2.0);
    EXPECT_EQ(h.GetEntries(), 116.0);
    EXPECT_EQ(h.StoredStats()[velk::root::kSumw], 117.0);
    for (int i = 0; i < 5; ++i)
        h.Fill(10.5);
    // Must drop the five waiting fills too, or they would turn up in the next read.
    h.Reset();
    EXPECT_EQ(h.GetEntries(), 0.0);
    EXPECT_EQ(h.StoredStats()[velk::root::kSumwx], 0.0);
}
