// Fit models: a formula of x and parameters, the points it leaves out of a
// fit (ROOT's RejectPoint) and its exact integral where one exists.
#pragma once

#include <span>
#include <string>

namespace velk::root {

struct Model {
    using Value = double (*)(double x, std::span<const double> p);
    using Rejects = bool (*)(double x, std::span<const double> p);
    using Integral = double (*)(double a, double b, std::span<const double> p);

    std::string name;
    int npar = 0;
    Value value = nullptr;
    Rejects rejects = nullptr;   // null: every point takes part
    Integral integral = nullptr; // null: integrated numerically
};

namespace models {

// p0 / (sqrt(2 pi) p2) exp(-(x - p1)^2 / (2 p2^2)): area p0, mean p1, sigma p2.
extern const Model gaussPeak;
// p0 + p1 x.
extern const Model linearBackground;
// p0 + p1 x, 0 and left out of fits for p2 < x < p3 (the peak window).
extern const Model linearBackgroundOutsideWindow;
// gaussPeak + p3 + p4 x.
extern const Model gaussPeakLinearBackground;
// p0 / (sqrt(2 pi) p2) p3 / (exp((x - p1) / (p2 p4)) + 1) + p5 + p6 x + p7 x^2:
// a smooth step under the peak on a quadratic.
extern const Model stepQuadraticBackground;
// gaussPeak + stepQuadraticBackground, 8 parameters.
extern const Model gaussPeakStepQuadraticBackground;
// p0 + p1 x + ... + pN x^N ("polN"); degree 0 to 9.
Model polynomial(int degree);

} // namespace models
} // namespace velk::root
