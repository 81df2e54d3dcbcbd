#include "core/HistogramBase.h"

#include "core/Histogram1D.h"
#include "core/Histogram2D.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velk::root {

template <typename Derived, typename Content> void HistogramBase<Derived, Content>::Sumw2(bool on) {
    if (!on) {
        sumw2_.clear();
        return;
    }
    if (!sumw2_.empty())
        return;
    sumw2_.resize(cells_.size());
    std::transform(cells_.begin(), cells_.end(), sumw2_.begin(),
                   [](Content c) { return std::fabs(double(c)); });
}

template <typename Derived, typename Content>
double HistogramBase<Derived, Content>::GetBinError(int cell) const {
    return valid(cell) ? std::sqrt(cellVariance(cell)) : 0.0;
}

template <typename Derived, typename Content>
void HistogramBase<Derived, Content>::AddBinContent(int cell, double w) {
    if (valid(cell))
        bin::add(cells_[cell], w);
}

template <typename Derived, typename Content>
void HistogramBase<Derived, Content>::SetBinContent(int cell, double content) {
    entries() += 1.0;
    sums()[kSumw] = 0.0;
    if (valid(cell))
        bin::store(cells_[cell], content);
}

template <typename Derived, typename Content>
bool HistogramBase<Derived, Content>::SetContent(std::span<const double> contents) {
    if (contents.size() != cells_.size())
        return false;
    entries() = static_cast<double>(cells_.size());
    sums()[kSumw] = 0.0;
    for (std::size_t i = 0; i < cells_.size(); ++i)
        bin::store(cells_[i], contents[i]);
    return true;
}

template <typename Derived, typename Content> void HistogramBase<Derived, Content>::ResetStats() {
    sums()[kSumw] = 0.0;
    entries() = 1.0; // makes GetStats recompute from the bins
    const Stats s = self().GetStats();
    sums() = s;
    entries() = std::fabs(s[kSumw]);
    // Weighted contents: the effective number of entries.
    if (!sumw2_.empty() && s[kSumw] > 0.0 && s[kSumw2] > 0.0)
        entries() = s[kSumw] * s[kSumw] / s[kSumw2];
}

template <typename Derived, typename Content> void HistogramBase<Derived, Content>::Reset() {
    pendingCount_ = 0;
    std::fill(cells_.begin(), cells_.end(), Content{});
    std::fill(sumw2_.begin(), sumw2_.end(), 0.0);
    entries() = 0.0;
    sums() = Stats{};
}

template <typename Derived, typename Content>
void HistogramBase<Derived, Content>::Scale(double c1) {
    // Errors can no longer be taken as the square root of the contents.
    Sumw2();
    for (Content &cell : cells_)
        bin::store(cell, c1 * double(cell));
    for (double &w2 : sumw2_)
        w2 *= c1 * c1;
    Stats s = self().GetStats();
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] *= i == kSumw2 ? c1 * c1 : c1;
    sums() = s;
    SetMinimum();
    SetMaximum();
}

template <typename Derived, typename Content>
bool HistogramBase<Derived, Content>::Add(const Derived &other, double c1) {
    if (!self().SameBinning(other))
        return false;
    if (sumw2_.empty() && (!other.sumw2_.empty() || c1 != 1.0))
        Sumw2();
    const double total = std::fabs(entries() + c1 * other.entries());
    // A subtraction could leave negative variances: recompute instead.
    const bool resetStats = c1 < 0.0;
    Stats mine{};
    Stats theirs{};
    if (!resetStats) {
        mine = self().GetStats();
        theirs = other.GetStats();
    }
    SetMinimum();
    SetMaximum();
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const double value = double(other.cells_[i]);
        const double variance = other.cellVariance(static_cast<int>(i));
        bin::add(cells_[i], c1 * value);
        if (!sumw2_.empty())
            sumw2_[i] += c1 * c1 * variance;
    }
    if (resetStats) {
        ResetStats();
        return true;
    }
    for (std::size_t i = 0; i < mine.size(); ++i)
        mine[i] += (i == kSumw2 ? c1 * c1 : c1) * theirs[i];
    sums() = mine;
    entries() = total;
    return true;
}

