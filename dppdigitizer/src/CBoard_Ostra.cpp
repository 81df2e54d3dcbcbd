// Second-generation boards through the front-end library: opening and
// identity, error flags, commands, and parameter values as texts.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "CBoard_Ostra.h"
#include "CBoard_Ostra_Internal.h"
#include "VELKBoard_GENERIC.h"
#include "VELK_Ostra.h"

namespace {

using ostra::report;

// openDevice treats this library code as a usable open: it logs a warning and returns 0 with the
// handle as the open call left it.
constexpr int kUpgrade = -14;
// Size of the first version text, taken as the distance between two byte offsets in the
// descriptor, so that a copy at offset A ends before offset B.
constexpr size_t kVersionText = VELK_DESCR_FW_VERSION_B - VELK_DESCR_FW_VERSION_A;

// DPP codes by firmware type and family (4113, 4260, 4391, 4507).
struct FirmwareCodes {
    // codes[i] belongs to kFamilies[i], so a new family needs its column at the same index in both
    // tables.
    const char *type;
    uint32_t codes[4];
};
constexpr FirmwareCodes kDppCodes[] = {{"DPP_PHA", {259, 257, 258, 260}},
                                       {"DPP_PSD", {275, 273, 274, 276}},
                                       {"DPP_ZLE", {291, 289, 290, 292}},
                                       {"DPP_OPEN", {307, 305, 306, 308}},
                                       {"Scope", {0, 0, 0, 0}}};
constexpr uint32_t kFamilies[4] = {4113, 4260, 4391, 4507};

// Success is the return value, not a nonzero code: "DPP_PSD" on family 4391 (index 2) gives 274,
// while "Scope" gives code 0 and still returns true. The type must match exactly, case included.
bool dppCodeOf(const char *type, uint32_t family, uint32_t *code) {
    for (int f = 0; f < 4; ++f) {
        if (kFamilies[f] != family)
            continue;
        for (const FirmwareCodes &fw : kDppCodes)
            if (std::strcmp(fw.type, type) == 0) {
                *code = fw.codes[f];
                return true;
            }
    }
    return false;
}

int getText(DigitizerContext *ctx, const char *path, char *text, size_t size) {
    const int rc = VELK_Ostra_GetValue(ctx->OstraDevHandle, path, text, size);
    return rc == VELK_Ostra_Success
               ? 0
               : report(ctx, rc, "get parameter value failed for parameter %s", path);
}

// strtol does not clear errno on success, so it is zeroed first to make the ERANGE test mean this
// call. Trailing text is accepted, and base 10 is forced: "16 bit" gives 16, an empty text fails.
bool toLong(const char *text, long *value) {
    char *end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return end != text && errno != ERANGE;
}

int getNumber(DigitizerContext *ctx, const char *path, long *value) {
    char text[ostra::kValueSize];
    const int rc = getText(ctx, path, text, sizeof text);
    if (rc != 0)
        return rc;
    if (!toLong(text, value)) {
        OBLOG(ctx, DPPL_LOG_ERROR, "get parameter value failed for parameter %s", path);
        return DPPL_PARAMETER;
    }
    return 0;
}

// Identity of the board into ctx->BrdDescr.BoardInfo, DppCode and DppName.
int readBoardInfo(DigitizerContext *ctx) {
    // Fields are filled as the reads succeed, so an error leaves the descriptor partly written.
    // Ostra_Open then closes the board, and Ostra_FetchBoardInfo discards its temporary context.
    c_BoardDescriptor_t &d = ctx->BrdDescr;
    VELK_DGTZ_BoardInfo_t &info = d.BoardInfo;
    char text[ostra::kValueSize];
    int rc = VELK_Ostra_GetValue(ctx->OstraDevHandle, "/par/modelname", text, sizeof text);
    if (rc != VELK_Ostra_Success)
        return report(ctx, rc, "can't get digitizer model name");
    velk::copyCropped(info.ModelName, sizeof info.ModelName, text);
    long serial = 0, channels = 0, form = 0, family = 0, pcb = 0, adcBits = 0;
    // The chain stops at the first failing read, and rc keeps that read's error.
    if ((rc = getNumber(ctx, "/par/serialnum", &serial)) != 0 ||
        (rc = getNumber(ctx, "/par/numch", &channels)) != 0 ||
        (rc = getNumber(ctx, "/par/formfactor", &form)) != 0 ||
        (rc = getNumber(ctx, "/par/familycode", &family)) != 0)
        return rc;
    info.SerialNumber = static_cast<uint32_t>(serial);
    info.Channels = static_cast<uint32_t>(channels);
    info.FormFactor = static_cast<uint32_t>(form);
    info.FamilyCode = static_cast<uint32_t>(family);
    if ((rc = getText(ctx, "/par/fpga_fwver", text, sizeof text)) != 0)
        return rc;
    int major = 0, minor = 0, build = 0;
    if (std::sscanf(text, "%i.%i.%i", &major, &minor, &build) != 3) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Can't parse /par/fpga_fwver value");
        return DPPL_PARAMETER;
    }
    rc = VELK_Ostra_GetValue(ctx->OstraDevHandle, "/par/fwtype", text, sizeof text);
    // An unreadable firmware type is returned as not supported, whatever code report would give,
    // since no DPP code can be chosen without it.
    if (rc != VELK_Ostra_Success) {
        report(ctx, rc, "Can't get firmware type");
        return DPPL_NOT_SUPPORTED;
    }
    uint32_t code = 0;
    if (!dppCodeOf(text, info.FamilyCode, &code)) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Can't assign a valid DPP code");
        return DPPL_NOT_SUPPORTED;
    }
    velk::copyCropped(d.DppName, sizeof d.DppName, text);
    // The first number is the DPP code, not the major number of the FPGA version. Version "1.2.3"
    // with DPP_PHA on family 4113 becomes "259.2 Build 3", which openBoard parses back into
    // DppCode and DppRevision.
    std::snprintf(info.AMC_FirmwareRel, sizeof info.AMC_FirmwareRel, "%d.%d Build %d",
                  static_cast<int>(code), minor, build);
    std::snprintf(info.ROC_FirmwareRel, sizeof info.ROC_FirmwareRel, "0.0 Build 0");
    if ((rc = getNumber(ctx, "/par/pcbrev_mb", &pcb)) != 0 ||
        (rc = getNumber(ctx, "/par/adc_nbit", &adcBits)) != 0)
        return rc;
    info.ADC_NBits = static_cast<uint32_t>(adcBits);
    info.Model = 0;
    info.CommHandle = -1;
    return 0;
}

