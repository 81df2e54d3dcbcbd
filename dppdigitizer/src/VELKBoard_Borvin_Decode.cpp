// Borvin family decoder: PHA channel aggregates, with the software gain of
// boards that have no fine-gain register.
#include <algorithm>
#include <cmath>

#include "VELKDecodeCommon.h"
#include "VELKDecoders.h"

namespace {

using namespace velk::decode;

constexpr VELKLogSource kLog = VELK_LOG_BORVIN;
constexpr unsigned kTimeTagBits = 30;
// Software-gain firmware stamps its events this many samples early.
constexpr uint64_t kSoftwareGainDelay = 4096;

struct Header {
    bool dualTrace, samples, energy, timeTag;
    uint32_t ap0, ap1, dp, ns16;
    uint32_t eventWords;
};

Header parseHeader(uint32_t w) {
    Header h{bit(w, 31),       bit(w, 30),       bit(w, 29),      bit(w, 28), field(w, 23, 22),
             field(w, 21, 20), field(w, 19, 16), field(w, 15, 0), 0};
    // An event is its sample words plus one word each for the time tag and the energy when
    // present, the flags adding 0 or 1. With ns16 = 100 and both flags set, it is 102 words.
    h.eventWords = h.ns16 + h.timeTag + h.energy;
    return h;
}

struct Gain {
    bool software = false; // no fine-gain register: the library scales
    double k = 1;
};

// Prefers the parameter's own conversion to a register value. Without one the value is rounded
// down, and anything not above zero becomes 0, which softwareGain then rejects through its check
// of the final gain.
double registerValue(DigitizerContext *ctx, ParameterRecord *p) {
    ConversionContext cc{ctx, p};
    if (p->ValToReg != nullptr)
        return p->ValToReg(&cc, p->Value);
    return p->Value > 0 ? std::floor(p->Value) : 0;
}

int softwareGain(DigitizerContext *ctx, uint32_t channel, bool energies, Gain *gain) {
    const int ch = static_cast<int>(channel);
    // A channel without a GAINREG parameter is the sign that the library must scale. This is
    // settled even for aggregates without energies, because the decoder also needs it for the time
    // tag delay.
    gain->software = c_pfindc(ctx, ch, DPPL_PARAM_CH_GAINREG) == nullptr;
    gain->k = 1;
    // Without energies k stays 1 and the shaping parameters are not looked up, so a missing one
    // does not reject the aggregate.
    if (!gain->software || !energies)
        return DPPL_SUCCESS;
    ParameterRecord *norm = c_pfindc(ctx, ch, DPPL_PARAM_CH_TRAP_NORM);
    ParameterRecord *decay = c_pfindc(ctx, ch, DPPL_PARAM_CH_TDECAY);
    ParameterRecord *rise = c_pfindc(ctx, ch, DPPL_PARAM_CH_TRAP_TRISE);
    const ParameterRecord *fineGain = c_pfindc(ctx, ch, DPPL_PARAM_CH_FGAIN);
    // Names the first of the three required parameters that is absent. The fine gain is optional
    // and counts as 1.
    const char *missing = norm == nullptr    ? "TRAP_NORM"
                          : decay == nullptr ? "TDECAY"
                          : rise == nullptr  ? "TRAP_TRISE"
                                             : nullptr;
    if (missing != nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "[%u] Can't get %s parameter.", channel, missing);
        return DPPL_PARAMETER;
    }
    // k is decay * rise / (fine gain * 2^shift), with decay and rise as register values. Register
    // values 1024 and 64, fine gain 2 and shift 15 give 65536 / 65536 = 1. The clamp keeps the
    // cast to int in range for extreme settings.
    const double shift = std::trunc(norm->Value);
    const double fgain = fineGain != nullptr ? fineGain->Value : 1;
    gain->k = registerValue(ctx, decay) * registerValue(ctx, rise) /
              (fgain * std::ldexp(1.0, static_cast<int>(std::clamp(shift, -64.0, 64.0))));
    // A zero or unbounded gain would turn every energy into nonsense.
    if (!std::isfinite(gain->k) || gain->k <= 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "[%u] Invalid software gain %g.", channel, gain->k);
        return DPPL_PARAMETER;
    }
    return DPPL_SUCCESS;
}

// The cases are probe codes taken from kProbesA0, not the raw two-bit header field;
// analog1Conversion does the same for the codes of kProbesA1.
SampleConversion analog0Conversion(uint32_t probe) {
    switch (probe) {
    case 2:
    case 3:
        return SampleConversion::SignedTimes2;
    case 4:
        return SampleConversion::UnsignedTimes4;
    default:
        return SampleConversion::Unsigned;
    }
}

SampleConversion analog1Conversion(uint32_t probe) {
    switch (probe) {
    case 5:
    case 8:
        return SampleConversion::UnsignedTimes4;
    case 6:
        return SampleConversion::SignedTimes2;
    default:
        return SampleConversion::Unsigned;
    }
}

