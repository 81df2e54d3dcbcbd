/*
 * Tests the model functions and the Function that holds their parameters and limits. A model may
 * carry an exact integral; without one, Function integrates numerically, and the first test plays
 * the two paths against each other. The others check the peak's normalisation, window rejection,
 * error reporting and the rules for fixing parameters.
 */
#include "core/Function.h"
#include "core/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using velk::root::Function;
using velk::root::Model;
namespace models = velk::root::models;

namespace {

// The same model with its exact integral taken away.
Model numericOnly(Model model) {
    // Works on a by-value copy, so the shared model keeps its exact integral. A null one sends
    // Function::Integral to quadrature.
    model.integral = nullptr;
    return model;
}

} // namespace

TEST(RootModel, ExactIntegralsAgreeWithQuadrature) {
    struct Case {
        const Model &model;
        std::vector<double> p;
        double a, b;
    };
    const Model pol3 = models::polynomial(3);
    const Case cases[] = {
        {models::gaussPeak, {1000, 50, 3}, 40, 58},
        {models::linearBackground, {2, -0.5}, -3, 7},
        {models::gaussPeakLinearBackground, {500, 10, 1.5, 20, 0.3}, 2, 19},
        {models::stepQuadraticBackground, {800, 100, 2, 0.1, 1.5, 5, 0.01, 1e-4}, 80, 120},
        {models::gaussPeakStepQuadraticBackground, {800, 100, 2, 0.1, 1.5, 5, 0.01, 1e-4}, 95, 130},
        {pol3, {1, -2, 0.5, 0.01}, -4, 9},
    };
    for (const auto &c : cases) {
        Function exact("exact", c.model);
        Function numeric("numeric", numericOnly(c.model));
        exact.SetParameters(c.p);
        numeric.SetParameters(c.p);
        bool ok = false;
        // Asks for a tighter tolerance than the 1e-9 compared below, so quadrature error does not
        // decide the result.
        const double expected = numeric.Integral(c.a, c.b, 1e-12, &ok);
        ASSERT_TRUE(ok) << c.model.name;
        EXPECT_NEAR(exact.Integral(c.a, c.b), expected, 1e-9 * std::fabs(expected)) << c.model.name;
    }
}

TEST(RootModel, GaussianAreaAndWindowRejection) {
    Function peak("peak", models::gaussPeak);
    peak.SetParameters(std::vector<double>{250.0, 0.0, 2.0});
    EXPECT_NEAR(peak.Integral(-100, 100), 250.0, 1e-9);
    // Half the area, as the range starts at the centre.
    EXPECT_NEAR(peak.Integral(0, 100), 125.0, 1e-9);
    EXPECT_NEAR(peak.Eval(0.0), 250.0 / (std::sqrt(2 * std::numbers::pi) * 2.0), 1e-12);
    peak.SetParameter(2, 0.0);
    // With zero sigma the peak shrinks to a point, and a range around its centre still gets the
    // full area instead of a division by zero.
    EXPECT_EQ(peak.Integral(-1, 1), 250.0);

    Function background("bkg", models::linearBackgroundOutsideWindow);
    background.SetParameters(std::vector<double>{1.0, 2.0, 4.0, 6.0});
    // The last two parameters are the window from 4 to 6. Inside it Eval gives 0; the upper edge
    // is already outside, so 1 + 2 × 6 = 13 is returned.
    EXPECT_TRUE(background.Rejects(5.0));
    EXPECT_EQ(background.Eval(5.0), 0.0);
    EXPECT_FALSE(background.Rejects(6.0));
    EXPECT_EQ(background.Eval(6.0), 13.0);
}

TEST(RootModel, QuadratureFailureIsReportedNotFatal) {
    // GSL would abort on a bad tolerance with its default handler.
    Function f("f", numericOnly(models::linearBackground));
    bool ok = true;
    // A tolerance of zero cannot be met, and ok must turn false while the program goes on.
    f.Integral(0.0, 1.0, 0.0, &ok);
    EXPECT_FALSE(ok);
}

TEST(RootModel, ParameterLimitsFixAndFree) {
    Function f("f", models::gaussPeak);
    f.SetParLimits(0, 0.0, 10.0);
    EXPECT_FALSE(f.IsFixed(0));
    // Equal limits fix a parameter, except for the pair 0, 0, which leaves it free.
    f.SetParLimits(1, 5.0, 5.0);
    EXPECT_TRUE(f.IsFixed(1));
    f.SetParLimits(2, 0.0, 0.0);
    EXPECT_FALSE(f.IsFixed(2));
    f.FixParameter(2, 1.5);
    EXPECT_TRUE(f.IsFixed(2));
    EXPECT_EQ(f.GetParameter(2), 1.5);
    f.ReleaseParameter(2);
    EXPECT_FALSE(f.IsFixed(2));
    f.SetParameter(7, 1.0); // out of range: ignored
    EXPECT_EQ(f.GetParameter(7), 0.0);
    EXPECT_EQ(models::polynomial(2).name, "pol2");
    // One coefficient more than the degree.
    EXPECT_EQ(models::polynomial(2).npar, 3);
}
