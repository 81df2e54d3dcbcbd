// Eskval family decoder: PSD channel aggregates with three 10-bit samples
// per word and an optional third header word that selects the extras.
#include <algorithm>

#include "VELKDecodeCommon.h"
#include "VELKDecoders.h"

namespace {

using namespace velk::decode;

constexpr VELKLogSource kLog = VELK_LOG_ESKVAL;
constexpr unsigned kTimeTagBits = 32;
constexpr unsigned kExtendedShift = kTimeTagBits + 16;
constexpr uint32_t kTwoHeaderWords = 8, kThreeHeaderWords = 4;

struct Header {
    bool dualTrace, charge, timeTag, extras, samples, digitalInSamples;
    uint32_t a0Probe, a1Probe, dp2, dp1, ns;
    uint32_t eventWords;
};

Header parseHeader(uint32_t w) {
    Header h{bit(w, 31),       bit(w, 30),       bit(w, 29),           bit(w, 28),
             bit(w, 27),       bit(w, 18),       bit(w, 25) ? 7u : 1u, bit(w, 26) ? 7u : 5u,
             field(w, 24, 22), field(w, 21, 19), field(w, 15, 0),      0};
    h.eventWords = 4 * h.ns + h.timeTag + h.extras + h.charge;
    return h;
}

// Samples of one event: 3 per word; bits 31..30 point at the trigger sample.
void unpack10(const uint32_t *words, const Traces &t, const Header &h) {
    uint8_t *trigger = t.digital[0];
    std::fill(trigger, trigger + t.samples, uint8_t{0});
    for (uint32_t i = 0; i < t.samples; ++i) {
        const uint32_t w = words[i / 3];
        uint32_t v = field(w, 10 * (i % 3) + 9, 10 * (i % 3));
        uint8_t d1 = 0, d2 = 0;
        if (h.digitalInSamples) {
            d1 = static_cast<uint8_t>(bit(v, 8));
            d2 = static_cast<uint8_t>(bit(v, 9));
            v = (v & 0xFF) * 4;
        }
        t.digital[1][i] = d1;
        t.digital[2][i] = d2;
        if (h.dualTrace) {
            // One trace per sample in turn, each held for two points.
            const uint32_t at = i & ~1u;
            uint16_t *trace = (i & 1) ? t.analog[1] : t.analog[0];
            trace[at] = static_cast<uint16_t>(v);
            if (at + 1 < t.samples)
                trace[at + 1] = static_cast<uint16_t>(v);
        } else {
            t.analog[0][i] = static_cast<uint16_t>(v);
        }
        if (i % 3 == 0) {
            const uint32_t mark = field(w, 31, 30);
            if (mark != 0 && i + mark - 1 < t.samples)
                trigger[i + mark - 1] = 1;
        }
    }
    if (!h.dualTrace)
        std::fill(t.analog[1], t.analog[1] + t.samples, uint16_t{0});
}

} // namespace

int ESKVAL_DecodePSD(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slot) {
    const uint32_t channel = slot->channel;
    const AggregateLabel label{AggregateLabel::Channel, channel, channel};
    slot->count = 0;
    const uint32_t format = field(words[0], 31, 28);
    if (format != kTwoHeaderWords && format != kThreeHeaderWords) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "[%u] Invalid aggregate header word 0x%x", channel,
                  words[0]);
        return DPPL_INVALID_EVENT;
    }
    const uint32_t headerWords = format == kTwoHeaderWords ? 2 : 3;
    const Header h = parseHeader(words[1]);
    uint32_t n = 0;
    int err = countEvents(ctx, kLog, label, field(words[0], 21, 0), span, headerWords, h.eventWords,
                          false, &n);
    if (err == DPPL_SUCCESS)
        err = checkFree(ctx, kLog, channel, n, slot->free);
    ChannelContext cc;
    if (err == DPPL_SUCCESS)
        err = prepareChannel(ctx, kLog, channel, h.samples, &cc);
    TraceSet set;
    if (err == DPPL_SUCCESS && h.samples) {
        set.mask = kAnalog0 | kAnalog1 | digitalSlot(0) | digitalSlot(1) | digitalSlot(2);
        set.probe[0] = h.a0Probe;
        set.probe[1] = h.dualTrace ? h.a1Probe : (cc.fineTime ? 7 : 0);
        set.probe[3] = 26;
        if (h.dp1 > 5 || h.dp2 > 5 || !probeOf(kProbesP3, h.dp1, &set.probe[4]) ||
            !probeOf(kProbesP2, h.dp2, &set.probe[5])) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "[%u] Unsupported probe found.", channel);
            err = DPPL_INVALID_EVENT;
        }
    }
    if (err != DPPL_SUCCESS || n == 0)
        return err;

    // Only the three-word header says what the extras word carries.
    const uint32_t option = headerWords == 3 ? field(words[2], 2, 0) : 0;
    const bool extrasTime = headerWords == 3 && h.extras && option <= 2;
    const bool extrasFine = headerWords == 3 && h.extras && (option == 2 || option == 3);
    ChannelRecord *ch = cc.rec;
    const uint64_t tps = samplePs(ctx);
    bool cutWarned = false;
    const uint32_t *w = words + headerWords;
    for (uint32_t e = 0; e < n; ++e, w += h.eventWords) {
        DppEvent *ev = &slot->events[e];
        ev->Flags = 0;
        ev->EventWords = h.eventWords;
        const uint64_t t = h.timeTag ? w[0] : 0;
        const uint32_t extras = h.extras ? w[h.timeTag + 4 * h.ns] : 0;
        uint64_t fine = 0;
        if (extrasFine) {
            fine = extrasFineTime(tps, option == 2 ? field(extras, 9, 0) : field(extras, 25, 16));
            ev->Flags |= kFlagFineTime;
        }
        if (h.samples) {
            Traces tr;
            err = bindTraces(ctx, kLog, channel, ev, set, 12 * h.ns, &cutWarned, &tr);
            if (err != DPPL_SUCCESS)
                return err;
            unpack10(w + h.timeTag, tr, h);
            if (cc.fineTime && !extrasFine && cfdFineTime(ctx, kLog, cc, tr, &fine))
                ev->Flags |= kFlagFineTime;
        } else {
            clearTraces(ev);
        }
        const uint64_t x =
            extendTimeTag(ch, t, extrasTime, field(extras, 31, 16), kTimeTagBits, &ev->Flags);
        finishPsdEvent(ctx, cc, ev, x, kExtendedShift, fine,
                       h.charge ? &w[h.eventWords - 1] : nullptr, true);
    }
    slot->count = n;
    return DPPL_SUCCESS;
}
