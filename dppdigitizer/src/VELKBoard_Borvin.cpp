// Borvin family: PHA and waveform firmware, real and dead time.
#include <array>
#include <cstring>

#include "Internal.h"
#include "VELKBoard_Families.h"
#include "VELKFamily.h"

namespace {

constexpr VELKLogSource kLog = VELK_LOG_BORVIN;
constexpr uint32_t kFamilyWithHV = 7;
constexpr uint32_t kFamilyWide = 16;
constexpr uint32_t kFirstRevisionWithTimes = 65;
constexpr uint32_t kRealTimeRegister = 0x10DC;
constexpr uint32_t kDeadTimeRegister = 0x10E0;

constexpr std::array<MemoryCode, 2> kMemoryCodes{{{1, 0x40000}, {8, 0x200000}}};

// "SC" models drive photomultipliers, "SD" silicon detectors, the rest germanium.
int rangeKindOf(const char *model) {
    // The order decides when a name contains both strings: "SC" wins over "SD".
    if (std::strstr(model, "SC") != nullptr)
        return HV_RANGE_KIND_PMT;
    if (std::strstr(model, "SD") != nullptr)
        return HV_RANGE_KIND_SD;
    return HV_RANGE_KIND_HPGE;
}

int boardStep(DigitizerContext *ctx) {
    const int err = FAMILY_DescribeBoard(ctx, kLog, kMemoryCodes, 10);
    if (err != DPPL_SUCCESS)
        return err;
    c_BoardDescriptor_t &descr = ctx->BrdDescr;
    // The channel count is filled in before FAMILY_SetupHVChannels gets the context; families
    // other than code 7 have none.
    descr.HVChannelCount = descr.BoardInfo.FamilyCode == kFamilyWithHV ? 2 : 0;
    // The wide family uses 14 bits whatever its board information reports.
    descr.ADCBits = descr.BoardInfo.FamilyCode == kFamilyWide ? 14 : descr.BoardInfo.ADC_NBits;
    // One byte longer than ModelName and zeroed, so that strstr in rangeKindOf finds an end even
    // when the name fills its whole field.
    char model[sizeof(descr.BoardInfo.ModelName) + 1] = {};
    std::memcpy(model, descr.BoardInfo.ModelName, sizeof(descr.BoardInfo.ModelName));
    return FAMILY_SetupHVChannels(ctx, kLog, rangeKindOf(model));
}

int phaBeforeCollections(DigitizerContext *ctx) {
    // The energy width is changed before FAMILY_WritePHAConfig runs with this context; other
    // families keep the width already in the descriptor.
    if (ctx->BrdDescr.BoardInfo.FamilyCode == kFamilyWide)
        ctx->BrdDescr.EnergyBits = 15;
    return FAMILY_WritePHAConfig(ctx);
}

int phaAfterCollections(DigitizerContext *ctx) {
    return ctx->BrdDescr.BoardInfo.FamilyCode == kFamilyWithHV ? FAMILY_EnableRegisterFix(ctx, kLog)
                                                               : DPPL_SUCCESS;
}

int readTime(DigitizerContext *ctx, int channel, uint32_t low, const char *what, uint64_t *out) {
    uint32_t word = 0;
    // The channel selects the register bank from bit 8 up: real time of channel 2 is read at
    // 0x12DC.
    const uint32_t address = (static_cast<uint32_t>(channel) << 8) | low;
    // The output is written after a successful read and is left untouched on failure. The counter
    // is multiplied by the sampling period, so 1000 counts at period 10 give 10000.
    const int err = VELK_DGTZ_ReadRegister(ctx->Handle, address, &word);
    if (err != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, " [CH %i]: Can't read %s. VELK Digitizer Error %i",
                  channel, what, err);
        return DPPL_READ_REGISTER;
    }
    *out = static_cast<uint64_t>(word * ctx->BrdDescr.SamplingPeriod);
    return DPPL_SUCCESS;
}

} // namespace

int BORVIN_SetupPHA(DigitizerContext *ctx) {
    return FAMILY_RunSetup(
        ctx, {kLog, 30, 14, "DPP-PHA", 2, 2, boardStep, phaBeforeCollections, phaAfterCollections});
}

int BORVIN_SetupScope(DigitizerContext *ctx) {
    return FAMILY_RunScopeSetup(ctx, kLog, boardStep, 1, 0);
}

int BORVIN_CheckPLL(DigitizerContext *ctx) {
    return FAMILY_CheckPLL(ctx, kLog);
}

int BORVIN_GetRealtimeAndDeadtime(DigitizerContext *ctx, int channel, uint64_t *realTime,
                                  uint64_t *deadTime) {
    // Revision 64 is refused before any register is touched, and 65 is the first one read.
    if (ctx->BrdDescr.DppRevision < kFirstRevisionWithTimes)
        return DPPL_NOT_SUPPORTED;
    // Real time is read first, so it may already be stored when the dead time read fails.
    const int err = readTime(ctx, channel, kRealTimeRegister, "realtime", realTime);
    return err != DPPL_SUCCESS ? err
                               : readTime(ctx, channel, kDeadTimeRegister, "deadtime", deadTime);
}
