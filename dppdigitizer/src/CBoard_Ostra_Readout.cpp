// Readout of second-generation boards: event records of the data endpoint
// packed into the readout buffer (which is also what dump files record),
// and decoded from there into the channels' events.
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "CBoard_Ostra.h"
#include "CBoard_Ostra_Internal.h"
#include "VELKBoard_GENERIC.h"
#include "VELKDecodeCommon.h"
#include "VELK_Ostra.h"

namespace {

using ostra::report;

// The two magic words open a filled buffer. Ostra_ReadData writes them and Ostra_DecodeBuffer
// refuses a buffer with records that lacks them.
constexpr uint32_t kMagic0 = 0xB5D10000u;
constexpr uint32_t kMagic1 = 0x01433337u;
// Two magic words and the record count, 4 bytes each.
constexpr uint32_t kBufferHeader = 12;
// Wait for one event. When it runs out, Ostra_ReadData stops filling and returns what it has.
constexpr int kReadTimeoutMs = 5;
constexpr uint32_t kFormatAnalog = 2; // probes of the read-data format
constexpr uint32_t kFormatDigital = 4;

// Decides both the argument list of the library's read call and the record layout, where these
// codes carry a second energy value.
bool isPsd(const DigitizerContext *ctx) {
    return ctx->BrdDescr.DppCode >= 273 && ctx->BrdDescr.DppCode <= 276;
}

// Header word 4, timestamp 8, fine time 2, energy 2 and flags 2 make 18 bytes; the short energy
// adds 2 more. Must agree with the offsets used in Ostra_ReadData and Ostra_DecodeBuffer.
uint32_t fixedBytes(const DigitizerContext *ctx) {
    return isPsd(ctx) ? 20 : 18;
}

// Traces a record carries: the board's, within what the read-data format delivers.
uint32_t analogTraces(const DigitizerContext *ctx) {
    return std::min(ctx->BrdDescr.AnalogTraceCount, kFormatAnalog);
}
uint32_t digitalTraces(const DigitizerContext *ctx) {
    return std::min(ctx->BrdDescr.DigitalTraceCount, kFormatDigital);
}

// Each trace has one type byte, then 4 bytes per analog sample or 1 per digital sample. Two analog
// and four digital traces of 1000 samples take 6 + 1000 * 12 = 12006 bytes.
uint64_t waveBytes(uint32_t a, uint32_t d, uint64_t samples) {
    return a + d + samples * (d + 4ull * a);
}

// A missing parameter gives DPPL_NULL_ARGUMENT whether or not it is required; the flag only
// decides if that is logged.
int boardValue(DigitizerContext *ctx, int code, const char *name, double *value,
               bool required = true) {
    ParameterRecord *p = c_pfind(ctx, code);
    if (p == nullptr) {
        if (required)
            OBLOG(ctx, DPPL_LOG_ERROR, "Can't find %s.", name);
        return DPPL_NULL_ARGUMENT;
    }
    const int rc = c_pget(ctx, p, value);
    if (rc != 0)
        OBLOG(ctx, DPPL_LOG_ERROR, "Can't get %s.", name);
    return rc;
}

// Scratch of one event's traces: the library writes as many samples as the
// board holds, so they land here and are copied once checked.
struct Scratch {
    std::vector<int32_t> analog[kFormatAnalog];
    std::vector<uint8_t> digital[kFormatDigital];
    // Common length of all six vectors, and the limit a reported sample count is checked against.
    size_t samples = 0;
    // Grows but never shrinks. Growing can move the storage, so data pointers have to be taken
    // after this call.
    void reserve(size_t n) {
        if (n <= samples)
            return;
        for (auto &a : analog)
            a.assign(n, 0);
        for (auto &d : digital)
            d.assign(n, 0);
        samples = n;
    }
};

// Most samples a trace of this board can have.
uint32_t maxSamples(DigitizerContext *ctx, uint32_t fallback) {
    char text[ostra::kValueSize];
    if (VELK_Ostra_GetValue(ctx->OstraDevHandle, "/ch/0/par/ChRecordLengthS/maxValue", text,
                            sizeof text) != VELK_Ostra_Success)
        return fallback;
    const double v = std::strtod(text, nullptr);
    // The bound is 2^24, since the record header keeps the sample count in 24 bits. Text that is
    // no number parses as 0 and ends in the fallback, so the result is never below the fallback.
    return std::isfinite(v) && v > fallback && v < 16777216.0 ? static_cast<uint32_t>(v) : fallback;
}

// Copied bytewise because fields and samples sit at unaligned offsets, such as the 8-byte
// timestamp at offset 4. Values are stored in the host's byte order.
template <typename T> void put(uint8_t *at, T value) {
    std::memcpy(at, &value, sizeof value);
}
template <typename T> T get(const uint8_t *at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

namespace ostra {

// Ostra_MallocReadoutBuffer and Ostra_ReadData both size records through this, so settings that
// change the result between the two calls also change how many records fit the buffer.
int recordSize(DigitizerContext *ctx, bool *waveforms, uint32_t *samples, uint32_t *bytes) {
    double w = 0;
    if (c_pfind(ctx, DPPL_PARAM_WAVEFORMS) == nullptr) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Can't find DPPL_PARAM_WAVEFORMS.");
        return DPPL_NULL_ARGUMENT;
    }
    int rc = boardValue(ctx, DPPL_PARAM_WAVEFORMS, "DPPL_PARAM_WAVEFORMS", &w);
    if (rc != 0)
        return rc;
    *waveforms = w != 0;
    *samples = 0;
    uint64_t size = fixedBytes(ctx);
    if (*waveforms) {
        double length = 0, factor = 1;
        rc = boardValue(ctx, DPPL_PARAM_RECLEN, "DPPL_PARAM_RECLEN", &length);
        if (rc != 0)
            return rc;
        // Downsampling is optional: a board without the parameter, or a failed read, counts as
        // factor 1.
        if (c_pfind(ctx, DPPL_PARAM_WAVEFORM_DOWNSAMPLING) != nullptr &&
            boardValue(ctx, DPPL_PARAM_WAVEFORM_DOWNSAMPLING, "DPPL_PARAM_WAVEFORM_DOWNSAMPLING",
                       &factor) != 0)
            factor = 1;
        // A length of 8000 with factor 2 and a sampling period of 8 gives 500 samples. With two
        // analog and four digital traces and the 20-byte fixed part, the record is 20 + 6 + 500 *
        // 12 = 6026 bytes.
        const double n = std::round(length / (factor * ctx->BrdDescr.SamplingPeriod));
        // The limit is the largest count that fits the header's 24 bits. A zero factor or period
        // gives infinity or NaN, which the first test catches.
        if (!std::isfinite(n) || n < 0 || n > 16777215.0) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Invalid record length %f", length);
            return DPPL_PARAMETER;
        }
        *samples = static_cast<uint32_t>(n);
        size += waveBytes(analogTraces(ctx), digitalTraces(ctx), *samples);
    }
    if (size > UINT32_MAX / 2)
        return DPPL_PARAMETER;
    *bytes = static_cast<uint32_t>(size);
    return 0;
}

} // namespace ostra

