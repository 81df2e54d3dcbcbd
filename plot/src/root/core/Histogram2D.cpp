/*
 * Fills, integrates and summarises a two-dimensional histogram. Each axis finds its own bin, and
 * GetBin joins the pair into one index into the shared cell array; on both axes 0 is underflow and
 * n+1 overflow. Both fills update the cell and the entry count, and add to the running sums only
 * when x and y are both inside. GetStats returns those sums or rebuilds them from bin centres, and
 * the means, deviations and their errors are worked out from its result.
 */
#include "core/Histogram2D.h"

#include <cfloat>
#include <cmath>

namespace velk::root {

template <typename Content>
BasicHistogram2D<Content>::BasicHistogram2D(std::string name, std::string title, int nx,
                                            double xmin, double xmax, int ny, double ymin,
                                            double ymax)
    : Base(std::move(name), std::move(title)) {
    xaxis_.Set(nx, xmin, xmax);
    yaxis_.Set(ny, ymin, ymax);
    // Sized last, once both axes have their bins.
    this->resizeCells(cellCount());
}

template <typename Content>
std::unique_ptr<BasicHistogram2D<Content>>
BasicHistogram2D<Content>::Clone(const std::string &newName) const {
    auto copy = std::make_unique<BasicHistogram2D>(*this);
    if (!newName.empty())
        copy->SetName(newName);
    return copy;
}

// Unit-weight fill that looks up both bins with FindBin, so it takes values outside the binning as
// well. It returns the cell number in either case.
template <typename Content> int BasicHistogram2D<Content>::fillAnywhere(double x, double y) {
    const int binx = xaxis_.FindBin(x);
    const int biny = yaxis_.FindBin(y);
    const int bin = GetBin(binx, biny);
    this->immediateEntries() += 1.0;
    this->accumulateOne(bin);
    // One axis outside is enough to skip the sums: a good x with y above the range still lands in
    // cell (binx, ny+1) but does not affect the mean of x.
    if (binx == 0 || binx > xaxis_.GetNbins() || biny == 0 || biny > yaxis_.GetNbins())
        return bin;
    addToSums(x, y, 1.0);
    return bin;
}

template <typename Content> int BasicHistogram2D<Content>::Fill(double x, double y, double w) {
    // Has to happen before the entry is accumulated, or its squared weight would go unrecorded.
    if (this->sumw2_.empty() && w != 1.0)
        this->Sumw2();
    const int binx = xaxis_.FindBin(x);
    const int biny = yaxis_.FindBin(y);
    const int bin = GetBin(binx, biny);
    this->immediateEntries() += 1.0;
    this->accumulate(bin, w);
    if (binx == 0 || binx > xaxis_.GetNbins() || biny == 0 || biny > yaxis_.GetNbins())
        return bin;
    addToSums(x, y, w);
    return bin;
}

template <typename Content>
double BasicHistogram2D<Content>::GetBinContent(int binx, int biny) const {
    // Each axis is checked on its own before the two are joined, because a single cell number no
    // longer shows which index was out of range.
    if (binx < 0 || binx > xaxis_.GetNbins() + 1 || biny < 0 || biny > yaxis_.GetNbins() + 1)
        return 0.0;
    return Base::GetBinContent(GetBin(binx, biny));
}

template <typename Content>
void BasicHistogram2D<Content>::SetBinContent(int binx, int biny, double content) {
    if (binx < 0 || binx > xaxis_.GetNbins() + 1 || biny < 0 || biny > yaxis_.GetNbins() + 1) {
        // Counted as ROOT counts it, but nothing is stored outside the cells.
        this->entries() += 1.0;
        // With entries now above 0, a zero weight sum makes GetStats recompute from the cells
        // instead of using the running sums.
        this->sums()[kSumw] = 0.0;
        return;
    }
    Base::SetBinContent(GetBin(binx, biny), content);
}

template <typename Content> Stats BasicHistogram2D<Content>::GetStats() const {
    // A user range on either axis forces the recomputation, since the running sums cover the full
    // binning and cannot be split by bin.
    if (!((this->sums()[kSumw] == 0.0 && this->entries() > 0.0) || xaxis_.HasRange() ||
          yaxis_.HasRange()))
        return this->sums();
    Stats s{};
    for (int biny = yaxis_.GetFirst(); biny <= yaxis_.GetLast(); ++biny) {
        const double y = yaxis_.GetBinCenter(biny);
        for (int binx = xaxis_.GetFirst(); binx <= xaxis_.GetLast(); ++binx) {
            const double x = xaxis_.GetBinCenter(binx);
            const int bin = GetBin(binx, biny);
            // Each cell is treated as if all its weight sat at the bin centre, so the result can
            // differ slightly from the running sums, which use the filled x and y.
            const double w = double(this->cells_[bin]);
            s[kSumw] += w;
            s[kSumw2] += this->cellVariance(bin);
            s[kSumwx] += w * x;
            s[kSumwx2] += w * x * x;
            s[kSumwy] += w * y;
            s[kSumwy2] += w * y * y;
            s[kSumwxy] += w * x * y;
        }
    }
    return s;
}

template <typename Content> double BasicHistogram2D<Content>::GetMean(int axis) const {
    const Stats s = GetStats();
    // Axis 1 is x and 2 is y; another number gives 0, as does a zero weight sum.
    if (s[kSumw] == 0.0 || (axis != 1 && axis != 2))
        return 0.0;
    return (axis == 1 ? s[kSumwx] : s[kSumwy]) / s[kSumw];
}

template <typename Content> double BasicHistogram2D<Content>::GetStdDev(int axis) const {
    const Stats s = GetStats();
    if (s[kSumw] == 0.0 || (axis != 1 && axis != 2))
        return 0.0;
    const double sum = axis == 1 ? s[kSumwx] : s[kSumwy];
    const double sum2 = axis == 1 ? s[kSumwx2] : s[kSumwy2];
    const double mean = sum / s[kSumw];
    // Rounding or negative weights can make the difference slightly negative, and the absolute
    // value keeps the root real.
    return std::sqrt(std::fabs(sum2 / s[kSumw] - mean * mean));
}

template <typename Content> double BasicHistogram2D<Content>::GetEffectiveEntries() const {
    const Stats s = GetStats();
    // Both axes share this count. Weights 2 and 2 give 4 * 4 / 8 = 2 effective entries.
    return s[kSumw2] != 0.0 ? s[kSumw] * s[kSumw] / s[kSumw2] : std::fabs(s[kSumw]);
}

template <typename Content> double BasicHistogram2D<Content>::GetMeanError(int axis) const {
    const double neff = GetEffectiveEntries();
    return neff > 0.0 ? GetStdDev(axis) / std::sqrt(neff) : 0.0;
}

template <typename Content> double BasicHistogram2D<Content>::GetStdDevError(int axis) const {
    const double neff = GetEffectiveEntries();
    // The usual large-sample error of a standard deviation, sigma / sqrt(2 n), with n the
    // effective entries: a deviation of 3 with 50 of them gives 0.3.
    return neff > 0.0 ? GetStdDev(axis) / std::sqrt(2.0 * neff) : 0.0;
}

template <typename Content> double BasicHistogram2D<Content>::Integral() const {
    return Integral(xaxis_.GetFirst(), xaxis_.GetLast(), yaxis_.GetFirst(), yaxis_.GetLast());
}

template <typename Content>
double BasicHistogram2D<Content>::Integral(int bx1, int bx2, int by1, int by2) const {
    const int xOverflow = xaxis_.GetNbins() + 1;
    const int yOverflow = yaxis_.GetNbins() + 1;
    if (bx1 < 0)
        bx1 = 0;
    // An end below its start means up to the overflow: with 10 x bins, (4, 2) covers 4..11. Each
    // axis is clamped separately, so an odd x range leaves the y range as given.
    if (bx2 > xOverflow || bx2 < bx1)
        bx2 = xOverflow;
    if (by1 < 0)
        by1 = 0;
    if (by2 > yOverflow || by2 < by1)
        by2 = yOverflow;
    double sum = 0.0;
    for (int biny = by1; biny <= by2; ++biny) {
        for (int binx = bx1; binx <= bx2; ++binx)
            sum += double(this->cells_[GetBin(binx, biny)]);
    }
    return sum;
}

template <typename Content> double BasicHistogram2D<Content>::GetMaximum(double maxval) const {
    // A stored maximum is returned as it is, without looking at the cells or maxval.
    if (this->GetMaximumStored() != kUnsetLimit)
        return this->GetMaximumStored();
    double maximum = -FLT_MAX;
    for (int biny = yaxis_.GetFirst(); biny <= yaxis_.GetLast(); ++biny) {
        for (int binx = xaxis_.GetFirst(); binx <= xaxis_.GetLast(); ++binx) {
            const double v = double(this->cells_[GetBin(binx, biny)]);
            // Both bounds are strict: a cell equal to maxval is passed over, and -FLT_MAX comes
            // back when no cell in the user ranges qualifies.
            if (v > maximum && v < maxval)
                maximum = v;
        }
    }
    return maximum;
}

template <typename Content> double BasicHistogram2D<Content>::GetMinimum(double minval) const {
    if (this->GetMinimumStored() != kUnsetLimit)
        return this->GetMinimumStored();
    double minimum = FLT_MAX;
    for (int biny = yaxis_.GetFirst(); biny <= yaxis_.GetLast(); ++biny) {
        for (int binx = xaxis_.GetFirst(); binx <= xaxis_.GetLast(); ++binx) {
            const double v = double(this->cells_[GetBin(binx, biny)]);
            // Mirrors GetMaximum: cells at or below minval are skipped, so a minval of 0 gives the
            // smallest positive content, or FLT_MAX if there is none.
            if (v < minimum && v > minval)
                minimum = v;
        }
    }
    return minimum;
}

template <typename Content>
void BasicHistogram2D<Content>::SetBins(int nx, double xmin, double xmax, int ny, double ymin,
                                        double ymax) {
    xaxis_.Set(nx, xmin, xmax);
    yaxis_.Set(ny, ymin, ymax);
    this->resizeCells(cellCount());
}

template <typename Content>
bool BasicHistogram2D<Content>::SetBins(int nx, std::span<const double> xedges, int ny,
                                        std::span<const double> yedges) {
    // Both axes are tried on copies, so bad y edges cannot leave the histogram with a new x axis
    // and the old cells. Members change only after both succeed.
    Axis x = xaxis_;
    Axis y = yaxis_;
    if (!x.Set(nx, xedges) || !y.Set(ny, yedges))
        return false;
    xaxis_ = std::move(x);
    yaxis_ = std::move(y);
    this->resizeCells(cellCount());
    return true;
}

// Only 32-bit integer contents are instantiated; another content type needs its own line here to
// link.
template class BasicHistogram2D<std::int32_t>;

} // namespace velk::root
