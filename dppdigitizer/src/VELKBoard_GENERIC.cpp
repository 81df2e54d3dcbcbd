// Opening and set-up of the register-programmed boards, the driver-step table
// and the application of every parameter's default.
#include "VELKBoard_GENERIC.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "CBoard_Scope.h"
#include "CBoard_Varnok.h"
#include "Internal.h"
#include "VELKAcquisition.h"
#include "VELKBoard_Families.h"
#include "VELKEventBuffers.h"
#include "VELKEvents.h"
#include "velk_sys.h"

namespace {

constexpr VELKLogSource kLog = VELK_LOG_GENERIC;
constexpr uint32_t kLinkPath = 6;
constexpr uint32_t kLinkOptical = 1;
constexpr uint32_t kFrontPanelRegister = 0x811C;
constexpr uint32_t kLvdsEnableBit = 1u << 8;

constexpr uint32_t slots(std::initializer_list<int> list) {
    uint32_t bits = 0;
    for (int slot : list)
        bits |= 1u << slot;
    return bits;
}

int refuse(DigitizerContext *) {
    return DPPL_NOT_SUPPORTED;
}

struct StepsEntry {
    uint32_t code;
    DriverSteps steps;
};

// Pulse-processing firmware, by DPP code.
constexpr std::array<StepsEntry, 9> kByDppCode{{
    {128, {BORVIN_SetupPHA, nullptr, nullptr, BORVIN_CheckPLL, slots({0, 1, 3, 4})}},
    {130, {TAMSEL_SetupCI, nullptr, nullptr, nullptr, slots({0, 1, 3, 4, 5, 6})}},
    {131, {TAMSEL_SetupPSD, nullptr, nullptr, TAMSEL_CheckPLL, slots({0, 1, 3, 4, 5, 6})}},
    {132, {ESKVAL_SetupPSD, nullptr, nullptr, ESKVAL_CheckPLL, slots({0, 1, 3, 4, 5})}},
    {135, {DUNMOR_SetupQDC, nullptr, nullptr, DUNMOR_CheckPLL, slots({0, 3, 4, 5, 6})}},
    {136,
     {CADREL_SetupPSD, CADREL_CheckShutdown, CADREL_RestoreShutdown, CADREL_CheckPLL,
      slots({0, 1, 3, 4})}},
    {139,
     {CADREL_SetupPHA, CADREL_CheckShutdown, CADREL_RestoreShutdown, CADREL_CheckPLL,
      slots({0, 1, 3, 4})}},
    {142, {Varnok_Setup, nullptr, nullptr, BORVIN_CheckPLL, slots({0, 1, 3, 4})}},
    {144, {Varnok_Setup, nullptr, nullptr, nullptr, slots({0, 1, 3, 4})}},
}};

// Waveform firmware (DPP codes 0 and 1), by family code.
constexpr std::array<StepsEntry, 7> kScopeByFamily{{
    {0, {BORVIN_SetupScope, nullptr, nullptr, BORVIN_CheckPLL, slots({0})}},
    {3, {TAMSEL_SetupScope, nullptr, nullptr, TAMSEL_CheckPLL, slots({0})}},
    {4, {DUNMOR_SetupScope, nullptr, nullptr, DUNMOR_CheckPLL, slots({0})}},
    {5, {ESKVAL_SetupScope, nullptr, nullptr, ESKVAL_CheckPLL, slots({0})}},
    {6, {refuse, refuse, refuse, refuse, 0}},
    {11,
     {CADREL_SetupScope, CADREL_CheckShutdown, CADREL_RestoreShutdown, CADREL_CheckPLL,
      slots({0})}},
    {14,
     {CADREL_SetupScope, CADREL_CheckShutdown, CADREL_RestoreShutdown, CADREL_CheckPLL,
      slots({0})}},
}};

template <size_t N>
const DriverSteps *lookup(const std::array<StepsEntry, N> &table, uint32_t code) {
    for (const StepsEntry &entry : table)
        if (entry.code == code)
            return &entry.steps;
    return nullptr;
}

// The digitizer library's open result as the library's code.
int openResult(int result, const ConnectionParameters &conn) {
    struct Cause {
        int result;
        const char *text;
    };
    static constexpr std::array<Cause, 7> kCauses{{
        {-25, "Requested device is already open: %i"},
        {-23, "Open digitizer failed due to a board calibration error: %i"},
        {-22, "Open digitizer failed due to an out of memory error: %i"},
        {-7, "Open digitizer failed due to a unsupported board type: %i"},
        {-6, "Open digitizer failed due to max number of devices already connected: %i"},
        {-4, "Open digitizer failed due to an invalid link type: %i"},
        {-1, "Open digitizer failed due to a comm error: %i"},
    }};
    if (result == 0)
        return DPPL_SUCCESS;
    if (result == -34) {
        VELK_LOG(kLog, DPPL_LOG_ERROR,
                 "Open digitizer failed due to an unsupported base address: %u",
                 conn.VMEBaseAddress);
        return DPPL_UNSUPPORTED_BASE_ADDRESS;
    }
    for (const Cause &cause : kCauses) {
        if (cause.result == result) {
            VELK_LOG(kLog, DPPL_LOG_ERROR, cause.text,
                     result == -4 ? static_cast<int>(conn.LinkType) : result);
            return DPPL_DIGITIZER_API;
        }
    }
    VELK_LOG(kLog, DPPL_LOG_ERROR, "Open digitizer failed due to a generic error: %i", result);
    return DPPL_DIGITIZER_API;
}

int openLink(const ConnectionParameters &conn, int *handle) {
    void *address = conn.LinkType == kLinkPath
                        ? static_cast<void *>(const_cast<char *>(conn.Path))
                        : static_cast<void *>(const_cast<uint32_t *>(&conn.LinkNum));
    return VELK_DGTZ_OpenDigitizer2(static_cast<int>(conn.LinkType), address,
                                    static_cast<int>(conn.ChainNode), conn.VMEBaseAddress, handle);
}

int readAnalyserInfo(DigitizerContext *ctx) {
    varnok::BoardInformation info{};
    const int err = XVAR_DGTZ_GetInfo(ctx->Handle, &info);
    if (err == varnok::kOk)
        Varnok_CopyBoardInfo(&ctx->BrdDescr.BoardInfo, &info);
    return err;
}

// Analysers read into buffers of fixed size, from the parameters' maxima.
int allocateFixedBuffers(DigitizerContext *ctx) {
    const ParameterRecord *recordLength = ctx->BrdDescr.BoardInfo.FamilyCode == 6902
                                              ? c_pfindc(ctx, 0, DPPL_PARAM_CH_RECLEN)
                                              : c_pfind(ctx, DPPL_PARAM_RECLEN);
    const ParameterRecord *perTransfer = c_pfind(ctx, DPPL_PARAM_NABLT);
    const ParameterRecord *perAggregate = c_pfind(ctx, DPPL_PARAM_EVENTAGGR);
    const char *missing = recordLength == nullptr   ? "DPPL_PARAM_RECLEN"
                          : perTransfer == nullptr  ? "DPPL_PARAM_NABLT"
                          : perAggregate == nullptr ? "DPPL_PARAM_EVENTAGGR"
                                                    : nullptr;
    if (missing != nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't find %s.", missing);
        return DPPL_NULL_ARGUMENT;
    }
    const double events = std::ceil(perTransfer->Max) * std::ceil(perAggregate->Max);
    const double samples = std::ceil(recordLength->Max / ctx->BrdDescr.SamplingPeriod);
    if (!(events >= 0 && events <= UINT32_MAX && samples >= 0 && samples <= UINT32_MAX)) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Buffer sizes out of range: %.0f events, %.0f samples.",
                  events, samples);
        return DPPL_OUT_OF_MEMORY;
    }
    const int err = c_bfixedealloc(ctx, 0x100000, static_cast<uint32_t>(events), 1,
                                   static_cast<uint32_t>(samples));
    if (err != DPPL_SUCCESS)
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in c_bfixedealloc: %i", err);
    return err;
}

