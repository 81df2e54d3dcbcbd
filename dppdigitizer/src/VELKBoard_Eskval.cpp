// Eskval family: PSD and waveform firmware.
#include <array>

#include "Internal.h"
#include "VELKBoard_Families.h"
#include "VELKFamily.h"

namespace {

constexpr VELKLogSource kLog = VELK_LOG_ESKVAL;

constexpr std::array<MemoryCode, 2> kMemoryCodes{{{2, 0x20000}, {16, 0x100000}}};

int boardStep(DigitizerContext *ctx) {
    c_BoardDescriptor_t &descr = ctx->BrdDescr;
    int err = FAMILY_ReadMemorySize(ctx, kLog, kMemoryCodes);
    if (err != DPPL_SUCCESS)
        return err;
    descr.SamplingPeriod = 1;
    descr.GroupCount = 0;
    descr.ChannelCount = static_cast<uint8_t>(descr.BoardInfo.Channels);
    descr.HVChannelCount = 0;
    descr.ADCBits = descr.BoardInfo.ADC_NBits;
    return DPPL_SUCCESS;
}

} // namespace

int ESKVAL_SetupPSD(DigitizerContext *ctx) {
    return FAMILY_RunSetup(ctx, {kLog, 32, 15, "DPP-PSD", 2, 3, boardStep, nullptr, nullptr});
}

int ESKVAL_SetupScope(DigitizerContext *ctx) {
    return FAMILY_RunSetup(
        ctx, {kLog, 31, 0, "SCOPE", 1, 0, boardStep, nullptr, FAMILY_LoadDACCalibration});
}

int ESKVAL_CheckPLL(DigitizerContext *ctx) {
    return FAMILY_CheckPLL(ctx, kLog);
}
