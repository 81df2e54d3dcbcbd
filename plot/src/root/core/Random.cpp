/*
 * Draws uniform, Poisson and exponential numbers from one GSL generator that the object owns and
 * frees. The draws share its state, so their order after SetSeed decides the values. Poisson also
 * keeps exp(-mean) between calls, which depends on the mean alone and so survives a new seed.
 */
#include "core/Random.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <limits>

namespace velk::root {

void Random::Deleter::operator()(gsl_rng *r) const {
    gsl_rng_free(r);
}

Random::Random(unsigned long seed) : rng_(gsl_rng_alloc(gsl_rng_taus2)) {
    SetSeed(seed);
}

Random::~Random() = default;

void Random::SetSeed(unsigned long seed) {
    gsl_rng_set(rng_.get(), seed);
}

double Random::Rndm() {
    return gsl_rng_uniform(rng_.get());
}

int Random::Poisson(double mean) {
    // The negated comparison catches NaN as well as zero and negative means.
    if (!(mean > 0.0) || !std::isfinite(mean))
        return 0;
    constexpr double kLargest = std::numeric_limits<int>::max();
    if (mean >= kLargest)
        return std::numeric_limits<int>::max();
    // Up to 10, GSL multiplies uniform draws until the product falls to
    // exp(-mean); done here as there, without an exp per call.
    constexpr double kProductMethodLimit = 10.0;
    if (mean <= kProductMethodLimit) {
        if (mean != lastMean_) {
            lastMean_ = mean;
            lastExpMinusMean_ = std::exp(-mean);
        }
        double product = 1.0;
        // Starts at -1 because the draw that ends the loop is not counted: with exp(-mean) = 0.5,
        // draws of 0.8, 0.7 and 0.5 give 0.8, 0.56 and 0.28, so k is 2.
        int k = -1;
        do {
            product *= gsl_rng_uniform(rng_.get());
            ++k;
        } while (product > lastExpMinusMean_);
        return k;
    }
    const unsigned int n = gsl_ran_poisson(rng_.get(), mean);
    return n > static_cast<unsigned int>(kLargest) ? std::numeric_limits<int>::max()
                                                   : static_cast<int>(n);
}

double Random::Exp(double tau) {
    // Returned without a draw, so the generator state does not move.
    if (std::isinf(tau))
        return tau;
    return gsl_ran_exponential(rng_.get(), tau);
}

} // namespace velk::root
