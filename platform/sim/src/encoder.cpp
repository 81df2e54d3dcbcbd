/*
 * Turns generated events into the words of a readout block and, on request, records what a decoder
 * should get back from them. layoutFor works out from the registers how many samples, words and
 * events an aggregate holds; configure takes those layouts and must run before any encoding.
 * encode then picks the encodeAs instance for the firmware code, which writes the header and,
 * event by event, renders the traces and packs them through packSamples. encodeScope writes one
 * trigger across several channels instead. The trace buffers are shared by all channels, and each
 * channel keeps its last time-tag wrap from one call to the next.
 */
#include "encoder.h"

#include <algorithm>

namespace velksim {

namespace {

// Codes whose event ends in a word with a long and a short charge; only for these does the record
// keep shortEnergy.
constexpr bool isPsdCharge(uint32_t code) {
    return code == 131 || code == 132 || code == 136;
}
// Codes that give bit 31 of the time-tag word to the channel's parity, which leaves 31 bits for
// the time.
constexpr bool isPair(uint32_t code) {
    return code == 136 || code == 139;
}

// Decoded energy of a saturated event.
constexpr uint32_t saturatedEnergy(uint32_t code, uint32_t energyBits) {
    // The recorded value can differ from the bits written: for 130 the energy word holds 0x8000
    // while the record says 0xFFFF. In the default case 14 energy bits give 16383.
    switch (code) {
    case 130:
    case 135:
        return 0xFFFF;
    default:
        return (1u << energyBits) - 1;
    }
}

} // namespace

// Sizes build on each other: samples first, then words per event, then how many such events the
// aggregate's size field can express. encodeAs must write exactly these word counts, so a change
// of format has to be made in both places.
UnitLayout layoutFor(const Format &format, const AggregateOptions &options,
                     const UnitRegisters &registers) {
    UnitLayout u;
    const uint32_t code = format.dppCode;
    const uint32_t rl = registers.recordLength & 0x3FFF;
    if (isScopeCode(code)) { // every trigger is an event of its own, always with samples
        // A record length of 0 still gives 8 samples. The early return skips the aggregate fields,
        // which encodeScope does not use.
        u.samples = 8 * std::max<uint32_t>(rl, 1);
        u.preTrigger = std::min(4 * (registers.preTrigger & 0x1FF), u.samples);
        return u;
    }
    // With waveforms off or a record length of 0 no samples are laid out, and encodeAs takes
    // u.samples == 0 as the sign to leave them out.
    if (options.waveforms && rl > 0) {
        switch (code) {
        case 128:
            // The field counts words of two samples: a record length of 10 gives a field of 40, 80
            // samples and 40 words.
            u.nsField = std::min<uint32_t>(4 * rl, 0xFFFF);
            u.samples = 2 * u.nsField;
            u.sampleWords = u.nsField;
            break;
        case 132:
            // The field counts groups of 12 samples in 4 words, rounded up so that at least 8 * rl
            // samples are covered: a record length of 10 gives 7 groups, 84 samples and 28 words.
            u.nsField = std::min<uint32_t>((8 * rl + 11) / 12, 0xFFFF);
            u.samples = 12 * u.nsField;
            u.sampleWords = 4 * u.nsField;
            break;
        case 136:
        case 139:
            u.nsField = std::min<uint32_t>(rl, 0xFFFF);
            u.samples = 8 * u.nsField;
            u.sampleWords = 4 * u.nsField;
            break;
        default: // 130, 131, 135: 12-bit sample-count field
            // The cap matches the 12 bits encodeAs writes for this field; a record length of 5000
            // becomes 4095.
            u.nsField = std::min<uint32_t>(rl, 0xFFF);
            u.samples = 8 * u.nsField;
            u.sampleWords = 4 * u.nsField;
            break;
        }
    }
    const bool extras = options.extras && code != 128;
    // The third header word carries the extras option and exists only for 132 with extras on.
    u.headerWords = code == 132 && extras ? 3 : 2;
    // The fixed two words are the time tag and the energy or charge word.
    u.eventWords = 2 + u.sampleWords + (extras ? 1 : 0);
    const uint64_t sizeLimit = (uint64_t{1} << format.sizeBits) - 1;
    // A record length of 100 on 131 without extras gives 402 words per event; under a 16-bit size
    // field (65535 - 2) / 402 = 163 events fit. A register value of 0 counts as 1, and the inner
    // max keeps the upper bound from falling below the lower one, which std::clamp requires.
    const uint64_t fitting = (sizeLimit - u.headerWords) / u.eventWords;
    u.eventsPerAggregate = static_cast<uint32_t>(std::clamp<uint64_t>(
        registers.eventsPerAggregate & 0x3FF, 1, std::max<uint64_t>(fitting, 1)));
    u.preTrigger = std::min(4 * (registers.preTrigger & 0x1FF), u.samples);
    return u;
}

// Only a pointer to the format is kept, so it must outlive the encoding. Every unit's channel
// range has to lie within channels. All channel state is rebuilt, the last wraps included.
void Encoder::configure(const Format &format, uint32_t energyBits, uint32_t dppRevision,
                        const AggregateOptions &options, std::vector<UnitLayout> units,
                        const std::vector<ChannelConfig> &channels, double samplingNs) {
    format_ = &format;
    energyBits_ = energyBits;
    dppRevision_ = dppRevision;
    options_ = options;
    units_ = std::move(units);
    channels_.assign(channels.size(), ChannelState{});
    uint32_t maxSamples = 0;
    for (const UnitLayout &u : units_) {
        maxSamples = std::max(maxSamples, u.samples);
        for (uint32_t c = u.firstChannel; c < u.firstChannel + u.channelCount; ++c)
            channels_[c].waves.configure(channels[c], format.sampleBits, energyBits, samplingNs,
                                         u.samples, u.preTrigger);
    }
    // Sized for the longest unit, since all channels render into the same buffers. The spare
    // entries keep pairwise reads in bounds when a sample count is odd.
    analog0_.assign(maxSamples + 2, 0);
    analog1_.assign(maxSamples + 2, 0);
    digital_.assign(maxSamples + 2, 0);
}

void Encoder::restart(uint64_t seed) {
    for (size_t c = 0; c < channels_.size(); ++c) {
        channels_[c].lastWrap = 0;
        // Channels get different seeds, yet the same run seed repeats the same ones: seed 100
        // gives channel 2 the value 15938.
        channels_[c].waves.restart(seed + 7919 * c);
    }
}

// Turns the run-time code into a template argument so that the format choices are settled at
// compile time. Out must have room for the header words plus eventWords for each event; the number
// of words written is returned.
size_t Encoder::encode(uint32_t unit, std::span<const GenEvent> events, uint32_t *out,
                       std::vector<VelkSimEvent> *record) {
    const UnitLayout &u = units_[unit];
    switch (format_->dppCode) {
    case 128:
        return encodeAs<128>(u, events, out, record);
    case 130:
        return encodeAs<130>(u, events, out, record);
    case 131:
        return encodeAs<131>(u, events, out, record);
    case 132:
        return encodeAs<132>(u, events, out, record);
    case 135:
        return encodeAs<135>(u, events, out, record);
    case 136:
        return encodeAs<136>(u, events, out, record);
    default:
        return encodeAs<139>(u, events, out, record);
    }
}

template <uint32_t Code> uint32_t *Encoder::packSamples(const UnitLayout &u, uint32_t *p) const {
    const uint16_t *a0 = analog0_.data();
    const uint16_t *a1 = analog1_.data();
    const uint8_t *d = digital_.data();
    const bool dt = options_.dualTrace && Code != 135;
    if constexpr (Code == 132) {
        // Three 10-bit samples per word; bits 31..30 point at the trigger.
        for (uint32_t k = 0; k < u.sampleWords; ++k) {
            uint32_t w = 0;
            for (uint32_t m = 0; m < 3; ++m) {
                const uint32_t i = 3 * k + m;
                // With dual trace the sources alternate in pairs: samples 0 and 1 come from the
                // first trace, 2 and 3 from the second, each keeping its own index.
                const uint32_t v = dt && ((i >> 1) & 1) ? a1[i] : a0[i];
                w |= (v & 0x3FFu) << (10 * m);
                // The pointer is the sample's place plus one, so 0 means no trigger in this word
                // and 3 means its last sample.
                if (d[i] & kDigitalTrigger)
                    w |= (m + 1) << 30;
            }
            *p++ = w;
        }
    } else if constexpr (Code == 130 || Code == 131 || Code == 135) {
        // Two 12-bit samples per word, four digital bits each.
        for (uint32_t j = 0; j < u.samples; j += 2) {
            // With dual trace both halves show the even sample j, second trace low and first trace
            // high, so each trace has half the time resolution. The digital bits still come from j
            // and j + 1.
            const uint32_t lo = dt ? a1[j] : a0[j];
            const uint32_t hi = dt ? a0[j] : a0[j + 1];
            *p++ = (lo & 0xFFFu) | (uint32_t{d[j]} & 0xF) << 12 | (hi & 0xFFFu) << 16 |
                   (uint32_t{d[j + 1]} & 0xF) << 28;
        }
    } else {
        // Two 14-bit samples per word; the two digital traces sit in bits
        // 15 and 14 of each half, in an order that differs by firmware.
        constexpr uint32_t trig = Code == 136 ? 14 : 15;
        constexpr uint32_t gate = Code == 136 ? 15 : 14;
        // The shifts count on the trigger being bit 0 and the gate bit 1 of the digital byte.
        auto digits = [&](uint32_t i) {
            return (uint32_t{d[i]} & kDigitalTrigger) << trig |
                   ((uint32_t{d[i]} & kDigitalGate) >> 1) << gate;
        };
        for (uint32_t j = 0; j < u.samples; j += 2) {
            const uint32_t lo = dt ? a1[j] : a0[j];
            const uint32_t hi = dt ? a0[j] : a0[j + 1];
            *p++ = (lo & 0x3FFFu) | digits(j) | (hi & 0x3FFFu) << 16 | digits(j + 1) << 16;
        }
    }
    return p;
}

template <uint32_t Code>
size_t Encoder::encodeAs(const UnitLayout &u, std::span<const GenEvent> events, uint32_t *out,
                         std::vector<VelkSimEvent> *record) {
    // Width of the time tag in the event word; what lies above it shows only through the rollover
    // flag or the extras word.
    constexpr uint32_t ttBits = Code == 128 ? 30 : (isPair(Code) ? 31 : 32);
    const AggregateOptions &o = options_;
    const bool es = u.samples > 0;
    const bool ex = o.extras && Code != 128;
    const uint32_t dt = o.dualTrace && es && Code != 135 ? 1u : 0u;
    const uint32_t option = o.extrasOption & 7;
    // Counted in words, header included. It is or-ed into the first word unmasked, so the caller
    // must not pass more events than the layout's eventsPerAggregate.
    const uint32_t size = static_cast<uint32_t>(u.headerWords + events.size() * u.eventWords);
    uint32_t *p = out;

    if constexpr (Code == 132)
        *p++ = (ex ? 0x40000000u : 0x80000000u) | size;
    else
        *p++ = 0x80000000u | size;
    // Dual trace, extras and samples flags at the places most formats share; 128 and 135 build
    // their own word.
    const uint32_t flagsWord = dt << 31 | uint32_t{ex} << 28 | uint32_t{es} << 27;
    if constexpr (Code == 130 || Code == 131)
        *p++ = flagsWord | 3u << 29 | uint32_t{ex} << 22 | (o.digitalProbe2 & 7) << 19 |
               (o.digitalProbe1 & 7) << 16 | (u.nsField & 0xFFF);
    else if constexpr (Code == 128)
        *p++ = dt << 31 | uint32_t{es} << 30 | 3u << 28 | (o.analogProbe0 & 3) << 22 |
               (o.analogProbe1 & 3) << 20 | (o.digitalProbe1 & 0xF) << 16 | (u.nsField & 0xFFFF);
    else if constexpr (Code == 132)
        *p++ = flagsWord | 3u << 29 | (o.digitalProbe2 & 7) << 22 | (o.digitalProbe1 & 7) << 19 |
               (u.nsField & 0xFFFF);
    else if constexpr (Code == 135)
        *p++ = uint32_t{ex} << 28 | uint32_t{es} << 27 | (o.analogProbe0 & 3) << 22 |
               (u.nsField & 0xFFF);
    else if constexpr (Code == 136)
        *p++ = flagsWord | 3u << 29 | option << 24 | (o.digitalProbe2 & 7) << 19 |
               (o.digitalProbe1 & 7) << 16 | (u.nsField & 0xFFFF);
    else
        *p++ = flagsWord | 3u << 29 | option << 24 | (o.analogProbe0 & 3) << 22 |
               (o.analogProbe1 & 3) << 20 | (o.digitalProbe1 & 0xF) << 16 | (u.nsField & 0xFFFF);
    if constexpr (Code == 132)
        if (ex)
            *p++ = option;

    // Within a channel the order matters, because each event's rollover is judged against the one
    // before it.
    for (const GenEvent &ev : events) {
        ChannelState &cs = channels_[ev.channel];
        const uint64_t count = ev.fine >> kFineBits;
        const uint32_t fine = static_cast<uint32_t>(ev.fine & ((1u << kFineBits) - 1));
        const uint64_t wrap = count >> ttBits;
        // A 31-bit tag with count 2^31 + 5 is written as 5 with wrap 1, so the first event after
        // the wrap is flagged. Any change counts, so an event that skips several wraps still gets
        // one flag.
        const bool rollover = wrap != cs.lastWrap;
        cs.lastWrap = wrap;
        const bool sat = ev.flags & VELKSIM_EVENT_SATURATED;
        // Saturation takes precedence: a saturated event is not marked as pile-up in the words or
        // in the record.
        const bool pile = (ev.flags & VELKSIM_EVENT_PILEUP) && !sat;
        const uint32_t e = ev.energy;
        // Where the format has the bits: the trigger counter's step (Cadrel
        // PHA energy word bit 22, Cadrel PSD extras bit 13 with options 1
        // and 2) and the loss before this event (Tamsel PSD extras bit 15).
        uint32_t carried = 0;
        if (Code == 139 || (Code == 136 && ex && (option == 1 || option == 2)))
            carried |= ev.flags & VELKSIM_EVENT_TRIGGER_COUNT;
        if (Code == 131 && ex)
            carried |= ev.flags & VELKSIM_EVENT_LOST_BEFORE;
        const bool triggerCount = carried & VELKSIM_EVENT_TRIGGER_COUNT;
        const bool lostBefore = carried & VELKSIM_EVENT_LOST_BEFORE;

        if constexpr (Code == 128)
            *p++ = static_cast<uint32_t>(count & 0x3FFFFFFF);
        else if constexpr (isPair(Code))
            *p++ = static_cast<uint32_t>(count & 0x7FFFFFFF) | (uint32_t{ev.channel} & 1) << 31;
        else
            *p++ = static_cast<uint32_t>(count);

        if (es) {
            // Rendering overwrites the shared buffers, so the samples must be packed before the
            // next event.
            cs.waves.render(ev, analog0_.data(), analog1_.data(), digital_.data());
            p = packSamples<Code>(u, p);
        }

        bool fineCarried = false;
        if (ex) {
            uint32_t w = 0;
            if constexpr (Code == 130 || Code == 131) {
                // Bits 32 to 46 of the count; the field stops at 15 bits because bit 15 carries
                // the loss flag.
                w = (static_cast<uint32_t>(count >> 32) & 0x7FFF) | uint32_t{lostBefore} << 15;
            } else if constexpr (Code == 135) {
                w = static_cast<uint32_t>(count >> 32) & 0xFFFF;
            } else if constexpr (Code == 132) {
                // Options 0 to 2 put the upper time bits in the high half, with option 2 adding
                // the fine time below; option 3 puts the fine time in the high half. Higher
                // options leave the word 0.
                if (option <= 2)
                    w = (static_cast<uint32_t>(count >> 32) & 0xFFFF) << 16 |
                        (option == 2 ? fine : 0);
                else if (option == 3)
                    w = fine << 16;
                fineCarried = option == 2 || option == 3;
            } else { // pairs: extension above 31 bits
                // The extension starts at bit 31, where the pair's time tag ends. Option 1 carries
                // it for 136 but not for 139.
                const bool extension = option == 0 || option == 2 || (Code == 136 && option == 1);
                if (extension)
                    w = (static_cast<uint32_t>(count >> 31) & 0xFFFF) << 16 |
                        (option == 2 ? fine : 0);
                w |= uint32_t{triggerCount} << 13;
                fineCarried = option == 2;
            }
            *p++ = w;
        }

        if constexpr (Code == 128) {
            // The energy is aligned to the top of a 15-bit field: with 14 energy bits, 1000 is
            // written as 2000.
            const uint32_t field = sat ? 0x7FFFu : e << (15 - energyBits_);
            *p++ = field | uint32_t{pile} << 15 | uint32_t{rollover} << 17;
        } else if constexpr (Code == 139) {
            const uint32_t field = (sat ? 0x3FFFu : e) << 1 | uint32_t{rollover} << 17 |
                                   uint32_t{triggerCount} << 22;
            // Later revisions have a saturation bit of their own and pile-up at bit 25. Earlier
            // ones put pile-up at bit 15, just above the energy, and show saturation only by the
            // full energy field.
            if (dppRevision_ > 135)
                *p++ = field | uint32_t{pile} << 25 | uint32_t{sat} << 26;
            else
                *p++ = field | uint32_t{pile} << 15;
        } else if constexpr (Code == 130) {
            *p++ = sat ? 0x8000u : e;
        } else if constexpr (Code == 135) {
            *p++ = (uint32_t{ev.channel} - u.firstChannel) << 28 | uint32_t{sat} << 26 |
                   (sat ? 0xFFFFu : e);
        } else { // PSD charge word: long gate, pile-up, short gate
            *p++ = (sat ? 0x7FFFu : e) << 16 | uint32_t{pile} << 15 |
                   (uint32_t{ev.shortEnergy} & 0x7FFF);
        }

        if (record) {
            VelkSimEvent r{};
            r.channel = ev.channel;
            r.flags = ev.flags &
                      (VELKSIM_EVENT_SATURATED | VELKSIM_EVENT_NEUTRON | VELKSIM_EVENT_SOFTWARE);
            // The words of 130 and 135 have no pile-up bit, so the record leaves the flag out for
            // them.
            if (pile && Code != 130 && Code != 135)
                r.flags |= VELKSIM_EVENT_PILEUP;
            if (rollover)
                r.flags |= VELKSIM_EVENT_ROLLOVER;
            r.flags |= carried;
            // The full count, even where the words carry only its low bits; a decoder has to
            // rebuild the rest from rollovers or extras.
            r.timeSamples = count;
            r.fineTime = fineCarried ? fine : 0;
            r.energy = static_cast<uint16_t>(sat ? saturatedEnergy(Code, energyBits_) : e);
            r.shortEnergy = isPsdCharge(Code) ? ev.shortEnergy : 0;
            r.samples = u.samples;
            record->push_back(r);
        }
    }
    return static_cast<size_t>(p - out);
}

uint32_t Encoder::scopeWordsPerChannel(uint32_t familyCode, uint32_t samples) {
    // Three samples per word for family 5, two otherwise, rounded up: 100 samples take 34 or 50
    // words.
    return familyCode == 5 ? (samples + 2) / 3 : (samples + 1) / 2;
}

// Writes a four-word header, then one block of perChannel words for each channel in the mask, in
// ascending order. The sample count comes from the first unit and holds for all channels.
size_t Encoder::encodeScope(uint32_t familyCode, const GenEvent &trigger, uint32_t channelMask,
                            uint32_t counter, double samplingNs, uint32_t *out,
                            std::vector<VelkSimEvent> *record) {
    const uint32_t samples = units_.empty() ? 0 : units_[0].samples;
    const uint32_t perChannel = scopeWordsPerChannel(familyCode, samples);
    const uint64_t count = trigger.fine >> kFineBits;
    // The trigger time tag counts 8 ns ticks (10 ns on the Borvin family).
    const double tickNs = familyCode == 0 ? 10 : 8;
    // At 4 ns sampling, count 1000 becomes 500 ticks of 8 ns. The tag word keeps the low 31 bits.
    const uint64_t ticks = static_cast<uint64_t>(static_cast<double>(count) * samplingNs / tickNs);
    const uint32_t mask = channelMask & 0xFFFF;
    // The size word is computed from the mask alone, while the loop stops at the configured
    // channels, so the mask must name only configured ones for the two to agree.
    const uint32_t present = static_cast<uint32_t>(__builtin_popcount(mask));
    uint32_t *p = out;
    *p++ = 0xA0000000u | (4 + present * perChannel);
    *p++ = mask & 0xFF;
    *p++ = (mask >> 8) << 24 | (counter & 0xFFFFFF);
    *p++ = static_cast<uint32_t>(ticks & 0x7FFFFFFF);
    for (uint32_t c = 0; c < channels_.size() && c < 16; ++c) {
        if ((mask >> c & 1u) == 0)
            continue;
        // The other channels are rendered at the same trigger time with zero energy and their own
        // number.
        GenEvent ev = trigger;
        if (c != trigger.channel) {
            ev.energy = 0;
            ev.channel = static_cast<uint8_t>(c);
        }
        channels_[c].waves.render(ev, analog0_.data(), analog1_.data(), digital_.data());
        const uint16_t *a = analog0_.data();
        for (uint32_t k = 0; k < perChannel; ++k) {
            if (familyCode == 5) {
                // The top two bits tell how many samples the word holds. With 100 samples the last
                // word, k = 33, holds one; rounding perChannel up keeps n at 1 or more.
                const uint32_t n = std::min<uint32_t>(3, samples - 3 * k);
                uint32_t w = n << 30;
                for (uint32_t m = 0; m < n; ++m)
                    w |= (a[3 * k + m] & 0x3FFu) << (10 * m);
                *p++ = w;
            } else {
                *p++ = (a[2 * k] & 0x3FFFu) | (a[2 * k + 1] & 0x3FFFu) << 16;
            }
        }
        // One entry per channel written, not per trigger; only the triggering channel gets an
        // energy, and the flags stay 0.
        if (record) {
            VelkSimEvent r{};
            r.channel = c;
            r.timeSamples = count;
            r.energy = c == trigger.channel ? trigger.energy : 0;
            r.samples = samples;
            record->push_back(r);
        }
    }
    return static_cast<size_t>(p - out);
}

} // namespace velksim