extern "C" {

// Sizes the buffer for the number of blocks, each with a header and the aggregated events. The
// context is changed only after the allocation has succeeded, apart from the event aggregation,
// which may be lowered on the way.
int Ostra_MallocReadoutBuffer(DigitizerContext *ctx) {
    bool waveforms = false;
    uint32_t samples = 0, record = 0;
    int rc = ostra::recordSize(ctx, &waveforms, &samples, &record);
    if (rc != 0)
        return rc;
    double aggregation = 0, blocks = 0;
    // Lowers the aggregation until a block fits the size limit, reading it back after each change.
    // With a limit of 100012 and records of 6026 bytes, 100000 / 6026 rounds down to 16, so an
    // aggregation of 32 is set to 16 and the next pass accepts it.
    for (;;) {
        rc = boardValue(ctx, DPPL_PARAM_EVENTAGGR, "DPPL_PARAM_EVENTAGGR", &aggregation);
        if (rc != 0)
            return rc;
        ParameterRecord *limit = c_pfind(ctx, DPPL_PARAM_MAXROBUFFER_SIZE);
        // Without a limit, or with one too small for even the header, the aggregation stays as
        // set.
        if (limit == nullptr || limit->Value < kBufferHeader)
            break;
        const double fits = std::floor((limit->Value - kBufferHeader) / record);
        if (fits >= aggregation)
            break;
        // Zero means that not one record fits. That ends in DPPL_READOUT_BUFFER, unless setting
        // the parameter has failed with its own code.
        rc = c_pset(ctx, c_pfind(ctx, DPPL_PARAM_EVENTAGGR), fits);
        if (rc != 0 || fits < 1)
            return rc != 0 ? rc : DPPL_READOUT_BUFFER;
    }
    rc = boardValue(ctx, DPPL_PARAM_NABLT, "DPPL_PARAM_NABLT", &blocks);
    if (rc != 0)
        return rc;
    const double size = (aggregation * record + kBufferHeader) * blocks;
    // Written as a negation so that NaN is refused too. The upper bound is the largest signed
    // 32-bit value.
    if (!(size > 0) || size > 2147483647.0) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Invalid readout buffer size %.0f", size);
        return DPPL_READOUT_BUFFER;
    }
    auto *buffer = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(size), 1));
    if (buffer == nullptr)
        return DPPL_READOUT_BUFFER;
    ctx->ROBuf = buffer;
    ctx->ROAllocSize = static_cast<uint32_t>(size);
    ctx->ROSize = 0;
    ctx->ROBufLibraryOwned = 1;
    OBLOG(ctx, DPPL_LOG_INFO, "Allocated %u bytes for readout buffer.", ctx->ROAllocSize);
    return 0;
}

