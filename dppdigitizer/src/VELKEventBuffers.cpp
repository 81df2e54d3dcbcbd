// Event buffers: the readout buffer, each channel's event array with its
// waveform records and CFD work buffer, sized once per configuration.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include "CBoard_Scope.h"
#include "Internal.h"
#include "VELKBoard_GENERIC.h"
#include "VELKEventBuffers.h"
#include "VELKEvents.h"
#include "VELKReadout.h"

namespace {

constexpr VELKLogSource kLog = VELK_LOG_DPPLAYER;
constexpr int kAnalogSlots = 3;

int fail(const char *operation, int code) {
    velk::reportError(operation, code);
    return code;
}

// The waveforms of all a channel's events in one block: their records side by side,
// then each event's samples. The block is a mapping of its own: its pages stay the
// system's zero pages until a run fills them, whatever its size, and under the address
// sanitizer only its guards reach the shadow (a heap block's shadow is written whole on
// allocation and again on release). What follows each event's samples (padding, then a
// guard) is poisoned, as the end of a block of its own would be.
constexpr size_t kGuardBytes = 16;

// Where one event's traces go: for each trace slot, where its samples start in the
// event's samples, and a mask that keeps an absent slot's fields zero.
struct WaveLayout {
    uint32_t samples;
    size_t offset[VELK_MAX_TRACES];
    uintptr_t present[VELK_MAX_TRACES]; // all ones, or zero
    size_t used;    // bytes of one event's samples
    size_t records; // bytes of the records, a multiple of the guard
    size_t stride;  // bytes from one event's samples to the next
};

size_t sampleBytes(int slot) {
    return slot < kAnalogSlots ? sizeof(uint16_t) : sizeof(uint8_t);
}

size_t roundToGuard(size_t bytes) {
    return (bytes + kGuardBytes - 1) / kGuardBytes * kGuardBytes;
}

// False when the block would not fit in memory's address range.
bool waveLayout(const DigitizerContext *ctx, uint32_t events, uint32_t samples,
                WaveLayout *layout, size_t *bytes) {
    layout->samples = samples;
    layout->used = 0;
    for (int slot = 0; slot < VELK_MAX_TRACES; ++slot) {
        if (!GENERIC_IsTraceSupported(ctx, slot))
            continue;
        layout->present[slot] = ~uintptr_t{0};
        layout->offset[slot] = layout->used;
        layout->used += size_t{samples} * sampleBytes(slot);
    }
    static_assert(kGuardBytes % alignof(EventWaveforms) == 0);
    layout->records = roundToGuard(size_t{events} * sizeof(EventWaveforms));
    layout->stride = roundToGuard(layout->used) + kGuardBytes;
    size_t samplesBytes = 0;
    return !__builtin_mul_overflow(layout->stride, size_t{events}, &samplesBytes) &&
           !__builtin_add_overflow(layout->records, samplesBytes, bytes);
}

void placeTrace(TraceRecord &trace, uint8_t *data, const WaveLayout &layout, int slot) {
    const uintptr_t present = layout.present[slot];
    trace.Data = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(data) + layout.offset[slot]) &
                                          present);
    trace.Length = layout.samples & static_cast<uint32_t>(present);
}

// Runs once per event of a channel's capacity: every slot is written, without a
// test, so that the loop costs the stores and the guard alone (and no comparison the
// fuzzers' coverage traces).
void placeWaveforms(EventWaveforms *waves, uint8_t *data, const WaveLayout &layout) {
    for (int slot = 0; slot < kAnalogSlots; ++slot)
        placeTrace(waves->Analog[slot], data, layout, slot);
    for (int slot = kAnalogSlots; slot < VELK_MAX_TRACES; ++slot)
        placeTrace(waves->Digital[slot - kAnalogSlots], data, layout, slot);
    ASAN_POISON_MEMORY_REGION(data + layout.used, layout.stride - layout.used);
}

