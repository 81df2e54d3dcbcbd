/*
 * Fits model functions to histograms and graphs and compares the fitted parameters, errors and
 * counts with known truths. Most histograms come from synthetic, which draws bin counts around a
 * model's own integrals, so the truth is exact and the scatter repeatable. A test then sets start
 * values and limits on a Function, calls Fit, and reads the outcome both from the returned
 * FitResult and from the Function, which Fit updates on success. Start values must be set before
 * Fit, and they are deliberately off the truth. The later tests cover which points count, what a
 * failed fit leaves behind, and how errors are scaled.
 */
#include "core/Fitter.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using velk::root::Fit;
using velk::root::FitResult;
using velk::root::FitStatus;
using velk::root::Function;
using velk::root::Graph;
using velk::root::Histogram1D;
namespace models = velk::root::models;

namespace {

// Lets unique_ptr release the generator through gsl_rng_free, which must pair with gsl_rng_alloc;
// plain delete would be wrong for it.
struct RngDeleter {
    void operator()(gsl_rng *r) const { gsl_rng_free(r); }
};

// A spectrum whose bins hold Poisson draws around the model's integral over
// each bin (seeded, so every run sees the same counts).
Histogram1D synthetic(const velk::root::Model &model, const std::vector<double> &p, int nbins,
                      double xmin, double xmax, unsigned long seed) {
    Function truth("truth", model);
    truth.SetParameters(p);
    std::unique_ptr<gsl_rng, RngDeleter> rng(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(rng.get(), seed);
    Histogram1D h("spectrum", "", nbins, xmin, xmax);
    for (int bin = 1; bin <= nbins; ++bin) {
        // Uses the integral over the bin, not the value at its centre, so a peak narrow compared
        // with the bins still gets the right expected count.
        const double expected = truth.Integral(h.GetBinLowEdge(bin), h.GetBinLowEdge(bin + 1));
        // A background model can dip below zero, and a Poisson mean must not be negative, so such
        // bins draw from a mean of 0.
        h.SetBinContent(bin, gsl_ran_poisson(rng.get(), std::max(expected, 0.0)));
    }
    return h;
}

void expectWithinErrors(const Function &f, int i, double truth, double sigmas = 3.0) {
    EXPECT_GT(f.GetParError(i), 0.0) << "parameter " << i;
    EXPECT_LT(std::fabs(f.GetParameter(i) - truth), sigmas * f.GetParError(i))
        << "parameter " << i << " = " << f.GetParameter(i) << " +- " << f.GetParError(i)
        << ", truth " << truth;
}

} // namespace

// A peak without background, fitted from a start that is off in all three parameters.
TEST(RootFit, GaussianPeakRecoversAreaCentroidAndSigma) {
    const Histogram1D h = synthetic(models::gaussPeak, {5000, 100.3, 4.2}, 200, 0, 200, 11);
    Function f("fit1", models::gaussPeak, 80, 120);
    // The bin maximum stands in for the area: a peak of area 5000 and sigma 4.2 is only about 475
    // high, so the fit has to climb roughly tenfold.
    f.SetParameters(std::vector<double>{h.GetMaximum(), 99.0, 6.0});
    // Twenty times the height, about 9500 here, which leaves the true area of 5000 well inside the
    // limits.
    f.SetParLimits(0, 0.0, 40 * h.GetMaximum() * 0.5);
    f.SetParLimits(1, 80, 120);
    f.SetParLimits(2, 0.0, 40);
    const FitResult r = Fit(f, h, 80, 120);
    ASSERT_TRUE(r.ok()) << r.message;
    expectWithinErrors(f, 0, 5000);
    expectWithinErrors(f, 1, 100.3);
    expectWithinErrors(f, 2, 4.2);
    // Unscaled errors: the centroid's is sigma / sqrt(N).
    EXPECT_NEAR(f.GetParError(1), 4.2 / std::sqrt(5000.0), 0.2 * 4.2 / std::sqrt(5000.0));
    // All three parameters are free, so each one costs a degree of freedom, limits or not.
    EXPECT_EQ(r.ndf, r.points - 3);
    EXPECT_EQ(f.GetNDF(), r.ndf);
    // With Poisson scatter and a matching model, chi-square per degree of freedom should be near
    // 1; the wide band allows for the scatter of a single draw.
    EXPECT_GT(r.chisquare / r.ndf, 0.4);
    EXPECT_LT(r.chisquare / r.ndf, 1.8);
}

TEST(RootFit, PeakOnLinearBackgroundRecoversBothParts) {
    const std::vector<double> truth{3000, 100, 3, 20, 0.1};
    // 100 bins over 50 to 150 are one unit wide, so counts per bin and counts per unit are the
    // same number.
    const Histogram1D h = synthetic(models::gaussPeakLinearBackground, truth, 100, 50, 150, 7);
    Function f("fit3", models::gaussPeakLinearBackground, 60, 140);
    f.SetParameters(std::vector<double>{2000, 98, 5, 10, 0});
    f.SetParLimits(2, 0.0, 20.0);
    const FitResult r = Fit(f, h, 60, 140);
    ASSERT_TRUE(r.ok()) << r.message;
    for (int i = 0; i < 5; ++i)
        expectWithinErrors(f, i, truth[i]);
    // Net counts from the signal part alone, per unit bin width.
    Function signal("signal", models::gaussPeak);
    // The combined model puts the peak's area, centroid and sigma first, so its first three fitted
    // values are a full parameter set for the peak alone.
    signal.SetParameters(f.GetParameters().first(3));
    EXPECT_NEAR(signal.Integral(60, 140), 3000, 3 * f.GetParError(0));
}

TEST(RootFit, StepPeakRecoversCentroidSigmaAndArea) {
    // Area, centroid and sigma lead here too. The remaining five shape the step and the
    // background; they are fitted as well but not compared with the truth.
    const std::vector<double> truth{4000, 100, 3, 0.05, 1.0, 10, 0, 0};
    const Histogram1D h =
        synthetic(models::gaussPeakStepQuadraticBackground, truth, 80, 60, 140, 3);
    Function f("fit1", models::gaussPeakStepQuadraticBackground, 60, 140);
    f.SetParameters(std::vector<double>{3500, 99, 3.5, 0.1, 3.5, 8, 0, 0});
    // Limits are set on the first five parameters only, so the three background terms may take
    // either sign.
    f.SetParLimits(0, 0.0, 80 * 3500 * 0.5);
    f.SetParLimits(1, 92, 106);
    f.SetParLimits(2, 0.0, 7.0);
    f.SetParLimits(3, 0.0, 0.5 * 3500);
    f.SetParLimits(4, 0.0, 30 / 3.5);
    const FitResult r = Fit(f, h);
    ASSERT_TRUE(r.ok()) << r.message;
    expectWithinErrors(f, 0, 4000);
    expectWithinErrors(f, 1, 100);
    expectWithinErrors(f, 2, 3);
}

TEST(RootFit, FixedParametersStayAndBoundsHold) {
    const Histogram1D h = synthetic(models::gaussPeak, {5000, 100.3, 4.2}, 200, 0, 200, 5);
    Function f("fit", models::gaussPeak);
    f.SetParameters(std::vector<double>{4000, 100, 5});
    // Held at 5.0 although the data were drawn with 4.2, so a fit that moved it would show.
    f.FixParameter(2, 5.0);
    // The true centroid, 100.3, lies outside these limits. The best allowed value is therefore at
    // the upper one, which is why the result is expected between 98.5 and 99.
    f.SetParLimits(1, 0.0, 99.0);
    ASSERT_TRUE(Fit(f, h, 80, 120).ok());
    EXPECT_EQ(f.GetParameter(2), 5.0);
    // A fixed parameter reports no uncertainty.
    EXPECT_EQ(f.GetParError(2), 0.0);
    EXPECT_LE(f.GetParameter(1), 99.0);
    EXPECT_GT(f.GetParameter(1), 98.5);
    // Only the fixed sigma is left out of the parameter count; the centroid still counts as free
    // although it is pressed against its limit.
    EXPECT_EQ(f.GetNDF(), f.GetNumberFitPoints() - 2);
}

TEST(RootFit, RejectedWindowLeavesThePeakOut) {
    const std::vector<double> peakOnBackground{20000, 100, 3, 50, -0.2};
    const Histogram1D h =
        synthetic(models::gaussPeakLinearBackground, peakOnBackground, 100, 50, 150, 9);
    Function f("fit2", models::linearBackgroundOutsideWindow, 50, 150);
    f.SetParameters(std::vector<double>{40, 0});
    // Parameters 2 and 3 are the window's edges, not quantities to fit. They must be fixed, or the
    // fit could move the window and change which points it uses.
    f.FixParameter(2, 88.0);
    f.FixParameter(3, 112.0);
    const FitResult r = Fit(f, h);
    ASSERT_TRUE(r.ok()) << r.message;
    // The peak holds 20000 counts over a background of about 30 per bin, so letting any of it into
    // the fit would pull the line far from these values.
    expectWithinErrors(f, 0, 50);
    expectWithinErrors(f, 1, -0.2);
    // Bin centres 88.5 .. 111.5 lie inside the window: 24 of the 100 bins.
    EXPECT_EQ(r.points, 76);
    // 76 points less the two free line parameters; the two fixed edges cost nothing.
    EXPECT_EQ(r.ndf, 74);
}

TEST(RootFit, OnlyNonEmptyBinsWithCentreInRangeCount) {
    Histogram1D h("h", "", 10, 0, 10);
    // Centres 1.5, 2.5, 3.5, 5.5 and 8.5 get contents; the last one lies beyond the fit range.
    for (int bin : {2, 3, 4, 6, 9})
        h.SetBinContent(bin, 10.0 + bin);
    Function f("line", models::polynomial(1));
    // Centres 1.5 .. 5.5 are in [1.5, 5.9]; bin 5 is empty.
    const FitResult r = Fit(f, h, 1.5, 5.9);
    ASSERT_TRUE(r.ok()) << r.message;
    // Bins 2, 3, 4 and 6 remain. A centre exactly on the lower limit counts, and bin 6 counts
    // although the range ends at 5.9, inside it, because the centre decides.
    EXPECT_EQ(r.points, 4);
    EXPECT_EQ(r.ndf, 2);
}

TEST(RootFit, FailedFitsSaySoAndKeepTheOldResults) {
    const Histogram1D h = synthetic(models::gaussPeak, {5000, 100.3, 4.2}, 200, 0, 200, 1);
    Function f("fit", models::gaussPeak);
    f.SetParameters(std::vector<double>{4000, 100, 5});
    // A good fit comes first, so there are results for the failing fits to preserve.
    ASSERT_TRUE(Fit(f, h, 80, 120).ok());
    const std::vector<double> before(f.GetParameters().begin(), f.GetParameters().end());
    const double chi2 = f.GetChisquare();
    const double error = f.GetParError(1);

    // The copy carries the finished fit's chi-square and errors along, which lets the checks below
    // compare it with the values saved from f.
    Function broken = f;
    broken.SetParameter(2, 0.0); // the model is not finite anywhere
    const std::vector<double> brokenStart(broken.GetParameters().begin(),
                                          broken.GetParameters().end());
    const FitResult r = Fit(broken, h, 80, 120);
    EXPECT_EQ(r.status, FitStatus::Failed);
    EXPECT_FALSE(r.message.empty());
    // The parameters must be those set just before the failed call, including the zero sigma, and
    // not some intermediate step of the fit.
    EXPECT_EQ(std::vector<double>(broken.GetParameters().begin(), broken.GetParameters().end()),
              brokenStart);
    EXPECT_EQ(broken.GetChisquare(), chi2);
    EXPECT_EQ(broken.GetParError(1), error);

    Histogram1D sparse("sparse", "", 10, 0, 10);
    sparse.SetBinContent(3, 5);
    sparse.SetBinContent(4, 7);
    // Two non-empty bins cannot determine three parameters, so the fit is refused with its own
    // status and f stays as it was.
    EXPECT_EQ(Fit(f, sparse).status, FitStatus::TooFewPoints);
    EXPECT_EQ(std::vector<double>(f.GetParameters().begin(), f.GetParameters().end()), before);
}

TEST(RootFit, PolynomialsThroughCalibrationPoints) {
    const std::vector<double> adc{100, 200, 400};
    // Points on 10 + 2x + 0.001x², giving 220, 450 and 970. Three points fix three coefficients
    // exactly, so a fit with no degrees of freedom left must still succeed.
    const std::vector<double> energy{10 + 2 * 100 + 1e-3 * 1e4, 10 + 2 * 200 + 1e-3 * 4e4,
                                     10 + 2 * 400 + 1e-3 * 16e4};
    Function pol2("pol2", models::polynomial(2));
    ASSERT_TRUE(Fit(pol2, Graph(adc, energy)).ok());
    EXPECT_NEAR(pol2.GetParameter(0), 10, 1e-6);
    EXPECT_NEAR(pol2.GetParameter(1), 2, 1e-8);
    EXPECT_NEAR(pol2.GetParameter(2), 1e-3, 1e-10);

    // The same limit for a line: two points, two parameters, slope 661.7 / 662.
    const std::vector<double> twoX{0, 662}, twoY{0, 661.7};
    Function pol1("pol1", models::polynomial(1));
    ASSERT_TRUE(Fit(pol1, Graph(twoX, twoY)).ok());
    EXPECT_NEAR(pol1.GetParameter(1), 661.7 / 662, 1e-12);
}

// Without point errors the fit weighs points equally, and chi-square is the sum of squared
// residuals. Six points and two parameters leave ndf = 4, so sqrt(chisquare / 4) estimates the
// scatter of one point. Giving every point that value as its error must reproduce both the line
// and its errors.
TEST(RootFit, GraphWithoutErrorsScalesErrorsByChiSquare) {
    const std::vector<double> x{1, 2, 3, 4, 5, 6};
    const std::vector<double> y{2.1, 3.9, 6.2, 7.8, 10.1, 12.2};
    Function plain("plain", models::polynomial(1));
    const FitResult unweighted = Fit(plain, Graph(x, y));
    ASSERT_TRUE(unweighted.ok());
    // The same points with the error the scatter implies give the same errors.
    const std::vector<double> ey(x.size(), std::sqrt(unweighted.chisquare / unweighted.ndf));
    const std::vector<double> ex(x.size(), 0.0);
    Function weighted("weighted", models::polynomial(1));
    ASSERT_TRUE(Fit(weighted, Graph(x, y, ex, ey)).ok());
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(plain.GetParameter(i), weighted.GetParameter(i), 1e-6);
        EXPECT_NEAR(plain.GetParError(i), weighted.GetParError(i), 1e-5 * weighted.GetParError(i));
    }
}
