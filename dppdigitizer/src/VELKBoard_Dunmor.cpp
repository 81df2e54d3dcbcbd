// Dunmor family: QDC and waveform firmware; channels come in groups of 8.
#include <array>

#include "Internal.h"
#include "VELKBoard_Families.h"
#include "VELKFamily.h"

namespace {

constexpr VELKLogSource kLog = VELK_LOG_DUNMOR;
constexpr uint32_t kChannelsPerGroup = 8;

constexpr std::array<MemoryCode, 2> kMemoryCodes{{{2, 0x20000}, {16, 0x100000}}};

int boardStep(DigitizerContext *ctx) {
    const int err = FAMILY_DescribeBoard(ctx, kLog, kMemoryCodes, 16);
    if (err != DPPL_SUCCESS)
        return err;
    c_BoardDescriptor_t &descr = ctx->BrdDescr;
    descr.GroupCount = static_cast<uint8_t>(descr.BoardInfo.Channels);
    descr.ChannelCount = static_cast<uint8_t>(kChannelsPerGroup * descr.BoardInfo.Channels);
    descr.ADCBits = descr.BoardInfo.ADC_NBits;
    return DPPL_SUCCESS;
}

} // namespace

int DUNMOR_SetupQDC(DigitizerContext *ctx) {
    return FAMILY_RunSetup(ctx, {kLog, 32, 16, "DPP-QDC", 1, 4, boardStep, nullptr, nullptr});
}

int DUNMOR_SetupScope(DigitizerContext *ctx) {
    return FAMILY_RunScopeSetup(ctx, kLog, boardStep, 1, 0);
}

int DUNMOR_CheckPLL(DigitizerContext *ctx) {
    return FAMILY_CheckPLL(ctx, kLog);
}
