// Replay boards: a dump file opened as a board. The board is rebuilt from the
// dump's header (descriptor, buffer sizes, parameter values fixed to what was
// recorded) and its records are read back through the live decoders.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CBoard_Scope.h"
#include "CBoard_Ostra.h"
#include "Internal.h"
#include "VELKBoard_GENERIC.h"
#include "VELKEventBuffers.h"
#include "VELKROBuffDumper.h"
#include "VELKReadout.h"
#include "VELKReplay.h"
#include "velk_sync.h"
#include "velk_sys.h"

namespace {

constexpr VELKLogSource kLog = VELK_LOG_GENERIC;

// Sizes no board configuration reaches: a dump that asks for more is
// corrupted, and its allocations would only fail or exhaust the machine.
constexpr uint32_t kMaxReplayBufferBytes = 1u << 30;
constexpr uint32_t kMaxReplayEvents = 1u << 20;
constexpr uint32_t kMaxReplayWaveSamples = 1u << 20;
constexpr uint64_t kMaxReplayEventBytes = uint64_t{4} << 30;
constexpr uint64_t kTraceBytesPerSample = 3 * sizeof(uint16_t) + 6 * sizeof(uint8_t);
// A recorded event takes at least one word of its record, a sample at least
// a byte (the densest formats pack three samples into a word).
constexpr uint32_t kMinEventBytes = 4;
// Sampling periods of real boards are a few ns; the limit keeps every time
// computed from it (ps in 64 bits, the 16-bit ps of the board information)
// within its integer.
constexpr double kMaxSamplingPeriodNs = 65.535;
// Waveform-firmware events carry their channels as a 32-bit mask.
constexpr uint32_t kMaxScopeChannels = 32;
constexpr uint32_t kScopeHeaderBytes = 16;

// The largest whole data record of the file: what one read can bring. A
// record cut short by the end of the file is never decoded (the replay ends
// before it), and sizes nothing.
uint32_t largestRecord(const DumpFile &df) {
    auto *file = static_cast<std::FILE *>(df.File);
    uint32_t largest = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const int64_t end = std::ftell(file);
        int64_t at = df.DataStart;
        uint32_t length = 0;
        while (at + 4 <= end && std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 &&
               std::fread(&length, sizeof length, 1, file) == 1) {
            at += 4;
            if (length <= end - at)
                largest = std::max(largest, length);
            at += length;
        }
    }
    std::clearerr(file);
    std::fseek(file, static_cast<long>(df.DataStart), SEEK_SET);
    return largest;
}

// The recorded geometry against the context's fixed capacities and the
// event mask, the sampling period against what the time stamps can carry.
bool fitsContext(const DumpHeaderInfo &info) {
    const c_BoardDescriptor_t &d = info.BrdDescr;
    if (d.ChannelCount > VELK_MAX_CHANNELS || d.GroupCount > VELK_MAX_GROUPS ||
        d.LVDSGroupCount > VELK_MAX_LVDS_GROUPS || d.AnalogTraceCount > 3 ||
        d.DigitalTraceCount > 6 || d.HVChannelCount > VELK_MAX_HV_CHANNELS || d.MonOutCount > 1 ||
        d.VGACount > VELK_MAX_VGAS || d.WatchDogCount > 1)
        return false;
    if (isScopeFirmware(d) && d.ChannelCount > kMaxScopeChannels)
        return false;
    return std::isfinite(d.SamplingPeriod) && d.SamplingPeriod > 0 &&
           d.SamplingPeriod <= kMaxSamplingPeriodNs && info.ROBufferSize != 0;
}

// The recorded sizes bounded by what the file's records can hold and by
// fixed maxima, so that a header cannot make the board allocate more than
// its data justifies; false when even that is beyond the memory limit.
bool boundSizes(DumpHeaderInfo &info, uint32_t largest) {
    const uint32_t bytes = std::max(largest, kMinEventBytes);
    info.ROBufferSize = std::min({info.ROBufferSize, bytes, kMaxReplayBufferBytes});
    const uint32_t events = std::min(bytes / kMinEventBytes, kMaxReplayEvents);
    for (uint32_t &n : info.EventsPerChannel)
        n = std::min(n, events);
    info.WaveSamples = std::min({info.WaveSamples, bytes, kMaxReplayWaveSamples});
    const uint64_t perEvent =
        sizeof(DppEvent) + (info.WaveSamples != 0
                                ? sizeof(EventWaveforms) + kTraceBytesPerSample * info.WaveSamples
                                : 0);
    uint64_t total = 0;
    for (uint32_t c = 0; c < info.BrdDescr.ChannelCount; ++c)
        total += perEvent * info.EventsPerChannel[c];
    return total <= kMaxReplayEventBytes;
}

} // namespace

// A record that keeps the recorded value: a one-entry software list, without
// the plug-in functions, each of which would reach for the absent board.
extern "C" void GENERIC_FixParameter(ParameterRecord *p, double value) {
    p->NValues = 1;
    std::memset(p->Values, 0, sizeof p->Values);
    p->Values[0].Value = value;
    p->Type = PARAM_TYPE_LIST;
    p->RegAddr = 0;
    p->Mask = 0xFFFFFFFFu;
    p->Value = value;
    p->SWCheck = nullptr;
    p->PreSet = nullptr;
    p->SetFcn = nullptr;
    p->PostSet = nullptr;
    p->ValToReg = nullptr;
    p->RegToVal = nullptr;
}