// A zeroed block of the given bytes, null when memory is short. The guard before it
// holds the mapping's length.
uint8_t *mapBlock(size_t bytes) {
    size_t length = 0;
    if (__builtin_add_overflow(bytes, kGuardBytes, &length))
        return nullptr;
    void *mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto *base = static_cast<uint8_t *>(mapped);
    std::memcpy(base, &length, sizeof length);
    ASAN_POISON_MEMORY_REGION(base, kGuardBytes);
    return base + kGuardBytes;
}

void unmapBlock(void *block) {
    uint8_t *base = static_cast<uint8_t *>(block) - kGuardBytes;
    ASAN_UNPOISON_MEMORY_REGION(base, kGuardBytes);
    size_t length = 0;
    std::memcpy(&length, base, sizeof length);
    // Its addresses may come back in any later mapping: no guard stays poisoned.
    ASAN_UNPOISON_MEMORY_REGION(base, length);
    ::munmap(base, length);
}

void releaseScope(DigitizerContext *ctx) {
    if (ctx->ScopeEvents != nullptr)
        GENERIC_FreeScopeEvents(ctx->ScopeEvents);
}

int allocateScope(DigitizerContext *ctx) {
    const int err = GENERIC_AllocScopeEvents(ctx);
    if (err != DPPL_SUCCESS)
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't allocate memory for scope events.");
    return err;
}

int allocateEvents(ChannelRecord &ch, uint64_t count) {
    if (count > UINT32_MAX)
        return DPPL_OUT_OF_MEMORY;
    ch.Events = count > 0 ? static_cast<DppEvent *>(std::calloc(count, sizeof(DppEvent))) : nullptr;
    if (count > 0 && ch.Events == nullptr)
        return DPPL_OUT_OF_MEMORY;
    ch.EventsCapacity = static_cast<uint32_t>(count);
    ch.NEvents = 0;
    return DPPL_SUCCESS;
}

int allocateCFD(ChannelRecord &ch, uint32_t samples) {
    if (samples == 0)
        return DPPL_SUCCESS;
    ch.CFDBuffer = static_cast<double *>(std::calloc(samples, sizeof(double)));
    if (ch.CFDBuffer == nullptr)
        return DPPL_OUT_OF_MEMORY;
    ch.CFDLength = samples;
    return DPPL_SUCCESS;
}

void releaseChannels(DigitizerContext *ctx) {
    for (ChannelRecord &ch : ctx->Channels) {
        VELK_ReleaseChannelEvents(&ch);
        std::free(ch.CFDBuffer);
        ch.CFDBuffer = nullptr;
        ch.CFDLength = 0;
    }
}

int readBoardValue(DigitizerContext *ctx, int code, const char *name, double *value) {
    ParameterRecord *p = c_pfind(ctx, code);
    if (p == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't find %s.", name);
        return DPPL_NULL_ARGUMENT;
    }
    const int err = c_pget(ctx, p, value);
    if (err != DPPL_SUCCESS)
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't get %s.", name);
    return err;
}

// Samples per trace from the record length, the down-sampling and the period.
int traceSamples(DigitizerContext *ctx, uint32_t *samples) {
    const ParameterRecord *recordLength = c_pfind(ctx, DPPL_PARAM_RECLEN);
    if (recordLength == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't find DPPL_PARAM_RECLEN.");
        return DPPL_NULL_ARGUMENT;
    }
    const ParameterRecord *downSampling = c_pfind(ctx, DPPL_PARAM_WAVEFORM_DOWNSAMPLING);
    const double factor = downSampling != nullptr ? downSampling->Value : 1;
    const double n = std::round(recordLength->Value / (factor * ctx->BrdDescr.SamplingPeriod));
    *samples = std::isfinite(n) && n > 0 && n < UINT32_MAX ? static_cast<uint32_t>(n) : 0;
    return DPPL_SUCCESS;
}

