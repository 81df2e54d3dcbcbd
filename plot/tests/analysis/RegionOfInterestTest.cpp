/*
 * Checks the ROI fits against spectra whose true parameters are known. A model is integrated over
 * unit bins to give exact expected counts, which fill an ROI and its two side bands; a fit then
 * runs and its results are compared with the parameters that went in. No random numbers are
 * involved, so the tolerances cover the fit and the binning, not statistical scatter. Edges go in
 * before contents, and both before a fit. Further tests cover copying, resetting, drawing and
 * rejected bins.
 */
#include "analysis/RegionOfInterest.h"

#include "core/Function.h"
#include "core/Model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

namespace models = velk::root::models;
using Density = std::function<double(double a, double b)>; // counts between a and b

// Unit bins from lo to hi holding the exact expected counts.
struct Band {
    std::vector<double> edges;
    // n bins need n + 1 edges and n + 2 cells: [80, 120) has 40 bins, 41 edges and 42 cells.
    std::vector<double> cells; // underflow, bins, overflow
};

Band band(double lo, double hi, const Density &counts) {
    Band b;
    b.cells.push_back(0.0);
    // Whole steps are exact in a double, so no edge drifts. The span must be whole as well: from
    // 80 to 80.5 the one cell would hold the counts up to 81.
    for (double x = lo; x < hi; x += 1.0) {
        b.edges.push_back(x);
        b.cells.push_back(counts(x, x + 1.0));
    }
    b.edges.push_back(hi);
    b.cells.push_back(0.0);
    return b;
}

Density modelCounts(const velk::root::Model &model, std::vector<double> parameters) {
    // Captured by value, because the returned function outlives this call's arguments.
    return [model, parameters](double a, double b) {
        velk::root::Function f("truth", model);
        f.SetParameters(parameters);
        return f.Integral(a, b);
    };
}

// An ROI over [80, 120) with side bands [60, 80) and [120, 140).
RegionOfInterest roiOf(const Density &counts) {
    RegionOfInterest roi(80.0, 120.0);
    const Band inside = band(80, 120, counts);
    const Band left = band(60, 80, counts);
    const Band right = band(120, 140, counts);
    // The && puts the edges in before the contents, whose number has to match them.
    EXPECT_TRUE(roi.setBins(inside.edges) && roi.setContents(inside.cells));
    EXPECT_TRUE(roi.setLBins(left.edges) && roi.setLContents(left.cells));
    EXPECT_TRUE(roi.setRBins(right.edges) && roi.setRContents(right.cells));
    double roiMax = 0.0;
    for (double c : inside.cells)
        roiMax = std::max(roiMax, c);
    roi.setHistosMax(roiMax, roiMax);
    return roi;
}

// The tolerance is relative, so 1e-4 at 100.3 allows about 0.01; centroid and sigma must be
// positive for it to work.
void expectShape(const RegionOfInterest &roi, double centroid, double sigma, double tolerance) {
    EXPECT_NEAR(roi.centroid, centroid, tolerance * centroid);
    EXPECT_NEAR(roi.sigma, sigma, tolerance * sigma);
    EXPECT_GT(roi.centroidError, 0.0);
    EXPECT_GT(roi.sigmaError, 0.0);
    EXPECT_DOUBLE_EQ(roi.fwhm, RegionOfInterest::kFwhmPerSigma * roi.sigma);
    EXPECT_DOUBLE_EQ(roi.fwhmError, RegionOfInterest::kFwhmPerSigma * roi.sigmaError);
    EXPECT_DOUBLE_EQ(roi.fwtm, RegionOfInterest::kFwtmPerSigma * roi.sigma);
    EXPECT_DOUBLE_EQ(roi.resolution, roi.fwhm / std::fabs(roi.centroid));
    // Resolution is fwhm / centroid, so both errors enter in quadrature, the centroid's weighted
    // by that ratio.
    EXPECT_DOUBLE_EQ(roi.resolutionError,
                     std::hypot(roi.fwhmError, roi.fwhm / roi.centroid * roi.centroidError) /
                         roi.centroid);
}

