#pragma once
// Plain records of the objects this module stores. The histogram and graph layer fills
// them from its own classes; the reader fills them from files.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rootfile {

struct RootLineAttributes {
    int16_t color = 602;
    int16_t style = 1;
    int16_t width = 1;
};

struct RootFillAttributes {
    int16_t color = 0;
    int16_t style = 1001;
};

struct RootMarkerAttributes {
    int16_t color = 1;
    int16_t style = 1;
    float size = 1.0f;
};

struct RootAxisRecord {
    int bins = 1;
    double low = 0.0;
    double high = 1.0;
    std::vector<double> edges; // bins+1 edges for variable bins, else empty
    std::string title;
    int16_t titleColor = 1;
    float titleOffset = 1.0f;
    float labelSize = 0.035f;
    int first = 0; // shown bin range; 0 and 0 show all
    int last = 0;
};

// Statistics a histogram carries next to its bins.
struct RootHistogramStats {
    double entries = 0;
    double tsumw = 0;
    double tsumw2 = 0;
    double tsumwx = 0;
    double tsumwx2 = 0;
    double tsumwy = 0;  // two-dimensional only
    double tsumwy2 = 0; // two-dimensional only
    double tsumwxy = 0; // two-dimensional only
};

struct RootHistogramCommon {
    std::string name;
    std::string title;
    RootAxisRecord x;
    RootAxisRecord y;
    RootAxisRecord z;
    RootHistogramStats stats;
    std::vector<double> sumw2; // empty, or one per cell like the contents
    RootLineAttributes line;
    RootFillAttributes fill;
    RootMarkerAttributes marker;
    double minimum = -1111; // ROOT's "not set"
    double maximum = -1111;
};

// TH1D: contents of bins 0 (underflow) to x.bins+1 (overflow).
struct Th1dRecord : RootHistogramCommon {
    std::vector<double> contents;
};

// TH2I: contents of (x.bins+2)*(y.bins+2) cells, cell = binx + (x.bins+2)*biny.
struct Th2iRecord : RootHistogramCommon {
    std::vector<int32_t> contents;
};

// TGraph, or TGraphErrors when hasErrors (ex and ey then have one value per point).
struct GraphRecord {
    std::string name;
    std::string title;
    std::vector<double> x;
    std::vector<double> y;
    bool hasErrors = false;
    std::vector<double> ex;
    std::vector<double> ey;
    RootLineAttributes line{1, 1, 1};
    RootFillAttributes fill{0, 1001};
    RootMarkerAttributes marker{1, 1, 1.0f};
    double minimum = -1111;
    double maximum = -1111;
};

struct CalibrationPointRecord {
    double adcChannel = 0;
    double energy = 0;
    bool used = true;
};

struct CalibrationCoefficientRecord {
    std::array<double, 3> coefficients{0.0, 1.0, 0.0};
    std::string unit = "keV";
};

// The members of RegionOfInterest that ROI files keep; the fit functions are not stored.
struct RegionOfInterestRecord {
    double lowEdge = 0;
    double highEdge = 0;
    Th1dRecord histo;
    Th1dRecord lHisto;
    Th1dRecord rHisto;
    double energy = 0;
    double centroid = 0, centroidError = 0;
    double sigma = 0, sigmaError = 0;
    double fwhm = 0, fwhmError = 0;
    double fwtm = 0, fwtmError = 0;
    double resolution = 0, resolutionError = 0;
    double grossCounts = 0, grossCountsError = 0;
    double netCounts = 0, netCountsError = 0;
    double bkgCounts = 0, bkgCountsError = 0;
    double chi2n = 0;
    double histoMax = 0;
    double roiMax = 0;
    double bkgSlopeEstimate = 0;
    double bkgInterceptEstimate = 0;
    std::array<double, 5> linearFitParams{};
};

} // namespace rootfile
