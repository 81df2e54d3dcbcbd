// Dunmor family decoder: QDC group aggregates; each event names its channel
// of the group of eight in its charge word.
#include <array>

#include "VELKDecodeCommon.h"
#include "VELKDecoders.h"

namespace {

using namespace velk::decode;

constexpr VELKLogSource kLog = VELK_LOG_DUNMOR;
constexpr unsigned kTimeTagBits = 32;
constexpr unsigned kExtendedShift = kTimeTagBits + 16;
constexpr uint32_t kGroupChannels = 8;

} // namespace

int DUNMOR_DecodeQDC(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slots) {
    const uint32_t first = slots[0].channel;
    const AggregateLabel label{AggregateLabel::Group, first, first + kGroupChannels - 1};
    for (uint32_t k = 0; k < kGroupChannels; ++k)
        slots[k].count = 0;
    if (const int err = checkHeaderBit(ctx, kLog, label, words[0]); err != DPPL_SUCCESS)
        return err;
    const uint32_t w1 = words[1];
    const bool extras = bit(w1, 28), samples = bit(w1, 27);
    const uint32_t ns = field(w1, 11, 0);
    const uint32_t eventWords = 2 + extras + 4 * ns;
    uint32_t n = 0;
    int err = countEvents(ctx, kLog, label, field(words[0], 30, 0), span, 2, eventWords, false, &n);
    TraceSet set;
    if (err == DPPL_SUCCESS && samples) {
        set.mask = kAnalog0 | digitalSlot(0) | digitalSlot(1) | digitalSlot(2) | digitalSlot(3);
        set.probe[3] = 24;
        set.probe[4] = 26;
        set.probe[5] = 15;
        set.probe[6] = 20;
        if (!probeOf(kProbesAQ, field(w1, 23, 22), &set.probe[0])) {
            logAggregate(ctx, kLog, DPPL_LOG_ERROR, label, "Unsupported probe found.");
            err = DPPL_INVALID_EVENT;
        }
    }
    if (err != DPPL_SUCCESS || n == 0)
        return err;
    std::array<ChannelContext, kGroupChannels> cc{};
    const uint32_t channels = ctx->BrdDescr.ChannelCount;
    for (uint32_t k = 0; k < kGroupChannels && first + k < channels; ++k) {
        err = prepareChannel(ctx, kLog, first + k, false, &cc[k]);
        if (err != DPPL_SUCCESS)
            return err;
    }

    const uint64_t tps = samplePs(ctx);
    bool cutWarned = false;
    const uint32_t *w = words + 2;
    for (uint32_t e = 0; e < n; ++e, w += eventWords) {
        const uint32_t charge = w[eventWords - 1];
        const uint32_t id = field(charge, 31, 28);
        if (id >= kGroupChannels || cc[id].rec == nullptr) {
            logAggregate(ctx, kLog, DPPL_LOG_ERROR, label, "Invalid group channel ID 0x%x", id);
            return DPPL_INVALID_EVENT;
        }
        if (cc[id].dropped)
            continue;
        DecodeSlot &slot = slots[id];
        err = checkFree(ctx, kLog, slot.channel, slot.count + 1, slot.free);
        if (err != DPPL_SUCCESS)
            return err;
        DppEvent *ev = &slot.events[slot.count];
        ev->Flags = 0;
        ev->EventWords = eventWords;
        if (samples) {
            Traces tr;
            err = bindTraces(ctx, kLog, slot.channel, ev, set, 8 * ns, &cutWarned, &tr);
            if (err != DPPL_SUCCESS)
                return err;
            unpack12(w + 1, tr, false, 4);
        } else {
            clearTraces(ev);
        }
        ChannelRecord *ch = cc[id].rec;
        const uint32_t extension = extras ? field(w[1 + 4 * ns], 15, 0) : 0;
        const uint64_t x = extendTimeTag(ch, w[0], extras, extension, kTimeTagBits, &ev->Flags);
        ev->TimeTag = (x + (ch->ExtRollovers << kExtendedShift)) * tps + cc[id].offsetPs;
        ev->Energy = static_cast<uint16_t>(field(charge, 15, 0));
        ev->ShortEnergy = 0;
        if (bit(charge, 26))
            ev->Flags |= kFlagSaturated;
        countEvent(ctx, ch, ev->TimeTag);
        ++slot.count;
    }
    return DPPL_SUCCESS;
}