// Children of a front-end node; 0 when the count fails.
uint32_t childCount(DigitizerContext *ctx, const char *path) {
    size_t n = 0;
    if (VELK_Ostra_GetChildCount(ctx->OstraDevHandle, path, &n) != VELK_Ostra_Success) {
        OBLOG(ctx, DPPL_LOG_DETAIL, "Get children count failed for path %s", path);
        return 0;
    }
    return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
}

// How many of "<base>0", "<base>1", ... can be read, up to limit.
uint32_t readableCount(DigitizerContext *ctx, const char *base, uint32_t limit) {
    uint32_t n = 0;
    // Stops at the first index that cannot be read, so a gap hides later entries: with 0 and 2
    // readable but not 1, the count is 1.
    for (; n < limit; ++n) {
        char path[96], text[ostra::kValueSize];
        std::snprintf(path, sizeof path, "%s%u", base, n);
        if (VELK_Ostra_GetValue(ctx->OstraDevHandle, path, text, sizeof text) != VELK_Ostra_Success)
            break;
    }
    return n;
}

// Needs BoardInfo.Channels, so readBoardInfo must have run before. As there, an error leaves the
// earlier fields written.
int readDescriptor(DigitizerContext *ctx) {
    c_BoardDescriptor_t &d = ctx->BrdDescr;
    auto *descr = reinterpret_cast<char *>(&d);
    char text[ostra::kValueSize];
    int rc = getText(ctx, "/par/cupver", text, sizeof text);
    if (rc != 0)
        return rc;
    velk::copyCropped(descr + VELK_DESCR_FW_VERSION_A, kVersionText, text);
    if ((rc = getText(ctx, "/par/fpga_fwver", text, sizeof text)) != 0)
        return rc;
    velk::copyCropped(descr + VELK_DESCR_FW_VERSION_B, sizeof d - VELK_DESCR_FW_VERSION_B, text);
    if ((rc = getText(ctx, "/par/adc_samplrate", text, sizeof text)) != 0)
        return rc;
    // A text that is no number gives 0 here; the division below then yields infinity and the
    // finite check rejects it, so strtod needs no check of its own.
    const double rate = std::strtod(text, nullptr);
    long exponent = 0;
    if ((rc = getNumber(ctx, "/par/adc_samplrate/expuom", &exponent)) != 0)
        return rc;
    // Period in nanoseconds from a rate scaled by a power of ten: 125 with exponent 6 gives 1e9 /
    // (1e6 * 125) = 8.
    d.SamplingPeriod = 1e9 / (std::pow(10.0, static_cast<double>(exponent)) * rate);
    if (!std::isfinite(d.SamplingPeriod) || d.SamplingPeriod <= 0) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Invalid sampling rate '%s'", text);
        return DPPL_PARAMETER;
    }
    // The limits are tested before the count is narrowed to eight bits below. A channel count of
    // -1 read from the board has become 4294967295 by now and is refused too.
    const uint32_t channels = d.BoardInfo.Channels;
    const uint32_t lvds = childCount(ctx, "/lvds");
    const uint32_t vgas = childCount(ctx, "/vga");
    // The per-entity tables are fixed arrays: a board beyond them cannot be carried.
    if (channels > VELK_MAX_CHANNELS || lvds > VELK_MAX_LVDS_GROUPS || vgas > VELK_MAX_VGAS) {
        OBLOG(ctx, DPPL_LOG_ERROR,
              "Board exceeds supported counts: %u channels (max %d), %u LVDS groups (max %d), "
              "%u VGAs (max %d)",
              channels, VELK_MAX_CHANNELS, lvds, VELK_MAX_LVDS_GROUPS, vgas, VELK_MAX_VGAS);
        return DPPL_NOT_SUPPORTED;
    }
    d.ChannelCount = static_cast<uint8_t>(channels);
    d.LVDSGroupCount = lvds;
    d.VGACount = vgas;
    if ((rc = getText(ctx, "/ch/0/par/Energy_Nbit", text, sizeof text)) != 0)
        return rc;
    if (std::sscanf(text, "%d", &d.EnergyBits) != 1) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Can't parse /ch/0/par/Energy_Nbit value");
        return DPPL_PARAMETER;
    }
    d.GroupCount = 0;
    d.HVChannelCount = 0;
    d.MonOutCount = 0;
    d.WatchDogCount = 0;
    d.TimeTagBits = 48;
    // The limits 3 and 6 fix the trace slots: Ostra_IsTraceSupported takes slots 0 to 2 as analog
    // and those from 3 on as digital.
    d.AnalogTraceCount = readableCount(ctx, "/ch/0/par/WaveAnalogProbe", 3);
    d.DigitalTraceCount = readableCount(ctx, "/ch/0/par/WaveDigitalProbe", 6);
    return 0;
}

