// Two-dimensional histogram with ROOT's semantics (Histogram2I: 32-bit
// integer contents). Cell (binx, biny) is stored at binx + (nx + 2) * biny;
// row and column 0 are underflows, nx+1 and ny+1 overflows.
#pragma once

#include "core/Axis.h"
#include "core/HistogramBase.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velk::root {

template <typename Content>
class BasicHistogram2D : public HistogramBase<BasicHistogram2D<Content>, Content> {
    using Base = HistogramBase<BasicHistogram2D<Content>, Content>;

public:
    static constexpr int kDimensions = 2;
    BasicHistogram2D() : BasicHistogram2D("", "", 1, 0.0, 1.0, 1, 0.0, 1.0) {}
    BasicHistogram2D(std::string name, std::string title, int nx, double xmin, double xmax, int ny,
                     double ymin, double ymax);

    std::unique_ptr<BasicHistogram2D> Clone(const std::string &newName = {}) const;

    Axis &GetXaxis() { return xaxis_; }
    const Axis &GetXaxis() const { return xaxis_; }
    Axis &GetYaxis() { return yaxis_; }
    const Axis &GetYaxis() const { return yaxis_; }
    // Attributes of the colour scale only.
    Axis &GetZaxis() { return zaxis_; }
    const Axis &GetZaxis() const { return zaxis_; }
    int GetNbinsX() const { return xaxis_.GetNbins(); }
    int GetNbinsY() const { return yaxis_.GetNbins(); }
    int GetBin(int binx, int biny) const { return binx + (xaxis_.GetNbins() + 2) * biny; }
    int FindBin(double x, double y) const { return GetBin(xaxis_.FindBin(x), yaxis_.FindBin(y)); }

    // One entry; allocates nothing. Inline and short for the common case,
    // a unit fill inside fixed bins, so that many fills' cache misses can
    // overlap; anything else takes the general path.
    int Fill(double x, double y) {
        if (!this->sumw2_.empty() || !xaxis_.InsideFixedBins(x) || !yaxis_.InsideFixedBins(y))
            return fillAnywhere(x, y);
        const int bin = GetBin(xaxis_.FixedBin(x), yaxis_.FixedBin(y));
        bin::increment(this->cells_[bin]);
        this->deferUnitFill(x, y);
        return bin;
    }
    int Fill(double x, double y, double w);
    // Fill(x, y) for each pair in order, at a fraction of the cost.
    void FillEach(std::span<const double> xs, std::span<const double> ys) {
        const std::size_t n = std::min(xs.size(), ys.size());
        if (!this->sumw2_.empty() || xaxis_.IsVariableBinSize() || yaxis_.IsVariableBinSize()) {
            for (std::size_t i = 0; i < n; ++i)
                fillAnywhere(xs[i], ys[i]);
            return;
        }
        this->fillFixedBins(xs.first(n), ys.first(n), [&](std::size_t i) {
            const int binx = xaxis_.FixedBinOrOutside(xs[i]);
            const int biny = yaxis_.FixedBinOrOutside(ys[i]);
            if ((binx | biny) >= 0)
                return GetBin(binx, biny);
            return ~GetBin(binx < 0 ? ~binx : binx, biny < 0 ? ~biny : biny);
        });
    }

    using Base::GetBinContent;
    using Base::SetBinContent;
    double GetBinContent(int binx, int biny) const;
    void SetBinContent(int binx, int biny, double content);

    Stats GetStats() const;
    // axis 1 is X, 2 is Y.
    double GetMean(int axis = 1) const;
    double GetStdDev(int axis = 1) const;
    double GetMeanError(int axis = 1) const;
    double GetStdDevError(int axis = 1) const;
    double GetEffectiveEntries() const;

    // Over the user ranges of both axes.
    double Integral() const;
    // Over the given bins, each end clamped as in the one-dimensional case.
    double Integral(int bx1, int bx2, int by1, int by2) const;

    double GetMaximum(double maxval = 3.40282347e+38) const;
    double GetMinimum(double minval = -3.40282347e+38) const;

    // New binning of both axes; with unchanged bin counts every cell keeps its
    // content. False (nothing changed) when edges do not increase.
    void SetBins(int nx, double xmin, double xmax, int ny, double ymin, double ymax);
    bool SetBins(int nx, std::span<const double> xedges, int ny, std::span<const double> yedges);

    void UnZoom() {
        xaxis_.UnZoom();
        yaxis_.UnZoom();
    }

    bool SameBinning(const BasicHistogram2D &other) const {
        return xaxis_.SameBinning(other.xaxis_) && yaxis_.SameBinning(other.yaxis_);
    }

private:
    // A unit fill anywhere: under- and overflows, variable bins, Sumw2 on.
    int fillAnywhere(double x, double y);
    void addToSums(double x, double y, double w) {
        this->immediateSums()[kSumw] += w;
        this->immediateSums()[kSumw2] += w * w;
        this->immediateSums()[kSumwx] += w * x;
        this->immediateSums()[kSumwx2] += w * x * x;
        this->immediateSums()[kSumwy] += w * y;
        this->immediateSums()[kSumwy2] += w * y * y;
        this->immediateSums()[kSumwxy] += w * x * y;
    }
    std::size_t cellCount() const {
        return static_cast<std::size_t>(xaxis_.GetNbins() + 2) *
               static_cast<std::size_t>(yaxis_.GetNbins() + 2);
    }

    Axis xaxis_;
    Axis yaxis_;
    Axis zaxis_;
};

using Histogram2I = BasicHistogram2D<std::int32_t>;

extern template class BasicHistogram2D<std::int32_t>;

} // namespace velk::root
