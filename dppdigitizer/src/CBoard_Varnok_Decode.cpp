// Varnok channel aggregates into events: each event names its channel in
// bit 31 of its first word; time records feed the real- and dead-time
// accumulators of the slot.
#include "CBoard_Varnok.h"
#include "VELKDecodeCommon.h"

using namespace velk::decode;

namespace {

// Decodes one channel aggregate into DppEvent records for up to two channels.
// Varnok_DecodeAggregate checks the two header words, derives one event size that holds for the
// whole aggregate, and steps through the events by that size, appending each at fill[c] of its
// channel. The rollover count lives in ctx->Channels and carries over from call to call, so
// aggregates have to be decoded in the order they were acquired. Time records also add to the
// slot's accumulators, under the lock of their row.
constexpr VELKLogSource kLog = VELK_LOG_VARNOK;
constexpr int kInvalidAggregate = -21;
constexpr uint32_t kAggregateSizeMask = 0x0FFFFFFF;
constexpr uint32_t kFlagSpecial = 0x800000;
// Contains 0x8, so a time record also raises MarkerEvents at the end of the event loop.
constexpr uint32_t kFlagTimeRecord = 0x10008;

// Table sizes match the header fields that select from them: two bits for ap0 and ap1, four bits
// for dp.
inline constexpr ProbeTable<4> kAnalog0Probes{1, 34, 33, 4};
inline constexpr ProbeTable<4> kAnalog1DualProbes{1, 6, 8, 5};
inline constexpr ProbeTable<16> kDigital0Probes{13, 10, 11, 23, 12, 22, 14, 15,
                                                13, 17, 18, 19, 27, 37, 38, 39};
constexpr uint32_t kDigital1Probe = 26;

struct Header {
    bool timeTag, energy, waveform, dual;
    uint32_t waveWords, shift;
    uint32_t ap0, ap1, dp;
    uint32_t eventWords;
};

Header parseHeader(uint32_t w) {
    Header h{bit(w, 28),       bit(w, 29),       bit(w, 30),       bit(w, 31),      field(w, 15, 0),
             field(w, 25, 24), field(w, 23, 22), field(w, 21, 20), field(w, 19, 16), 0};
    // waveWords counts even when the waveform bit is clear, and the decoder looks for the energy
    // word behind that many words in either case. With time tag and energy on and 100 wave words,
    // an event takes 2 + 1 + 100 = 103 words.
    h.eventWords = 2 * h.timeTag + h.energy + h.waveWords;
    return h;
}

// Energy-word bits and the event flags they give.
struct FlagBit {
    unsigned bit;
    uint32_t flag;
};
constexpr FlagBit kEnergyFlags[] = {{16, 0x1},    {17, 0x2},      {18, 0x4},
                                    {19, 0x8},    {20, 0x400},    {22, 0x80},
                                    {23, 0x20000}, {26, 0x8000}, {27, 0x40000}};

// Slots 0 and 1 take the analog probes, 3 and 4 the digital ones. Without dual trace the second
// analog probe stays 0, and a header that still selects one is refused.
int traceSet(DigitizerContext *ctx, const Header &h, TraceSet *set) {
    uint32_t ap1 = 0;
    if (h.dual) {
        probeOf(kAnalog1DualProbes, h.ap1, &ap1);
    } else if (h.ap1 != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Second analog probe %u without dual trace.", h.ap1);
        return DPPL_INVALID_TRACE;
    }
    set->mask = kAnalog0 | kAnalog1 | digitalSlot(0) | digitalSlot(1);
    probeOf(kAnalog0Probes, h.ap0, &set->probe[0]);
    set->probe[1] = ap1;
    probeOf(kDigital0Probes, h.dp, &set->probe[3]);
    set->probe[4] = kDigital1Probe;
    return DPPL_SUCCESS;
}

// Probe 1 is unsigned whatever timesFour says. The decoder asks for the factor with probe 4 on the
// first trace and with probes 5 and 8 on the second.
SampleConversion conversionOf(uint32_t probe, bool timesFour) {
    if (probe == 1)
        return SampleConversion::Unsigned;
    return timesFour ? SampleConversion::SignedTimes4 : SampleConversion::Signed;
}

// A missing slot or a channel beyond the table is ignored without an error. Each product is cut to
// a whole number before it is added: 1000 ticks at a period of 10.0 add 10000.
void accumulate(varnok::Slot *slot, uint32_t c, uint64_t real, uint64_t dead, double period) {
    if (slot == nullptr || c >= varnok::kTimeRows)
        return;
    varnok::TimeRow &row = slot->times[c];
    c_ticket_lock(&row.lock);
    row.realNs += static_cast<uint64_t>(static_cast<double>(real) * period);
    row.deadNs += static_cast<uint64_t>(static_cast<double>(dead) * period);
    c_ticket_unlock(&row.lock);
}

void energyOf(uint32_t word, DppEvent *ev, ChannelRecord &ch) {
    // Bit 15 replaces the energy with the top of the 15-bit range; with it clear the low half is
    // already at most 0x7FFF.
    ev->Energy = bit(word, 15) ? 0x7FFF : static_cast<uint16_t>(word & 0xFFFF);
    for (const FlagBit &f : kEnergyFlags)
        if (bit(word, f.bit))
            ev->Flags |= f.flag;
    if (bit(word, 17))
        ++ch.TimeTagRollovers;
    // Runs after the increment, so a word with both bits set leaves the count at 0. Both steps
    // come before the event's TimeTag is computed, which therefore uses the new count.
    if (bit(word, 18))
        ch.TimeTagRollovers = 0;
}

} // namespace