// Each error is the root of its own count, with nothing propagated: 10000 net counts over 1600 of
// background give 100, not sqrt(11600 + 1600), which is about 115.
void expectSqrtErrors(const RegionOfInterest &roi) {
    EXPECT_DOUBLE_EQ(roi.grossCountsError, std::sqrt(roi.grossCounts));
    EXPECT_DOUBLE_EQ(roi.netCountsError, std::sqrt(roi.netCounts));
    EXPECT_DOUBLE_EQ(roi.bkgCountsError, std::sqrt(roi.bkgCounts));
}

const std::vector<double> kPeak{10000.0, 100.3, 3.0};
// The fits take the model at the bin centres: unit bins widen the peak by 1/12 in variance.
const double kSigmaSeen = std::sqrt(9.0 + 1.0 / 12.0);

TEST(RegionOfInterestFit, GaussianPeakHasNoBackground) {
    RegionOfInterest roi = roiOf(modelCounts(models::gaussPeak, kPeak));
    roi.gaussFit();
    expectShape(roi, 100.3, kSigmaSeen, 1e-4);
    EXPECT_NEAR(roi.grossCounts, 10000.0, 1.0);
    EXPECT_EQ(roi.grossCounts, roi.netCounts);
    EXPECT_EQ(roi.bkgCounts, 0.0);
    expectSqrtErrors(roi);
    EXPECT_NEAR(roi.FitFcnGauss().GetParameter(1), 100.3, 1e-2);
    EXPECT_EQ(roi.FitFcnGauss().GetXmin(), 80.0);
    EXPECT_EQ(roi.FitFcnGauss().GetXmax(), 120.0);
}

TEST(RegionOfInterestFit, LinearBackgroundSeparatesPeakFromBackground) {
    const Density peak = modelCounts(models::gaussPeak, kPeak);
    const Density background = modelCounts(models::linearBackground, {20.0, 0.2});
    RegionOfInterest roi = roiOf([&](double a, double b) { return peak(a, b) + background(a, b); });
    roi.linearBkgFit();
    expectShape(roi, 100.3, kSigmaSeen, 1e-3);
    // 20 * 40 + 0.1 * (120^2 - 80^2) background counts inside the ROI
    EXPECT_NEAR(roi.bkgCounts, 1600.0, 16.0);
    EXPECT_NEAR(roi.netCounts, 10000.0, 100.0);
    EXPECT_NEAR(roi.grossCounts, roi.netCounts + roi.bkgCounts, 1e-6 * roi.grossCounts);
    expectSqrtErrors(roi);
    EXPECT_NEAR(roi.linearFitParams[4], 0.2, 0.02);
    EXPECT_EQ(roi.BkgFcnLinearBkg().GetParameter(1), roi.linearFitParams[4]);
    EXPECT_GE(roi.chi2n, 0.0);
}

TEST(RegionOfInterestFit, FirstEstimateJoinsTheBandMiddles) {
    // The left band holds 50 per bin and the right band 10. The line is anchored at the ROI edges,
    // not at the band centres 70 and 130: the slope is (10 - 50) / (120 - 80) = -1 and the
    // intercept 50 + 80 = 130.
    RegionOfInterest roi = roiOf([](double a, double) { return a < 80 ? 50.0 : 10.0; });
    roi.firstParamEstimate();
    // through (80, 50) and (120, 10)
    EXPECT_DOUBLE_EQ(roi.bkgSlopeEstimate, -1.0);
    EXPECT_DOUBLE_EQ(roi.bkgInterceptEstimate, 130.0);
}

TEST(RegionOfInterestFit, StepModelFindsPeakOverStep) {
    // Area, centroid and sigma come first, then two step parameters, then the constant, linear and
    // quadratic background terms at indices 5 to 7.
    const std::vector<double> truth{10000.0, 100.0, 3.0, 0.05, 1.0, 20.0, 0.0, 0.0};
    RegionOfInterest roi = roiOf(modelCounts(models::gaussPeakStepQuadraticBackground, truth));
    roi.isoFit();
    expectShape(roi, 100.0, kSigmaSeen, 1e-2);
    EXPECT_NEAR(roi.netCounts, 10000.0, 300.0);
    EXPECT_NEAR(roi.grossCounts, roi.netCounts + roi.bkgCounts, 1e-6 * roi.grossCounts);
    const double inside = modelCounts(models::gaussPeakStepQuadraticBackground, truth)(80, 120);
    EXPECT_NEAR(roi.grossCounts, inside, 0.01 * inside);
    expectSqrtErrors(roi);
    EXPECT_EQ(roi.FitFcnIsoBkg().GetNpar(), 8);
    EXPECT_EQ(roi.SignalFcnIsoBkg().GetParameter(2), roi.FitFcnIsoBkg().GetParameter(2));
}

