// Pieces every family decoder shares: word fields, event flags, probe
// tables, per-channel set-up of an aggregate, trace binding and unpacking,
// time-tag extension and the event counters. Inline where they run per event.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Internal.h"
#include "VELKLog.h"
#include "VELKReadout.h"
#include "velk_sys.h"

namespace velk::decode {

constexpr uint32_t field(uint32_t word, unsigned hi, unsigned lo) {
    return (word >> lo) & (0xFFFFFFFFu >> (31u - (hi - lo)));
}
constexpr bool bit(uint32_t word, unsigned n) {
    return ((word >> n) & 1u) != 0;
}

enum EventFlag : uint32_t {
    kFlagSoftGainBit = 0x1,
    kFlagRollover = 0x2,
    kFlagTimeReset = 0x4,
    kFlagMarker = 0x8,
    kFlagExtras15 = 0x10,
    kFlagSaturated = 0x80,
    kFlagEndOfRun = 0x2000,
    kFlagFineTime = 0x4000,
    kFlagPileup = 0x8000
};

// Probe identifiers by the probe codes of an aggregate header; 0: unsupported.
template <size_t N> using ProbeTable = std::array<uint32_t, N>;
inline constexpr ProbeTable<6> kProbesP1{19, 20, 21, 13, 23, 22};
inline constexpr ProbeTable<6> kProbesP2{25, 20, 16, 15, 23, 22};
inline constexpr ProbeTable<8> kProbesP3{24, 20, 21, 13, 23, 22, 0, 26};
inline constexpr ProbeTable<8> kProbesP4{25, 20, 16, 15, 28, 29, 0, 26};
inline constexpr ProbeTable<4> kProbesA0{1, 2, 3, 4};
inline constexpr ProbeTable<4> kProbesA1{1, 6, 8, 5};
inline constexpr ProbeTable<12> kProbesDB{9, 10, 11, 23, 12, 13, 14, 15, 16, 17, 18, 19};
inline constexpr ProbeTable<13> kProbesDC{0, 10, 11, 23, 12, 13, 14, 15, 16, 17, 9, 19, 27};
inline constexpr ProbeTable<3> kProbesAQ{1, 41, 5};

template <size_t N> bool probeOf(const ProbeTable<N> &table, uint32_t code, uint32_t *id) {
    if (code >= N || table[code] == 0)
        return false;
    *id = table[code];
    return true;
}

// Trace slots as c_atfind/c_dtfind number them.
inline constexpr uint32_t kAnalog0 = 1u << 0, kAnalog1 = 1u << 1;
constexpr uint32_t digitalSlot(unsigned n) {
    return 1u << (3 + n);
}

// Which traces an aggregate's events fill and with which probes.
struct TraceSet {
    uint32_t mask = 0;                             // slots written
    std::array<uint32_t, VELK_MAX_TRACES> probe{}; // by slot
};

// One channel of an aggregate, set up once per aggregate.
struct ChannelContext {
    ChannelRecord *rec = nullptr;
    uint32_t channel = 0;
    uint64_t offsetPs = 0; // time offset, two's complement
    bool dropped = false;  // a stopped channel of a live board
    bool fineTime = false; // CFD fine time stamp of events with samples
    CFDParameters cfd = kDefaultCFDParameters;
};

// Looks up what the channel's events need. With samples and the channel's
// fine time stamp enabled the CFD parameters are read (their error returned).
int prepareChannel(DigitizerContext *ctx, VELKLogSource log, uint32_t channel, bool samples,
                   ChannelContext *out);

// Trace buffers of one event.
struct Traces {
    std::array<uint16_t *, 3> analog{};
    std::array<uint8_t *, 6> digital{};
    uint32_t samples = 0; // points to write: the header's count, cut to the buffers
};

// Binds the traces of set to the event's record, writes their probes and
// NSamples. A missing record or trace gives -33; samples beyond a trace's
// buffer are cut (logged once per aggregate through *warned).
int bindTraces(DigitizerContext *ctx, VELKLogSource log, uint32_t channel, DppEvent *event,
               const TraceSet &set, uint32_t samples, bool *warned, Traces *out);

// An event without samples: NSamples 0 when it has a record.
inline void clearTraces(DppEvent *event) {
    if (event->WaveRecord != nullptr)
        event->WaveRecord->NSamples = 0;
}

// Two samples per word (12-bit: Tamsel, Dunmor): analog trace 0 from bits
// 11..0 and 27..16, digital traces 0..3 from bits 12..15 and 28..31. Dual
// trace: one point of each analog trace per word, held for two points.
void unpack12(const uint32_t *words, const Traces &t, bool dualTrace, unsigned digitalTraces);

// Two 14-bit samples per word (Borvin, Cadrel): low half bits 13..0, high
// half bits 29..16, digital traces from bits d0Bit / d0Bit + 16 and d1Bit /
// d1Bit + 16. Single trace: low at j, high at j + 1; dual trace: analog 0
// from the high half and analog 1 from the low half, each held for two points.
void unpack14(const uint32_t *words, const Traces &t, bool dualTrace, unsigned d0Bit,
              unsigned d1Bit);

// In-place conversions of a 14-bit analog trace.
enum class SampleConversion { Unsigned, Signed, SignedTimes2, SignedTimes4, UnsignedTimes4 };
// scaleDivisor: with UnsignedTimes4, a software gain other than 1 dithers the
// scaled value (Borvin).
void convertTrace(uint16_t *trace, uint32_t samples, SampleConversion conversion,
                  double scaleDivisor);

// floor(v / k), raised by one with the probability of the fraction cut off.
uint32_t ditherScale(double value, double k);

// CFD fine time (ps) of an event whose analog trace 0 holds its samples; the
// CFD signal goes to analog trace 1. False (logged) without a crossing.
bool cfdFineTime(DigitizerContext *ctx, VELKLogSource log, const ChannelContext &cc,
                 const Traces &t, uint64_t *fine);

// Fine time carried by an extras word: 10 bits of 1/1024 sample, dithered
// within the last 1/1024.
inline uint64_t extrasFineTime(uint64_t tps, uint32_t fineBits) {
    const double step = static_cast<double>(tps) / 1024;
    return static_cast<uint64_t>(step * fineBits + c_rand() * step);
}

inline uint64_t samplePs(const DigitizerContext *ctx) {
    return static_cast<uint64_t>(ctx->BrdDescr.SamplingPeriod * 1000);
}

// Roll-over counting of the raw time tag (or its extension from the
// extras word) and of the extended tag; returns the extended tag X.
inline uint64_t extendTimeTag(ChannelRecord *ch, uint64_t t, bool fromExtras, uint64_t extension,
                              unsigned timeTagBits, uint32_t *flags) {
    if (fromExtras) {
        ch->TimeTagRollovers = extension;
    } else if (t < ch->PrevTimeTag) {
        ++ch->TimeTagRollovers;
        *flags |= kFlagRollover;
    }
    ch->PrevTimeTag = t;
    const uint64_t x = (ch->TimeTagRollovers << timeTagBits) + t;
    if (x < ch->PrevExtTimeTag) {
        ++ch->ExtRollovers;
        *flags |= kFlagRollover;
    }
    ch->PrevExtTimeTag = x;
    return x;
}

inline void raiseMaxTimeTag(DigitizerContext *ctx, uint64_t timeTag) {
    if (timeTag > ctx->MaxTimeTag) {
        ctx->MaxTimeTag = timeTag;
        ctx->RunTimeBase = timeTag;
    }
}

inline void countEvent(DigitizerContext *ctx, ChannelRecord *ch, uint64_t timeTag) {
    ++ch->TotalEvents;
    ch->LastTimeStamp = timeTag;
    raiseMaxTimeTag(ctx, timeTag);
}

// PSD charge word: long gate bits 31..16, short gate bits 14..0, pile-up bit
// 15. pileupWhenShortFull: the pile-up bit counts also when the short gate
// is full.
inline void psdCharge(uint32_t word, bool pileupWhenShortFull, DppEvent *ev) {
    const uint32_t shortGate = word & 0x7FFF;
    uint32_t longGate = word >> 16;
    if (shortGate == 0x7FFF) {
        ev->Flags |= kFlagSaturated;
        if (pileupWhenShortFull && bit(word, 15))
            ev->Flags |= kFlagPileup;
    } else if (bit(word, 15)) {
        ev->Flags |= kFlagPileup;
    }
    if (longGate > 0x7FFE) {
        ev->Flags |= kFlagSaturated;
        longGate = 0x7FFF;
    }
    ev->ShortEnergy = static_cast<uint16_t>(shortGate);
    ev->Energy = static_cast<uint16_t>(longGate);
}

// The channels an aggregate's messages name: "[ch]", "[even|odd]" or
// "[first:last]".
struct AggregateLabel {
    enum Kind { Channel, Pair, Group } kind;
    uint32_t first;
    uint32_t last;
};

// Logs "<prefix> <text>" about the aggregate's channels.
void logAggregate(DigitizerContext *ctx, VELKLogSource log, int severity,
                  const AggregateLabel &label, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// Events in an aggregate of size words after headerWords header words, each
// eventWords long; -39 (logged) when the size word exceeds the span the walk
// found, the event size is 0 or the last event is partial. plainSizeText: the
// member words the partial-event message without parentheses.
int countEvents(DigitizerContext *ctx, VELKLogSource log, const AggregateLabel &label,
                uint32_t size, uint32_t span, uint32_t headerWords, uint32_t eventWords,
                bool plainSizeText, uint32_t *events);

// -39 (logged) unless bit 31 of the aggregate's first word is set.
int checkHeaderBit(DigitizerContext *ctx, VELKLogSource log, const AggregateLabel &label,
                   uint32_t word0);

// The steps the PSD members share after the samples: the time stamp from the
// extended tag, the charge word (when the event has one) and the counters.
inline void finishPsdEvent(DigitizerContext *ctx, const ChannelContext &cc, DppEvent *ev,
                           uint64_t x, unsigned extendedShift, uint64_t fine,
                           const uint32_t *chargeWord, bool pileupWhenShortFull) {
    ev->TimeTag =
        fine + (x + (cc.rec->ExtRollovers << extendedShift)) * samplePs(ctx) + cc.offsetPs;
    if (chargeWord != nullptr) {
        psdCharge(*chargeWord, pileupWhenShortFull, ev);
    } else {
        ev->Energy = 0;
        ev->ShortEnergy = 0;
    }
    countEvent(ctx, cc.rec, ev->TimeTag);
}

// -34 (logged) when n events do not fit the slot.
int reportNoRoom(DigitizerContext *ctx, VELKLogSource log, uint32_t channel, uint32_t n,
                 uint32_t free);
inline int checkFree(DigitizerContext *ctx, VELKLogSource log, uint32_t channel, uint32_t n,
                     uint32_t free) {
    return n <= free ? DPPL_SUCCESS : reportNoRoom(ctx, log, channel, n, free);
}

} // namespace velk::decode
