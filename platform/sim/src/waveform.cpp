/*
 * Renders the traces of one event from pulse shapes computed in advance. configure must run first:
 * it sizes both shapes and sets the scales that render multiplies by the event's energy. Each
 * render also advances the noise generator, so the same seed repeats the traces only if events are
 * rendered in the same order.
 */
#include "waveform.h"

#include <algorithm>
#include <cmath>

namespace velksim {

void WaveformSynth::configure(const ChannelConfig &config, uint32_t sampleBits, uint32_t energyBits,
                              double samplingNs, uint32_t samples, uint32_t preTrigger) {
    samples_ = samples;
    // A pre-trigger as long as the trace leaves both shapes at zero, hence the peak check below.
    preTrigger_ = std::min(preTrigger, samples);
    gateLength_ = std::max<uint32_t>(4, samples / 4);
    top_ = static_cast<float>((1u << sampleBits) - 1);
    const bool negative = config.polarity == Polarity::Negative;
    // A negative fraction means not set; the default leaves room on the side the pulse goes to.
    const double base =
        config.baselineFraction >= 0 ? config.baselineFraction : (negative ? 0.9 : 0.1);
    baseline_ = static_cast<float>(base * top_);
    // Full energy range spans 80 % of the ADC range.
    const float height = 0.8f * top_ / static_cast<float>(1u << energyBits);
    heightPerEnergy_ = negative ? -height : height;
    noise_ = static_cast<float>(config.noiseRms);
    pulse_.assign(samples, 0.0f);
    shaped_.assign(samples, 0.0f);
    const double rise = config.riseNs / samplingNs, decay = config.decayNs / samplingNs;
    double peak = 0;
    for (uint32_t i = preTrigger_; i < samples; ++i) {
        const double t = i - preTrigger_;
        pulse_[i] = static_cast<float>((1.0 - std::exp(-t / rise)) * std::exp(-t / decay));
        peak = std::max<double>(peak, pulse_[i]);
    }
    if (peak > 0)
        for (float &v : pulse_)
            v = static_cast<float>(v / peak);
    for (uint32_t i = preTrigger_; i < samples; ++i) {
        const double t = i - preTrigger_;
        // Ramps up over 4 * rise + 1 samples, holds until the gate ends, then decays.
        shaped_[i] =
            static_cast<float>(std::min(1.0, t / (4 * rise + 1)) *
                               (t < gateLength_ ? 1.0 : std::exp(-(t - gateLength_) / decay)));
    }
}

void WaveformSynth::restart(uint64_t seed) {
    uint64_t s = seed ^ 0x5851F42D4C957F2Dull;
    rng_.seed(splitmix64(s));
}

void WaveformSynth::render(const GenEvent &ev, uint16_t *analog0, uint16_t *analog1,
                           uint8_t *digital) {
    const GaussTable &gauss = GaussTable::instance();
    const float height = heightPerEnergy_ * ev.energy;
    const float shapedHeight = std::abs(height);
    const float shapedBase = top_ * 0.05f;
    uint64_t bits = 0;
    for (uint32_t i = 0; i < samples_; ++i) {
        // One 64-bit draw holds five 12-bit table indexes.
        if ((i % 5) == 0)
            bits = rng_.next();
        const float n = noise_ * gauss[bits];
        bits >>= GaussTable::kBits;
        const float v = baseline_ + height * pulse_[i] + n;
        // Clamps before the cast, as converting an out-of-range float to uint16_t is undefined.
        analog0[i] = static_cast<uint16_t>(std::clamp(v, 0.0f, top_));
        analog1[i] =
            static_cast<uint16_t>(std::clamp(shapedBase + shapedHeight * shaped_[i], 0.0f, top_));
        uint8_t d = 0;
        if (i == preTrigger_)
            d |= kDigitalTrigger;
        if (i >= preTrigger_ && i < preTrigger_ + gateLength_)
            d |= kDigitalGate;
        digital[i] = d;
    }
}

} // namespace velksim
