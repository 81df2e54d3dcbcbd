// Cadrel family decoders: PSD and PHA channel-pair aggregates; bit 31 of an
// event's time-tag word says whether it belongs to the odd channel.
#include <array>

#include "VELKDecodeCommon.h"
#include "VELKDecoders.h"

namespace {

using namespace velk::decode;

constexpr VELKLogSource kLog = VELK_LOG_CADREL;
constexpr unsigned kTimeTagBits = 31;
// The time tag has 31 bits and the rollover count in an extras word 16, so one step of
// ExtRollovers is worth 2^47 samples.
constexpr unsigned kExtendedShift = kTimeTagBits + 16;
constexpr uint32_t kFirstRevisionWithFlagBits = 136;

// The fields both firmwares share in word 1.
struct Header {
    bool dualTrace, last, timeTag, extras, samples; // last: EQ (PSD) or EE (PHA)
    uint32_t option, ns16;
    uint32_t eventWords;
};

Header parseHeader(uint32_t w) {
    Header h{bit(w, 31), bit(w, 30),       bit(w, 29),      bit(w, 28),
             bit(w, 27), field(w, 26, 24), field(w, 15, 0), 0};
    // Samples take four words per unit of ns16, and the three optional words add one each. With
    // ns16 = 10 and all three present, an event has 40 + 3 = 43 words.
    h.eventWords = 4 * h.ns16 + h.timeTag + h.extras + h.last;
    return h;
}

// One aggregate of a pair: its checks and the state of both channels.
struct Pair {
    AggregateLabel label;
    Header h;
    uint32_t events = 0;
    std::array<ChannelContext, 2> cc;
    std::array<TraceSet, 2> sets;
    bool cutWarned = false;
};

// Common start of both decoders. slots[0] is the side for events whose bit 31 is clear, and
// slots[1] the side for those where it is set. The decoders differ in the top bit of the size
// field, 21 for PSD and 30 for PHA, and in the text style passed to countEvents.
int openPair(DigitizerContext *ctx, const uint32_t *words, uint32_t span, DecodeSlot *slots,
             unsigned sizeHigh, bool plainSizeText, Pair *pair) {
    pair->label = {AggregateLabel::Pair, slots[0].channel, slots[1].channel};
    // Both counts are cleared before the first check, so a refused aggregate leaves both sides
    // empty.
    slots[0].count = slots[1].count = 0;
    if (const int err = checkHeaderBit(ctx, kLog, pair->label, words[0]); err != DPPL_SUCCESS)
        return err;
    pair->h = parseHeader(words[1]);
    int err = countEvents(ctx, kLog, pair->label, field(words[0], sizeHigh, 0), span, 2,
                          pair->h.eventWords, plainSizeText, &pair->events);
    // Stops at the first channel that fails, leaving its error in err.
    for (unsigned k = 0; k < 2 && err == DPPL_SUCCESS; ++k)
        err = prepareChannel(ctx, kLog, slots[k].channel, pair->h.samples, &pair->cc[k]);
    return err;
}

int unsupportedProbe(DigitizerContext *ctx, const Pair &pair) {
    logAggregate(ctx, kLog, DPPL_LOG_ERROR, pair.label, "Unsupported probe found.");
    return DPPL_INVALID_EVENT;
}

// Walks the pair's events: each one gets the next event of its side of the
// pair, cleared, for decode(words of the event, side, channel, event), and
// counts there once decoded. Events of a stopped channel are skipped.
template <typename DecodeEvent>
inline int forEachEvent(DigitizerContext *ctx, const Pair &pair, const uint32_t *words,
                        DecodeSlot *slots, DecodeEvent decode) {
    const Header &h = pair.h;
    const uint32_t *w = words + 2;
    for (uint32_t e = 0; e < pair.events; ++e, w += h.eventWords) {
        // Without a time tag word there is no side bit, and the event goes to side 0.
        const unsigned side = h.timeTag && bit(w[0], 31) ? 1 : 0;
        // The loop header still moves w forward, so the next event is found at the right place.
        if (pair.cc[side].dropped)
            continue;
        DecodeSlot &slot = slots[side];
        // Space is checked per event because the split between the two sides is unknown until the
        // time tag words are read.
        int err = checkFree(ctx, kLog, slot.channel, slot.count + 1, slot.free);
        if (err != DPPL_SUCCESS)
            return err;
        // The event is filled in place and becomes part of the slot when count grows below. If
        // decode fails, this one is left out, but the events decoded before it stay counted.
        DppEvent *ev = &slot.events[slot.count];
        ev->Flags = 0;
        ev->EventWords = h.eventWords;
        err = decode(w, side, pair.cc[side], ev);
        if (err != DPPL_SUCCESS)
            return err;
        ++slot.count;
    }
    return DPPL_SUCCESS;
}

SampleConversion phaConversion(uint32_t probe, bool analog1) {
    // Probe 1 is unsigned on either trace; the other codes are signed, and those listed below are
    // doubled as well.
    if (probe == 1)
        return SampleConversion::Unsigned;
    const bool doubled = analog1 ? (probe == 5 || probe == 6 || probe == 8)
                                 : (probe == 2 || probe == 3 || probe == 4);
    return doubled ? SampleConversion::SignedTimes2 : SampleConversion::Signed;
}

} // namespace