int allocateChannel(DigitizerContext *ctx, uint32_t c) {
    double waveforms = 0, blocks = 0, perBlock = 0;
    int err = readBoardValue(ctx, DPPL_PARAM_WAVEFORMS, "DPPL_PARAM_WAVEFORMS", &waveforms);
    if (err == DPPL_SUCCESS)
        err = readBoardValue(ctx, DPPL_PARAM_NABLT, "DPPL_PARAM_NABLT", &blocks);
    if (err == DPPL_SUCCESS)
        err = readBoardValue(ctx, DPPL_PARAM_EVENTAGGR, "DPPL_PARAM_EVENTAGGR", &perBlock);
    if (err != DPPL_SUCCESS)
        return err;
    auto whole = [](double v) { return v > 0 && v < 4294967296.0 ? static_cast<uint64_t>(v) : 0; };
    ChannelRecord &ch = ctx->Channels[c];
    err = allocateEvents(ch, whole(blocks) * whole(perBlock));
    // Waveform firmware sends its traces whatever the waveform flag says.
    if (err != DPPL_SUCCESS || (whole(waveforms) == 0 && !isScopeFirmware(ctx->BrdDescr)))
        return err;
    uint32_t samples = 0;
    err = traceSamples(ctx, &samples);
    if (err == DPPL_SUCCESS)
        err = VELK_AllocateWaveforms(ctx, c, 0, samples);
    if (err == DPPL_SUCCESS)
        err = allocateCFD(ch, samples);
    return err;
}

int allocateReadoutBuffer(DigitizerContext *ctx) {
    int err = DPPL_SUCCESS;
    if (ctx->IsFileDigitizer != 0) {
        const uint32_t size = ctx->ReplayInfo.ROBufferSize;
        ctx->ROBuf = size > 0 ? static_cast<uint8_t *>(std::calloc(size, 1)) : nullptr;
        err = ctx->ROBuf != nullptr ? DPPL_SUCCESS : DPPL_OUT_OF_MEMORY;
        ctx->ROAllocSize = ctx->ROBuf != nullptr ? size : 0;
        ctx->ROBufLibraryOwned = 1;
    } else {
        err = GENERIC_MallocReadoutBuffer(ctx);
    }
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't allocate Readout Buffer : ERR %i", err);
        return err;
    }
    std::memset(ctx->ROBuf, 0, ctx->ROAllocSize);
    ctx->ROSize = 0;
    return DPPL_SUCCESS;
}

} // namespace

void VELK_ReleaseChannelEvents(ChannelRecord *ch) {
    if (ch->EventsCapacity > 0 && ch->Events != nullptr) {
        if (ch->WavesAllocated != 0)
            unmapBlock(ch->Events[0].WaveRecord); // the block of them all
        std::free(ch->Events);
    }
    ch->Events = nullptr;
    ch->NEvents = 0;
    ch->EventsCapacity = 0;
    ch->WavesAllocated = 0;
}

int VELK_AllocateWaveforms(DigitizerContext *ctx, uint32_t channel, uint32_t count,
                           uint32_t samples) {
    ChannelRecord &ch = ctx->Channels[channel];
    const uint32_t n = count == 0 || count > ch.EventsCapacity ? ch.EventsCapacity : count;
    if (n == 0) {
        ch.WavesAllocated = 1;
        return DPPL_SUCCESS;
    }
    WaveLayout layout{};
    size_t bytes = 0;
    uint8_t *block = waveLayout(ctx, n, samples, &layout, &bytes) ? mapBlock(bytes) : nullptr;
    if (block == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "Can't allocate memory for waveform to nsampl=%u for ch %u, evt %u.", samples,
                  channel, 0u);
        ch.WavesAllocated = 0;
        return DPPL_OUT_OF_MEMORY;
    }
    auto *records = reinterpret_cast<EventWaveforms *>(block);
    for (uint32_t e = 0; e < n; ++e) {
        ch.Events[e].WaveRecord = &records[e];
        placeWaveforms(&records[e], block + layout.records + e * layout.stride, layout);
    }
    ch.WavesAllocated = 1;
    return DPPL_SUCCESS;
}

extern "C" int VELK_ReleaseBuffers(DigitizerContext *ctx) {
    int result = DPPL_SUCCESS;
    if (ctx->IsFileDigitizer != 0 && ctx->ROAllocSize != 0 && ctx->ROBuf == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error trying to free a NULL ROBuffer");
        ctx->ROAllocSize = ctx->ROSize = 0;
        result = DPPL_READOUT_BUFFER;
    } else {
        result = GENERIC_FreeReadoutBuffer(ctx);
    }
    releaseChannels(ctx);
    releaseScope(ctx);
    return result;
}

