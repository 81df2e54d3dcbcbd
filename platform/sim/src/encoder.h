// Encoders of the channel, pair and group aggregates of the seven
// pulse-processing firmware codes, and of the waveform firmware's events, in
// the exact words the decoders read.
#pragma once

#include "bench.h"
#include "formats.h"
#include "generator.h"
#include "waveform.h"

#include "velksim/control.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velksim {

// Board-wide aggregate options (board configuration register).
struct AggregateOptions {
    bool waveforms = false;
    bool dualTrace = false;
    bool extras = false;
    uint32_t analogProbe0 = 0, analogProbe1 = 0;
    uint32_t digitalProbe1 = 0, digitalProbe2 = 0;
    uint32_t extrasOption = 0;
};

// Shape of the aggregates of one unit (channel, pair or group).
struct UnitLayout {
    uint32_t firstChannel = 0;
    uint32_t channelCount = 1;
    uint32_t nsField = 0;     // sample-count field of header word 1
    uint32_t samples = 0;     // trace samples per event
    uint32_t sampleWords = 0; // words of samples per event
    uint32_t eventWords = 0;
    uint32_t headerWords = 2;
    uint32_t eventsPerAggregate = 1;
    uint32_t preTrigger = 0; // samples
};

// Register values (per unit) the layout is built from.
struct UnitRegisters {
    uint32_t recordLength = 0; // units of 8 samples
    uint32_t eventsPerAggregate = 0;
    uint32_t preTrigger = 0; // units of 4 samples
};

UnitLayout layoutFor(const Format &format, const AggregateOptions &options,
                     const UnitRegisters &registers);

class Encoder {
public:
    void configure(const Format &format, uint32_t energyBits, uint32_t dppRevision,
                   const AggregateOptions &options, std::vector<UnitLayout> units,
                   const std::vector<ChannelConfig> &channels, double samplingNs);
    void restart(uint64_t seed);

    const std::vector<UnitLayout> &units() const { return units_; }
    const AggregateOptions &options() const { return options_; }

    size_t aggregateWords(uint32_t unit, size_t events) const {
        return units_[unit].headerWords + events * units_[unit].eventWords;
    }

    // Writes one aggregate of `events` (all of the unit, in time order) at
    // out; returns the words written. Appends to record when given.
    size_t encode(uint32_t unit, std::span<const GenEvent> events, uint32_t *out,
                  std::vector<VelkSimEvent> *record);

    // Words of one channel's samples in a scope event of the family.
    static uint32_t scopeWordsPerChannel(uint32_t familyCode, uint32_t samples);
    // One scope event at the trigger's time: the triggering channel shows its
    // pulse, every other channel of the mask its baseline. Returns the words
    // written (4 header words, then each channel's samples in channel order).
    size_t encodeScope(uint32_t familyCode, const GenEvent &trigger, uint32_t channelMask,
                       uint32_t counter, double samplingNs, uint32_t *out,
                       std::vector<VelkSimEvent> *record);

private:
    template <uint32_t Code>
    size_t encodeAs(const UnitLayout &u, std::span<const GenEvent> events, uint32_t *out,
                    std::vector<VelkSimEvent> *record);
    template <uint32_t Code> uint32_t *packSamples(const UnitLayout &u, uint32_t *p) const;

    struct ChannelState {
        uint64_t lastWrap = 0;
        WaveformSynth waves;
    };

    const Format *format_ = nullptr;
    uint32_t energyBits_ = 0;
    uint32_t dppRevision_ = 0;
    AggregateOptions options_;
    std::vector<UnitLayout> units_;
    std::vector<ChannelState> channels_;
    std::vector<uint16_t> analog0_, analog1_;
    std::vector<uint8_t> digital_;
};

} // namespace velksim
