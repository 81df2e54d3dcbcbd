// Energy spectrum of a channel's source, sampled in constant time (alias
// method over coarse bins, uniform within a bin).
#pragma once

#include "bench.h"
#include "random.h"

#include <cstdint>
#include <vector>

namespace velksim {

class EnergyDistribution {
public:
    static constexpr uint32_t kBinBits = 12;

    // Energies in [0, maxEnergy] of a range of 2^energyBits channels.
    void build(const ChannelConfig &config, uint32_t energyBits, uint32_t maxEnergy);

    // One draw of 64 random bits gives one energy.
    uint32_t sample(uint64_t bits) const {
        const uint32_t bin = static_cast<uint32_t>(bits >> (64 - kBinBits));
        const uint32_t pick = static_cast<uint32_t>(bits >> 16);
        const Entry &e = table_[bin];
        const uint32_t chosen = pick < e.threshold ? bin : e.alias;
        const uint32_t energy = (chosen << binShift_) | (static_cast<uint32_t>(bits) & binMask_);
        return energy < maxEnergy_ ? energy : maxEnergy_;
    }

private:
    struct Entry {
        uint32_t threshold; // keep the bin when the 32-bit pick is below this
        uint32_t alias;
    };
    std::vector<Entry> table_;
    uint32_t binShift_ = 0;
    uint32_t binMask_ = 0;
    uint32_t maxEnergy_ = 0;
};

} // namespace velksim
