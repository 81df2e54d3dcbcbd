// A batch fill must leave what the same fills one by one leave: the same
// cells, squared weights, entries and, to the last bit, the same sums.

#include "core/Histogram1D.h"
#include "core/Histogram2D.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

using velk::root::Histogram1D;
using velk::root::Histogram1I;
using velk::root::Histogram2I;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// n values over [lo, hi), with the awkward ones spread among them: the
// edges, NaN, infinities and values far out of range.
std::vector<double> mixedValues(std::size_t n, double lo, double hi, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> flat(lo - 0.1 * (hi - lo), hi + 0.1 * (hi - lo));
    const double odd[] = {lo, hi, std::nextafter(hi, lo), kNaN, kInf, -kInf, 1e300, -1e300};
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = (i % 37 == 5) ? odd[(i / 37) % std::size(odd)] : flat(rng);
    return v;
}

template <typename H> void expectSameState(const H &batch, const H &single) {
    ASSERT_EQ(batch.GetNcells(), single.GetNcells());
    for (int c = 0; c < batch.GetNcells(); ++c)
        EXPECT_EQ(batch.Cells()[c], single.Cells()[c]) << "cell " << c;
    ASSERT_EQ(batch.GetSumw2N(), single.GetSumw2N());
    for (int c = 0; c < batch.GetSumw2N(); ++c)
        EXPECT_EQ(batch.SumOfSquaredWeights()[c], single.SumOfSquaredWeights()[c]) << "cell " << c;
    EXPECT_EQ(batch.GetEntries(), single.GetEntries());
    for (std::size_t s = 0; s < batch.StoredStats().size(); ++s)
        EXPECT_EQ(batch.StoredStats()[s], single.StoredStats()[s]) << "sum " << s;
}

// Fills before the batch leave the deferred sums part full; counts beyond
// one chunk (256) and one deferred batch (32) cross both boundaries.
struct Case {
    const char *name;
    std::size_t before;
    std::size_t count;
    bool sumw2;
    bool variableBins;
};
const Case kCases[] = {
    {"empty batch", 3, 0, false, false},
    {"within one deferred batch", 0, 20, false, false},
    {"after part of a deferred batch", 13, 700, false, false},
    {"squared weights on", 5, 300, true, false},
    {"variable bins", 7, 300, false, true},
};

TEST(FillEach, OneDimensionalEqualsFillingOneByOne) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> edges{0.0, 1.0, 3.0, 7.0, 50.0, 100.0};
        Histogram1D batch = c.variableBins ? Histogram1D("E", "", 5, edges)
                                           : Histogram1D("E", "", 1000, 0.0, 100.0);
        if (c.sumw2)
            batch.Sumw2();
        Histogram1D single = batch;
        for (double x : mixedValues(c.before, 0.0, 100.0, 1)) {
            batch.Fill(x);
            single.Fill(x);
        }
        const std::vector<double> xs = mixedValues(c.count, 0.0, 100.0, 2);
        batch.FillEach(xs);
        for (double x : xs)
            single.Fill(x);
        expectSameState(batch, single);
    }
}

TEST(FillEach, TwoDimensionalEqualsFillingOneByOne) {
    for (const Case &c : kCases) {
        if (c.variableBins)
            continue;
        SCOPED_TRACE(c.name);
        Histogram2I batch("PSD_E", "", 64, 0.0, 4096.0, 50, 0.0, 1.0);
        if (c.sumw2)
            batch.Sumw2();
        Histogram2I single = batch;
        const std::vector<double> bx = mixedValues(c.before, 0.0, 4096.0, 3);
        const std::vector<double> by = mixedValues(c.before, 0.0, 1.0, 4);
        for (std::size_t i = 0; i < bx.size(); ++i) {
            batch.Fill(bx[i], by[i]);
            single.Fill(bx[i], by[i]);
        }
        const std::vector<double> xs = mixedValues(c.count, 0.0, 4096.0, 5);
        const std::vector<double> ys = mixedValues(c.count, 0.0, 1.0, 6);
        batch.FillEach(xs, ys);
        for (std::size_t i = 0; i < xs.size(); ++i)
            single.Fill(xs[i], ys[i]);
        expectSameState(batch, single);
    }
}

// Values on and beside every edge, the limits, NaN and the infinities land
// where FindBin puts them, by every fill path: one by one, in a batch, and
// along either axis of a two-dimensional histogram.
TEST(FillEach, EdgeValuesLandInTheBinFindBinGives) {
    struct Binning {
        int n;
        double lo;
        double hi;
    };
    const Binning binnings[] = {{10, 0.0, 3.0}, {7, -0.3, 2.9}, {16384, 0.0, 16384.0},
                                {1000, 0.0, 0.1}, {4, 2.0, 2.0}};
    for (const Binning &b : binnings) {
        SCOPED_TRACE(::testing::Message() << b.n << " bins " << b.lo << ".." << b.hi);
        Histogram1D single("E", "", b.n, b.lo, b.hi);
        const velk::root::Axis &axis = single.GetXaxis();
        std::vector<double> xs{b.lo, b.hi, std::nextafter(b.hi, -kInf), kNaN, kInf, -kInf};
        for (int bin = 1; bin <= axis.GetNbins() + 1; ++bin) {
            const double edge = axis.GetBinLowEdge(bin);
            xs.insert(xs.end(), {edge, std::nextafter(edge, -kInf), std::nextafter(edge, kInf)});
        }
        Histogram1D batch = single;
        Histogram2I alongX("XY", "", b.n, b.lo, b.hi, 1, 0.0, 1.0);
        Histogram2I alongY("XY", "", 1, 0.0, 1.0, b.n, b.lo, b.hi);
        const std::vector<double> middle(xs.size(), 0.5);
        for (double x : xs)
            EXPECT_EQ(single.Fill(x), axis.FindBin(x)) << "x = " << x;
        batch.FillEach(xs);
        alongX.FillEach(xs, middle);
        alongY.FillEach(middle, xs);
        for (int bin = 0; bin <= axis.GetNbins() + 1; ++bin) {
            const double count = single.GetBinContent(bin);
            EXPECT_EQ(batch.GetBinContent(bin), count) << "bin " << bin;
            EXPECT_EQ(alongX.GetBinContent(bin, 1), count) << "bin " << bin;
            EXPECT_EQ(alongY.GetBinContent(1, bin), count) << "bin " << bin;
        }
    }
}

// One cell filled over and over in one batch, as a constant PSD fills it;
// integer cells stop at INT_MAX.
TEST(FillEach, RepeatedCellCountsEveryFillAndSaturates) {
    Histogram1D h("PSD", "", 100, 0.0, 1.0);
    h.FillEach(std::vector<double>(1000, 0.6667));
    EXPECT_EQ(h.GetBinContent(h.FindBin(0.6667)), 1000.0);
    EXPECT_EQ(h.GetEntries(), 1000.0);

    Histogram1I trace("T", "", 4, 0.0, 4.0);
    trace.SetBinContent(2, INT_MAX - 2);
    trace.FillEach(std::vector<double>(5, 1.5));
    EXPECT_EQ(trace.Cells()[2], INT_MAX);
}

} // namespace
