/*
 * Computes rates as counts times a reciprocal time, with the square root of the counts scaled
 * alike as error. The update methods work on the stored counts and times, so takeSample or the
 * owner must set these first.
 */
#include "analysis/EvtAndRate.h"

#include <cmath>

void EvtAndRate::updateRate(double x) {
    if (x == 0.0 || now == prev) {
        rate = 0.0;
        rateError = 0.0;
        return;
    }
    // 400 new counts in 2 s (x = 0.5) give 200 with an error of 10.
    const double d = static_cast<double>(now - prev);
    rate = x * d;
    rateError = x * std::sqrt(d);
}

void EvtAndRate::updateRate() {
    const double dt = tNow - tPrev;
    updateRate(dt == 0.0 ? 0.0 : 1.0 / dt);
}

void EvtAndRate::updateIntegral(double x) {
    if (x == 0.0) {
        integral = 0.0;
        integralError = 0.0;
        return;
    }
    const double n = static_cast<double>(now);
    integral = x * n;
    integralError = x * std::sqrt(n);
}

void EvtAndRate::updateIntegral() {
    updateIntegral(tNow == 0.0 ? 0.0 : 1.0 / tNow);
}

void EvtAndRate::updateIntegralWithOffset() {
    const double dt = tNow - tFirst;
    if (dt == 0.0) {
        integral = 0.0;
        integralError = 0.0;
        return;
    }
    const double d = static_cast<double>(now - first);
    integral = d / dt;
    integralError = std::sqrt(d) / dt;
}

void EvtAndRate::takeSample(const ValuePrev &sample) {
    now = sample.now;
    prev = sample.prev;
    // Zero means not yet set, so a counter still at 0 starts from its first non-zero sample.
    if (first == 0)
        first = sample.now;
    tNow = sample.tNow;
    tPrev = sample.tPrev;
    if (tFirst == 0.0)
        tFirst = sample.tNow;
}
