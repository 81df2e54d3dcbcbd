/*
 * Runs velk::root::Random beside GSL's taus2 generator with one seed and requires equal Poisson
 * counts and uniforms at each step. Neither stream is reset between comparisons, so a surplus or
 * missing draw shifts the values that follow.
 */
#include "core/Random.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace {

TEST(Random, PoissonDrawsAreGslsOnTheSameStream) {
    // Repeated means (the intake's hold-off draws), changing ones, the
    // limit of the product method and beyond it, uniform draws between.
    const std::vector<double> means = {0.004, 0.004, 0.004, 2.5,  2.5,   0.004, 9.999, 10.0,
                                       10.0,  10.001, 37.0, 0.004, 1e-12, 5.0,  5.0,   0.3};
    constexpr unsigned long kSeed = 4242;
    velk::root::Random ours(kSeed);
    std::unique_ptr<gsl_rng, void (*)(gsl_rng *)> theirs(gsl_rng_alloc(gsl_rng_taus2), gsl_rng_free);
    gsl_rng_set(theirs.get(), kSeed);
    for (int round = 0; round < 2000; ++round) {
        for (double mean : means) {
            ASSERT_EQ(ours.Poisson(mean), static_cast<int>(gsl_ran_poisson(theirs.get(), mean)))
                << "mean " << mean << ", round " << round;
        }
        // Checks the stream position: a Poisson count can be right and still have used a different
        // number of uniforms.
        ASSERT_EQ(ours.Rndm(), gsl_rng_uniform(theirs.get()));
    }
}

TEST(Random, PoissonWithoutAFiniteMeanTakesNoDraw) {
    velk::root::Random a(9);
    velk::root::Random b(9);
    for (double mean : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()})
        EXPECT_EQ(a.Poisson(mean), 0) << mean;
    EXPECT_EQ(a.Poisson(1e12), std::numeric_limits<int>::max());
    // b has drawn nothing yet, so equality means a's five Poisson calls, 1e12 included, consumed
    // nothing.
    EXPECT_EQ(a.Rndm(), b.Rndm());
}

} // namespace
