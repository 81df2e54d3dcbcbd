/*
 * Fills, summarises and rebins a one-dimensional histogram. An axis turns x into a bin number, and
 * the cells, with an optional parallel sumw2_, hold the contents, so the cells have to be resized
 * whenever the binning changes. Fill also keeps running sums of the exact x values, which GetStats
 * returns while they are usable; otherwise it rebuilds them from bin centres. Mean, standard
 * deviation and their errors all derive from GetStats, and so follow the user range, as do the
 * extremes and the default Integral.
 */
#include "core/Histogram1D.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace velk::root {

template <typename Content>
BasicHistogram1D<Content>::BasicHistogram1D(std::string name, std::string title, int nbins,
                                            double xmin, double xmax)
    : Base(std::move(name), std::move(title)) {
    // The axis is set first and its bin count read back, so the cells match what the axis holds
    // rather than what was asked for. The 2 extra cells are underflow and overflow.
    xaxis_.Set(nbins, xmin, xmax);
    this->resizeCells(static_cast<std::size_t>(xaxis_.GetNbins()) + 2);
}

template <typename Content>
BasicHistogram1D<Content>::BasicHistogram1D(std::string name, std::string title, int nbins,
                                            std::span<const double> edges)
    : Base(std::move(name), std::move(title)) {
    if (!xaxis_.Set(nbins, edges))
        xaxis_.Set(nbins, 0.0, 1.0);
    this->resizeCells(static_cast<std::size_t>(xaxis_.GetNbins()) + 2);
}

template <typename Content>
std::unique_ptr<BasicHistogram1D<Content>>
BasicHistogram1D<Content>::Clone(const std::string &newName) const {
    auto copy = std::make_unique<BasicHistogram1D>(*this);
    if (!newName.empty())
        copy->SetName(newName);
    return copy;
}

// Also the general path of the unit fill: out of range, variable bins, Sumw2.
template <typename Content> int BasicHistogram1D<Content>::Fill(double x, double w) {
    // Turned on before this entry is accumulated, so that its squared weight is recorded too.
    if (this->sumw2_.empty() && w != 1.0)
        this->Sumw2();
    const int bin = xaxis_.FindBin(x);
    this->entries() += 1.0;
    this->accumulate(bin, w);
    // The cell and the entry count already include this value; only the running sums leave it out,
    // so underflow and overflow do not shift the mean.
    if (bin == 0 || bin > xaxis_.GetNbins())
        return bin;
    this->sums()[kSumw] += w;
    this->sums()[kSumw2] += w * w;
    this->sums()[kSumwx] += w * x;
    this->sums()[kSumwx2] += w * x * x;
    return bin;
}

template <typename Content> Stats BasicHistogram1D<Content>::GetStats() const {
    // A zero weight sum despite entries marks the running sums as unusable, and they cannot be cut
    // to a user range either. The recomputed values are coarser: an entry at 0.2 in a bin from 0
    // to 1 counts as 0.5.
    if (!((this->sums()[kSumw] == 0.0 && this->entries() > 0.0) || xaxis_.HasRange()))
        return this->sums();
    Stats s{};
    for (int bin = xaxis_.GetFirst(); bin <= xaxis_.GetLast(); ++bin) {
        const double x = xaxis_.GetBinCenter(bin);
        const double w = double(this->cells_[bin]);
        s[kSumw] += w;
        s[kSumw2] += this->cellVariance(bin);
        s[kSumwx] += w * x;
        s[kSumwx2] += w * x * x;
    }
    return s;
}

template <typename Content> double BasicHistogram1D<Content>::GetMean() const {
    const Stats s = GetStats();
    return s[kSumw] == 0.0 ? 0.0 : s[kSumwx] / s[kSumw];
}

template <typename Content> double BasicHistogram1D<Content>::GetStdDev() const {
    const Stats s = GetStats();
    if (s[kSumw] == 0.0)
        return 0.0;
    const double mean = s[kSumwx] / s[kSumw];
    // The absolute value keeps the root real when rounding, or negative weights, push the variance
    // below 0.
    return std::sqrt(std::fabs(s[kSumwx2] / s[kSumw] - mean * mean));
}