// The steps after a successful open; any failure leaves the board to be closed.
int prepareOpenBoard(DigitizerContext *ctx, bool analyser) {
    if (analyser) {
        int err = Varnok_FillHVRanges(ctx);
        if (err != DPPL_SUCCESS) {
            VELK_LOG(kLog, DPPL_LOG_ERROR, "Fill DPPL HV data error: %i", err);
            return DPPL_DIGITIZER_API;
        }
        err = Varnok_FillCoarseGains(ctx);
        if (err != DPPL_SUCCESS) {
            VELK_LOG(kLog, DPPL_LOG_ERROR, "Fill DPPL Coarse Gains data error: %i", err);
            return DPPL_DIGITIZER_API;
        }
    }
    if (ctx->ConnParams.LinkType == kLinkOptical && ctx->ConnParams.VMEBaseAddress == 0)
        ctx->IrqWait = 1;
    const int infoErr = analyser ? readAnalyserInfo(ctx)
                                 : VELK_DGTZ_GetInfo(ctx->Handle, &ctx->BrdDescr.BoardInfo);
    char *descr = reinterpret_cast<char *>(&ctx->BrdDescr);
    descr[VELK_DESCR_FW_VERSION_A] = '\0';
    descr[VELK_DESCR_FW_VERSION_B] = '\0';
    if (infoErr != 0) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Error in VELK_DGTZ_GetInfo: %i", infoErr);
        return DPPL_DIGITIZER_API;
    }
    int err = c_breset(ctx);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in VELK_DGTZ_Reset: %i", err);
        return DPPL_DIGITIZER_API;
    }
    err = GENERIC_SetupBoard(ctx);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error setting up digitizer.");
        return err;
    }
    if (GENERIC_CheckStatus(ctx) != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_INFO,
                  "GENERIC_CheckStatus() failed. The status was not clean.");
        err = GENERIC_RestoreStatus(ctx);
        if (err != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't restore status.");
            return err;
        }
    }
    return analyser ? allocateFixedBuffers(ctx) : DPPL_SUCCESS;
}