namespace {

// Fixes every record of one collection. A block shorter than the collection's
// codes was written by another parameter layout: its values are not used and
// the records keep their document values.
void fixCollection(DigitizerContext *ctx, ParameterCollection *c, int category, uint32_t index) {
    if (c == nullptr)
        return;
    const velk::RecordedValues recorded =
        velk::recordedValues(ctx->ReplayFile, ctx->ReplayInfo, category, index);
    const uint32_t codes = static_cast<uint32_t>(c->LastCode - c->FirstCode + 1);
    const bool usable = recorded.count >= codes;
    if (!usable)
        VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING,
                  "No recorded values for category %i, entity %u: document values kept.", category,
                  index);
    for (uint32_t k = 0; k < codes; ++k) {
        ParameterRecord *p = c->Items[k];
        if (p != nullptr)
            GENERIC_FixParameter(p, usable ? recorded.values[k] : p->Value);
    }
}

int allocateBuffers(DigitizerContext *ctx, const DumpHeaderInfo &info) {
    ctx->ROBuf = static_cast<uint8_t *>(std::calloc(info.ROBufferSize, 1));
    if (ctx->ROBuf == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't allocate Readout Buffer to size %u.",
                  info.ROBufferSize);
        return DPPL_OUT_OF_MEMORY;
    }
    ctx->ROAllocSize = info.ROBufferSize;
    ctx->ROBufLibraryOwned = 1;
    for (uint32_t c = 0; c < ctx->BrdDescr.ChannelCount; ++c) {
        ChannelRecord &ch = ctx->Channels[c];
        const uint32_t events = info.EventsPerChannel[c];
        if (events == 0)
            continue;
        ch.Events = static_cast<DppEvent *>(std::calloc(events, sizeof(DppEvent)));
        if (ch.Events == nullptr) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't Events Buffer to nevts=%u for channel %u.",
                      events, c);
            return DPPL_OUT_OF_MEMORY;
        }
        ch.EventsCapacity = events;
        if (info.WaveSamples == 0)
            continue;
        const int err = VELK_AllocateWaveforms(ctx, c, 0, info.WaveSamples);
        if (err != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't allocate memory for waveform.");
            return err;
        }
    }
    return DPPL_SUCCESS;
}

// A waveform-firmware event takes at least its header words of a record:
// the event list needs no more entries than the largest record holds.
void boundScopeEvents(DigitizerContext *ctx) {
    ScopeEventList *list = ctx->ScopeEvents;
    const uint32_t most = std::max<uint32_t>(ctx->ROAllocSize / kScopeHeaderBytes, 1);
    if (list == nullptr || list->Capacity <= most)
        return;
    auto *fewer = static_cast<ScopeEvent *>(c_realloc(list->Items, most * sizeof(ScopeEvent)));
    if (fewer == nullptr)
        return; // the larger list stays usable
    list->Items = fewer;
    list->Capacity = most;
}

// Everything after the context reset; any failure leaves the caller to undo.
int buildReplayBoard(DigitizerContext *ctx) {
    const DumpHeaderInfo &info = ctx->ReplayInfo;
    ctx->BrdDescr = info.BrdDescr;
    ctx->BrdDescr.BoardInfo.CommHandle = -1;
    ctx->DriverKind = GENERIC_IsSecondGeneration(ctx) ? 1 : 0;
    int err = allocateBuffers(ctx, info);
    if (err != DPPL_SUCCESS)
        return err;
    for (HVChannelRecord &hv : ctx->HVChannels)
        hv.HVRangeCount = 1;
    err = ctx->DriverKind == 1 ? Ostra_CreateReplayParameters(ctx, &info)
                               : GENERIC_FillReplayParameters(ctx, &info);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't create parameters from info");
        return err;
    }
    // The waveform firmware's event list, made by the scope setup on live boards.
    if (isScopeFirmware(ctx->BrdDescr)) {
        err = GENERIC_CreateScopeEvents(ctx);
        if (err == DPPL_SUCCESS)
            err = GENERIC_AllocScopeEvents(ctx);
        if (err == DPPL_SUCCESS)
            boundScopeEvents(ctx);
    }
    return err;
}

} // namespace

namespace velk {

int rewindReplay(DigitizerContext *ctx) {
    auto *file = static_cast<std::FILE *>(ctx->ReplayFile.File);
    if (ctx->IsFileDigitizer == 0 || file == nullptr)
        return DPPL_SUCCESS;
    if (std::fseek(file, static_cast<long>(ctx->ReplayFile.DataStart), SEEK_SET) != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't rewind replay file %s.",
                  ctx->ReplayFile.FileName);
        return DPPL_READ_DATA;
    }
    std::clearerr(file);
    return DPPL_SUCCESS;
}