int openDevice(const ConnectionParameters *conn, uint64_t *handle) {
    const int rc = VELK_Ostra_Open(conn->Path, handle);
    if (rc == kUpgrade) {
        OLOG(DPPL_LOG_WARNING, "VELK Kor2 should be upgraded. Continuing anyway...");
        return 0;
    }
    return rc == VELK_Ostra_Success
               ? 0
               : report(nullptr, rc, "Open digitizer failed for path %s", conn->Path);
}

// The order matters: the identity supplies the release text parsed here and the channel count
// readDescriptor checks. Nothing is undone on error; Ostra_Open does the cleanup.
int openBoard(DigitizerContext *ctx) {
    int rc = readBoardInfo(ctx);
    if (rc != 0)
        return rc;
    c_BoardDescriptor_t &d = ctx->BrdDescr;
    d.ADCBits = 15;
    int major = 0, minor = 0;
    if (std::sscanf(d.BoardInfo.AMC_FirmwareRel, "%i.%i", &major, &minor) != 2)
        return DPPL_PARAMETER;
    d.DppCode = static_cast<uint32_t>(major);
    d.DppRevision = static_cast<uint32_t>(minor);
    rc = readDescriptor(ctx);
    if (rc != 0)
        return rc;
    // The reset comes before the tree is built, so whatever the build reads from the board is its
    // state after the reset.
    rc = Ostra_SendCommand(ctx, ctx->OstraDevHandle, ostra::kCmdReset);
    if (rc != 0)
        return rc;
    return Ostra_BuildParameterTree(ctx);
}