// A second call finds the pointer null and returns DPPL_NULL_ARGUMENT instead of freeing twice.
int Ostra_FreeReadoutBuffer(DigitizerContext *ctx) {
    if (ctx->ROBuf == nullptr)
        return DPPL_NULL_ARGUMENT;
    std::free(ctx->ROBuf);
    ctx->ROBuf = nullptr;
    ctx->ROBufLibraryOwned = 0;
    return 0;
}

// Packs events until the library has no more, acquisition stops or no further record fits. The
// buffer must have been allocated before. The header is written last, once the count is known.
int Ostra_ReadData(DigitizerContext *ctx) {
    if (ctx->ROBuf == nullptr)
        return DPPL_NULL_ARGUMENT;
    bool waveforms = false;
    uint32_t samples = 0, record = 0;
    int rc = ostra::recordSize(ctx, &waveforms, &samples, &record);
    if (rc != 0)
        return rc;
    // Kept between calls, so the vectors are not allocated anew for each read, and separate per
    // thread.
    thread_local Scratch scratch;
    if (waveforms)
        scratch.reserve(maxSamples(ctx, samples));
    const uint32_t a = analogTraces(ctx), d = digitalTraces(ctx);
    const bool psd = isPsd(ctx);
    // Cleared first, so an empty or failed read does not leave the size of the previous one.
    ctx->ROSize = 0;
    uint32_t pos = kBufferHeader, count = 0;
    // The first test keeps the unsigned subtraction from wrapping when the buffer is smaller than
    // one record.
    while (ctx->ROAllocSize >= record && pos <= ctx->ROAllocSize - record) {
        uint8_t *r = ctx->ROBuf + pos;
        uint8_t channel = 0;
        uint64_t timestamp = 0;
        uint16_t fine = 0, energy = 0, shortEnergy = 0, flags = 0;
        uint8_t analogType[kFormatAnalog] = {}, digitalType[kFormatDigital] = {};
        size_t waveSize = 0;
        int32_t *an[2] = {scratch.analog[0].data(), scratch.analog[1].data()};
        uint8_t *dg[4] = {scratch.digital[0].data(), scratch.digital[1].data(),
                          scratch.digital[2].data(), scratch.digital[3].data()};
        // Both calls fill the same variables; the first has the short energy as an extra argument
        // after the energy. The traces go to the scratch, not to the buffer, until the event has
        // been checked.
        rc =
            psd ? VELK_Ostra_ReadData(ctx->OstraDataHandle, kReadTimeoutMs, &channel, &timestamp,
                                      &fine, &energy, &shortEnergy, &flags, &analogType[0], an[0],
                                      &analogType[1], an[1], &digitalType[0], dg[0],
                                      &digitalType[1], dg[1], &digitalType[2], dg[2],
                                      &digitalType[3], dg[3], &waveSize)
                : VELK_Ostra_ReadData(ctx->OstraDataHandle, kReadTimeoutMs, &channel, &timestamp,
                                      &fine, &energy, &flags, &analogType[0], an[0], &analogType[1],
                                      an[1], &digitalType[0], dg[0], &digitalType[1], dg[1],
                                      &digitalType[2], dg[2], &digitalType[3], dg[3], &waveSize);
        // Both are normal ends of a read: the records packed so far are kept and the function
        // returns 0.
        if (rc == VELK_Ostra_Timeout || rc == VELK_Ostra_Stop)
            break;
        // Returns before the header is written, so ROSize stays 0 and records packed earlier in
        // this call are not reported.
        if (rc != VELK_Ostra_Success) {
            report(ctx, rc, "Error reading data");
            return rc == ostra::kLibraryCommError ? DPPL_COMMUNICATION : DPPL_GENERIC;
        }
        if (waveforms && waveSize == 0)
            continue; // an event without samples is not kept
        // Nothing the record cannot hold is packed.
        if (channel >= velk::channelCount(ctx) || (waveforms && waveSize > samples) ||
            waveSize > scratch.samples) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Invalid event: channel %u, %zu samples (record of %u)",
                  channel, waveSize, samples);
            return DPPL_INVALID_EVENT;
        }
        const uint32_t n = waveforms ? static_cast<uint32_t>(waveSize) : 0;
        // Bits 2 to 7 hold the channel and bits 8 to 31 the sample count. Channel 5 with 500
        // samples gives 20 + 128000 = 128020, from which the decoder gets back 128020 >> 8 = 500
        // and (128020 >> 2) & 0x3F = 5.
        put<uint32_t>(r, (static_cast<uint32_t>(channel & 0x3F) << 2) | (n << 8));
        put<uint64_t>(r + 4, timestamp);
        put<uint16_t>(r + 12, fine);
        put<uint16_t>(r + 14, energy);
        uint32_t at = 16;
        if (psd) {
            put<uint16_t>(r + at, shortEnergy);
            at += 2;
        }
        put<uint16_t>(r + at, flags);
        at += 2;
        if (waveforms) {
            for (uint32_t k = 0; k < a; ++k) {
                r[at++] = analogType[k];
                std::memcpy(r + at, an[k], size_t{n} * 4);
                at += n * 4;
            }
            for (uint32_t k = 0; k < d; ++k) {
                r[at++] = digitalType[k];
                std::memcpy(r + at, dg[k], n);
                at += n;
            }
        }
        pos += record;
        ++count;
    }
    // With no record the buffer is left without a new header and ROSize stays 0.
    if (count > 0) {
        put<uint32_t>(ctx->ROBuf, kMagic0);
        put<uint32_t>(ctx->ROBuf + 4, kMagic1);
        put<uint32_t>(ctx->ROBuf + 8, count);
        ctx->ROSize = pos;
    }
    return 0;
}