int CADREL_DecodePSD(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slots) {
    Pair pair;
    const int err = openPair(ctx, words, span, slots, 21, false, &pair);
    if (err != DPPL_SUCCESS)
        return err;
    const Header &h = pair.h;
    const uint32_t w1 = words[1];
    if (h.samples) {
        uint32_t d0 = 0, d1 = 0;
        // An unknown digital probe rejects the aggregate before any event is decoded.
        if (!probeOf(kProbesP3, field(w1, 18, 16), &d0) ||
            !probeOf(kProbesP4, field(w1, 21, 19), &d1))
            return unsupportedProbe(ctx, pair);
        // The two sides need their own sets because the second analog slot can differ: in
        // single-trace data it gets probe 7 for a channel with fineTime and 0 for one without. In
        // dual-trace data bit 23 chooses between 7 and 5 for both.
        for (unsigned k = 0; k < 2; ++k) {
            TraceSet &set = pair.sets[k];
            set.mask = kAnalog0 | kAnalog1 | digitalSlot(0) | digitalSlot(1);
            set.probe[0] = bit(w1, 22) ? 7 : 1;
            set.probe[1] = h.dualTrace ? (bit(w1, 23) ? 7 : 5) : (pair.cc[k].fineTime ? 7 : 0);
            set.probe[3] = d0;
            set.probe[4] = d1;
        }
    }
    // The option decides what the extras word carries: 0 gives the upper time bits, 1 adds the
    // flags, 2 adds flags and fine time, and higher values give none of these.
    const bool extrasTime = h.extras && h.option <= 2;
    const bool extrasFine = h.extras && h.option == 2;
    const bool extrasFlags = h.extras && (h.option == 1 || h.option == 2);
    const uint64_t tps = samplePs(ctx);
    return forEachEvent(
        ctx, pair, words, slots,
        [&](const uint32_t *w, unsigned side, const ChannelContext &cc, DppEvent *ev) -> int {
            const uint64_t t = h.timeTag ? field(w[0], 30, 0) : 0;
            // The extras word follows the time tag and the samples: with a time tag and ns16 = 10
            // it is w[41]. When absent it reads as 0.
            const uint32_t extras = h.extras ? w[h.timeTag + 4 * h.ns16] : 0;
            uint64_t fine = 0;
            // The low ten bits of the extras word are converted to a fine time using the sampling
            // period.
            if (extrasFine) {
                fine = extrasFineTime(tps, field(extras, 9, 0));
                ev->Flags |= kFlagFineTime;
            }
            if (h.samples) {
                Traces tr;
                // Two samples per word and four words per unit make 8 * ns16 samples.
                const int err = bindTraces(ctx, kLog, cc.channel, ev, pair.sets[side], 8 * h.ns16,
                                           &pair.cutWarned, &tr);
                if (err != DPPL_SUCCESS)
                    return err;
                // The last two arguments are in the opposite order to the PHA decoder, which
                // passes 15, 14.
                unpack14(w + h.timeTag, tr, h.dualTrace, 14, 15);
                // A fine time from the samples is computed only when the extras word did not
                // supply one, and the flag is set only if that succeeds.
                if (cc.fineTime && !extrasFine && cfdFineTime(ctx, kLog, cc, tr, &fine))
                    ev->Flags |= kFlagFineTime;
            } else {
                clearTraces(ev);
            }
            if (extrasFlags) {
                // Pairs of a bit in the extras word and the event flag it sets.
                static constexpr std::array<std::array<uint32_t, 2>, 4> kExtrasFlags{
                    {{15, 0x20}, {14, 0x400}, {13, 0x100}, {12, 0x40}}};
                for (const auto &[extrasBit, flag] : kExtrasFlags)
                    if (bit(extras, extrasBit))
                        ev->Flags |= flag;
            }
            // The flags are passed by address so that extendTimeTag can add to those collected
            // above; the upper 16 bits of the extras word matter when extrasTime is set.
            const uint64_t x = extendTimeTag(cc.rec, t, extrasTime, field(extras, 31, 16),
                                             kTimeTagBits, &ev->Flags);
            // An aggregate without the last word passes a null pointer in its place.
            finishPsdEvent(ctx, cc, ev, x, kExtendedShift, fine,
                           h.last ? &w[h.eventWords - 1] : nullptr, true);
            return DPPL_SUCCESS;
        });
}