// Every record of one collection gets its default; records the board lacks
// are not failures.
template <typename Report>
int applyDefaults(DigitizerContext *ctx, ParameterCollection *collection, Report report) {
    if (collection == nullptr)
        return DPPL_SUCCESS;
    for (int code = collection->FirstCode; code <= collection->LastCode; ++code) {
        const int err = GENERIC_ApplyDefault(ctx, _pretrieve(collection, code));
        if (err != DPPL_SUCCESS && err != DPPL_NULL_ARGUMENT) {
            report(err, code);
            return err;
        }
    }
    return DPPL_SUCCESS;
}

// Varnok firmware keeps the HV settings of a board configured before (those
// not marked hvconfig) and, while a channel is on, those not marked hvon.
bool keepHVSetting(DigitizerContext *ctx, const ParameterRecord *p, bool configured, bool on) {
    if (p == nullptr)
        return false;
    if (configured && !p->HVConfig) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL, "HV configured. Skipping param '%s'.", p->Name);
        return true;
    }
    if (on && !p->HVOn) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL, "HV ON. Skipping param '%s'.", p->Name);
        return true;
    }
    return false;
}

int applyHVDefaults(DigitizerContext *ctx, uint32_t h) {
    HVChannelRecord &hv = ctx->HVChannels[h];
    const bool varnok = velk::isVarnokFirmware(ctx);
    const bool configured = varnok && Varnok_IsHVConfigured(ctx);
    const bool on = varnok && Varnok_IsHVChannelOn(ctx, h);
    if (hv.Params != nullptr) {
        for (int code = hv.Params->FirstCode; code <= hv.Params->LastCode; ++code) {
            if (code == DPPL_PARAM_HVCH_ON)
                continue;
            ParameterRecord *p = _pretrieve(hv.Params, code);
            if (varnok && keepHVSetting(ctx, p, configured, on))
                continue;
            const int err = GENERIC_ApplyDefault(ctx, p);
            if (err != DPPL_SUCCESS && err != DPPL_NULL_ARGUMENT) {
                VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                          "Error %i setting default value for hv channel %u parameter %i", err, h,
                          code);
                return err;
            }
        }
    }
    uint32_t range = 0;
    if (GENERIC_GetHVActiveRangeIndex(ctx, h, &range) != DPPL_SUCCESS ||
        range >= VELK_MAX_HV_RANGES) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't find active HV range for HV channel %u", h);
        return DPPL_PARAMETER;
    }
    ParameterCollection *rangeParams = hv.HVRanges[range].Params;
    for (int code = rangeParams != nullptr ? rangeParams->FirstCode : 1;
         rangeParams != nullptr && code <= rangeParams->LastCode; ++code) {
        ParameterRecord *p = _pretrieve(rangeParams, code);
        if (varnok && keepHVSetting(ctx, p, configured, false))
            continue;
        const int err = GENERIC_ApplyDefault(ctx, p);
        if (err != DPPL_SUCCESS && err != DPPL_NULL_ARGUMENT) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "Error %i setting default value for hv range %u, hv channel %u, parameter %i",
                      err, range, h, code);
            return err;
        }
    }
    // Register-programmed boards keep the range kind in HVActiveRange; the
    // index is only confirmed here.
    if (GENERIC_GetHVActiveRangeIndex(ctx, h, &range) != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't find active HV range for HV channel %u", h);
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error %i while updating hv channel %u info",
                  DPPL_PARAMETER, h);
        return DPPL_PARAMETER;
    }
    return DPPL_SUCCESS;
}

