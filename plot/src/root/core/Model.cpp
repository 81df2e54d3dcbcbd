/*
 * Supplies peak and background shapes as Model objects that pair a value function with, where
 * available, a closed-form integral over an interval. The combined shapes are sums of the simple
 * ones and read one flat parameter span by fixed position, so the order of parameters is a
 * contract between a value function and its integral. Peaks use p[0] to p[2] for area, centre and
 * width; background parameters follow. Integrals change sign when their limits are swapped.
 */
#include "core/Model.h"

#include <algorithm>
#include <cmath>

namespace velk::root::models {

namespace {

constexpr double kSqrt2Pi = 2.5066282746310002;

// Normalised so that p[0] is the area for a positive width, not the height, which is p[0] /
// (kSqrt2Pi * p[2]).
double gauss(double x, std::span<const double> p) {
    const double d = (x - p[1]) / p[2];
    return p[0] / (kSqrt2Pi * p[2]) * std::exp(-0.5 * d * d);
}

// Integral of gauss from a to b; a zero width is a spike of area p0 at p1.
double gaussIntegral(double a, double b, std::span<const double> p) {
    // The interval is half-open, so adjacent bins count the spike once: with p[1] = 2, the bin
    // from 1 to 2 gets nothing and the bin from 2 to 3 gets p[0].
    if (p[2] == 0.0)
        return (a <= p[1] && p[1] < b) ? p[0] : ((b <= p[1] && p[1] < a) ? -p[0] : 0.0);
    const double scale = std::sqrt(2.0) * p[2];
    return 0.5 * p[0] * (std::erf((b - p[1]) / scale) - std::erf((a - p[1]) / scale));
}

// Coefficients c0 + c1 x + ...: value and integral by Horner's rule.
double polyValue(double x, std::span<const double> c) {
    double sum = 0.0;
    for (std::size_t i = c.size(); i-- > 0;)
        sum = sum * x + c[i];
    return sum;
}

// Antiderivative that is zero at x = 0; the final factor x raises each power by one. For {1, 2, 3}
// at x = 2 the sum runs 1, 3, 7 and the result is 14.
double polyPrimitive(double x, std::span<const double> c) {
    double sum = 0.0;
    for (std::size_t i = c.size(); i-- > 0;)
        sum = sum * x + c[i] / static_cast<double>(i + 1);
    return sum * x;
}

double polyIntegral(double a, double b, std::span<const double> c) {
    return polyPrimitive(b, c) - polyPrimitive(a, c);
}

double linear(double x, std::span<const double> p) {
    return polyValue(x, p.first(2));
}
double linearIntegral(double a, double b, std::span<const double> p) {
    return polyIntegral(a, b, p.first(2));
}

// p[2] and p[3] bound the window and themselves count as outside.
bool insideWindow(double x, std::span<const double> p) {
    return p[2] < x && x < p[3];
}
double linearOutsideWindow(double x, std::span<const double> p) {
    return insideWindow(x, p) ? 0.0 : linear(x, p);
}

double gaussLinear(double x, std::span<const double> p) {
    return gauss(x, p) + p[3] + p[4] * x;
}
double gaussLinearIntegral(double a, double b, std::span<const double> p) {
    return gaussIntegral(a, b, p) + polyIntegral(a, b, p.subspan(3, 2));
}

// Height of the step relative to the peak's area scale.
double stepHeight(std::span<const double> p) {
    return p[0] / (kSqrt2Pi * p[2]) * p[3];
}

// For a positive width p[2] * p[4] the step falls from its full height left of p[1] to zero on the
// right, passing half height at p[1]. The quadratic is in x itself, not in the distance from p[1].
double step(double x, std::span<const double> p) {
    return stepHeight(p) / (std::exp((x - p[1]) / (p[2] * p[4])) + 1.0) +
           polyValue(x, p.subspan(5, 3));
}

// log(1 + e^t) without overflow.
double softplus(double t) {
    // For t = 1000 the direct form would overflow in exp; this branch gives 1000.
    return t > 0.0 ? t + std::log1p(std::exp(-t)) : std::log1p(std::exp(t));
}

// Integral of 1 / (exp((x - mu) / w) + 1) is -w log(1 + exp(-(x - mu) / w));
// with w = 0 it is the length of the part left of mu.
double fermiIntegral(double a, double b, double mu, double w) {
    if (w == 0.0)
        return std::min(b, mu) - std::min(a, mu);
    return -w * (softplus(-(b - mu) / w) - softplus(-(a - mu) / w));
}

double stepIntegral(double a, double b, std::span<const double> p) {
    return stepHeight(p) * fermiIntegral(a, b, p[1], p[2] * p[4]) +
           polyIntegral(a, b, p.subspan(5, 3));
}

// Peak and step share p[0] to p[2], so the step scales and moves with the peak.
double gaussStep(double x, std::span<const double> p) {
    return gauss(x, p) + step(x, p);
}
double gaussStepIntegral(double a, double b, std::span<const double> p) {
    return gaussIntegral(a, b, p) + stepIntegral(a, b, p);
}

} // namespace

const Model gaussPeak{"gaussPeak", 3, &gauss, nullptr, &gaussIntegral};
const Model linearBackground{"linearBackground", 2, &linear, nullptr, &linearIntegral};
const Model linearBackgroundOutsideWindow{"linearBackgroundOutsideWindow", 4, &linearOutsideWindow,
                                          &insideWindow, nullptr};
const Model gaussPeakLinearBackground{"gaussPeakLinearBackground", 5, &gaussLinear, nullptr,
                                      &gaussLinearIntegral};
// Takes the same eight parameters as the model with the peak, so one parameter set can evaluate
// the background alone.
const Model stepQuadraticBackground{"stepQuadraticBackground", 8, &step, nullptr, &stepIntegral};
const Model gaussPeakStepQuadraticBackground{"gaussPeakStepQuadraticBackground", 8, &gaussStep,
                                             nullptr, &gaussStepIntegral};

Model polynomial(int degree) {
    // Clamping comes before the name and count are built, so they agree: degree 12 yields "pol9"
    // with 10 coefficients.
    degree = std::clamp(degree, 0, 9);
    return Model{"pol" + std::to_string(degree), degree + 1, &polyValue, nullptr, &polyIntegral};
}

} // namespace velk::root::models