int CADREL_DecodePHA(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slots) {
    Pair pair;
    const int err = openPair(ctx, words, span, slots, 30, true, &pair);
    if (err != DPPL_SUCCESS)
        return err;
    const Header &h = pair.h;
    const uint32_t w1 = words[1];
    if (h.samples) {
        // One set is enough here, since the PHA probes depend on the header alone; the decoding
        // function below uses sets[0] for both sides.
        TraceSet &set = pair.sets[0];
        set.mask = kAnalog0 | kAnalog1 | digitalSlot(0) | digitalSlot(1);
        set.probe[0] = kProbesA0[field(w1, 23, 22)];
        set.probe[1] = h.dualTrace ? kProbesA1[field(w1, 21, 20)] : 0;
        set.probe[3] = 26;
        if (!probeOf(kProbesDC, field(w1, 19, 16), &set.probe[4]))
            return unsupportedProbe(ctx, pair);
    }
    // Unlike PSD, option 1 does not supply the upper time bits here.
    const bool extrasTime = h.extras && (h.option == 0 || h.option == 2);
    const bool extrasFine = h.extras && h.option == 2;
    // From this revision on, pile-up and saturation have bits of their own in the energy word; for
    // older ones they are derived from the energy and bits 15 and 20.
    const bool flagBits = ctx->BrdDescr.DppRevision >= kFirstRevisionWithFlagBits;
    const uint64_t tps = samplePs(ctx);
    return forEachEvent(
        ctx, pair, words, slots,
        [&](const uint32_t *w, unsigned, const ChannelContext &cc, DppEvent *ev) -> int {
            ChannelRecord *ch = cc.rec;
            ev->ShortEnergy = 0;
            const uint64_t t = h.timeTag ? field(w[0], 30, 0) : 0;
            if (h.samples) {
                Traces tr;
                const int err = bindTraces(ctx, kLog, cc.channel, ev, pair.sets[0], 8 * h.ns16,
                                           &pair.cutWarned, &tr);
                if (err != DPPL_SUCCESS)
                    return err;
                unpack14(w + h.timeTag, tr, h.dualTrace, 15, 14);
                convertTrace(tr.analog[0], tr.samples, phaConversion(pair.sets[0].probe[0], false),
                             1);
                if (h.dualTrace)
                    convertTrace(tr.analog[1], tr.samples,
                                 phaConversion(pair.sets[0].probe[1], true), 1);
            } else {
                clearTraces(ev);
            }
            // Flags and times build up in locals: stores into the event would
            // make every read of the channel state go to memory again.
            uint64_t fine = 0;
            uint32_t flags = 0;
            uint64_t rollovers = ch->TimeTagRollovers;
            if (h.extras) {
                const uint32_t extras = w[h.timeTag + 4 * h.ns16];
                // The count from the extras word replaces the one kept for the channel instead of
                // adding to it.
                if (extrasTime)
                    rollovers = field(extras, 31, 16);
                if (extrasFine) {
                    fine = extrasFineTime(tps, field(extras, 9, 0));
                    flags |= kFlagFineTime;
                }
            }
            uint32_t energy = 0;
            if (h.last) {
                const uint32_t ew = w[h.eventWords - 1];
                // Bits 14 to 1 make a 14-bit energy, so a full field reads 0x3FFF.
                energy = field(ew, 14, 1);
                // On older firmware full scale means saturated, with bit 15 adding pile-up. Below
                // full scale bit 15 means pile-up, except when the energy is 0 and bit 20 is set.
                if (flagBits) {
                    flags |= (bit(ew, 25) ? kFlagPileup : 0u) | (bit(ew, 26) ? kFlagSaturated : 0u);
                } else if (energy == 0x3FFF) {
                    flags |= kFlagSaturated | (bit(ew, 15) ? kFlagPileup : 0u);
                } else if (bit(ew, 15) && (!bit(ew, 20) || energy != 0)) {
                    flags |= kFlagPileup;
                }
                // A marker does not advance the count. For other events either bit 17 or a time
                // tag smaller than the previous one means one rollover, and both together still
                // add just one. Nothing is added when the extras word already gave the count.
                if (bit(ew, 19))
                    flags |= kFlagMarker;
                else if ((bit(ew, 17) || t < ch->PrevTimeTag) && !extrasTime) {
                    ++rollovers;
                    flags |= kFlagRollover;
                }
                flags |= (bit(ew, 16) ? 0x200u : 0u) | (bit(ew, 20) ? 0x400u : 0u) |
                         (bit(ew, 21) ? 0x40u : 0u) | (bit(ew, 22) ? 0x800u : 0u);
            }
            ch->TimeTagRollovers = rollovers;
            // With t = 5 and 3 rollovers, x is 5 + 3 * 2^31 = 6442450949.
            const uint64_t x = t + (rollovers << kTimeTagBits);
            uint64_t timeTag = 0;
            if (flags & kFlagMarker) {
                // Markers leave the time-tag state alone.
                timeTag = fine + (x + (ch->ExtRollovers << kExtendedShift)) * tps;
                ++ch->MarkerEvents;
            } else {
                ch->PrevTimeTag = t;
                // A step backwards in the extended time means that it wrapped, for example when
                // the 16-bit count goes from 65535 to 0, so the channel gains another 2^47
                // samples. This must come before PrevExtTimeTag is overwritten.
                if (x < ch->PrevExtTimeTag) {
                    ++ch->ExtRollovers;
                    flags |= kFlagRollover;
                }
                ch->PrevExtTimeTag = x;
                // The fine time and the channel offset are added after the scaling by tps, as they
                // are not sample counts. The marker branch leaves the offset out.
                timeTag = fine + (x + (ch->ExtRollovers << kExtendedShift)) * tps + cc.offsetPs;
            }
            ev->Energy = static_cast<uint16_t>(energy);
            ev->Flags = flags;
            ev->TimeTag = timeTag;
            // Called once the time tag is complete, for markers as well as for ordinary events.
            countEvent(ctx, ch, ev->TimeTag);
            return DPPL_SUCCESS;
        });
}