extern "C" {

int c_brealloc(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return DPPL_NOT_OPENED;
    VELK_ReleaseBuffers(ctx);
    if (allocateReadoutBuffer(ctx) != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't Reallocate Readout Buffer");
        return DPPL_READOUT_BUFFER;
    }
    for (uint32_t c = 0; c < velk::channelCount(ctx); ++c) {
        if (!c_isChannelEnabled(ctx, static_cast<int>(c)))
            continue;
        const int err = allocateChannel(ctx, c);
        if (err != DPPL_SUCCESS) {
            VELK_ReleaseChannelEvents(&ctx->Channels[c]);
            velk::reportError("_mallocDPPEvtsBuffer", err);
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't Allocate DPP Common Events Buffer.");
            velk::reportError("_brealloc", err);
            releaseChannels(ctx);
            releaseScope(ctx);
            return fail("c_brealloc", err);
        }
    }
    const int err = allocateScope(ctx);
    if (err != DPPL_SUCCESS) {
        releaseChannels(ctx);
        return fail("c_brealloc", err);
    }
    return DPPL_SUCCESS;
}

int c_bfixedealloc(DigitizerContext *ctx, uint64_t readoutBytes, uint32_t eventsPerChannel,
                   uint32_t eventsWithWaves, uint32_t samples) {
    if (!c_isDgtzOpened(ctx))
        return DPPL_NOT_OPENED;
    if (readoutBytes > UINT32_MAX) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Size too big.");
        return DPPL_READOUT_BUFFER;
    }
    VELK_ReleaseBuffers(ctx);
    // No readout buffer is asked for with size 0: reads then fail with -13.
    if (readoutBytes > 0) {
        ctx->ROBuf = static_cast<uint8_t *>(std::calloc(readoutBytes, 1));
        if (ctx->ROBuf == nullptr) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't allocate Readout Buffer");
            return DPPL_READOUT_BUFFER;
        }
        ctx->ROAllocSize = static_cast<uint32_t>(readoutBytes);
        ctx->ROBufLibraryOwned = 1;
    }
    ctx->ROSize = 0;
    int err = DPPL_SUCCESS;
    for (uint32_t c = 0; c < velk::channelCount(ctx) && err == DPPL_SUCCESS; ++c) {
        ChannelRecord &ch = ctx->Channels[c];
        err = allocateEvents(ch, eventsPerChannel);
        if (err != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't allocate memory for Event Buffer.");
            break;
        }
        // Asking for no waveforms, or for traces of no samples, gives none.
        if (eventsWithWaves > 0 && samples > 0 && eventsPerChannel > 0) {
            err = VELK_AllocateWaveforms(ctx, c, eventsWithWaves, samples);
            if (err != DPPL_SUCCESS) {
                VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't allocate memory for waveform.");
                break;
            }
        }
        err = allocateCFD(ch, samples);
        if (err != DPPL_SUCCESS)
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't allocate memory for CFD.");
    }
    if (err == DPPL_SUCCESS)
        err = allocateScope(ctx);
    if (err != DPPL_SUCCESS) {
        velk::reportError("_bfixedalloc", err);
        releaseChannels(ctx);
        releaseScope(ctx);
        return fail("c_bfixedealloc", err);
    }
    return DPPL_SUCCESS;
}

TraceRecord *c_atfind(DppEvent *event, int trace) {
    if (event == nullptr || event->WaveRecord == nullptr || trace < 0 || trace >= kAnalogSlots)
        return nullptr;
    return &event->WaveRecord->Analog[trace];
}

TraceRecord *c_dtfind(DppEvent *event, int trace) {
    if (event == nullptr || event->WaveRecord == nullptr || trace < kAnalogSlots ||
        trace >= VELK_MAX_TRACES)
        return nullptr;
    return &event->WaveRecord->Digital[trace - kAnalogSlots];
}

} // extern "C"