TEST(RegionOfInterestFit, StepModelBoundsTheBackgroundConstantOnlyUnderSmallPeaks) {
    // A background whose constant term is negative: -30 + 0.5 x.
    for (double area : {800.0, 10000.0}) {
        // The background is 0 at x = 60 and rises, so no bin of the side bands or the ROI has
        // negative counts although the constant is -30.
        const std::vector<double> truth{area, 100.0, 3.0, 0.0, 1.0, -30.0, 0.5, 0.0};
        RegionOfInterest roi = roiOf(modelCounts(models::gaussPeakStepQuadraticBackground, truth));
        roi.isoFit();
        const bool small = area < 1000.0;
        // Confirms that the case is the intended one before the bounds are checked. isoFit is the
        // only fit called, so it has to fill linearFitParams itself; an area of up to 1000 there
        // goes with a constant kept between 0 and histoMax.
        ASSERT_EQ(roi.linearFitParams[0] <= 1000.0, small) << roi.linearFitParams[0];
        const double constant = roi.FitFcnIsoBkg().GetParameter(5);
        if (small) {
            EXPECT_GE(constant, 0.0) << area;
            EXPECT_LE(constant, roi.histoMax) << area;
        } else {
            EXPECT_LT(constant, 0.0) << area;
        }
    }
}

TEST(RegionOfInterestFit, NoFitTakesMomentsAndSquareRootError) {
    RegionOfInterest roi = roiOf(modelCounts(models::gaussPeak, kPeak));
    roi.noFit();
    EXPECT_NEAR(roi.centroid, 100.3, 1e-2);
    EXPECT_NEAR(roi.sigma, kSigmaSeen, 1e-3);
    EXPECT_NEAR(roi.grossCounts, 10000.0, 1.0);
    EXPECT_DOUBLE_EQ(roi.grossCountsError, std::sqrt(roi.grossCounts));
    // Moments cannot tell peak from background, so net and background counts stay zero and only
    // the gross counts are filled.
    EXPECT_EQ(roi.netCounts, 0.0);
    EXPECT_EQ(roi.bkgCounts, 0.0);
    EXPECT_EQ(roi.chi2n, 0.0);
}

TEST(RegionOfInterestFit, EmptyRoiKeepsZeroResultsInEveryMode) {
    using Fit = void (RegionOfInterest::*)();
    for (Fit fit : {&RegionOfInterest::noFit, &RegionOfInterest::gaussFit,
                    &RegionOfInterest::linearBkgFit, &RegionOfInterest::isoFit}) {
        RegionOfInterest roi = roiOf(modelCounts(models::gaussPeak, kPeak));
        // A successful fit first leaves non-zero results behind, so the zeros below show that old
        // values are gone. A NaN from dividing by zero counts would fail the comparison too.
        roi.gaussFit();
        roi.resetHisto();
        (roi.*fit)();
        for (double v : {roi.centroid, roi.sigma, roi.fwhm, roi.resolution, roi.grossCounts,
                         roi.grossCountsError, roi.netCounts, roi.bkgCounts, roi.chi2n})
            EXPECT_EQ(v, 0.0);
        EXPECT_EQ(roi.FitFcnGauss().GetParameter(0), 0.0);
    }
}

TEST(RegionOfInterestFit, CentroidAtZeroLeavesResolutionZero) {
    RegionOfInterest roi(-1.0, 1.0);
    ASSERT_TRUE(roi.setBins(std::vector{-1.0, 0.0, 1.0}));
    // Bin centres -0.5 and 0.5 with equal counts give a mean of exactly 0 and a width above 0, so
    // fwhm / centroid would divide by zero.
    ASSERT_TRUE(roi.setContents(std::vector{0.0, 5.0, 5.0, 0.0}));
    roi.noFit();
    EXPECT_EQ(roi.centroid, 0.0);
    EXPECT_GT(roi.fwhm, 0.0);
    EXPECT_EQ(roi.resolution, 0.0);
    EXPECT_EQ(roi.resolutionError, 0.0);
}

