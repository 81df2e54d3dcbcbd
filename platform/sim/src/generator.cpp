/*
 * Produces one channel's simulated events from a seeded random stream. configure() turns the
 * settings into integer thresholds and ratios, and must come before restart(), which mixes the
 * channel number into the seed. After that, draw() spends two random numbers per event: one for
 * the energy, one split into bit fields for the flags and the short energy.
 */
#include "generator.h"

#include "velksim/control.h"

#include <algorithm>
#include <cmath>

namespace velksim {

namespace {
constexpr uint32_t kThresholdBits = 21;
// Scales a probability to 21 bits: 0.25 becomes 524288. 0 never passes the "less than" test
// against a 21-bit field, and 1 always does.
uint32_t threshold(double fraction) {
    return static_cast<uint32_t>(std::clamp(fraction, 0.0, 1.0) * (1u << kThresholdBits));
}
} // namespace

void ChannelGenerator::configure(const ChannelConfig &config, uint32_t channel, uint32_t energyBits,
                                 uint32_t maxEnergy, double samplingNs, bool psd) {
    energies_.build(config, energyBits, maxEnergy);
    // Mean gap between events in fine ticks; 1000 Hz at 4 ns sampling is 250000 samples, times the
    // fine steps per sample. A rate of 0 or less gives 0, which skipTo() takes as no events.
    meanTicks_ = config.rateHz > 0
                     ? 1e9 / config.rateHz / samplingNs * static_cast<double>(1u << kFineBits)
                     : 0.0;
    pileupThreshold_ = threshold(config.pileup);
    saturationThreshold_ = threshold(config.saturation);
    neutronThreshold_ = psd ? threshold(config.neutronFraction) : 0;
    gammaRatio_ = static_cast<float>(1.0 - config.gammaPsd);
    neutronRatio_ = static_cast<float>(1.0 - config.neutronPsd);
    ratioSigma_ = static_cast<float>(config.psdSigma);
    maxEnergy_ = static_cast<uint16_t>(maxEnergy);
    channel_ = static_cast<uint8_t>(channel);
    psd_ = psd;
}

void ChannelGenerator::restart(uint64_t seed, uint64_t startFine) {
    // The odd multiplier gives channels different seeds from the same run seed, and adding 1 keeps
    // channel 0 from using the run seed unchanged.
    uint64_t s = seed ^ (0xD1B54A32D192ED03ull * (channel_ + 1));
    rng_.seed(splitmix64(s));
    advance(startFine);
}

GenEvent ChannelGenerator::draw(uint64_t fine) {
    GenEvent ev{};
    ev.fine = fine;
    ev.channel = channel_;
    ev.energy = static_cast<uint16_t>(energies_.sample(rng_.next()));
    const uint64_t bits = rng_.next();
    const uint32_t mask = (1u << kThresholdBits) - 1;
    if ((bits & mask) < pileupThreshold_)
        ev.flags |= VELKSIM_EVENT_PILEUP;
    if (((bits >> kThresholdBits) & mask) < saturationThreshold_)
        ev.flags |= VELKSIM_EVENT_SATURATED;
    if (psd_) {
        const bool neutron = ((bits >> (2 * kThresholdBits)) & mask) < neutronThreshold_;
        if (neutron)
            ev.flags |= VELKSIM_EVENT_NEUTRON;
        // A PSD of 0.2 means a ratio of 0.8, so energy 1000 gives a short energy of 800 before the
        // Gaussian spread. The top 12 bits pick the spread from the table.
        const float ratio =
            (neutron ? neutronRatio_ : gammaRatio_) + ratioSigma_ * gauss_[bits >> 52];
        const float shortE = std::clamp(ratio, 0.0f, 1.0f) * ev.energy;
        ev.shortEnergy = static_cast<uint16_t>(std::min<float>(shortE, maxEnergy_));
    }
    return ev;
}

GenEvent ChannelGenerator::triggered(uint64_t fine) {
    GenEvent ev = draw(fine);
    // Keeps only the neutron flag of the draw; pileup and saturation are dropped for software
    // triggers.
    ev.flags = static_cast<uint8_t>((ev.flags & VELKSIM_EVENT_NEUTRON) | VELKSIM_EVENT_SOFTWARE);
    return ev;
}

uint64_t ChannelGenerator::skipTo(uint64_t fine) {
    if (next_ > fine)
        return 0;
    // Estimates the skipped events from the mean gap instead of drawing them: next at 1000, fine
    // 3500 and mean 1000 give 1 + 2 = 3.
    const uint64_t lost =
        meanTicks_ > 0 ? 1 + static_cast<uint64_t>(static_cast<double>(fine - next_) / meanTicks_)
                       : 0;
    advance(fine);
    return lost;
}

} // namespace velksim
