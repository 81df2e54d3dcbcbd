/*
 * Maps values to bins and bins to edges for fixed and variable binning, and keeps the user range
 * within the bin count. An empty edge list marks fixed bins, which are computed from the width and
 * its inverse; otherwise the stored edges decide. Both Set overloads replace the binning and the
 * fast path's limits together, then reapply the range through ClampRange. The edge functions are
 * built to agree with FindBin, on which SetRangeUser relies.
 */
#include "core/Axis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velk::root {

void Axis::Set(int nbins, double xmin, double xmax) {
    nbins_ = nbins > 0 ? nbins : 1;
    xmin_ = xmin;
    xmax_ = xmax;
    width_ = (xmax - xmin) / nbins_;
    // Equal limits give an infinite or NaN inverse here, which the test below catches; reversed
    // ones fail its last comparison.
    invWidth_ = nbins_ / (xmax - xmin);
    // Limits that leave no finite bin width make an axis without an inside:
    // every value is under- or overflow (and the lookup stays defined).
    if (!(std::isfinite(xmin) && std::isfinite(xmax) && std::isfinite(invWidth_) && xmin < xmax)) {
        xmin_ = xmax_ = std::isfinite(xmin) ? xmin : 0.0;
        width_ = 0.0;
        invWidth_ = 0.0;
    }
    edges_.clear();
    // With collapsed limits both are equal, so InsideFixedBins is false for every value.
    fixedLow_ = xmin_;
    fixedHigh_ = xmax_;
    ClampRange();
}

bool Axis::Set(int nbins, std::span<const double> edges) {
    // Surplus edges are ignored. The negated comparison below also refuses NaN, and equal
    // neighbours, which would make an empty bin.
    if (nbins <= 0 || edges.size() < static_cast<std::size_t>(nbins) + 1)
        return false;
    for (int i = 0; i < nbins; ++i) {
        if (!(edges[i] < edges[i + 1]) || !std::isfinite(edges[i + 1]))
            return false;
    }
    if (!std::isfinite(edges[0]))
        return false;
    // Members change only from here on, after all checks, so a refused call leaves the axis as it
    // was.
    nbins_ = nbins;
    xmin_ = edges[0];
    xmax_ = edges[nbins];
    width_ = (xmax_ - xmin_) / nbins_;
    invWidth_ = nbins_ / (xmax_ - xmin_);
    edges_.assign(edges.begin(), edges.begin() + nbins + 1);
    fixedLow_ = std::numeric_limits<double>::infinity();
    fixedHigh_ = -std::numeric_limits<double>::infinity();
    ClampRange();
    return true;
}

void Axis::ClampRange() {
    // On a new count of 50 bins, a range of 40 to 80 becomes 40 to 50, while 60 to 80 no longer
    // fits and is dropped.
    if (ranged_)
        SetRange(first_, last_);
}

int Axis::findVariableBin(double x) const {
    // Counts the edges not above x, so a lower edge belongs to its bin: with edges 0, 1, 3 the
    // value 1 gives bin 2.
    return static_cast<int>(std::upper_bound(edges_.begin(), edges_.end(), x) - edges_.begin());
}

double Axis::fixedLowEdge(int bin) const {
    double edge = width_ * (bin - 1) + xmin_;
    // The outer bins have no boundary to search for; the upper limit is returned exactly, free of
    // rounding.
    if (bin <= 1 || bin > nbins_ || invWidth_ == 0.0)
        return bin == nbins_ + 1 ? xmax_ : edge;
    // The lookup multiplies by the inverse width; its boundary may sit a few
    // ulps from the formula. Every value is in exactly one bin either way.
    constexpr int kMaxSteps = 64;
    const double down = -std::numeric_limits<double>::infinity();
    const double up = std::numeric_limits<double>::infinity();
    // First up until the lookup accepts the edge, then down while the next lower value is still
    // accepted. The step limit keeps both loops finite.
    for (int step = 0; step < kMaxSteps && fixedBin(edge) < bin; ++step)
        edge = std::nextafter(edge, up);
    for (int step = 0; step < kMaxSteps && fixedBin(std::nextafter(edge, down)) >= bin; ++step)
        edge = std::nextafter(edge, down);
    return edge;
}

double Axis::GetBinLowEdge(int bin) const {
    if (edges_.empty())
        return fixedLowEdge(bin);
    // Outside the binning the end bins' widths are continued: edges 0, 1, 3 give -1 for bin 0 and
    // 5 for bin 4.
    if (bin < 1)
        return edges_[0] + (bin - 1) * (edges_[1] - edges_[0]);
    if (bin > nbins_ + 1)
        return edges_[nbins_] + (bin - nbins_ - 1) * (edges_[nbins_] - edges_[nbins_ - 1]);
    return edges_[bin - 1];
}

double Axis::GetBinCenter(int bin) const {
    if (edges_.empty() || (bin >= 1 && bin <= nbins_))
        return edges_.empty() ? xmin_ + (bin - 0.5) * width_
                              : 0.5 * (edges_[bin - 1] + edges_[bin]);
    return GetBinLowEdge(bin) + 0.5 * GetBinWidth(bin);
}

double Axis::GetBinWidth(int bin) const {
    if (edges_.empty())
        return width_;
    if (bin < 1)
        bin = 1;
    if (bin > nbins_)
        bin = nbins_;
    return edges_[bin] - edges_[bin - 1];
}

void Axis::SetRange(int first, int last) {
    // UnZoom passes (0, 0), which becomes the full range here and so clears the flag.
    if (last < 1 || last > nbins_)
        last = nbins_;
    if (last < first)
        first = 1;
    if (first < 1)
        first = 1;
    ranged_ = !(first == 1 && last == nbins_);
    first_ = ranged_ ? first : 1;
    last_ = ranged_ ? last : nbins_;
}

void Axis::SetRangeUser(double ufirst, double ulast) {
    int first = FindBin(ufirst);
    int last = FindBin(ulast);
    // An end on an edge does not take in the bin beyond it.
    if (GetBinUpEdge(first) <= ufirst)
        ++first;
    // With ten bins from 0 to 10, the range 2 to 5 finds bins 3 and 6; bin 6 starts at 5 and is
    // dropped, leaving 3 to 5.
    if (GetBinLowEdge(last) >= ulast)
        --last;
    SetRange(first, last);
}

bool Axis::SameBinning(const Axis &other) const {
    if (nbins_ != other.nbins_)
        return false;
    // Runs one past the last bin to compare the upper limit too. The tolerance scales with the bin
    // width: 0.5 allows a difference of 5e-11.
    for (int bin = 1; bin <= nbins_ + 1; ++bin) {
        double a = GetBinLowEdge(bin);
        double b = other.GetBinLowEdge(bin);
        double tolerance = 1e-10 * std::max(std::fabs(GetBinWidth(std::min(bin, nbins_))), 1e-300);
        if (!(std::fabs(a - b) <= tolerance))
            return false;
    }
    return true;
}

} // namespace velk::root
