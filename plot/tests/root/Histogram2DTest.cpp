/*
 * Checks a two-dimensional integer histogram: its cell numbering, statistics along each axis, and
 * the operations that change contents or binning. Each axis has its own underflow and overflow, so
 * the cells form a grid two wider than the bins in both directions. Most tests begin with the same
 * six fills, of which four are in range.
 */
#include "core/Histogram2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using velk::root::Histogram2I;

namespace {

// 2 x 3 bins over [0, 2) x [0, 3): four fills in range, one beyond each edge.
Histogram2I filled() {
    Histogram2I h("PSD_E", "", 2, 0.0, 2.0, 3, 0.0, 3.0);
    h.Fill(0.5, 0.5);
    h.Fill(1.5, 2.5);
    h.Fill(1.5, 2.5);
    h.Fill(0.5, 1.5);
    h.Fill(-1.0, 1.0); // X underflow
    h.Fill(1.0, 3.0);  // Y overflow at the upper edge
    return h;
}

} // namespace

TEST(RootHistogram2I, CellsFollowTheGlobalBinNumbering) {
    const Histogram2I h = filled();
    // Two X bins and three Y bins, each with two extra. X runs fastest, so bin (2, 3) is cell 2 +
    // 4 × 3 = 14.
    EXPECT_EQ(h.GetNcells(), 4 * 5);
    EXPECT_EQ(h.GetBin(2, 3), 2 + 4 * 3);
    EXPECT_EQ(h.FindBin(1.5, 2.5), h.GetBin(2, 3));
    EXPECT_EQ(h.GetBinContent(2, 3), 2.0);
    // The X underflow fill keeps its Y position: y = 1.0 is the lower edge of Y bin 2.
    EXPECT_EQ(h.GetBinContent(0, 2), 1.0);
    EXPECT_EQ(h.GetBinContent(2, 4), 1.0);
    EXPECT_EQ(h.GetBinContent(9, 9), 0.0);
    EXPECT_EQ(h.GetEntries(), 6.0);
    EXPECT_EQ(h.Integral(), 4.0);
    // Limits past the end are clamped, so this takes in the two fills outside.
    EXPECT_EQ(h.Integral(0, 99, 0, 99), 6.0);
}

TEST(RootHistogram2I, StatisticsPerAxisByHand) {
    Histogram2I h = filled();
    EXPECT_DOUBLE_EQ(h.GetMean(1), 1.0);
    // Y values 0.5, 2.5, 2.5 and 1.5 add up to 7, over four fills.
    EXPECT_DOUBLE_EQ(h.GetMean(2), 1.75);
    EXPECT_DOUBLE_EQ(h.GetStdDev(1), 0.5);
    EXPECT_DOUBLE_EQ(h.GetStdDev(2), std::sqrt((1.25 * 1.25 + 0.75 * 0.75 * 2 + 0.25 * 0.25) / 4));
    EXPECT_DOUBLE_EQ(h.GetMeanError(1), 0.5 / 2.0);
    EXPECT_DOUBLE_EQ(h.GetEffectiveEntries(), 4.0);
    // A range on Y: recomputed from the bins inside it.
    h.GetYaxis().SetRange(3, 3);
    // Only the two fills at x = 1.5 lie in Y bin 3.
    EXPECT_DOUBLE_EQ(h.GetMean(1), 1.5);
    EXPECT_EQ(h.Integral(), 2.0);
    EXPECT_EQ(h.GetMaximum(), 2.0);
    h.UnZoom();
    EXPECT_EQ(h.Integral(), 4.0);
}

TEST(RootHistogram2I, SetBinsWithSameCountsKeepsContents) {
    Histogram2I h = filled();
    const std::vector<double> xedges{1.0, 3.0, 5.0};
    const std::vector<double> yedges{0.0, 1.0, 2.0, 3.0};
    // Relabels both axes and moves no contents. The second X bin now covers 3 to 5, so x = 4 finds
    // it.
    ASSERT_TRUE(h.SetBins(2, xedges, 3, yedges));
    EXPECT_EQ(h.GetBinContent(2, 3), 2.0);
    EXPECT_EQ(h.FindBin(4.0, 2.5), h.GetBin(2, 3));
    const std::vector<double> bad{1.0, 1.0, 5.0};
    // Two equal X edges make the whole call fail, although the Y edges are good.
    EXPECT_FALSE(h.SetBins(2, bad, 3, yedges));
    EXPECT_EQ(h.GetXaxis().GetXmin(), 1.0);
}

TEST(RootHistogram2I, ResetScaleAndAdd) {
    Histogram2I h = filled();
    // Taken before any change, so it serves as the second operand and later shows that Reset
    // leaves clones alone.
    Histogram2I copy = *h.Clone();
    ASSERT_TRUE(h.Add(copy));
    EXPECT_EQ(h.GetBinContent(2, 3), 4.0);
    EXPECT_EQ(h.GetEntries(), 12.0);
    h.Scale(0.5);
    EXPECT_EQ(h.GetBinContent(2, 3), 2.0);
    EXPECT_DOUBLE_EQ(h.GetMean(2), 1.75);
    Histogram2I other("o", "", 3, 0.0, 2.0, 3, 0.0, 3.0);
    EXPECT_FALSE(h.Add(other));
    h.Reset();
    EXPECT_EQ(h.Integral(0, 99, 0, 99), 0.0);
    EXPECT_EQ(h.GetNbinsY(), 3);
    EXPECT_EQ(copy.GetBinContent(2, 3), 2.0);
}

TEST(RootHistogram2I, DirectContentsCountAsEntries) {
    Histogram2I h("m", "", 2, 0.0, 2.0, 2, 0.0, 2.0);
    h.SetBinContent(1, 2, 5.0);
    h.SetBinContent(2, 2, 3.0);
    EXPECT_EQ(h.GetEntries(), 2.0);
    // Bin centres weighted by contents, 7 / 8; the entries count the two calls and not the 8
    // counts.
    EXPECT_DOUBLE_EQ(h.GetMean(1), (0.5 * 5 + 1.5 * 3) / 8.0);
    EXPECT_DOUBLE_EQ(h.GetMean(2), 1.5);
    h.SetBinContent(7, 7, 1.0); // outside the cells: ignored
    EXPECT_EQ(h.Integral(0, 99, 0, 99), 8.0);
}