template <typename Content> double BasicHistogram1D<Content>::GetEffectiveEntries() const {
    const Stats s = GetStats();
    // Number of unit-weight entries with the same relative precision: weights 3 and 1 give 4 * 4 /
    // 10 = 1.6. Without a sum of squares the plain weight sum stands in.
    return s[kSumw2] != 0.0 ? s[kSumw] * s[kSumw] / s[kSumw2] : std::fabs(s[kSumw]);
}

template <typename Content> double BasicHistogram1D<Content>::GetMeanError() const {
    const double neff = GetEffectiveEntries();
    return neff > 0.0 ? GetStdDev() / std::sqrt(neff) : 0.0;
}

template <typename Content> double BasicHistogram1D<Content>::GetStdDevError() const {
    const double neff = GetEffectiveEntries();
    return neff > 0.0 ? GetStdDev() / std::sqrt(2.0 * neff) : 0.0;
}

template <typename Content> double BasicHistogram1D<Content>::GetSumOfWeights() const {
    double sum = 0.0;
    for (int bin = 1; bin <= xaxis_.GetNbins(); ++bin)
        sum += double(this->cells_[bin]);
    return sum;
}

template <typename Content> double BasicHistogram1D<Content>::Integral(bool width) const {
    return Integral(xaxis_.GetFirst(), xaxis_.GetLast(), width);
}

template <typename Content>
double BasicHistogram1D<Content>::Integral(int b1, int b2, bool width) const {
    double unused = 0.0;
    return IntegralAndError(b1, b2, unused, width);
}

template <typename Content>
double BasicHistogram1D<Content>::IntegralAndError(int b1, int b2, double &error,
                                                   bool width) const {
    const int overflow = xaxis_.GetNbins() + 1;
    if (b1 < 0)
        b1 = 0;
    // Tested after b1 is clamped. With 10 bins, (3, 1) sums 3..11 and (-5, -1) sums 0..11. A b1
    // beyond the overflow leaves the loop empty and gives 0.
    if (b2 > overflow || b2 < b1)
        b2 = overflow;
    double sum = 0.0;
    double variance = 0.0;
    for (int bin = b1; bin <= b2; ++bin) {
        const double w = width ? xaxis_.GetBinWidth(bin) : 1.0;
        sum += double(this->cells_[bin]) * w;
        // A width scales the content linearly, so its variance scales with the square.
        variance += this->cellVariance(bin) * w * w;
    }
    error = std::sqrt(variance);
    return sum;
}

template <typename Content> double BasicHistogram1D<Content>::GetMaximum(double maxval) const {
    // A stored limit wins outright, even over maxval and the user range.
    if (this->GetMaximumStored() != kUnsetLimit)
        return this->GetMaximumStored();
    double maximum = -FLT_MAX;
    for (int bin = xaxis_.GetFirst(); bin <= xaxis_.GetLast(); ++bin) {
        const double v = double(this->cells_[bin]);
        // Strictly below maxval, so passing a known maximum finds the next level: contents 3, 7, 5
        // with maxval 7 give 5. If no bin qualifies the result is -FLT_MAX.
        if (v > maximum && v < maxval)
            maximum = v;
    }
    return maximum;
}

template <typename Content> double BasicHistogram1D<Content>::GetMinimum(double minval) const {
    if (this->GetMinimumStored() != kUnsetLimit)
        return this->GetMinimumStored();
    double minimum = FLT_MAX;
    for (int bin = xaxis_.GetFirst(); bin <= xaxis_.GetLast(); ++bin) {
        const double v = double(this->cells_[bin]);
        if (v < minimum && v > minval)
            minimum = v;
    }
    return minimum;
}

