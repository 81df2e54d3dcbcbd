#pragma once

#include "core/Function.h"
#include "core/Histogram1D.h"
#include "core/Pad.h"

#include <array>
#include <memory>
#include <span>

// An interval of a one-dimensional plot over which one peak is measured:
// the shown bins inside it and its two side bands, the functions of the
// three peak models and the results. The store keeps ROIs by value per
// channel and plot type; a refresh of the plot copies the bins in and runs
// the plot type's fit (RoiFitMode: 0 linearBkgFit, 1 isoFit, 2 noFit,
// 3 gaussFit). Stored in ROI files as class version 29 (without the
// functions, which are rebuilt from the results' fits).
class RegionOfInterest {
public:
    static constexpr double kFwhmPerSigma = 2.3548200450309493;
    static constexpr double kFwtmPerSigma = 4.291932052578694;

    RegionOfInterest(double low = 0.0, double high = 0.0);
    // Copies own their functions: no ROI is ever left without them.
    RegionOfInterest(const RegionOfInterest &other);
    RegionOfInterest &operator=(const RegionOfInterest &other);
    // A moved-from ROI is only assigned to or destroyed.
    RegionOfInterest(RegionOfInterest &&other) noexcept = default;
    RegionOfInterest &operator=(RegionOfInterest &&other) noexcept = default;
    ~RegionOfInterest() = default;

    // Results from centroid to chi2n and every function parameter to 0;
    // edges, energy, histograms and estimates stay.
    void resetResults();
    void setHistosMax(double wholeHistoMax, double insideRoiMax) {
        histoMax = wholeHistoMax;
        roiMax = insideRoiMax;
    }

    // Variable bins from their edges (one more than the bins); false and the
    // binning unchanged when the edges do not increase.
    bool setBins(std::span<const double> edges) { return setEdges(histo, edges); }
    bool setLBins(std::span<const double> edges) { return setEdges(lHisto, edges); }
    bool setRBins(std::span<const double> edges) { return setEdges(rHisto, edges); }
    // Underflow, the bins, overflow; false when the count does not match the binning.
    bool setContents(std::span<const double> contents) { return histo.SetContent(contents); }
    bool setLContents(std::span<const double> contents) { return lHisto.SetContent(contents); }
    bool setRContents(std::span<const double> contents) { return rHisto.SetContent(contents); }
    void resetHisto() { histo.Reset(); }
    void resetLHisto() { lHisto.Reset(); }
    void resetRHisto() { rHisto.Reset(); }

    void noFit();
    void gaussFit();
    void linearBkgFit();
    void isoFit();
    // Straight line through the middles of the side bands' bin ranges, at
    // the ROI's two ends.
    void firstParamEstimate();

    // Onto the pad, with a ROOT draw option; the pad refers to this ROI's objects.
    void DrawHisto(velk::root::Pad &pad, const char *option) const { pad.Draw(&histo, option); }
    void DrawFitFcnLinearBkg(velk::root::Pad &pad, const char *option) const {
        pad.Draw(fitFcnLinearBkg.get(), option);
    }
    void DrawBkgFcnLinearBkg(velk::root::Pad &pad, const char *option) const {
        pad.Draw(bkgFcnLinearBkg.get(), option);
    }
    void DrawFitFcnIsoBkg(velk::root::Pad &pad, const char *option) const {
        pad.Draw(fitFcnIsoBkg.get(), option);
    }
    void DrawBkgFcnIsoBkg(velk::root::Pad &pad, const char *option) const {
        pad.Draw(bkgFcnIsoBkg.get(), option);
    }
    void DrawFitFcnGauss(velk::root::Pad &pad, const char *option) const {
        pad.Draw(fitFcnGauss.get(), option);
    }

    const velk::root::Function &FitFcnLinearBkg() const { return *fitFcnLinearBkg; }
    const velk::root::Function &BkgFcnLinearBkg() const { return *bkgFcnLinearBkg; }
    const velk::root::Function &SignalFcnLinearBkg() const { return *signalFcnLinearBkg; }
    const velk::root::Function &FitFcnIsoBkg() const { return *fitFcnIsoBkg; }
    const velk::root::Function &BkgFcnIsoBkg() const { return *bkgFcnIsoBkg; }
    const velk::root::Function &SignalFcnIsoBkg() const { return *signalFcnIsoBkg; }
    const velk::root::Function &FitFcnGauss() const { return *fitFcnGauss; }

    double lowEdge;  // raw (uncalibrated) units
    double highEdge; // raw units; may be below lowEdge
    velk::root::Histogram1D histo;
    velk::root::Histogram1D lHisto;
    velk::root::Histogram1D rHisto;
    double energy = 0.0; // assigned by the user to the ROI's peak
    double centroid = 0.0, centroidError = 0.0;
    double sigma = 0.0, sigmaError = 0.0;
    double fwhm = 0.0, fwhmError = 0.0;
    double fwtm = 0.0, fwtmError = 0.0;
    double resolution = 0.0, resolutionError = 0.0; // FWHM / |centroid|, a fraction
    double grossCounts = 0.0, grossCountsError = 0.0;
    double netCounts = 0.0, netCountsError = 0.0;
    double bkgCounts = 0.0, bkgCountsError = 0.0;
    double chi2n = 0.0;
    double histoMax = 0.0; // largest bin content of the whole shown histogram
    double roiMax = 0.0;   // largest bin content inside the ROI
    double bkgSlopeEstimate = 0.0;
    double bkgInterceptEstimate = 0.0;
    std::array<double, 5> linearFitParams{};

private:
    using FunctionPtr = std::unique_ptr<velk::root::Function>;

    static bool setEdges(velk::root::Histogram1D &h, std::span<const double> edges);
    void createFunctions();
    // The results from centroid to chi2n to 0; the functions stay.
    void clearResults();
    void copyFunctions(const RegionOfInterest &other);
    // Widths and resolution from a centroid and a sigma with their errors.
    void setShape(double c, double cError, double s, double sError);
    // Counts of a function over histo's bins (integral / bin width).
    double countsOf(const velk::root::Function &f) const;
    // The three counts of a model with square-root errors.
    void setCounts(const velk::root::Function &gross, const velk::root::Function &net,
                   const velk::root::Function &background);
    void setChi2n(const velk::root::Function &f);
    // The side bands' bins outside histo, histo's bins between them.
    velk::root::Histogram1D wideHistogram() const;

    FunctionPtr fitFcnLinearBkg;
    FunctionPtr bkgFcnLinearBkg;
    FunctionPtr signalFcnLinearBkg;
    FunctionPtr fitFcnIsoBkg;
    FunctionPtr bkgFcnIsoBkg;
    FunctionPtr signalFcnIsoBkg;
    FunctionPtr fitFcnGauss;
};