TEST(RegionOfInterestValue, ResetKeepsEdgesAndEnergyAndCopiesAreIndependent) {
    RegionOfInterest roi = roiOf(modelCounts(models::gaussPeak, kPeak));
    roi.energy = 661.7;
    roi.gaussFit();
    // Taken between fit and reset: the copy must own its functions, or the reset would wipe its
    // parameters as well.
    const RegionOfInterest copy = roi;
    roi.resetResults();
    EXPECT_EQ(roi.lowEdge, 80.0);
    EXPECT_EQ(roi.highEdge, 120.0);
    EXPECT_EQ(roi.energy, 661.7);
    EXPECT_EQ(roi.centroid, 0.0);
    EXPECT_EQ(roi.FitFcnGauss().GetParameter(1), 0.0);
    EXPECT_NEAR(copy.centroid, 100.3, 1e-2);
    EXPECT_NEAR(copy.FitFcnGauss().GetParameter(1), 100.3, 1e-2);
    EXPECT_EQ(copy.energy, 661.7);
    EXPECT_EQ(copy.histo.GetNbinsX(), 40);
    EXPECT_EQ(copy.histo.Attributes().lineColor, 418);
    EXPECT_EQ(copy.BkgFcnIsoBkg().Attributes().fillStyle, 3001);
}

TEST(RegionOfInterestValue, AssignmentAndSortingCopyEveryField) {
    RegionOfInterest fitted = roiOf(modelCounts(models::gaussPeak, kPeak));
    fitted.gaussFit();
    RegionOfInterest target(1, 2);
    target = fitted;
    EXPECT_NEAR(target.FitFcnGauss().GetParameter(1), 100.3, 1e-2);
    // The fitted ROI starts in the middle and has to move to the end, so sorting must carry its
    // results along with its edges.
    std::vector<RegionOfInterest> rois{RegionOfInterest(30, 40), fitted, RegionOfInterest(5, 6)};
    std::stable_sort(rois.begin(), rois.end(),
                     [](const auto &a, const auto &b) { return a.lowEdge < b.lowEdge; });
    EXPECT_EQ(rois[0].lowEdge, 5.0);
    EXPECT_EQ(rois[2].lowEdge, 80.0);
    EXPECT_NEAR(rois[2].centroid, 100.3, 1e-2);
}

TEST(RegionOfInterestValue, DrawingPutsTheRoisObjectsOnThePad) {
    const RegionOfInterest roi = roiOf(modelCounts(models::gaussPeak, kPeak));
    // The pad keeps pointers into roi; declared after it, the pad is destroyed first.
    velk::root::Pad pad;
    roi.DrawHisto(pad, "same hist");
    roi.DrawFitFcnLinearBkg(pad, "same");
    roi.DrawBkgFcnIsoBkg(pad, "same fc");
    roi.DrawFitFcnGauss(pad, "lsame");
    const auto &drawn = pad.primitives();
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(std::get<const velk::root::Histogram1D *>(drawn[0].object), &roi.histo);
    EXPECT_EQ(drawn[0].option, "same hist");
    EXPECT_EQ(std::get<const velk::root::Function *>(drawn[1].object), &roi.FitFcnLinearBkg());
    EXPECT_EQ(std::get<const velk::root::Function *>(drawn[2].object)->GetName(),
              "backgroundFunction_isoBkg");
    EXPECT_EQ(std::get<const velk::root::Function *>(drawn[3].object), &roi.FitFcnGauss());
    EXPECT_EQ(drawn[3].option, "lsame");
}

TEST(RegionOfInterestValue, BinsMustIncrease) {
    RegionOfInterest roi(0.0, 2.0);
    EXPECT_FALSE(roi.setBins(std::vector{2.0, 1.0}));
    EXPECT_FALSE(roi.setBins(std::vector{1.0}));
    EXPECT_TRUE(roi.setBins(std::vector{0.0, 1.0, 2.0}));
    // Three edges make two bins, which with underflow and overflow need four values, so two are
    // refused.
    EXPECT_FALSE(roi.setContents(std::vector{1.0, 2.0}));
}

} // namespace
