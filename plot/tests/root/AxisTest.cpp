/*
 * Pins down how an axis maps a value to a bin, for equal and for given bin edges, and how a user
 * range or unusable limits change it. Bins count from 1 to n, with 0 for values below the axis and
 * n + 1 for those above it and for NaN. Tables of cases cover the edges, where rounding could
 * shift a value by one bin.
 */
#include "core/Axis.h"
#include "core/Histogram1D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

using velk::root::Axis;
using velk::root::Histogram1D;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct LookupCase {
    double x;
    int bin;
};

} // namespace

TEST(RootAxis, FixedBinLookupAtEdgesAndNaN) {
    const Axis axis(4, 0.0, 4.0);
    // A bin holds its low edge but not its upper one, so 4.0 is already overflow. The tiny
    // negative value must not be rounded into bin 1.
    const LookupCase cases[] = {{-1.0, 0}, {-1e-300, 0}, {0.0, 1},  {0.999, 1},
                                {1.0, 2},  {3.999, 4},   {4.0, 5},  {1e9, 5},
                                {kNaN, 5}, {kInf, 5},    {-kInf, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(axis.FindBin(c.x), c.bin) << "x = " << c.x;
}

TEST(RootAxis, VariableBinLookupAtEdgesAndNaN) {
    std::vector<double> edges{0.0, 1.0, 3.0, 7.0};
    Histogram1D h("h", "", 3, edges);
    const Axis &axis = h.GetXaxis();
    ASSERT_TRUE(axis.IsVariableBinSize());
    const LookupCase cases[] = {{-0.5, 0}, {0.0, 1},  {1.0, 2}, {2.99, 2},
                                {3.0, 3},  {6.99, 3}, {7.0, 4}, {kNaN, 4}};
    for (const auto &c : cases)
        EXPECT_EQ(axis.FindBin(c.x), c.bin) << "x = " << c.x;
    // Bin 3 runs from 3 to 7, so its center is 5; bin 2 runs from 1 to 3.
    EXPECT_DOUBLE_EQ(axis.GetBinCenter(3), 5.0);
    EXPECT_DOUBLE_EQ(axis.GetBinWidth(2), 2.0);
    EXPECT_DOUBLE_EQ(axis.GetBinUpEdge(3), 7.0);
}

TEST(RootAxis, EveryLowEdgeFallsInItsOwnBin) {
    // Widths that are not exact in binary: the lookup must agree with the edges.
    for (const auto &[n, lo, hi] : {std::tuple{10, 0.0, 1.0}, std::tuple{7, -0.3, 2.9},
                                    std::tuple{1000, 0.0, 0.1}, std::tuple{3, 1e-3, 1e3}}) {
        const Axis axis(n, lo, hi);
        for (int bin = 1; bin <= n; ++bin) {
            const double edge = axis.GetBinLowEdge(bin);
            EXPECT_EQ(axis.FindBin(edge), bin) << n << " bins, edge " << edge;
            // The next smaller double belongs to the bin before; for bin 1 that is the underflow
            // bin 0.
            EXPECT_EQ(axis.FindBin(std::nextafter(edge, -kInf)), bin - 1);
        }
        EXPECT_DOUBLE_EQ(axis.GetBinUpEdge(n), hi);
    }
}

TEST(RootAxis, UserRangeInBins) {
    Axis axis(4, 0.0, 4.0);
    struct RangeCase {
        double lo, hi;
        bool ranged;
        int first, last;
    };
    // The cases share one axis, so a range covering everything also has to clear the range set by
    // the case before it.
    const RangeCase cases[] = {
        {0.0, 4.0, false, 1, 4}, // the whole axis is no range
        {1.0, 3.0, true, 2, 3},  // ends on edges take no bin beyond
        {0.5, 2.5, true, 1, 3},  // ends inside bins take the bin
        {-5.0, 9.0, false, 1, 4}, {2.0, 2.5, true, 3, 3},
    };
    for (const auto &c : cases) {
        axis.SetRangeUser(c.lo, c.hi);
        EXPECT_EQ(axis.HasRange(), c.ranged) << c.lo << ".." << c.hi;
        EXPECT_EQ(axis.GetFirst(), c.first) << c.lo << ".." << c.hi;
        EXPECT_EQ(axis.GetLast(), c.last) << c.lo << ".." << c.hi;
    }
    // This range is given in bins, not in axis values, and has to be gone after UnZoom.
    axis.SetRange(2, 3);
    axis.UnZoom();
    EXPECT_FALSE(axis.HasRange());
    EXPECT_EQ(axis.GetLast(), 4);
}

TEST(RootAxis, LimitsWithoutAFiniteWidthLeaveNoInside) {
    // The four widths are infinite, NaN, zero and negative.
    for (const auto &[lo, hi] :
         {std::pair{0.0, kInf}, std::pair{kNaN, 1.0}, std::pair{2.0, 2.0}, std::pair{3.0, 1.0}}) {
        Histogram1D h("h", "", 10, lo, hi);
        // The fill still counts as an entry, but lands in underflow or overflow and so adds
        // nothing to the integral.
        const int bin = h.Fill(0.5);
        EXPECT_TRUE(bin == 0 || bin == 11) << lo << ".." << hi;
        EXPECT_EQ(h.Integral(), 0.0);
        EXPECT_EQ(h.GetEntries(), 1.0);
    }
    // An infinite edge makes the whole list unusable, so the axis does not take the variable bins.
    const std::vector<double> infinite{0.0, 1.0, kInf};
    Histogram1D h("h", "", 2, infinite);
    EXPECT_FALSE(h.GetXaxis().IsVariableBinSize());
}