template <size_t N>
int applyEntityDefaults(DigitizerContext *ctx, ParameterCollection *(&collections)[N],
                        uint32_t count, const char *format) {
    for (uint32_t i = 0; i < count && i < N; ++i) {
        const int err = applyDefaults(ctx, collections[i], [&](int e, int code) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, format, e, i, code);
        });
        if (err != DPPL_SUCCESS)
            return err;
    }
    return DPPL_SUCCESS;
}

int applyAllDefaults(DigitizerContext *ctx) {
    const c_BoardDescriptor_t &d = ctx->BrdDescr;
    int err = applyDefaults(ctx, ctx->BoardParams, [&](int e, int code) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "Error %i setting default value for board parameter %i", e, code);
    });
    if (err == DPPL_SUCCESS)
        err = applyEntityDefaults(ctx, ctx->GroupParams, d.GroupCount,
                                  "Error %i setting default value for group %u parameter %i");
    for (uint32_t c = 0; err == DPPL_SUCCESS && c < d.ChannelCount && c < VELK_MAX_CHANNELS; ++c)
        err = applyDefaults(ctx, ctx->Channels[c].Params, [&](int e, int code) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "Error %i setting default value for channel %u parameter %i", e, c, code);
        });
    if (err == DPPL_SUCCESS)
        err = applyEntityDefaults(ctx, ctx->LVDSGroupParams, d.LVDSGroupCount,
                                  "Error %i setting default value for lvds group %u parameter %i");
    if (err == DPPL_SUCCESS)
        err =
            applyEntityDefaults(ctx, ctx->TraceParams, VELK_MAX_TRACES,
                                "Error %i setting default value for virtual trace %u parameter %i");
    for (uint32_t h = 0; err == DPPL_SUCCESS && h < d.HVChannelCount && h < VELK_MAX_HV_CHANNELS;
         ++h)
        err = applyHVDefaults(ctx, h);
    if (err == DPPL_SUCCESS)
        err = applyEntityDefaults(ctx, ctx->MonOutParams, d.MonOutCount,
                                  "Error %i setting default value for mon out %u parameter %i");
    if (err == DPPL_SUCCESS)
        err = applyEntityDefaults(ctx, ctx->VGAParams, d.VGACount,
                                  "Error %i setting default value for VGA %u parameter %i");
    if (err == DPPL_SUCCESS)
        err = applyEntityDefaults(ctx, ctx->WatchDogParams, d.WatchDogCount,
                                  "Error %i setting default value for watchdog %u parameter %i");
    return err;
}

} // namespace

