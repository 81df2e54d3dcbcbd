// Trace of one event: baseline, noise and a pulse after the pre-trigger;
// digital traces mark the trigger and the gate.
#pragma once

#include "bench.h"
#include "generator.h"
#include "random.h"

#include <cstdint>
#include <vector>

namespace velksim {

inline constexpr uint8_t kDigitalTrigger = 0x1;
inline constexpr uint8_t kDigitalGate = 0x2;

class WaveformSynth {
public:
    void configure(const ChannelConfig &config, uint32_t sampleBits, uint32_t energyBits,
                   double samplingNs, uint32_t samples, uint32_t preTrigger);
    void restart(uint64_t seed);

    uint32_t samples() const { return samples_; }

    // Fills samples() entries of each array: the input trace, a slower
    // shaped trace (second analog trace) and the digital bits.
    void render(const GenEvent &ev, uint16_t *analog0, uint16_t *analog1, uint8_t *digital);

private:
    Rng rng_;
    std::vector<float> pulse_;  // unit-height input pulse
    std::vector<float> shaped_; // unit-height shaped pulse
    uint32_t samples_ = 0;
    uint32_t preTrigger_ = 0;
    uint32_t gateLength_ = 0;
    float baseline_ = 0;
    float heightPerEnergy_ = 0; // signed: negative pulses go down
    float noise_ = 0;
    float top_ = 0;
};

} // namespace velksim
