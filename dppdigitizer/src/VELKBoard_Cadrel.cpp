// Cadrel family: PSD, PHA and waveform firmware; ADC shutdown and
// over-temperature status.
#include <array>

#include "Internal.h"
#include "VELKBoard_Families.h"
#include "VELKFamily.h"

namespace {

constexpr VELKLogSource kLog = VELK_LOG_CADREL;
constexpr uint32_t kShutdownRestoreRegister = 0x81C0;

constexpr std::array<MemoryCode, 2> kMemoryCodes{{{1, 0x10000}, {8, 0x80000}}};

// Sampling period of the family's boards; 0 for a family that is not Cadrel.
double samplingPeriodOf(uint32_t family) {
    // The 0 for other codes is what boardStep tests to refuse the board.
    switch (family) {
    case 11:
        return 2;
    case 14:
        return 4;
    default:
        return 0;
    }
}

int boardStep(DigitizerContext *ctx) {
    c_BoardDescriptor_t &descr = ctx->BrdDescr;
    const double period = samplingPeriodOf(descr.BoardInfo.FamilyCode);
    // The board is described even when the period is 0, so an error from this call is returned
    // ahead of DPPL_INVALID_FAMILY.
    const int err = FAMILY_DescribeBoard(ctx, kLog, kMemoryCodes, period);
    if (err != DPPL_SUCCESS)
        return err;
    if (period == 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Invalid family code %u", descr.BoardInfo.FamilyCode);
        return DPPL_INVALID_FAMILY;
    }
    descr.ADCBits = descr.BoardInfo.ADC_NBits;
    return DPPL_SUCCESS;
}

// Reads a board parameter's value, with the texts of the shutdown hooks.
int readStatus(DigitizerContext *ctx, int code, const char *label, double *value) {
    // A missing parameter and a failed read are both logged here under the label, so callers just
    // pass the code on.
    ParameterRecord *param = c_pfind(ctx, code);
    if (param == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't find '%s' parameter", label);
        return DPPL_PARAMETER;
    }
    const int err = c_pget(ctx, param, value);
    if (err != DPPL_SUCCESS)
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't get '%s' parameter value", label);
    return err;
}

int readOverTemperature(DigitizerContext *ctx, uint32_t *mask) {
    double value = 0;
    const int err = readStatus(ctx, DPPL_PARAM_CHOVERTEMP, "Overtemp mask", &value);
    *mask = static_cast<uint32_t>(value);
    // The status flag and the stored mask change only after a successful read with at least one
    // bit set; the callers clear both beforehand.
    if (err == DPPL_SUCCESS && *mask != 0) {
        ctx->StatusFlags |= kStatusOverTemperature;
        ctx->OverTempMask = *mask;
    }
    return err;
}

} // namespace

int CADREL_SetupPSD(DigitizerContext *ctx) {
    // PSD needs neither hook around the collections; PHA below passes FAMILY_WritePHAConfig as the
    // first of the two.
    return FAMILY_RunSetup(ctx, {kLog, 31, 15, "DPP-PSD", 2, 2, boardStep, nullptr, nullptr});
}

int CADREL_SetupPHA(DigitizerContext *ctx) {
    return FAMILY_RunSetup(
        ctx, {kLog, 31, 14, "DPP-PHA", 2, 2, boardStep, FAMILY_WritePHAConfig, nullptr});
}

int CADREL_SetupScope(DigitizerContext *ctx) {
    return FAMILY_RunScopeSetup(ctx, kLog, boardStep, 1, 0);
}

int CADREL_CheckPLL(DigitizerContext *ctx) {
    return FAMILY_CheckPLL(ctx, kLog);
}

int CADREL_CheckShutdown(DigitizerContext *ctx) {
    // The results of an earlier check are cleared first, so that the flags describe this call even
    // if it returns early.
    ctx->StatusFlags &= ~(kStatusOverTemperature | kStatusAdcShutdown);
    ctx->OverTempMask = 0;
    double shutdown = 0;
    int err = readStatus(ctx, DPPL_PARAM_CHSHUTDOWN, "Shutdown status", &shutdown);
    // One return serves two cases: a failed read gives its error, and a status of 0 gives success
    // because err is then DPPL_SUCCESS.
    if (err != DPPL_SUCCESS || shutdown == 0)
        return err;
    VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "ADC automatic shutdown detected");
    // Set before the temperature is read, so the shutdown stays recorded if that read fails.
    ctx->StatusFlags |= kStatusAdcShutdown;
    uint32_t mask = 0;
    err = readOverTemperature(ctx, &mask);
    if (err != DPPL_SUCCESS)
        return err;
    // The code tells the cause: a shutdown with an empty mask gives DPPL_ADC_SHUTDOWN, one with a
    // set bit gives DPPL_TEMPERATURE_FAILURE.
    if (mask == 0)
        return DPPL_ADC_SHUTDOWN;
    // The message shows the low eight bits, while OverTempMask keeps the full value: 0x105 is
    // logged as 0x5.
    VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Overtemp detected. Mask = 0x%X", mask & 0xFFu);
    return DPPL_TEMPERATURE_FAILURE;
}

int CADREL_RestoreShutdown(DigitizerContext *ctx) {
    // The over-temperature state alone is cleared here. kStatusAdcShutdown stays set until the
    // next CADREL_CheckShutdown.
    ctx->StatusFlags &= ~kStatusOverTemperature;
    ctx->OverTempMask = 0;
    uint32_t mask = 0;
    const int err = readOverTemperature(ctx, &mask);
    if (err != DPPL_SUCCESS)
        return err;
    // The temperature is read afresh, and the restore register is written only when no bit is set,
    // so a board that is still too hot stays shut down.
    if (mask == 0)
        return c_rwrite(ctx, kShutdownRestoreRegister, 0);
    VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
              "Cannot restore ADC auto shutdown. Overtemp detected. Mask = 0x%X", mask);
    return DPPL_TEMPERATURE_FAILURE;
}