extern "C" {

// Family 6 under waveform firmware has steps that all refuse (-42).
const DriverSteps *GENERIC_FindDriverSteps(const DigitizerContext *ctx, int *err) {
    const uint32_t dppCode = ctx->BrdDescr.DppCode;
    const DriverSteps *steps = dppCode == 0 || dppCode == 1
                                   ? lookup(kScopeByFamily, ctx->BrdDescr.BoardInfo.FamilyCode)
                                   : lookup(kByDppCode, dppCode);
    if (err != nullptr)
        *err = steps != nullptr ? DPPL_SUCCESS : DPPL_INVALID_DPP_CODE;
    return steps;
}

int GENERIC_ApplyDefault(DigitizerContext *ctx, ParameterRecord *param) {
    if (param == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (param->LeaveAsIs != 0) {
        double current = 0;
        if (c_pget(ctx, param, &current) != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "Error getting parameter '%s' value with 'LEAVE_AS_IS' default option",
                      param->Name);
            return DPPL_PARAMETER;
        }
        param->PrefValue = current;
    }
    return GENERIC_SetParameterGuarded(ctx, param, 0, param->PrefValue);
}

int GENERIC_SetAllParameters(DigitizerContext *ctx) {
    // Buffers are sized from the final parameters: allocation is held back
    // while the defaults go in, then done once.
    ParameterRecord *autoAlloc = c_pfind(ctx, DPPL_PARAM_AUTOALLOC_BUFFERS);
    double remembered = 1;
    if (autoAlloc != nullptr) {
        remembered = autoAlloc->Value;
        if (c_pset(ctx, autoAlloc, 0) != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING,
                      "Cannot set parameter DPPL_PARAM_AUTOALLOC_BUFFERS to FALSE. Going on anyway "
                      "with legacy behaviour.");
            remembered = 1;
        }
    }
    int err = applyAllDefaults(ctx);
    if (err != DPPL_SUCCESS)
        return err;
    if (autoAlloc != nullptr && autoAlloc->Value != remembered) {
        err = c_pset(ctx, autoAlloc, remembered);
        if (err != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "Cannot restore previous value of parameter DPPL_PARAM_AUTOALLOC_BUFFERS.");
            return err;
        }
    }
    if (remembered == 0)
        return DPPL_SUCCESS;
    VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL, "Allocating buffers after GENERIC_SetAllParameters");
    err = c_brealloc(ctx);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Cannot allocate buffers.");
        return err;
    }
    VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL, "RO Buffer Size=%u B", ctx->ROAllocSize);
    return DPPL_SUCCESS;
}

int GENERIC_OpenDigitizer(DigitizerContext *ctx, const ConnectionParameters *conn) {
    if (ctx == nullptr)
        return DPPL_NULL_ARGUMENT;
    // Without a connection record the board is a multichannel analyser,
    // opened over the communication library; its Handle is its slot.
    const bool analyser = conn == nullptr;
    int result = 0;
    if (analyser) {
        ctx->ConnParams = ConnectionParameters{};
        result = XVAR_DGTZ_OpenDevice(&ctx->Handle);
    } else {
        ctx->ConnParams = *conn;
        result = openLink(ctx->ConnParams, &ctx->Handle);
    }
    ctx->DriverKind = 0;
    ctx->OstraDevHandle = UINT64_MAX;
    ctx->OstraDataHandle = UINT64_MAX;
    ctx->OstraStatsHandle = UINT64_MAX;
    const int err = openResult(result, ctx->ConnParams);
    if (err != DPPL_SUCCESS)
        return err;
    const int prepared = prepareOpenBoard(ctx, analyser);
    if (prepared != DPPL_SUCCESS) {
        // No half-open board: buffers and parameters built so far go with it.
        VELK_ReleaseBuffers(ctx);
        GENERIC_DeleteScopeEvents(ctx);
        GENERIC_FreeParameters(ctx);
        if (analyser) {
            Varnok_FreeCoarseGains(ctx);
            XVAR_DGTZ_CloseDevice(ctx->Handle);
        } else {
            VELK_DGTZ_CloseDigitizer(ctx->Handle);
        }
    }
    return prepared;
}

