// Tamsel family decoders: PSD (charge with short and long gate) and CI
// (signed charge) channel aggregates.
#include "VELKDecodeCommon.h"
#include "VELKDecoders.h"

namespace {

using namespace velk::decode;

// Turns one channel aggregate into the events of a DecodeSlot. Word 0 holds the size, and word 1
// is parsed into a Header that fixes the layout of all events in the aggregate. One template
// serves both firmwares and differs in the size field, the time tag extension and the energy.
// Rollover state lives in the ChannelRecord between calls, so a channel's aggregates must be
// decoded in order of arrival.
constexpr VELKLogSource kLog = VELK_LOG_TAMSEL;
constexpr unsigned kTimeTagBits = 32;
constexpr unsigned kExtendedShift = kTimeTagBits + 15;

// Word 1 of a Tamsel channel aggregate.
struct Header {
    bool dualTrace, charge, timeTag, extras, samples, extrasTime;
    uint32_t dp2, dp1, ns;
    uint32_t eventWords;
};

Header parseHeader(uint32_t w) {
    Header h{bit(w, 31),       bit(w, 30),
             bit(w, 29),       bit(w, 28),
             bit(w, 27),       bit(w, 28) && bit(w, 22),
             field(w, 21, 19), field(w, 18, 16),
             field(w, 11, 0),  0};
    // Each flag adds one word when set. With ns 2 and all three flags set, an event takes 4 * 2 +
    // 3 = 11 words.
    h.eventWords = 4 * h.ns + h.timeTag + h.extras + h.charge;
    return h;
}

int traceSet(DigitizerContext *ctx, uint32_t channel, const Header &h, bool fineTimeEnabled,
             TraceSet *set) {
    set->mask =
        kAnalog0 | kAnalog1 | digitalSlot(0) | digitalSlot(1) | digitalSlot(2) | digitalSlot(3);
    set->probe[0] = 1;
    // Dual trace takes precedence: the second probe is 5 even when fine time is enabled, which
    // matters only for single trace.
    set->probe[1] = h.dualTrace ? 5 : (fineTimeEnabled ? 7 : 0);
    set->probe[3] = 26;
    set->probe[4] = 24;
    if (!probeOf(kProbesP1, h.dp1, &set->probe[5]) || !probeOf(kProbesP2, h.dp2, &set->probe[6])) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "[%u] Unsupported probe found.", channel);
        return DPPL_INVALID_EVENT;
    }
    return DPPL_SUCCESS;
}

// Signed 23-bit charge as the 16-bit energy: overflow 0xFFFF, underflow 0.
uint16_t chargeEnergy(uint32_t word) {
    // Flipping bit 22 and subtracting its weight extends the sign: 0x7FFFFE becomes 0x3FFFFE -
    // 0x400000 = -2, while 5 stays 5.
    const int32_t q = static_cast<int32_t>((word & 0x7FFFFF) ^ 0x400000) - 0x400000;
    if (q > 0x7FFF)
        return 0xFFFF;
    if (q < -32768)
        return 0;
    return static_cast<uint16_t>(q);
}

template <bool CI>
int decode(DigitizerContext *ctx, const uint32_t *words, uint32_t span, DecodeSlot *slot) {
    const uint32_t channel = slot->channel;
    const AggregateLabel label{AggregateLabel::Channel, channel, channel};
    // Cleared first and set again only after the last event, so an early return leaves a slot that
    // reports no events.
    slot->count = 0;
    if (const int err = checkHeaderBit(ctx, kLog, label, words[0]); err != DPPL_SUCCESS)
        return err;
    const uint32_t size = CI ? field(words[0], 17, 0) : field(words[0], 23, 0);
    const Header h = parseHeader(words[1]);
    uint32_t n = 0;
    int err = countEvents(ctx, kLog, label, size, span, 2, h.eventWords, CI, &n);
    if (err == DPPL_SUCCESS)
        err = checkFree(ctx, kLog, channel, n, slot->free);
    ChannelContext cc;
    if (err == DPPL_SUCCESS)
        err = prepareChannel(ctx, kLog, channel, h.samples, &cc);
    TraceSet set;
    // Runs after prepareChannel because it reads cc.rec. Without samples the set stays unused, as
    // bindTraces is called only when samples are present.
    if (err == DPPL_SUCCESS && h.samples)
        err = traceSet(ctx, channel, h, cc.rec->FineTimeStampEnabled != 0, &set);
    if (err != DPPL_SUCCESS || n == 0)
        return err;

    ChannelRecord *ch = cc.rec;
    const uint64_t tps = samplePs(ctx);
    bool cutWarned = false;
    const uint32_t *w = words + 2;
    for (uint32_t e = 0; e < n; ++e, w += h.eventWords) {
        DppEvent *ev = &slot->events[e];
        // Later steps only OR bits in, so flags left from an earlier use of this event must go.
        ev->Flags = 0;
        ev->EventWords = h.eventWords;
        uint32_t i = 0;
        const uint64_t t = h.timeTag ? w[i++] : 0;
        uint64_t fine = 0;
        bool fineFound = false;
        if (h.samples) {
            Traces tr;
            // Two samples per word: ns 2 means 8 words and 16 samples.
            err = bindTraces(ctx, kLog, channel, ev, set, 8 * h.ns, &cutWarned, &tr);
            if (err != DPPL_SUCCESS)
                return err;
            unpack12(w + i, tr, h.dualTrace, 4);
            fineFound = cc.fineTime && cfdFineTime(ctx, kLog, cc, tr, &fine);
        } else {
            clearTraces(ev);
        }
        // Moves past the sample words by ns alone, whatever the samples flag says, matching the
        // way eventWords was computed.
        i += 4 * h.ns;
        const uint32_t extras = h.extras ? w[i] : 0;
        // The charge is the last word of the event, so its place does not depend on the extras
        // word.
        const uint32_t charge = h.charge ? w[h.eventWords - 1] : 0;
        if constexpr (CI) {
            // The extras word carries nothing the CI firmware uses.
            if (t < ch->PrevTimeTag)
                ++ch->TimeTagRollovers;
            ch->PrevTimeTag = t;
            // With one rollover counted, a tag of 16 becomes 4294967296 + 16 ticks before scaling.
            // The fine time is added after scaling, so it must be in the same unit as TimeTag.
            ev->TimeTag = fine + ((ch->TimeTagRollovers << kTimeTagBits) + t) * tps;
            ev->Energy = h.charge ? chargeEnergy(charge) : 0;
            ev->ShortEnergy = 0;
            raiseMaxTimeTag(ctx, ev->TimeTag);
        } else {
            if (bit(extras, 15))
                ev->Flags |= kFlagExtras15;
            const uint64_t x =
                extendTimeTag(ch, t, h.extrasTime, field(extras, 14, 0), kTimeTagBits, &ev->Flags);
            if (fineFound)
                ev->Flags |= kFlagFineTime;
            // A null charge pointer tells an event without a charge word from one whose charge is
            // 0.
            finishPsdEvent(ctx, cc, ev, x, kExtendedShift, fine, h.charge ? &charge : nullptr,
                           false);
        }
    }
    slot->count = n;
    return DPPL_SUCCESS;
}

} // namespace

int TAMSEL_DecodePSD(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slots) {
    return decode<false>(ctx, words, span, slots);
}

int TAMSEL_DecodeCI(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                    DecodeSlot *slots) {
    return decode<true>(ctx, words, span, slots);
}