// Zeroes the event counts first, so every early return leaves the channels without stale events.
// On an error further on, the events decoded up to then stay counted.
int Ostra_DecodeBuffer(DigitizerContext *ctx, const void *buffer, uint32_t bytes) {
    const uint32_t channels = velk::channelCount(ctx);
    for (uint32_t c = 0; c < channels; ++c)
        ctx->Channels[c].NEvents = 0;
    if (bytes < kBufferHeader)
        return 0;
    const auto *b = static_cast<const uint8_t *>(buffer);
    const uint32_t records = get<uint32_t>(b + 8);
    // Tested before the magic words, so a zero-filled buffer counts as empty rather than invalid.
    if (records == 0)
        return 0;
    if (get<uint32_t>(b) != kMagic0 || get<uint32_t>(b + 4) != kMagic1) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Invalid readout buffer header");
        return DPPL_INVALID_EVENT;
    }
    // The layout comes from the board description, not from the buffer, so a buffer has to be
    // decoded with the same kind of board and trace counts it was packed with.
    const bool psd = isPsd(ctx);
    const uint32_t fixed = fixedBytes(ctx);
    const uint32_t a = analogTraces(ctx), d = digitalTraces(ctx);
    // Picoseconds per sample: a sampling period of 8 gives 8000.
    const double tps = 1000.0 * ctx->BrdDescr.SamplingPeriod;
    // Brings samples wider than 15 bits down to 15: 16 ADC bits give a shift of 1, while 14 give
    // 0.
    const unsigned shift = ctx->BrdDescr.ADCBits > 15 ? ctx->BrdDescr.ADCBits - 15 : 0;
    // 64 bits wide, so adding a record's size cannot wrap past the 32-bit buffer length.
    uint64_t pos = kBufferHeader;
    for (uint32_t i = 0; i < records; ++i) {
        // The fixed part has to fit before the header word may be read; the full size is checked
        // once the sample count is known.
        if (pos + fixed > bytes) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Event %u does not fit the buffer", i);
            return DPPL_INVALID_EVENT;
        }
        const uint8_t *r = b + pos;
        const uint32_t header = get<uint32_t>(r);
        const uint32_t c = (header >> 2) & 0x3F;
        const uint32_t n = header >> 8;
        const uint64_t size = fixed + (n > 0 ? waveBytes(a, d, n) : 0);
        if (pos + size > bytes) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Event %u does not fit the buffer", i);
            return DPPL_INVALID_EVENT;
        }
        if (c >= channels) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Event has invalid channel number %d", static_cast<int>(c));
            return DPPL_INVALID_EVENT;
        }
        ChannelRecord &ch = ctx->Channels[c];
        // The caller's event array limits how many events a channel takes, so it is checked before
        // the slot is touched.
        if (ch.NEvents >= ch.EventsCapacity) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Channel %d has not enough events allocated.",
                  static_cast<int>(c));
            return DPPL_OUT_OF_MEMORY;
        }
        DppEvent &ev = ch.Events[ch.NEvents];
        ev.Flags = 0;
        const uint64_t raw = get<uint64_t>(r + 4);
        // A timestamp lower than the channel's last one means that the counter has wrapped. The
        // last tag and the rollover count live in the channel and carry over from buffer to
        // buffer.
        if (raw < ch.PrevTimeTag) {
            ++ch.TimeTagRollovers;
            ev.Flags |= velk::decode::kFlagRollover;
        }
        ch.PrevTimeTag = raw;
        // With 48 time tag bits, one rollover and a raw value of 100, this gives 2^48 + 100 =
        // 281474976710756.
        const uint64_t t = raw + (ch.TimeTagRollovers << ctx->BrdDescr.TimeTagBits);
        const uint16_t fine = get<uint16_t>(r + 12);
        // The fine time counts 1024ths of a sample. Leaving out the random part, fine 512 at t =
        // 100 with 8000 ps per sample gives 100.5 * 8000 = 804000 ps.
        double timeTag = ((c_rand() + fine) / 1024.0 + static_cast<double>(t)) * tps;
        double offset = 0;
        // The channel's offset is scaled by 1000 to match the picosecond time tag. If it can't be
        // read, the event keeps its unshifted time.
        ParameterRecord *offsetParam =
            c_pfindc(ctx, static_cast<int>(c), DPPL_PARAM_CH_TIME_OFFSET);
        if (offsetParam != nullptr && c_pget(ctx, offsetParam, &offset) == 0)
            timeTag += 1000.0 * offset;
        else
            OBLOG(ctx, DPPL_LOG_WARNING, "Unable to retrieve %s parameter value.",
                  "DPPL_PARAM_CH_TIME_OFFSET");
        // Saturated where a picosecond count no longer fits 64 bits.
        constexpr double kMaxTimeTag = 18446744073709549568.0; // the largest double below 2^64
        // A negative offset can push an early event below zero, which becomes 0. The cap has to
        // come before the cast, as converting a double too large for the target type is undefined.
        ev.TimeTag = timeTag > 0 ? static_cast<uint64_t>(std::min(timeTag, kMaxTimeTag)) : 0;
        ev.Energy = get<uint16_t>(r + 14);
        uint32_t at = 16;
        ev.ShortEnergy = 0;
        if (psd) {
            ev.ShortEnergy = get<uint16_t>(r + at);
            at += 2;
        }
        const uint16_t flags = get<uint16_t>(r + at);
        at += 2;
        // The pile-up mask depends on the board: a value of 0x2 marks pile-up only where isPsd is
        // false.
        if (flags & (psd ? 0x1u : 0x3u))
            ev.Flags |= velk::decode::kFlagPileup;
        if (flags & 0xCu)
            ev.Flags |= 0x400u;
        if (flags & 0x10u)
            ev.Flags |= velk::decode::kFlagSaturated;
        if (psd && (flags & 0x40u))
            ev.Flags |= velk::decode::kFlagFineTime;
        if (n > 0) {
            EventWaveforms *w = ev.WaveRecord;
            // Without an allocated wave only the traces are lost; energy, time and flags are still
            // delivered.
            if (w == nullptr) {
                OBLOG(ctx, DPPL_LOG_WARNING,
                      "Event has a waveform but no wave is allocated. Ignoring the waveform.");
            } else {
                w->NSamples = n;
                // Indexed by the type byte stored before each trace: analog type 9 gives 5. Types
                // marked -1 or beyond the table's end get -1, which becomes UINT32_MAX in the
                // unsigned ProbeId.
                static constexpr int kAnalogIds[] = {1, 33, 4, 50, 8, -1, -1, -1, -1, 5, 7};
                static constexpr int kDigitalIds[] = {26, 38, 15, 35, 12, 37, 46, 23, 42, 43,
                                                      44, 45, 36, -1, -1, -1, -1, -1, -1, -1,
                                                      20, 47, 24, -1, 25, 42, 48, 49};
                for (uint32_t k = 0; k < a; ++k) {
                    const uint8_t type = r[at++];
                    TraceRecord &tr = w->Analog[k];
                    if (tr.Data != nullptr && tr.Length == n) {
                        tr.ProbeId = static_cast<uint32_t>(type <= 10 ? kAnalogIds[type] : -1);
                        auto *out = static_cast<uint16_t *>(tr.Data);
                        // The shift works on the signed 32-bit sample and the low 16 bits are
                        // kept. With 16 ADC bits, 40000 becomes 20000.
                        for (uint32_t s = 0; s < n; ++s)
                            out[s] = static_cast<uint16_t>(get<int32_t>(r + at + 4 * s) >> shift);
                    } else {
                        OBLOG(ctx, DPPL_LOG_WARNING,
                              "Analog trace %d is allocated to a different size (w=%u, evt=%u",
                              static_cast<int>(k), tr.Length, n);
                        // A trace of another length is zeroed over its own length, so samples of
                        // an earlier event don't show up as this one's.
                        if (tr.Data != nullptr)
                            std::memset(tr.Data, 0, size_t{tr.Length} * sizeof(uint16_t));
                    }
                    // Advances even when the trace was not stored, since the next trace's type
                    // byte follows these samples.
                    at += 4 * n;
                }
                for (uint32_t k = 0; k < d; ++k) {
                    const uint8_t type = r[at++];
                    TraceRecord &tr = w->Digital[k];
                    if (tr.Data != nullptr && tr.Length == n) {
                        tr.ProbeId = static_cast<uint32_t>(type <= 27 ? kDigitalIds[type] : -1);
                        std::memcpy(tr.Data, r + at, n);
                    } else {
                        OBLOG(ctx, DPPL_LOG_WARNING,
                              "Digital trace %d is allocated to a different size (w=%u, evt=%u",
                              static_cast<int>(k), tr.Length, n);
                        if (tr.Data != nullptr)
                            std::memset(tr.Data, 0, tr.Length);
                    }
                    at += n;
                }
            }
        } else if (ev.WaveRecord != nullptr) {
            // Event slots are reused, so the count is cleared to keep an earlier event's traces
            // from being taken for this one's.
            ev.WaveRecord->NSamples = 0;
        }
        // Counted only once the event is complete; a record refused above never becomes visible in
        // the channel.
        ++ch.NEvents;
        velk::decode::countEvent(ctx, &ch, ev.TimeTag);
        pos += size;
    }
    return 0;
}

} // extern "C"