namespace {

// Four partial sums that overlap instead of waiting for each other, held
// as the lanes a, b and c, d of two SSE2 pairs. Each lane adds its values
// in the order a scalar sum would, so the bits are those of four scalars.
using Pair = double __attribute__((vector_size(16)));

struct Partials {
    Pair ab{0.0, 0.0};
    Pair cd{0.0, 0.0};
    // a holds the lane a with the values past the last group of four.
    double total(double a) const { return (a + ab[1]) + (cd[0] + cd[1]); }
};

template <std::size_t N> Pair pairAt(const std::array<double, N> &v, std::size_t i) {
    Pair p;
    std::memcpy(&p, &v[i], sizeof p);
    return p;
}

// Sums of v[i] * w[i] over n values, four at a time.
template <std::size_t N>
double sumOfProducts(const std::array<double, N> &v, const std::array<double, N> &w,
                     std::size_t n) {
    Partials part;
    const std::size_t quads = n - n % 4;
    for (std::size_t i = 0; i < quads; i += 4) {
        part.ab += pairAt(v, i) * pairAt(w, i);
        part.cd += pairAt(v, i + 2) * pairAt(w, i + 2);
    }
    double a = part.ab[0];
    for (std::size_t i = quads; i < n; ++i)
        a += v[i] * w[i];
    return part.total(a);
}

// Sums of v[i] and v[i]^2 over n values in one pass, with the partial sums
// of sumOfProducts (the same values as two passes would give).
template <std::size_t N>
std::pair<double, double> sumsOf(const std::array<double, N> &v, std::size_t n) {
    Partials part;
    Partials squares;
    const std::size_t quads = n - n % 4;
    for (std::size_t i = 0; i < quads; i += 4) {
        const Pair low = pairAt(v, i);
        const Pair high = pairAt(v, i + 2);
        part.ab += low;
        part.cd += high;
        squares.ab += low * low;
        squares.cd += high * high;
    }
    double a = part.ab[0];
    double a2 = squares.ab[0];
    for (std::size_t i = quads; i < n; ++i) {
        a += v[i];
        a2 += v[i] * v[i];
    }
    return {part.total(a), squares.total(a2)};
}

} // namespace

template <typename Derived, typename Content>
void HistogramBase<Derived, Content>::flushPending() const {
    const std::size_t n = pendingCount_;
    const auto [sumX, sumX2] = sumsOf(pending_, n);
    sums_[kSumwx] += sumX;
    sums_[kSumwx2] += sumX2;
    if constexpr (Derived::kDimensions == 2) {
        const auto [sumY, sumY2] = sumsOf(pendingY_, n);
        sums_[kSumwy] += sumY;
        sums_[kSumwy2] += sumY2;
        sums_[kSumwxy] += sumOfProducts(pending_, pendingY_, n);
    }
    pendingCount_ = 0;
    entries_ += static_cast<double>(n);
    sums_[kSumw] += static_cast<double>(n);
    sums_[kSumw2] += static_cast<double>(n);
}

template <typename Derived, typename Content>
void HistogramBase<Derived, Content>::resizeCells(std::size_t n) {
    cells_.resize(n, Content{});
    if (!sumw2_.empty())
        sumw2_.resize(n, 0.0);
}

template <typename Derived, typename Content>
void HistogramBase<Derived, Content>::moveCells(std::vector<Content> cells,
                                                std::vector<double> sumw2) {
    cells_ = std::move(cells);
    sumw2_ = std::move(sumw2);
}

template class HistogramBase<BasicHistogram1D<double>, double>;
template class HistogramBase<BasicHistogram1D<std::int32_t>, std::int32_t>;
template class HistogramBase<BasicHistogram2D<std::int32_t>, std::int32_t>;

} // namespace velk::root