// Case-insensitive, and the first match wins; an empty list or an unknown text gives null.
const ParamListValue *entryWithText(const ParameterRecord *p, const char *text) {
    for (uint16_t i = 0; i < p->NValues; ++i)
        if (c_strcasecmp(p->Values[i].OstraValue, text) == 0)
            return &p->Values[i];
    return nullptr;
}

} // namespace

extern "C" {

int Ostra_Open(DigitizerContext *ctx, const ConnectionParameters *conn) {
    if (ctx == nullptr || conn == nullptr)
        return DPPL_NULL_ARGUMENT;
    ctx->ConnParams = *conn;
    uint64_t handle = ostra::kNoHandle;
    int rc = openDevice(conn, &handle);
    if (rc != 0)
        return rc;
    // The handle and driver kind must be in the context before openBoard, whose reads and reset
    // command go through ctx->OstraDevHandle.
    ctx->OstraDevHandle = handle;
    ctx->DriverKind = 1;
    ctx->Handle = -1;
    rc = openBoard(ctx);
    if (rc != 0) {
        // openBoard may fail after part of the tree exists, so the parameters are freed as well as
        // the device closed. Clearing the handle keeps the context from naming a closed device.
        GENERIC_FreeParameters(ctx);
        VELK_Ostra_Close(handle);
        ctx->OstraDevHandle = ostra::kNoHandle;
    }
    return rc;
}

// Closes the device and nothing more: the parameter tree and the other context fields are left to
// the caller.
int Ostra_Close(DigitizerContext *ctx) {
    if (ctx == nullptr)
        return DPPL_NULL_ARGUMENT;
    const int rc = VELK_Ostra_Close(ctx->OstraDevHandle);
    return report(ctx, rc, "Close digitizer failed");
}

int Ostra_FetchBoardInfo(const ConnectionParameters *conn, VELK_DGTZ_BoardInfo_t *info) {
    if (conn == nullptr || info == nullptr)
        return DPPL_NULL_ARGUMENT;
    uint64_t handle = ostra::kNoHandle;
    int rc = openDevice(conn, &handle);
    if (rc != 0)
        return rc;
    // readBoardInfo works on a context, so a zeroed temporary one carries the handle and receives
    // the identity. The caller's structure is written only if every read succeeds.
    auto *temp = static_cast<DigitizerContext *>(c_calloc(1, sizeof(DigitizerContext)));
    if (temp == nullptr) {
        VELK_Ostra_Close(handle);
        return DPPL_OUT_OF_MEMORY;
    }
    temp->OstraDevHandle = handle;
    rc = readBoardInfo(temp);
    if (rc == 0)
        *info = temp->BrdDescr.BoardInfo;
    c_free(temp);
    const int closed = VELK_Ostra_Close(handle);
    // A read error takes precedence over a close error. The close code is translated by hand
    // because the temporary context is already freed.
    if (rc == 0 && closed != VELK_Ostra_Success)
        rc = closed == ostra::kLibraryCommError ? DPPL_COMMUNICATION : DPPL_GENERIC;
    return rc;
}

// Reports one condition per call, the first that applies in this order: shutdown, overtemperature,
// unlock, anything else. A failed read or parse returns before the stored flags are touched, so
// they keep their last state.
int Ostra_CheckStatus(DigitizerContext *ctx) {
    char text[ostra::kValueSize];
    const int rc = VELK_Ostra_GetValue(ctx->OstraDevHandle, "/par/errorflags", text, sizeof text);
    if (rc != VELK_Ostra_Success)
        return report(ctx, rc, "Error %i reading /par/errorflags parameter", rc);
    int flags = 0;
    if (std::sscanf(text, "%d", &flags) != 1)
        return DPPL_PARAMETER;
    const uint32_t f = static_cast<uint32_t>(flags);
    // This also drops the communication bit 0x1 that Ostra_GetParameter may have set, since the
    // board has just answered.
    ctx->StatusFlags = 0;
    ctx->OverTempMask = 0;
    if (f & (1u << 16)) {
        ctx->StatusFlags = 0x40;
        OBLOG(ctx, DPPL_LOG_ERROR, "ADC automatic shutdown detected");
        return DPPL_ADC_SHUTDOWN;
    }
    // Bits 11 to 14 become a four-bit mask: flags of 0x1800 give (0x1800 >> 11) & 0xF = 3.
    if (f & (0xFu << 11)) {
        ctx->StatusFlags = 0x20;
        ctx->OverTempMask = (f >> 11) & 0xFu;
        OBLOG(ctx, DPPL_LOG_ERROR, "Overtemp detected. Mask = 0x%X", ctx->OverTempMask);
        return DPPL_TEMPERATURE_FAILURE;
    }
    // 0x803C selects bits 2 to 5 and bit 15.
    if (f & 0x803Cu) {
        ctx->StatusFlags = 0x10;
        OBLOG(ctx, DPPL_LOG_ERROR, "Unlock detected");
        return DPPL_PLL_LOCK_LOSS;
    }
    // Catches the bits no test above covers, so a nonzero word never returns 0.
    if (f != 0) {
        ctx->StatusFlags = 0x80;
        OBLOG(ctx, DPPL_LOG_ERROR, "Generic error flag detected");
        return DPPL_GENERIC;
    }
    return 0;
}

// The handle is passed apart from ctx, which serves for logging and error reporting, so the path
// is resolved against the handle given.
int Ostra_SendCommand(DigitizerContext *ctx, uint64_t handle, const char *path) {
    OBLOG(ctx, DPPL_LOG_DETAIL, "sending command '%s'", path);
    const int rc = VELK_Ostra_SendCommand(handle, path);
    if (rc == VELK_Ostra_Success)
        return 0;
    // The board's path only improves the message; if it cannot be read either, the handle number
    // identifies the board instead.
    char board[ostra::kValueSize];
    if (VELK_Ostra_GetPath(handle, board, sizeof board) == VELK_Ostra_Success)
        return report(ctx, rc, "command with path '%s' failed for digitizer with path '%s'", path,
                      board);
    return report(ctx, rc, "command with path '%s' failed for digitizer with handle %lu", path,
                  static_cast<unsigned long>(handle));
}

// Turns the value into the text the front end expects and writes it through the parameter's own
// handle, which is why the path is null. The cached p->Value changes only after the preset hook,
// the write and the postset hook have succeeded.
int Ostra_SetParameter(DigitizerContext *ctx, ParameterRecord *p, double value) {
    if (p->OstraHandle == ostra::kSoftwareHandle)
        return GENERIC_SetParameter(ctx, p, value);
    if (p->Mask != 0xFFFFFFFFu) {
        OBLOG(ctx, DPPL_LOG_ERROR, "Set of Mask parameters for Ostra is not yet implemented.");
        return DPPL_GENERIC;
    }
    char text[ostra::kValueSize] = "";
    if (p->Type == PARAM_TYPE_LIST) {
        // Exact comparison of doubles works here because the caller is expected to pass one of the
        // stored entry values; a value in between leaves the text empty and is refused below.
        for (uint16_t i = 0; i < p->NValues; ++i)
            if (p->Values[i].Value == value) {
                velk::copyCropped(text, sizeof text, p->Values[i].OstraValue);
                break;
            }
    } else if (p->Type == PARAM_TYPE_RANGE) {
        std::snprintf(text, sizeof text, "%f", value);
    } else {
        OBLOG(ctx, DPPL_LOG_ERROR, "Unknown parameter type: %d", static_cast<int>(p->Type));
        return DPPL_PARAMETER;
    }
    if (text[0] == '\0') {
        OBLOG(ctx, DPPL_LOG_ERROR, "Can't find a Ostra allowed value for %f", value);
        return DPPL_PARAMETER;
    }
    ConversionContext cc{ctx, p};
    // The hook runs before the write, so an error from it leaves the board unchanged.
    if (p->PreSet != nullptr) {
        const int rc = p->PreSet(&cc, value);
        if (rc != 0) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Error from preset function while setting '%s=%.3f'",
                  p->CodeName, value);
            return rc;
        }
    }
    const int rc = VELK_Ostra_SetValue(static_cast<uint64_t>(p->OstraHandle), nullptr, text);
    if (rc != VELK_Ostra_Success)
        return report(ctx, rc, "Set value [Ostra=%s, DPPDig=%f] failed", text, value);
    if (p->PostSet != nullptr) {
        const int post = p->PostSet(&cc);
        if (post != 0) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Error from postset function while setting '%s=%.3f'",
                  p->CodeName, value);
            return post;
        }
    }
    p->Value = value;
    if (p->Type == PARAM_TYPE_RANGE && p->Incr != 0) {
        // A range without a lower limit (the lowest double) has no grid to snap to.
        const double steps = (value - p->Min) / p->Incr;
        // The cached value is rounded to the grid while the board got the value as asked: with Min
        // 8 and Incr 8, a value of 21 gives 1.625 steps, rounded to 2, and 24 is cached. The 9e18
        // bound keeps the step count within a 64-bit long.
        if (std::isfinite(steps) && std::fabs(steps) < 9e18)
            p->Value = static_cast<double>(std::lround(steps)) * p->Incr + p->Min;
    }
    return 0;
}

