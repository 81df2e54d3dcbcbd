#pragma once

#include <cstdint>

// One counter sample as the server's statistics packets carry it: the count
// now and at the previous report, and the two times (s).
struct ValuePrev {
    uint64_t first = 0;
    uint64_t now = 0;
    uint64_t prev = 0;
    double tFirst = 0.0;
    double tNow = 0.0;
    double tPrev = 0.0;
};

// One counter with its instantaneous and integral rates (counts per second)
// and their square-root errors.
struct EvtAndRate {
    uint64_t first = 0; // at the first sample (integral with offset)
    uint64_t now = 0;
    uint64_t prev = 0; // at the previous rate update
    double tFirst = 0.0;
    double tNow = 0.0;
    double tPrev = 0.0;
    double rate = 0.0;
    double rateError = 0.0;
    double integral = 0.0;
    double integralError = 0.0;

    // x: the reciprocal interval since the previous update; 0 gives rate 0.
    void updateRate(double x);
    void updateRate();
    // x: the reciprocal run time; 0 gives integral 0.
    void updateIntegral(double x);
    void updateIntegral();
    // Integral rate counted from the first sample.
    void updateIntegralWithOffset();
    // Counts and times of a statistics-packet record; first and tFirst only
    // the first time.
    void takeSample(const ValuePrev &sample);
};
