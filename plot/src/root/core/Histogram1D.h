// One-dimensional histogram with ROOT's semantics: bins 1..n, underflow 0,
// overflow n+1, entries and running sums for the statistics. Double contents
// (Histogram1D, the spectra) or 32-bit integer contents (Histogram1I, traces).
#pragma once

#include "core/Axis.h"
#include "core/HistogramBase.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velk::root {

template <typename Content>
class BasicHistogram1D : public HistogramBase<BasicHistogram1D<Content>, Content> {
    using Base = HistogramBase<BasicHistogram1D<Content>, Content>;

public:
    static constexpr int kDimensions = 1;
    BasicHistogram1D() : BasicHistogram1D("", "", 1, 0.0, 1.0) {}
    BasicHistogram1D(std::string name, std::string title, int nbins, double xmin, double xmax);
    // Variable bins from nbins+1 increasing edges; edges that do not increase
    // give nbins uniform bins from 0 to 1 instead.
    BasicHistogram1D(std::string name, std::string title, int nbins, std::span<const double> edges);

    // Deep copy; an empty name keeps the current one.
    std::unique_ptr<BasicHistogram1D> Clone(const std::string &newName = {}) const;

    Axis &GetXaxis() { return xaxis_; }
    const Axis &GetXaxis() const { return xaxis_; }
    // Carries only the Y title attributes; its range is the stored min/max.
    Axis &GetYaxis() { return yaxis_; }
    const Axis &GetYaxis() const { return yaxis_; }
    int GetNbinsX() const { return xaxis_.GetNbins(); }
    int FindBin(double x) const { return xaxis_.FindBin(x); }
    double GetBinCenter(int bin) const { return xaxis_.GetBinCenter(bin); }
    double GetBinLowEdge(int bin) const { return xaxis_.GetBinLowEdge(bin); }
    double GetBinWidth(int bin) const { return xaxis_.GetBinWidth(bin); }

    // One entry; values outside the binning count as entries but not in the
    // statistics. Returns the bin filled. Allocates nothing.
    int Fill(double x) {
        if (!xaxis_.InsideFixedBins(x) || !this->sumw2_.empty())
            return Fill(x, 1.0);
        const int bin = xaxis_.FixedBin(x);
        bin::increment(this->cells_[bin]);
        this->deferUnitFill(x);
        return bin;
    }
    // Weighted entry; the first weight other than 1 turns Sumw2 on.
    int Fill(double x, double w);
    // Fill(x) for each value in order, at a fraction of the cost.
    void FillEach(std::span<const double> xs) {
        if (!this->sumw2_.empty() || xaxis_.IsVariableBinSize()) {
            for (const double x : xs)
                Fill(x, 1.0);
            return;
        }
        this->fillFixedBins(xs, {},
                            [&](std::size_t i) { return xaxis_.FixedBinOrOutside(xs[i]); });
    }

    // Sums over the bins in the user range, recomputed from the bin centres
    // when contents were set directly or a range is set.
    Stats GetStats() const;
    double GetMean() const;
    double GetStdDev() const;
    double GetMeanError() const;
    double GetStdDevError() const;
    double GetEffectiveEntries() const;
    // Sum of the bins 1..n, whatever the user range.
    double GetSumOfWeights() const;

    // Over the user range.
    double Integral(bool width = false) const;
    // Over bins b1..b2; b1 < 0 means 0, b2 beyond n+1 or below b1 means n+1.
    double Integral(int b1, int b2, bool width = false) const;
    double IntegralAndError(int b1, int b2, double &error, bool width = false) const;

    // Stored limit when set, else the extreme bin content of the user range
    // below maxval (above minval).
    double GetMaximum(double maxval = 3.40282347e+38) const;
    double GetMinimum(double minval = -3.40282347e+38) const;
    int GetMaximumBin() const;
    int GetMinimumBin() const;

    // New binning; with the same bin count every cell keeps its content, else
    // the leading cells are kept and the rest start empty.
    void SetBins(int nbins, double xmin, double xmax);
    bool SetBins(int nbins, std::span<const double> edges);
    // Merges ngroup neighbouring bins; bins left over past the last full group
    // go to the overflow. Statistics and entries stay. False for a bad ngroup.
    bool Rebin(int ngroup);

    // The Y "range" of a one-dimensional histogram is its stored min and max.
    void SetYRangeUser(double ymin, double ymax) {
        this->SetMinimum(ymin);
        this->SetMaximum(ymax);
    }
    // X user range off and the stored limits cleared.
    void UnZoom() {
        xaxis_.UnZoom();
        this->SetMinimum();
        this->SetMaximum();
    }

    bool SameBinning(const BasicHistogram1D &other) const {
        return xaxis_.SameBinning(other.xaxis_);
    }

private:
    Axis xaxis_;
    Axis yaxis_;
};

using Histogram1D = BasicHistogram1D<double>;
using Histogram1I = BasicHistogram1D<std::int32_t>;

extern template class BasicHistogram1D<double>;
extern template class BasicHistogram1D<std::int32_t>;

} // namespace velk::root