int closeDumpFiles(DigitizerContext *ctx) {
    int result = DPPL_SUCCESS;
    if (c_bdopened(&ctx->DumpWriter) && c_bdclose(&ctx->DumpWriter) != DUMP_SUCCESS)
        result = DPPL_CLOSE_DUMPER;
    if (c_bdopened(&ctx->ReplayFile) && c_bdclose(&ctx->ReplayFile) != DUMP_SUCCESS)
        result = DPPL_CLOSE_DUMPER;
    c_bdfreeinfo(&ctx->ReplayInfo);
    return result;
}

} // namespace velk

extern "C" {

int GENERIC_FillReplayParameters(DigitizerContext *ctx, const DumpHeaderInfo *info) {
    if (ctx == nullptr || info == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (GENERIC_CreateParameters(ctx) != DPPL_SUCCESS)
        return DPPL_PARAMETER;
    const c_BoardDescriptor_t &d = ctx->BrdDescr;
    fixCollection(ctx, ctx->BoardParams, PARAM_CATEGORY_BOARD, 0);
    for (uint32_t g = 0; g < d.GroupCount; ++g)
        fixCollection(ctx, ctx->GroupParams[g], PARAM_CATEGORY_GROUP, g);
    for (uint32_t c = 0; c < d.ChannelCount; ++c)
        fixCollection(ctx, ctx->Channels[c].Params, PARAM_CATEGORY_CHANNEL, c);
    for (uint32_t l = 0; l < d.LVDSGroupCount; ++l)
        fixCollection(ctx, ctx->LVDSGroupParams[l], PARAM_CATEGORY_LVDS_GROUP, l);
    for (uint32_t t = 0; t < d.AnalogTraceCount + d.DigitalTraceCount; ++t)
        fixCollection(ctx, ctx->TraceParams[t], PARAM_CATEGORY_VIRTUAL_TRACE, t);
    for (uint32_t h = 0; h < d.HVChannelCount; ++h) {
        fixCollection(ctx, ctx->HVChannels[h].Params, PARAM_CATEGORY_HV_CHANNEL, h);
        fixCollection(ctx, ctx->HVChannels[h].HVRanges[0].Params, PARAM_CATEGORY_HV_RANGE, h);
    }
    if (d.MonOutCount != 0)
        fixCollection(ctx, ctx->MonOutParams[0], PARAM_CATEGORY_MONOUT, 0);
    for (uint32_t v = 0; v < d.VGACount; ++v)
        fixCollection(ctx, ctx->VGAParams[v], PARAM_CATEGORY_VGA, v);
    if (d.WatchDogCount != 0)
        fixCollection(ctx, ctx->WatchDogParams[0], PARAM_CATEGORY_WATCHDOG, 0);
    return DPPL_SUCCESS;
}

int c_newFileDigitizer(DigitizerContext *ctx, const char *path) {
    if (ctx == nullptr || path == nullptr) {
        velk::reportError("c_newFileDigitizer", DPPL_NULL_ARGUMENT);
        return DPPL_NULL_ARGUMENT;
    }
    DumpFile file{};
    DumpHeaderInfo info{};
    const int opened = c_bdopenr(&file, &info, path);
    const bool fits =
        opened == DUMP_SUCCESS && fitsContext(info) && boundSizes(info, largestRecord(file));
    if (!fits) {
        if (opened != DUMP_SUCCESS)
            VELK_LOG(kLog, DPPL_LOG_ERROR,
                     "Can't open buffer dumper from file %s. 'c_bdopenr' error %i.", path, opened);
        else
            VELK_LOG(kLog, DPPL_LOG_ERROR,
                     "Dump file %s describes a board beyond the library's capacities.", path);
        c_bdclose(&file);
        c_bdfreeinfo(&info);
        velk::resetContext(ctx);
        velk::reportError("c_newFileDigitizer", DPPL_OPEN_DUMPER);
        return DPPL_OPEN_DUMPER;
    }
    velk::resetContext(ctx);
    ctx->IsFileDigitizer = 1;
    ctx->Handle = -1;
    ctx->OstraDevHandle = UINT64_MAX;
    ctx->OstraDataHandle = UINT64_MAX;
    ctx->OstraStatsHandle = UINT64_MAX;
    // The open file and its header belong to the board from here on, so that
    // a failure below is undone by the board's own release.
    ctx->ReplayFile = file;
    ctx->ReplayInfo = info;
    const bool locked = c_mutex_init(&ctx->Mutex) == 0;
    const int err = locked ? buildReplayBoard(ctx) : DPPL_OUT_OF_MEMORY;
    if (err == DPPL_SUCCESS)
        return DPPL_SUCCESS;
    if (VELK_ReleaseBuffers(ctx) != DPPL_SUCCESS)
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't free Buffers.");
    GENERIC_DeleteScopeEvents(ctx);
    GENERIC_FreeParameters(ctx);
    if (locked)
        c_mutex_destroy(&ctx->Mutex);
    velk::closeDumpFiles(ctx);
    velk::resetContext(ctx);
    velk::reportError("c_newFileDigitizer", err);
    return err;
}

} // extern "C"
