// Board status (ADC shutdown, PLL lock) and its restore, DAC calibration from
// the flash, software triggers, real and dead time, HV ranges and trace slots.
#include <array>
#include <cstring>

#include "CBoard_Ostra.h"
#include "CBoard_Varnok.h"
#include "Internal.h"
#include "VELKBoardFlash.h"
#include "VELKBoard_Families.h"
#include "VELKBoard_GENERIC.h"

namespace {

// Routes board-level requests to the code for the connected board. Status and trace queries send
// front-end boards to the Ostra functions and others through the DriverSteps table found by
// GENERIC_FindDriverSteps; timing and HV queries test the firmware or family themselves.
// c_checkStatus and c_getRealtimeAndDeadtime first require an open digitizer, then call their
// GENERIC_ counterpart, while GENERIC_RestoreStatus works the other way round and ends in
// c_restorePLLUnlock. DAC calibration travels from a flash record into the parameter records of
// each group or channel.
constexpr VELKLogSource kLog = VELK_LOG_GENERIC;
constexpr uint32_t kReadoutStatusRegister = 0xEF04;
constexpr uint32_t kAcqStatusRegister = 0x8104;
constexpr uint8_t kDacCalibrationTag = 13;
constexpr uint32_t kGroupFamily = 4;

// A null entry in DriverSteps counts as a passed check, so callers can hand over table entries
// without testing them first.
int runCheck(DigitizerContext *ctx, int (*check)(DigitizerContext *)) {
    return check != nullptr ? check(ctx) : DPPL_SUCCESS;
}

// Shifts build the word the same way on any host byte order, and memcpy reinterprets its bits
// without breaking aliasing rules. Bytes 00 00 80 3F give 0x3F800000, which is 1.0.
float littleEndianFloat(const uint8_t *bytes) {
    const uint32_t word = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16 |
                          static_cast<uint32_t>(bytes[3]) << 24;
    float value = 0;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// Entry i holds P0 and P1 of group i (group firmware) or channel i.
int setDACCalibration(DigitizerContext *ctx, const uint8_t *data, size_t size) {
    const bool byGroup = ctx->BrdDescr.BoardInfo.FamilyCode == kGroupFamily;
    const size_t count = byGroup ? ctx->BrdDescr.GroupCount : ctx->BrdDescr.ChannelCount;
    // Each entry takes two 4-byte floats, so 16 channels need 128 bytes. The test comes before the
    // loop, so a short buffer changes no parameter.
    if (count * 8 > size) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "Invalid size to load DAC calibration. (size=%zu, n_ch=%zu)", size, count);
        return DPPL_GENERIC;
    }
    for (size_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        ParameterRecord *p0 = byGroup
                                  ? c_pfindg(ctx, index, DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P0)
                                  : c_pfindc(ctx, index, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P0);
        ParameterRecord *p1 = byGroup
                                  ? c_pfindg(ctx, index, DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P1)
                                  : c_pfindc(ctx, index, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P1);
        int err = c_pset(ctx, p0, littleEndianFloat(data + 8 * i));
        // P1 is written only once P0 went in. An error ends the loop at once, and the entries
        // before it keep their new values.
        if (err == DPPL_SUCCESS)
            err = c_pset(ctx, p1, littleEndianFloat(data + 8 * i + 4));
        if (err != DPPL_SUCCESS)
            return err;
    }
    return DPPL_SUCCESS;
}

} // namespace

extern "C" {

int GENERIC_CheckStatus(DigitizerContext *ctx) {
    if (ostra::isFrontEnd(ctx))
        return Ostra_CheckStatus(ctx);
    int err = DPPL_SUCCESS;
    // A null result leaves the reason in err, which is then passed on as it is.
    const DriverSteps *steps = GENERIC_FindDriverSteps(ctx, &err);
    if (steps == nullptr)
        return err;
    err = runCheck(ctx, steps->checkShutdown);
    // A failing shutdown check hides the PLL result: the second check runs only when the first
    // succeeds.
    return err != DPPL_SUCCESS ? err : runCheck(ctx, steps->checkPll);
}

int GENERIC_RestoreStatus(DigitizerContext *ctx) {
    if (ostra::isFrontEnd(ctx))
        return DPPL_SUCCESS;
    int err = DPPL_SUCCESS;
    const DriverSteps *steps = GENERIC_FindDriverSteps(ctx, &err);
    if (steps == nullptr)
        return err;
    if (steps->restoreShutdown != nullptr) {
        err = steps->restoreShutdown(ctx);
        // Success of the restore step alone is not enough. The shutdown check runs again, and the
        // PLL restore below is reached only when that check passes too.
        if (err == DPPL_SUCCESS)
            err = runCheck(ctx, steps->checkShutdown);
        if (err != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "Tried to clean AutoShutdown error without success");
            return err;
        }
    }
    return c_restorePLLUnlock(ctx);
}

int c_checkStatus(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return DPPL_NOT_OPENED;
    return GENERIC_CheckStatus(ctx);
}

