#include "core/HistogramBase.h"

#include "core/Histogram1D.h"
#include "core/Histogram2D.h"

#include <algorithm>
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

// Four partial sums that overlap instead of waiting for each other, as
// named values so that they stay in registers.
struct Partials {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;
    double total() const { return (a + b) + (c + d); }
};

// Sums of v[i] * w[i] over n values, four at a time.
template <std::size_t N>
double sumOfProducts(const std::array<double, N> &v, const std::array<double, N> &w,
                     std::size_t n) {
    Partials part;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        part.a += v[i] * w[i];
        part.b += v[i + 1] * w[i + 1];
        part.c += v[i + 2] * w[i + 2];
        part.d += v[i + 3] * w[i + 3];
    }
    for (; i < n; ++i)
        part.a += v[i] * w[i];
    return part.total();
}

// Sums of v[i] and v[i]^2 over n values in one pass, with the partial sums
// of sumOfProducts (the same values as two passes would give).
template <std::size_t N>
std::pair<double, double> sumsOf(const std::array<double, N> &v, std::size_t n) {
    Partials part;
    Partials squares;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        part.a += v[i];
        part.b += v[i + 1];
        part.c += v[i + 2];
        part.d += v[i + 3];
        squares.a += v[i] * v[i];
        squares.b += v[i + 1] * v[i + 1];
        squares.c += v[i + 2] * v[i + 2];
        squares.d += v[i + 3] * v[i + 3];
    }
    for (; i < n; ++i) {
        part.a += v[i];
        squares.a += v[i] * v[i];
    }
    return {part.total(), squares.total()};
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
