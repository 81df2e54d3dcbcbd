// One axis of a histogram: fixed or variable bins, a user range and the
// attributes the canvas draws (title, colours, offsets).
#pragma once

#include <span>
#include <string>
#include <vector>

namespace velk::root {

template <typename Content> class BasicHistogram1D;
template <typename Content> class BasicHistogram2D;

class Axis {
public:
    Axis() = default;
    Axis(int nbins, double xmin, double xmax) { Set(nbins, xmin, xmax); }

    int GetNbins() const { return nbins_; }
    double GetXmin() const { return xmin_; }
    double GetXmax() const { return xmax_; }
    bool IsVariableBinSize() const { return !edges_.empty(); }
    // The nbins+1 edges of a variable binning; empty for fixed bins.
    std::span<const double> GetXbins() const { return edges_; }

    // Bin 0 is the underflow, nbins+1 the overflow; a value equal to the upper
    // edge and NaN go to the overflow. The result agrees with GetBinLowEdge.
    // Inline: it runs once per fill.
    int FindBin(double x) const {
        if (!(x < xmax_))
            return nbins_ + 1;
        if (!(x >= xmin_))
            return 0;
        if (!edges_.empty())
            return findVariableBin(x);
        return fixedBin(x);
    }
    // The fill fast path: x lies inside a fixed binning (false for NaN).
    bool InsideFixedBins(double x) const { return x < fixedHigh_ && x >= fixedLow_; }
    // The bin of a value for which InsideFixedBins holds.
    int FixedBin(double x) const { return fixedBin(x); }
    // For fixed bins, the bin of a value inside, else the complement (~) of
    // FindBin's under- or overflow bin: one test for the batch fills.
    int FixedBinOrOutside(double x) const {
        if (x < xmax_ && x >= xmin_)
            return fixedBin(x);
        return x < xmin_ ? ~0 : ~(nbins_ + 1);
    }
    // The lowest value the lookup puts in the bin (fixed bins: the product
    // formula, moved by the few ulps rounding may demand).
    double GetBinLowEdge(int bin) const;
    double GetBinUpEdge(int bin) const { return GetBinLowEdge(bin + 1); }
    double GetBinCenter(int bin) const;
    double GetBinWidth(int bin) const;

    // User range in bins; a range covering every bin is no range at all.
    void SetRange(int first, int last);
    void SetRangeUser(double ufirst, double ulast);
    void UnZoom() { SetRange(0, 0); }
    bool HasRange() const { return ranged_; }
    int GetFirst() const { return ranged_ ? first_ : 1; }
    int GetLast() const { return ranged_ ? last_ : nbins_; }

    const std::string &GetTitle() const { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }
    short GetTitleColor() const { return titleColor_; }
    void SetTitleColor(short color) { titleColor_ = color; }
    float GetTitleOffset() const { return titleOffset_; }
    void SetTitleOffset(float offset) { titleOffset_ = offset; }
    float GetLabelSize() const { return labelSize_; }
    void SetLabelSize(float size) { labelSize_ = size; }

    // Same bin count and edges (within a relative tolerance).
    bool SameBinning(const Axis &other) const;

private:
    // Only histograms change the binning: their storage must follow it.
    template <typename Content> friend class BasicHistogram1D;
    template <typename Content> friend class BasicHistogram2D;
    void Set(int nbins, double xmin, double xmax);
    // Returns false (binning unchanged) when the edges do not increase.
    bool Set(int nbins, std::span<const double> edges);
    void ClampRange();
    int findVariableBin(double x) const;
    // Fixed bins, x inside [xmin, xmax).
    int fixedBin(double x) const {
        const int bin = 1 + static_cast<int>((x - xmin_) * invWidth_);
        return bin > nbins_ ? nbins_ : bin;
    }
    double fixedLowEdge(int bin) const;

    int nbins_ = 1;
    double xmin_ = 0.0;
    double xmax_ = 1.0;
    double width_ = 1.0;    // fixed bins: (xmax - xmin) / nbins
    double invWidth_ = 1.0; // fixed bins: nbins / (xmax - xmin)
    std::vector<double> edges_;
    // The fast path's limits: xmin and xmax for uniform bins (the lookup is
    // one product), an empty range for variable bins, so that the test
    // takes two comparisons and no flag.
    double fixedLow_ = 0.0;
    double fixedHigh_ = 1.0;
    bool ranged_ = false;
    int first_ = 1;
    int last_ = 1;
    std::string title_;
    short titleColor_ = 1;
    float titleOffset_ = 1.0f;
    float labelSize_ = 0.035f;
};

} // namespace velk::root