int GENERIC_FetchBoardInfo(const ConnectionParameters *conn, VELK_DGTZ_BoardInfo_t *info) {
    if (conn == nullptr || info == nullptr)
        return DPPL_NULL_ARGUMENT;
    int handle = -1;
    const int result = openLink(*conn, &handle);
    if (result != 0) {
        VELK_LOG(kLog, DPPL_LOG_ERROR,
                 "Error checking board: VELK_DGTZ_OpenDigitizer failed with error %d.", result);
        return result == -25 ? DPPL_ALREADY_OPEN : DPPL_OPEN_FAILED;
    }
    int err = VELK_DGTZ_GetInfo(handle, info);
    if (err != 0) {
        VELK_DGTZ_CloseDigitizer(handle);
        VELK_LOG(kLog, DPPL_LOG_ERROR,
                 "Error checking board: VELK_DGTZ_GetInfo failed with error %d.", err);
        return DPPL_DIGITIZER_API;
    }
    err = VELK_DGTZ_CloseDigitizer(handle);
    if (err != 0) {
        VELK_LOG(kLog, DPPL_LOG_ERROR,
                 "Error checking board: VELK_DGTZ_CloseDigitizer failed with error %d.", err);
        return DPPL_DIGITIZER_API;
    }
    return DPPL_SUCCESS;
}

int GENERIC_SetupBoard(DigitizerContext *ctx) {
    c_BoardDescriptor_t &descr = ctx->BrdDescr;
    const VELK_DGTZ_BoardInfo_t &info = descr.BoardInfo;
    if (info.FormFactor > 4)
        return DPPL_GENERIC;
    descr.LVDSGroupCount = info.FormFactor <= 1 ? 4 : 0;
    char release[sizeof(info.AMC_FirmwareRel) + 1] = {};
    std::memcpy(release, info.AMC_FirmwareRel, sizeof(info.AMC_FirmwareRel));
    int major = 0;
    int minor = 0;
    if (std::sscanf(release, "%d.%d", &major, &minor) != 2) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Invalid firmware release '%s'.", release);
        return DPPL_GENERIC;
    }
    descr.DppCode = static_cast<uint32_t>(major);
    descr.DppRevision = static_cast<uint32_t>(minor);
    std::snprintf(ctx->DumpWriter.BaseName, sizeof(ctx->DumpWriter.BaseName), "RawData_%.*s_%u",
                  static_cast<int>(sizeof(info.ModelName)), info.ModelName, info.SerialNumber);
    // The model name is the board's text: it must not make a path or a
    // name that a run file cannot carry.
    c_filename_safe(ctx->DumpWriter.BaseName);
    descr.MonOutCount = 0;
    descr.VGACount = 0;
    descr.WatchDogCount = 0;
    int err = DPPL_SUCCESS;
    const DriverSteps *steps = GENERIC_FindDriverSteps(ctx, &err);
    if (steps == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Unknown DPP code %u (family %u).", descr.DppCode,
                  info.FamilyCode);
        return err;
    }
    // Waveform firmware delivers whole events: their headers go to a list of
    // their own, made before the family setup.
    const bool scope = descr.DppCode == 0 || descr.DppCode == 1;
    if (scope && (err = GENERIC_CreateScopeEvents(ctx)) != DPPL_SUCCESS)
        return err;
    err = steps->setup(ctx);
    if (err != DPPL_SUCCESS) {
        GENERIC_DeleteScopeEvents(ctx);
        return err;
    }
    if (descr.LVDSGroupCount != 0) {
        uint32_t word = 0;
        err = c_rread(ctx, kFrontPanelRegister, &word);
        if (err == DPPL_SUCCESS)
            err = c_rwrite(ctx, kFrontPanelRegister, word | kLvdsEnableBit);
        if (err != DPPL_SUCCESS)
            return err;
    }
    err = GENERIC_SetAllParameters(ctx);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "GENERIC_SetAllParameters(...) failed with error %i",
                  err);
        return DPPL_INIT_FAILED;
    }
    // An analyser whose HV was configured at an earlier open keeps it.
    if (velk::isVarnok(ctx) && !(velk::isVarnokFirmware(ctx) && Varnok_IsHVConfigured(ctx)))
        return Varnok_PostSetup(ctx);
    return DPPL_SUCCESS;
}

} // extern "C"