int c_restorePLLUnlock(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return DPPL_NOT_OPENED;
    int err = DPPL_SUCCESS;
    const DriverSteps *steps = GENERIC_FindDriverSteps(ctx, &err);
    if (steps == nullptr)
        return err;
    // Reading both status registers clears a latched unlock.
    uint32_t discarded = 0;
    err = c_rread(ctx, kReadoutStatusRegister, &discarded);
    if (err == DPPL_SUCCESS)
        err = c_rread(ctx, kAcqStatusRegister, &discarded);
    if (err != DPPL_SUCCESS)
        return err;
    // The reads above only return values that are thrown away; whether the PLL is locked again is
    // decided by this check. It has to follow them, or it could still see the latched unlock.
    err = runCheck(ctx, steps->checkPll);
    if (err != DPPL_SUCCESS)
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Tried to clean PLL unlock error without success");
    return err;
}

int GENERIC_LoadDACCalibration(DigitizerContext *ctx) {
    std::array<uint8_t, kDacCalibrationSize> record{};
    if (flash_readDACCalibration(ctx->Handle, record) != FLASH_SUCCESS)
        return DPPL_GENERIC;
    // Only a failed flash read is an error. A record whose first byte is not the tag means the
    // board has no stored calibration, and the call succeeds without touching the parameters.
    if (record[0] != kDacCalibrationTag) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_INFO,
                  "No DAC Calibration data found in board flash. Proceding with default values.");
        return DPPL_SUCCESS;
    }
    VELK_BLOG(kLog, ctx, DPPL_LOG_INFO, "DAC Calibration data found in board flash.");
    // The floats start right after the tag byte, so both the pointer and the size move by one.
    return setDACCalibration(ctx, record.data() + 1, record.size() - 1);
}

int GENERIC_GetRealtimeAndDeadtime(DigitizerContext *ctx, int channel, uint64_t *realTime,
                                   uint64_t *deadTime) {
    if (realTime == nullptr || deadTime == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (ctx->BrdDescr.DppCode == 128)
        return BORVIN_GetRealtimeAndDeadtime(ctx, channel, realTime, deadTime);
    if (velk::isVarnokFirmware(ctx)) {
        // Must come before the cast below: -1 as uint32_t would be channel 4294967295.
        if (channel < 0)
            return DPPL_INVALID_CHANNEL;
        const int err = XVAR_DGTZ_GetRealtimeAndDeadtime(
            ctx->Handle, static_cast<uint32_t>(channel), realTime, deadTime);
        return err == varnok::kOk           ? DPPL_SUCCESS
               : err == varnok::kBadChannel ? DPPL_INVALID_CHANNEL
                                            : DPPL_DIGITIZER_API;
    }
    return DPPL_NOT_SUPPORTED;
}

int c_getRealtimeAndDeadtime(DigitizerContext *ctx, int channel, uint64_t *realTime,
                             uint64_t *deadTime) {
    if (!c_isDgtzOpened(ctx))
        return DPPL_NOT_OPENED;
    const int err = GENERIC_GetRealtimeAndDeadtime(ctx, channel, realTime, deadTime);
    if (err != DPPL_SUCCESS)
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in GENERIC_GetRealtimeAndDeadtime: %i", err);
    return err;
}

bool GENERIC_IsTraceSupported(const DigitizerContext *ctx, int slot) {
    if (ostra::isFrontEnd(ctx))
        return Ostra_IsTraceSupported(ctx, slot);
    int err = DPPL_SUCCESS;
    const DriverSteps *steps = GENERIC_FindDriverSteps(ctx, &err);
    // The bounds keep the shift below within 0 to 31. A failed lookup also answers false, and its
    // error code is dropped. With traceSlots 0x5, slots 0 and 2 are supported.
    if (steps == nullptr || slot < 0 || slot >= 32)
        return false;
    return ((steps->traceSlots >> slot) & 1u) != 0;
}

int GENERIC_GetHVActiveRangeIndex(DigitizerContext *ctx, uint32_t hvChannel, uint32_t *index) {
    if (ctx == nullptr || index == nullptr || hvChannel >= VELK_MAX_HV_CHANNELS)
        return DPPL_GENERIC;
    // The register-programmed families have a single range per HV channel.
    *index = 0;
    if (!velk::isVarnok(ctx))
        return DPPL_SUCCESS;
    uint32_t code = 0;
    const int err = XVAR_DGTZ_GetHVActiveRangeIndex(ctx->Handle, hvChannel, &code);
    if (err != varnok::kOk) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "GENERIC_GetHVActiveRangeIndex: XVAR_DGTZ_GetHVActiveRangeIndex failed with "
                  "error %i",
                  err);
        return DPPL_GENERIC;
    }
    const HVChannelRecord &hv = ctx->HVChannels[hvChannel];
    // The board reports a range code, while callers want the position in HVRanges. With codes 4
    // and 7 in the list, a read of 7 gives index 1. The second limit keeps the walk inside the
    // array whatever HVRangeCount says.
    for (int32_t r = 0; r < hv.HVRangeCount && r < VELK_MAX_HV_RANGES; ++r)
        if (hv.HVRanges[r].RangeCode == static_cast<int32_t>(code)) {
            *index = static_cast<uint32_t>(r);
            return DPPL_SUCCESS;
        }
    // On this path and after a failed read, *index is still 0, which is also a valid index, so
    // callers have to look at the return value.
    VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't find a HVrange corrseponding to read code %u", code);
    return DPPL_GENERIC;
}

} // extern "C"