void energyWord(uint32_t w, const Gain &gain, uint32_t energyBits, ChannelRecord *ch,
                DppEvent *ev) {
    // The raw energy has 15 bits. With software gain it is scaled and capped at 0x3FFF; otherwise
    // the low bits are dropped to fit energyBits, so at 14 bits 0x7FFF becomes 0x3FFF.
    const uint32_t raw = field(w, 14, 0);
    const uint32_t energy = gain.software ? std::min<uint32_t>(ditherScale(raw, gain.k), 0x3FFF)
                                          : raw >> (15 - energyBits);
    ev->Energy = static_cast<uint16_t>(energy);
    // A full-scale energy is reported as saturated, and the pile-up bit is then ignored. At 14
    // energy bits, full scale is 16383.
    if (energy == (1u << energyBits) - 1)
        ev->Flags |= kFlagSaturated;
    else if (bit(w, 15))
        ev->Flags |= kFlagPileup;
    // The rollover is counted here, before the caller builds the time tag, so the event carrying
    // the bit already uses the new count.
    if (bit(w, 17)) {
        ++ch->TimeTagRollovers;
        ev->Flags |= kFlagRollover;
    }
    // Comes after the rollover step, so an event with both bits set ends with a count of 0 and
    // both flags.
    if (bit(w, 18)) {
        ch->TimeTagRollovers = 0;
        ev->Flags |= kFlagTimeReset;
    }
    if (bit(w, 19))
        ev->Flags |= kFlagMarker;
    // The two kinds of firmware use different status bits: bit 16 with software gain, bits 20 to
    // 22 without.
    if (gain.software) {
        if (bit(w, 16))
            ev->Flags |= kFlagSoftGainBit;
    } else {
        if (bit(w, 20))
            ev->Flags |= 0x400;
        if (bit(w, 21))
            ev->Flags |= 0x40;
        if (bit(w, 22))
            ev->Flags |= 0x800;
    }
}

} // namespace

int BORVIN_DecodePHA(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slot) {
    const uint32_t channel = slot->channel;
    const AggregateLabel label{AggregateLabel::Channel, channel, channel};
    // The count stays 0 until the last event has been decoded, so an error in the middle of the
    // aggregate hands over no events.
    slot->count = 0;
    // The first two words are read before countEvents sees span, so the caller must supply at
    // least two.
    if (const int err = checkHeaderBit(ctx, kLog, label, words[0]); err != DPPL_SUCCESS)
        return err;
    const Header h = parseHeader(words[1]);
    uint32_t n = 0;
    int err =
        countEvents(ctx, kLog, label, field(words[0], 30, 0), span, 2, h.eventWords, false, &n);
    // Each check runs only if the ones before it passed, so the first error is the one returned.
    // The free space is compared with the whole event count here, which is why the loop below
    // needs no check per event.
    if (err == DPPL_SUCCESS)
        err = checkFree(ctx, kLog, channel, n, slot->free);
    ChannelContext cc;
    if (err == DPPL_SUCCESS)
        err = prepareChannel(ctx, kLog, channel, false, &cc);
    TraceSet set;
    if (err == DPPL_SUCCESS && h.samples) {
        set.mask = kAnalog0 | kAnalog1 | digitalSlot(0) | digitalSlot(1);
        set.probe[0] = kProbesA0[h.ap0];
        // A single-trace aggregate keeps the second analog slot in the mask but gives it probe 0.
        set.probe[1] = h.dualTrace ? kProbesA1[h.ap1] : 0;
        set.probe[3] = 26;
        if (!probeOf(kProbesDB, h.dp, &set.probe[4])) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "[%u] Unsupported probe found.", channel);
            err = DPPL_INVALID_EVENT;
        }
    }
    Gain gain;
    if (err == DPPL_SUCCESS)
        err = softwareGain(ctx, channel, h.energy, &gain);
    // A stopped channel of a live board delivers nothing.
    if (err != DPPL_SUCCESS || n == 0 || cc.dropped)
        return err;

    ChannelRecord *ch = cc.rec;
    const uint64_t tps = samplePs(ctx);
    // The clamp keeps the shift by 15 - energyBits in energyWord between 0 and 14.
    const uint32_t energyBits = static_cast<uint32_t>(std::clamp(ctx->BrdDescr.EnergyBits, 1, 15));
    const uint64_t delay = gain.software ? kSoftwareGainDelay : 0;
    bool cutWarned = false;
    // Skips the two header words; from there the events lie back to back, eventWords apart.
    const uint32_t *w = words + 2;
    for (uint32_t e = 0; e < n; ++e, w += h.eventWords) {
        DppEvent *ev = &slot->events[e];
        ev->Flags = 0;
        ev->EventWords = h.eventWords;
        ev->ShortEnergy = 0;
        const uint64_t t = h.timeTag ? field(w[0], 29, 0) : 0;
        if (h.samples) {
            Traces tr;
            // Each sample word holds two samples, hence 2 * ns16.
            err = bindTraces(ctx, kLog, channel, ev, set, 2 * h.ns16, &cutWarned, &tr);
            if (err != DPPL_SUCCESS)
                return err;
            // The samples follow the time tag word when there is one; adding the flag moves the
            // pointer by 0 or 1.
            unpack14(w + h.timeTag, tr, h.dualTrace, 15, 14);
            convertTrace(tr.analog[0], tr.samples, analog0Conversion(set.probe[0]), gain.k);
            if (h.dualTrace)
                convertTrace(tr.analog[1], tr.samples, analog1Conversion(set.probe[1]), gain.k);
        } else {
            clearTraces(ev);
        }
        // The energy word is the last of the event. It must be handled before the time tag below,
        // because it can advance or reset the rollover count.
        if (h.energy)
            energyWord(w[h.eventWords - 1], gain, energyBits, ch, ev);
        else
            ev->Energy = 0;
        // Each rollover adds 2^30 samples, and the sum is then scaled by tps. With t = 100, no
        // rollovers, software gain and tps = 10000, the result is 4196 * 10000 = 41960000.
        ev->TimeTag = (t + (ch->TimeTagRollovers << kTimeTagBits) + delay) * tps;
        // Markers are counted apart: they do not update PrevTimeTag and do not get the channel
        // offset.
        if (ev->Flags & kFlagMarker) {
            ++ch->MarkerEvents;
        } else {
            ch->PrevTimeTag = t;
            ev->TimeTag += cc.offsetPs;
        }
        countEvent(ctx, ch, ev->TimeTag);
    }
    slot->count = n;
    return DPPL_SUCCESS;
}