// Reads the board each time except for software parameters, whose cached value is the only one
// there is. A successful read also refreshes p->Value.
int Ostra_GetParameter(DigitizerContext *ctx, ParameterRecord *p, double *value) {
    if (value == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (p->OstraHandle == ostra::kSoftwareHandle) {
        *value = p->Value;
        return 0;
    }
    char text[ostra::kValueSize];
    const int rc =
        VELK_Ostra_GetValue(static_cast<uint64_t>(p->OstraHandle), nullptr, text, sizeof text);
    if (rc != VELK_Ostra_Success) {
        // The bit is added to the flags already there, so an earlier status from Ostra_CheckStatus
        // is kept.
        if (rc == ostra::kLibraryCommError)
            ctx->StatusFlags |= 0x1u;
        return report(ctx, rc, "Get value of parameter '%s' failed", p->CodeName);
    }
    if (p->Mask != 0xFFFFFFFFu) {
        const int shift = c_ctz(p->Mask);
        if (shift > 31) {
            OBLOG(ctx, DPPL_LOG_ERROR, "Parameter '%s' specify an invalid mask, cannot set it.",
                  p->CodeName);
            return DPPL_GENERIC;
        }
        const unsigned long word = std::strtoul(text, nullptr, 0);
        // The field is turned back into decimal text so that the list lookup below can compare it:
        // word 0x35 with mask 0xF0 gives "3". An entry's text must therefore be plain decimal to
        // match a masked parameter.
        std::snprintf(text, sizeof text, "%u", (static_cast<uint32_t>(word) & p->Mask) >> shift);
    }
    if (p->Type == PARAM_TYPE_RANGE) {
        char *end = nullptr;
        errno = 0;
        const double v = std::strtod(text, &end);
        // Stricter than toLong: the whole text must be a number, so "12 ns" is an error and the
        // cached value stays as it was.
        if (end == text || *end != '\0' || errno == ERANGE) {
            OBLOG(ctx, DPPL_LOG_ERROR,
                  "Get value of parameter '%s' failed: cannot convert '%s' to double.", p->CodeName,
                  text);
            return DPPL_GENERIC;
        }
        p->Value = v;
        *value = v;
        return 0;
    }
    const ParamListValue *entry = entryWithText(p, text);
    if (entry == nullptr)
        return DPPL_GENERIC;
    p->Value = entry->Value;
    *value = entry->Value;
    return 0;
}

// Goes straight to the path below the device handle and updates no parameter record, so a cached
// value of the same node is not refreshed.
int Ostra_SetFreeValue(DigitizerContext *ctx, const char *path, const char *value) {
    const int rc = VELK_Ostra_SetValue(ctx->OstraDevHandle, path, value);
    return report(ctx, rc, "Free set value [Ostra=%s] failed", path);
}

int Ostra_GetFreeValue(DigitizerContext *ctx, const char *path, char *value) {
    // The caller's buffer follows the free-register contract of 256 characters.
    const int rc = VELK_Ostra_GetValue(ctx->OstraDevHandle, path, value, 256);
    return report(ctx, rc, "Free get value [Ostra=%s] failed", path);
}

bool Ostra_IsTraceSupported(const DigitizerContext *ctx, int slot) {
    if (slot < 0)
        return false;
    // The split at 3 is fixed, whatever the board's own analog count: with 2 analog and 4 digital
    // traces, slot 2 is unsupported, slot 6 is digital 3 and supported, slot 7 is not.
    if (slot < 3)
        return static_cast<uint32_t>(slot) < ctx->BrdDescr.AnalogTraceCount;
    return static_cast<uint32_t>(slot - 3) < ctx->BrdDescr.DigitalTraceCount;
}

} // extern "C"
