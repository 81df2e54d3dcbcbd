// Event generator of one channel: Poisson arrivals at the set rate, energies
// from the source's spectrum, PSD populations, pile-up and saturation flags.
#pragma once

#include "bench.h"
#include "random.h"
#include "energy_distribution.h"

#include <cstdint>
#include <limits>

namespace velksim {

// Times are in 1/1024 of a sample ("fine ticks").
inline constexpr uint32_t kFineBits = 10;

struct GenEvent {
    uint64_t fine;   // arrival, fine ticks of the board's time counter
    uint16_t energy; // decoded units, before saturation
    uint16_t shortEnergy;
    uint8_t channel;
    uint16_t flags; // VELKSIM_EVENT_* (pile-up, saturation, neutron, software, counters)
};

class ChannelGenerator {
public:
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    void configure(const ChannelConfig &config, uint32_t channel, uint32_t energyBits,
                   uint32_t maxEnergy, double samplingNs, bool psd);
    // Restarts the stream: same seed, same events.
    void restart(uint64_t seed, uint64_t startFine);

    uint64_t nextTime() const { return next_; }

    // The event at nextTime(); draws the arrival after it.
    GenEvent take() {
        GenEvent ev = draw(next_);
        advance(next_);
        return ev;
    }

    // An event now, outside the Poisson stream (software trigger).
    GenEvent triggered(uint64_t fine);

    // Skips arrivals up to `fine` (the board memory is full); returns how
    // many were lost, approximately.
    uint64_t skipTo(uint64_t fine);

private:
    GenEvent draw(uint64_t fine);
    void advance(uint64_t from) {
        next_ = meanTicks_ > 0
                    ? from + 1 + static_cast<uint64_t>(exponential_.sample(rng_) * meanTicks_)
                    : kNever;
    }

    Rng rng_;
    const ExpZiggurat &exponential_ = ExpZiggurat::instance();
    const GaussTable &gauss_ = GaussTable::instance();
    EnergyDistribution energies_;
    uint64_t next_ = kNever;
    double meanTicks_ = 0;
    uint32_t pileupThreshold_ = 0; // 21-bit compare values
    uint32_t saturationThreshold_ = 0;
    uint32_t neutronThreshold_ = 0;
    float gammaRatio_ = 1, neutronRatio_ = 1, ratioSigma_ = 0; // short / long
    uint16_t maxEnergy_ = 0;
    uint8_t channel_ = 0;
    bool psd_ = false;
};

} // namespace velksim
