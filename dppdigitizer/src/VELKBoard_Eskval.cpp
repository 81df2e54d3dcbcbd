// Eskval family: PSD and waveform firmware.
#include <array>

#include "Internal.h"
#include "VELKBoard_Families.h"
#include "VELKFamily.h"

namespace {

constexpr VELKLogSource kLog = VELK_LOG_ESKVAL;

constexpr std::array<MemoryCode, 2> kMemoryCodes{{{2, 0x20000}, {16, 0x100000}}};

int boardStep(DigitizerContext *ctx) {
    const int err = FAMILY_DescribeBoard(ctx, kLog, kMemoryCodes, 1);
    if (err != DPPL_SUCCESS)
        return err;
    ctx->BrdDescr.ADCBits = ctx->BrdDescr.BoardInfo.ADC_NBits;
    return DPPL_SUCCESS;
}

} // namespace

int ESKVAL_SetupPSD(DigitizerContext *ctx) {
    return FAMILY_RunSetup(ctx, {kLog, 32, 15, "DPP-PSD", 2, 3, boardStep, nullptr, nullptr});
}

int ESKVAL_SetupScope(DigitizerContext *ctx) {
    return FAMILY_RunScopeSetup(ctx, kLog, boardStep, 1, 0);
}

int ESKVAL_CheckPLL(DigitizerContext *ctx) {
    return FAMILY_CheckPLL(ctx, kLog);
}