template <typename Content> int BasicHistogram1D<Content>::GetMaximumBin() const {
    int best = xaxis_.GetFirst();
    for (int bin = xaxis_.GetFirst(); bin <= xaxis_.GetLast(); ++bin) {
        // Strict comparison, so the first of several equal bins wins. Stored limits play no part
        // here, unlike in GetMaximum.
        if (this->cells_[bin] > this->cells_[best])
            best = bin;
    }
    return best;
}

template <typename Content> int BasicHistogram1D<Content>::GetMinimumBin() const {
    int best = xaxis_.GetFirst();
    for (int bin = xaxis_.GetFirst(); bin <= xaxis_.GetLast(); ++bin) {
        if (this->cells_[bin] < this->cells_[best])
            best = bin;
    }
    return best;
}

template <typename Content>
void BasicHistogram1D<Content>::SetBins(int nbins, double xmin, double xmax) {
    xaxis_.Set(nbins, xmin, xmax);
    this->resizeCells(static_cast<std::size_t>(xaxis_.GetNbins()) + 2);
}

template <typename Content>
bool BasicHistogram1D<Content>::SetBins(int nbins, std::span<const double> edges) {
    // Rejected edges return before the cells are touched.
    if (!xaxis_.Set(nbins, edges))
        return false;
    this->resizeCells(static_cast<std::size_t>(xaxis_.GetNbins()) + 2);
    return true;
}

template <typename Content> bool BasicHistogram1D<Content>::Rebin(int ngroup) {
    const int nbins = xaxis_.GetNbins();
    if (ngroup < 1 || ngroup > nbins)
        return false;
    if (ngroup == 1)
        return true;
    // Statistics, entries and range edges must be read before the axis and cells are replaced
    // below.
    const Stats stats = GetStats();
    const double entries = this->entries();
    const bool ranged = xaxis_.HasRange();
    const double rangeLow = xaxis_.GetBinLowEdge(xaxis_.GetFirst());
    const double rangeHigh = xaxis_.GetBinUpEdge(xaxis_.GetLast());

    const int newBins = nbins / ngroup;
    std::vector<Content> cells(static_cast<std::size_t>(newBins) + 2, Content{});
    // Stays empty when Sumw2 is off, because emptiness is what marks it as off.
    std::vector<double> sumw2(this->sumw2_.empty() ? 0 : cells.size(), 0.0);
    for (int old = 0; old <= nbins + 1; ++old) {
        // With 10 bins and ngroup 3 there are 3 new bins: old 1..3 go to 1, old 9 to 3, and both
        // the leftover bin 10 and the old overflow 11 go to 4, the new overflow.
        const int target = old == 0 ? 0 : std::min((old - 1) / ngroup + 1, newBins + 1);
        bin::add(cells[target], double(this->cells_[old]));
        if (!sumw2.empty())
            sumw2[target] += this->sumw2_[old];
    }
    if (xaxis_.IsVariableBinSize()) {
        std::vector<double> edges(static_cast<std::size_t>(newBins) + 1);
        // The last pass reads the low edge of the bin after the last full group, which closes the
        // new binning.
        for (int i = 0; i <= newBins; ++i)
            edges[i] = xaxis_.GetBinLowEdge(i * ngroup + 1);
        xaxis_.Set(newBins, edges);
    } else {
        // The upper end moves down when bins are left over: 10 bins over 0..10 in groups of 3 now
        // end at 9.
        xaxis_.Set(newBins, xaxis_.GetXmin(), xaxis_.GetBinLowEdge(newBins * ngroup + 1));
    }
    this->moveCells(std::move(cells), std::move(sumw2));
    this->PutStats(stats);
    this->entries() = entries;
    // Restored by coordinate, since the old bin numbers no longer fit the new axis.
    if (ranged)
        xaxis_.SetRangeUser(rangeLow, rangeHigh);
    return true;
}

// The member bodies live in this source file, so a content type not instantiated here would fail
// to link.
template class BasicHistogram1D<double>;
template class BasicHistogram1D<std::int32_t>;

} // namespace velk::root
