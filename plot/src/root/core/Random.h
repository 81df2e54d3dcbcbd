// Seeded random numbers for emulations, as ROOT's TRandom2 gives them: a
// maximally equidistributed Tausworthe generator (GSL's taus2) with Poisson
// and exponential draws. One generator per thread; not thread-safe.
#pragma once

#include <gsl/gsl_rng.h>

#include <memory>

namespace velk::root {

class Random {
public:
    explicit Random(unsigned long seed = 4357);
    ~Random();
    Random(const Random &) = delete;
    Random &operator=(const Random &) = delete;

    void SetSeed(unsigned long seed);
    // A uniform draw in [0, 1).
    double Rndm();
    // A Poisson count of that mean; 0 for a mean that is not positive or not
    // finite, the largest 32-bit count past it. The same draws and counts
    // as GSL's gsl_ran_poisson on this generator.
    int Poisson(double mean);
    // An exponential draw of mean tau (infinite for an infinite tau).
    double Exp(double tau);

private:
    struct Deleter {
        void operator()(gsl_rng *r) const;
    };
    std::unique_ptr<gsl_rng, Deleter> rng_;
    // exp(-mean) of the last small mean drawn: the intake draws one per
    // event, mostly with the mean of the event before.
    double lastMean_ = 0.0;
    double lastExpMinusMean_ = 1.0;
};

} // namespace velk::root