extern "C" int Varnok_DecodeAggregate(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                                      uint32_t *fill) {
    if (span < 2)
        return DPPL_SUCCESS;
    if (!bit(words[0], 30)) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Invalid channel aggregate header word 0x%x",
                  words[0]);
        return kInvalidAggregate;
    }
    const uint32_t size = words[0] & kAggregateSizeMask;
    const Header h = parseHeader(words[1]);
    // Must come before the size check, which divides by eventWords.
    if (h.eventWords == 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Found EvtSize=0 in header");
        return kInvalidAggregate;
    }
    // size includes the two header words. With 103-word events a size of 208 gives 206 / 103 = 2
    // events; 209 leaves a remainder and is refused.
    if (size < 2 || size > span || (size - 2) % h.eventWords != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "Size of Aggregate (%u) doesn't give integer number of events", size);
        return kInvalidAggregate;
    }
    const uint32_t events = (size - 2) / h.eventWords;
    TraceSet set;
    if (h.waveform) {
        const int err = traceSet(ctx, h, &set);
        if (err != DPPL_SUCCESS)
            return err;
    }
    varnok::Slot *slot = varnok::slotOf(ctx->Handle);
    const uint64_t tps = samplePs(ctx);
    const unsigned timeTagBits = static_cast<unsigned>(ctx->BrdDescr.TimeTagBits);
    std::array<ChannelContext, 2> channels{};
    // A channel is prepared at its first event, so one that no event names is left alone.
    std::array<bool, 2> prepared{};
    bool warned = false;
    const uint32_t *p = words + 2;
    for (uint32_t i = 0; i < events; ++i, p += h.eventWords) {
        const uint32_t first = p[0];
        const uint32_t c = bit(first, 31) ? 1 : 0;
        ChannelRecord &ch = ctx->Channels[c];
        // Each event goes to the channel it names: room is checked per event.
        const uint32_t free = ch.Events != nullptr ? ch.EventsCapacity - fill[c] : 0;
        if (free == 0)
            return reportNoRoom(ctx, kLog, c, events - i, free);
        if (!prepared[c]) {
            const int err = prepareChannel(ctx, kLog, c, false, &channels[c]);
            if (err != DPPL_SUCCESS)
                return err;
            prepared[c] = true;
        }
        DppEvent *ev = ch.Events + fill[c];
        ev->Flags = 0;
        ev->EventWords = h.eventWords;
        ev->Energy = 0;
        ev->ShortEnergy = 0;
        uint64_t t = 0;
        const uint32_t kind = field(first, 29, 16);
        // Bit 30 alone doesn't make an event special: with another kind it is decoded below as an
        // ordinary event whose upper time bits are the low 16 bits.
        const bool special = bit(first, 30) && (kind == 0 || kind == 1 || kind == 3);
        if (special && h.eventWords < 3) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Special event in events of %u words.",
                      h.eventWords);
            return kInvalidAggregate;
        }
        if (special && kind == 0) {
            ev->Flags = kFlagSpecial;
            ev->Extras[0] = first & 0xFFFF;
            ev->Extras[1] = p[1];
            ev->Extras[2] = p[2];
            clearTraces(ev);
        } else if (special) {
            // Both counts are 40 bits wide, their top bytes sharing the first word. Low bits
            // 0x0201 give real 2 << 32 plus p[1] and dead 1 << 32 plus p[2].
            const uint64_t real = p[1] | (uint64_t{field(first, 15, 8)} << 32);
            const uint64_t dead = p[2] | (uint64_t{field(first, 7, 0)} << 32);
            accumulate(slot, c, real, dead, ctx->BrdDescr.SamplingPeriod);
            ev->Flags = kFlagTimeRecord;
            t = real;
            clearTraces(ev);
        } else {
            const uint32_t upper = bit(first, 30) ? (first & 0xFFFF) : (first & 0x3FFFFFFF);
            if (h.timeTag)
                t = ((uint64_t{upper} << 32) | p[1]) << h.shift;
            const uint32_t *samples = p + 2 * h.timeTag;
            if (h.waveform && ev->WaveRecord != nullptr) {
                Traces traces;
                const int err =
                    bindTraces(ctx, kLog, c, ev, set, 2 * h.waveWords, &warned, &traces);
                if (err != DPPL_SUCCESS)
                    return err;
                unpack14(samples, traces, h.dual, 14, 15);
                convertTrace(traces.analog[0], traces.samples,
                             conversionOf(set.probe[0], set.probe[0] == 4), 1);
                if (h.dual)
                    convertTrace(traces.analog[1], traces.samples,
                                 conversionOf(set.probe[1], set.probe[1] == 5 || set.probe[1] == 8),
                                 1);
            } else if (!h.waveform) {
                clearTraces(ev);
            }
            if (h.energy)
                energyOf(samples[h.waveWords], ev, ch);
        }
        // Counted once the event is complete, so an event that ends in an error return is not
        // included in fill.
        ++fill[c];
        ch.PrevTimeTag = t;
        // Each rollover stands for 2^timeTagBits samples and is added before the scaling by tps;
        // the channel offset is added after it.
        ev->TimeTag = (t + (ch.TimeTagRollovers << timeTagBits)) * tps + channels[c].offsetPs;
        if ((ev->Flags & 0x8) != 0)
            ++ch.MarkerEvents;
        countEvent(ctx, &ch, ev->TimeTag);
    }
    return DPPL_SUCCESS;
}
