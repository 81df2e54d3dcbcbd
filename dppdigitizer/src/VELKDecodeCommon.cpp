// Shared pieces of the family decoders that do not run per sample word.
#include "VELKDecodeCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "velk_sys.h"

namespace velk::decode {

// The result is built in a local and copied to out only on success, so an error leaves out
// unchanged. The channel must be a valid index: it is used on Channels before any finder checks
// it.
int prepareChannel(DigitizerContext *ctx, VELKLogSource log, uint32_t channel, bool samples,
                   ChannelContext *out) {
    ChannelContext cc;
    cc.channel = channel;
    cc.rec = &ctx->Channels[channel];
    const int index = static_cast<int>(channel);
    // The record's value is what was last set: reading the register for every
    // event would cost a bus cycle per event.
    const ParameterRecord *offset = c_pfindc(ctx, index, DPPL_PARAM_CH_TIME_OFFSET);
    // Going through int64_t keeps negative offsets: -2 becomes -2000, stored as 2^64 - 2000, and
    // adding that to an unsigned time stamp subtracts 2000. Without the record the offset stays 0
    // and decoding continues.
    if (offset != nullptr)
        cc.offsetPs = static_cast<uint64_t>(static_cast<int64_t>(offset->Value * 1000));
    else
        VELK_BLOG(log, ctx, DPPL_LOG_WARNING, "Unable to retrieve %s parameter value.",
                  "DPPL_PARAM_CH_TIME_OFFSET");
    const ParameterRecord *acqRun = c_pfindc(ctx, index, DPPL_PARAM_CH_ACQ_RUN);
    // Data read from a file is never dropped, and a channel whose run parameter cannot be found is
    // kept.
    cc.dropped = ctx->IsFileDigitizer == 0 && acqRun != nullptr && acqRun->Value == 0;
    // The CFD works on samples, so without them its parameters are not read and cannot cause a
    // failure.
    if (samples && cc.rec->FineTimeStampEnabled != 0) {
        const int err = GENERIC_GetCFDParameters(ctx, channel, &cc.cfd);
        if (err != DPPL_SUCCESS)
            return err;
        // Even with fine time stamps enabled, a preTrigger of 2 or less leaves fineTime false.
        cc.fineTime = cc.cfd.preTrigger > 2;
    }
    *out = cc;
    return DPPL_SUCCESS;
}

// Only slots in set.mask are written in out; the others keep their earlier pointers. Pass a fresh
// Traces, because the unpackers test analog[1] for null to see whether it is bound.
int bindTraces(DigitizerContext *ctx, VELKLogSource log, uint32_t channel, DppEvent *event,
               const TraceSet &set, uint32_t samples, bool *warned, Traces *out) {
    EventWaveforms *waves = event->WaveRecord;
    uint32_t limit = samples;
    for (unsigned slot = 0; slot < VELK_MAX_TRACES; ++slot) {
        if ((set.mask >> slot & 1u) == 0)
            continue;
        // Slots 0 to 2 are analog and the rest digital, so slot 4 is Digital[1].
        const bool analog = slot < 3;
        TraceRecord *trace = waves == nullptr ? nullptr
                             : analog         ? &waves->Analog[slot]
                                              : &waves->Digital[slot - 3];
        // A null record is an error only when some slot is wanted; an empty mask passes.
        if (trace == nullptr || trace->Data == nullptr) {
            VELK_BLOG(log, ctx, DPPL_LOG_ERROR, "[%u] Cannot get %s Trace %u", channel,
                      analog ? "Analog" : "Digital", analog ? slot : slot - 3);
            // Slots handled before the failure already have their new ProbeId, while NSamples is
            // still the old one.
            return DPPL_INVALID_TRACE;
        }
        trace->ProbeId = set.probe[slot];
        // The shortest buffer limits all traces, so they keep equal length: 1000 samples with
        // buffers of 800 and 1200 give 800.
        limit = std::min(limit, trace->Length);
        if (analog)
            out->analog[slot] = static_cast<uint16_t *>(trace->Data);
        else
            out->digital[slot - 3] = static_cast<uint8_t *>(trace->Data);
    }
    if (limit < samples && !*warned) {
        VELK_BLOG(log, ctx, DPPL_LOG_WARNING,
                  "[%u] Traces of %u samples cut to their buffers of %u samples", channel, samples,
                  limit);
        *warned = true;
    }
    // The unpackers write this many points and do no bounds check of their own, so it must be the
    // cut value.
    out->samples = limit;
    if (waves != nullptr)
        waves->NSamples = limit;
    return DPPL_SUCCESS;
}

// a0 and the first digitalTraces digital pointers must be bound, and a1 too for dual trace. Word
// 0x1ABC2123 as single trace gives samples 0x123 and 0xABC; as dual trace it gives 0xABC on a0 and
// 0x123 on a1, both held for two points.
void unpack12(const uint32_t *words, const Traces &t, bool dualTrace, unsigned digitalTraces) {
    uint16_t *a0 = t.analog[0];
    uint16_t *a1 = t.analog[1];
    for (uint32_t j = 0; j < t.samples; j += 2) {
        const uint32_t w = words[j / 2];
        // With an odd count the last word supplies one point only; writing j + 1 would run past
        // the end. Five samples use three words.
        const bool second = j + 1 < t.samples;
        if (dualTrace) {
            a0[j] = static_cast<uint16_t>(field(w, 27, 16));
            a1[j] = static_cast<uint16_t>(field(w, 11, 0));
            if (second) {
                a0[j + 1] = a0[j];
                a1[j + 1] = a1[j];
            }
        } else {
            a0[j] = static_cast<uint16_t>(field(w, 11, 0));
            if (second)
                a0[j + 1] = static_cast<uint16_t>(field(w, 27, 16));
        }
        // Digital traces keep both points of a word even in dual trace mode. In 0x1ABC2123 bit 13
        // sets digital 1 at j, and bit 28 sets digital 0 at j + 1.
        for (unsigned d = 0; d < digitalTraces; ++d) {
            t.digital[d][j] = static_cast<uint8_t>(bit(w, 12 + d));
            if (second)
                t.digital[d][j + 1] = static_cast<uint8_t>(bit(w, 28 + d));
        }
    }
    // A bound second trace gets no data in single mode, so it is zeroed lest points of an earlier
    // event remain in the buffer.
    if (!dualTrace && a1 != nullptr)
        std::fill(a1, a1 + t.samples, uint16_t{0});
}

// Both digital traces must be bound, as they are written without a test. d0Bit and d1Bit must be
// at most 15, since 16 is added for the second point.
void unpack14(const uint32_t *words, const Traces &t, bool dualTrace, unsigned d0Bit,
              unsigned d1Bit) {
    uint16_t *a0 = t.analog[0];
    uint16_t *a1 = t.analog[1];
    uint8_t *d0 = t.digital[0];
    uint8_t *d1 = t.digital[1];
    for (uint32_t j = 0; j < t.samples; j += 2) {
        const uint32_t w = words[j / 2];
        const bool second = j + 1 < t.samples;
        const auto low = static_cast<uint16_t>(field(w, 13, 0));
        const auto high = static_cast<uint16_t>(field(w, 29, 16));
        if (dualTrace) {
            a0[j] = high;
            a1[j] = low;
            if (second) {
                a0[j + 1] = high;
                a1[j + 1] = low;
            }
        } else {
            a0[j] = low;
            if (second)
                a0[j + 1] = high;
        }
        // With d0Bit 14 and d1Bit 15, word 0x90004001 gives d0[j] = 1 from bit 14 and d1[j + 1] =
        // 1 from bit 31; the other two digital points are 0.
        d0[j] = static_cast<uint8_t>(bit(w, d0Bit));
        d1[j] = static_cast<uint8_t>(bit(w, d1Bit));
        if (second) {
            d0[j + 1] = static_cast<uint8_t>(bit(w, d0Bit + 16));
            d1[j + 1] = static_cast<uint8_t>(bit(w, d1Bit + 16));
        }
    }
    if (!dualTrace && a1 != nullptr)
        std::fill(a1, a1 + t.samples, uint16_t{0});
}

void convertTrace(uint16_t *trace, uint32_t samples, SampleConversion conversion,
                  double scaleDivisor) {
    // Sign extension from 14 bits: flipping bit 13 and subtracting 0x2000 maps 0x3FFF to -1 and
    // 0x2000 to -8192. Four times -8192 is -32768, so the largest factor still fits 16 bits.
    auto signed14 = [](uint16_t v) { return static_cast<int32_t>(v ^ 0x2000u) - 0x2000; };
    for (uint32_t i = 0; i < samples && conversion != SampleConversion::Unsigned; ++i) {
        const uint16_t v = trace[i];
        // Signed results are stored as their two's complement in the unsigned buffer, -1 as
        // 0xFFFF, so a reader has to cast them back.
        if (conversion == SampleConversion::Signed)
            trace[i] = static_cast<uint16_t>(signed14(v));
        else if (conversion == SampleConversion::SignedTimes2)
            trace[i] = static_cast<uint16_t>(signed14(v) * 2);
        else if (conversion == SampleConversion::SignedTimes4)
            trace[i] = static_cast<uint16_t>(signed14(v) * 4);
        else
            trace[i] = static_cast<uint16_t>(
                scaleDivisor == 1 ? v * 4u : ditherScale(v * 4.0, scaleDivisor));
    }
}

uint32_t ditherScale(double value, double k) {
    // Up with the probability of the fraction cut off, so that the mean is
    // value / k for every k (the gap (q + 1) k - value is measured in units of k).
    const double q = std::floor(value / k);
    // For value 11 and k 4, q is 2 and the gap is (12 - 11) / 4 = 0.25. If c_rand() is uniform
    // from 0 to 1, the result is 3 in 75% of calls and 2 otherwise, a mean of 2.75.
    return static_cast<uint32_t>(c_rand() >= ((q + 1) * k - value) / k ? q + 1 : q);
}

// Both analog traces must be bound, the second as room for the CFD signal. On failure fine is left
// as it was.
bool cfdFineTime(DigitizerContext *ctx, VELKLogSource log, const ChannelContext &cc,
                 const Traces &t, uint64_t *fine) {
    const int64_t f = GENERIC_FineTimeStamp(
        ctx, cc.channel, cc.cfd.delay, cc.cfd.smoothExp, t.analog[0], t.analog[1], cc.cfd.fraction,
        t.samples, cc.cfd.preTrigger, cc.cfd.preGate, cc.cfd.polarity == 0);
    if (f < 0) {
        VELK_BLOG(log, ctx, DPPL_LOG_WARNING, "[%u] can't calculate fine TT for this event.",
                  cc.channel);
        return false;
    }
    *fine = static_cast<uint64_t>(f);
    return true;
}

// The message is formatted first and then logged behind its prefix. Text beyond 255 characters is
// cut, not overrun.
void logAggregate(DigitizerContext *ctx, VELKLogSource log, int severity,
                  const AggregateLabel &label, const char *format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    switch (label.kind) {
    case AggregateLabel::Channel:
        VELK_BLOG(log, ctx, severity, "[%u] %s", label.first, text);
        break;
    case AggregateLabel::Pair:
        VELK_BLOG(log, ctx, severity, "[%u|%u] %s", label.first, label.last, text);
        break;
    case AggregateLabel::Group:
        VELK_BLOG(log, ctx, severity, "[%u:%u] %s", label.first, label.last, text);
        break;
    }
}

// Writes events only on success. An aggregate of just its header is valid and gives 0 events.
int countEvents(DigitizerContext *ctx, VELKLogSource log, const AggregateLabel &label,
                uint32_t size, uint32_t span, uint32_t headerWords, uint32_t eventWords,
                bool plainSizeText, uint32_t *events) {
    // Must come before the modulo and division below, which would divide by zero.
    if (eventWords == 0) {
        logAggregate(ctx, log, DPPL_LOG_ERROR, label, "Found EvtSize=0 in header");
        return DPPL_INVALID_EVENT;
    }
    // The size word must describe no more than the walk found room for.
    if (size < headerWords || size > span) {
        logAggregate(ctx, log, DPPL_LOG_ERROR, label,
                     "Size of Aggregate (%u) does not fit its %u words", size, span);
        return DPPL_INVALID_EVENT;
    }
    // With 2 header words and 8 words per event, size 26 gives 3 events, while 27 leaves a
    // remainder of 1 and the whole aggregate is refused.
    if ((size - headerWords) % eventWords != 0) {
        if (plainSizeText)
            logAggregate(ctx, log, DPPL_LOG_ERROR, label,
                         "Size of Aggregate %u doesn't give integer number of events", size);
        else
            logAggregate(ctx, log, DPPL_LOG_ERROR, label,
                         "Size of Aggregate (%u) doesn't give integer number of events", size);
        return DPPL_INVALID_EVENT;
    }
    *events = (size - headerWords) / eventWords;
    return DPPL_SUCCESS;
}

int checkHeaderBit(DigitizerContext *ctx, VELKLogSource log, const AggregateLabel &label,
                   uint32_t word0) {
    if (bit(word0, 31))
        return DPPL_SUCCESS;
    logAggregate(ctx, log, DPPL_LOG_ERROR, label, "Invalid aggregate header word 0x%x", word0);
    return DPPL_INVALID_EVENT;
}

// checkFree makes the comparison and calls this only when n exceeds free, so there is no success
// path here.
int reportNoRoom(DigitizerContext *ctx, VELKLogSource log, uint32_t channel, uint32_t n,
                 uint32_t free) {
    VELK_BLOG(log, ctx, DPPL_LOG_ERROR,
              "[%u] Number of events %u exceeds the number of available events (%u)", channel, n,
              free);
    return DPPL_EVENT_BUFFER_OVERFLOW;
}

} // namespace velk::decode
