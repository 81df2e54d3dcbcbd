// Tamsel family: PSD, charge-integration and waveform firmware.
#include <array>

#include "Internal.h"
#include "VELKBoard_Families.h"
#include "VELKFamily.h"

namespace {

// Supplies the Tamsel values and callbacks to the shared FAMILY_ setup functions: boardStep
// describes the board and its HV channels for all three setups, and only PSD adds a step after the
// collections, which acts on family 12 alone.
constexpr VELKLogSource kLog = VELK_LOG_TAMSEL;
constexpr uint32_t kFamilyWithHV = 12;

constexpr std::array<MemoryCode, 2> kMemoryCodes{{{2, 0x20000}, {16, 0x100000}}};

int boardStep(DigitizerContext *ctx) {
    const int err = FAMILY_DescribeBoard(ctx, kLog, kMemoryCodes, 4);
    if (err != DPPL_SUCCESS)
        return err;
    c_BoardDescriptor_t &descr = ctx->BrdDescr;
    // Two HV channels for family 12, none for the others. The count is stored before
    // FAMILY_SetupHVChannels is called, because that call receives the context and not the count.
    descr.HVChannelCount = descr.BoardInfo.FamilyCode == kFamilyWithHV ? 2 : 0;
    return FAMILY_SetupHVChannels(ctx, kLog, HV_RANGE_KIND_PMT);
}

int setAdcBits(DigitizerContext *ctx) {
    ctx->BrdDescr.ADCBits = ctx->BrdDescr.BoardInfo.ADC_NBits;
    return DPPL_SUCCESS;
}

int psdAfterCollections(DigitizerContext *ctx) {
    return ctx->BrdDescr.BoardInfo.FamilyCode == kFamilyWithHV ? FAMILY_EnableRegisterFix(ctx, kLog)
                                                               : DPPL_SUCCESS;
}

} // namespace

int TAMSEL_SetupPSD(DigitizerContext *ctx) {
    return FAMILY_RunSetup(
        ctx, {kLog, 32, 15, "DPP-PSD", 2, 4, boardStep, setAdcBits, psdAfterCollections});
}

int TAMSEL_SetupCI(DigitizerContext *ctx) {
    return FAMILY_RunSetup(ctx, {kLog, 32, 15, "DPP-CI", 2, 4, boardStep, setAdcBits, nullptr});
}

int TAMSEL_SetupScope(DigitizerContext *ctx) {
    return FAMILY_RunScopeSetup(ctx, kLog, boardStep, 2, 4);
}

int TAMSEL_CheckPLL(DigitizerContext *ctx) {
    return FAMILY_CheckPLL(ctx, kLog);
}
