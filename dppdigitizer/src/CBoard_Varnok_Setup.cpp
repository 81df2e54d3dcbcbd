// Varnok set-up: the descriptor, the HV channels and ranges of the context
// from the flash calibration, the coarse-gain tables, power, and the HV
// state the generic driver asks about.
#include <array>
#include <cstring>

#include "CBoard_Varnok.h"
#include "Internal.h"
#include "VELKBoard_GENERIC.h"
#include "VELKFamily.h"
#include "VELKHighVoltage.h"
#include "velk_xml.h"

using namespace varnok;

namespace {

// Carries what the flash readers left in the Slot into the DigitizerContext, and fills the board
// descriptor. The slot's HV channels and coarse offsets must have been read before
// Varnok_FillHVRanges and Varnok_FillCoarseGains run. Varnok_Setup gives default limits to the
// HVChannelCount channels that filling the ranges stores, then does the family's register writes
// and creates the parameters. The two HV queries at the end read parameters, so they need that
// last step.
constexpr VELKLogSource kLog = VELK_LOG_VARNOK;
constexpr uint32_t kSingleChannelModel = 0x8130;
constexpr uint32_t kPowerControl = 0xD00C;
constexpr uint32_t kPowerStatus = 0xD010;
constexpr uint32_t kPostSetupRegister = 0xEF20;
constexpr uint32_t kPostSetupValue = 0xB5D0;

void copyBlock(HVQuantityBlock &to, const CalibrationBlock &from) {
    to.CalKind = from.quantity;
    to.CalPointCount = from.points;
    // Points are stored as x, y pairs: two points fill entries 0 to 3. The second condition stops
    // before a pair that would not fit completely.
    for (uint32_t i = 0; i < from.points && 2 * i + 1 < std::size(to.CalPoints); ++i) {
        to.CalPoints[2 * i] = from.x[i];
        to.CalPoints[2 * i + 1] = from.y[i];
    }
    to.FitType = from.fitType;
    to.FitC0 = from.c0;
    to.FitC1 = from.c1;
    to.FitC2 = from.c2;
    to.Min = from.min;
    to.Max = from.max;
    to.Incr = from.incr;
}

// range.calibration must not be null. The count goes up after everything is copied, so a range
// whose naming fails is not counted. kTMon is the one quantity that is not copied.
int fillRange(DigitizerContext *ctx, HVChannelRecord &hv, uint32_t h, const Range &range,
              xmlNodePtr element) {
    if (hv.HVRangeCount >= VELK_MAX_HV_RANGES) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "HV channel %u has more than %u ranges.", h,
                  VELK_MAX_HV_RANGES);
        return DPPL_GENERIC;
    }
    HVRangeRecord &r = hv.HVRanges[hv.HVRangeCount];
    const int err = FAMILY_NameRange(ctx, kLog, r, h, element);
    if (err != DPPL_SUCCESS)
        return err;
    const CalibrationBlock *b = range.calibration->blocks;
    copyBlock(r.VSet, b[kVSet]);
    copyBlock(r.VMax, b[kVMax]);
    copyBlock(r.ISet, b[kISet]);
    copyBlock(r.RampUp, b[kRampUp]);
    copyBlock(r.RampDown, b[kRampDown]);
    copyBlock(r.VMon, b[kVMon]);
    copyBlock(r.IMon, b[kIMon]);
    ++hv.HVRangeCount;
    return DPPL_SUCCESS;
}

// Limits of the library's HV records, by HVQuantity.
struct Limits {
    double max, min, step;
};
// Each entry is max, min, step, so {5000, 0, 0.1} becomes HVMax 5000, HVMin 0 and HVLsb 0.1.
constexpr Limits kHVLimits[VELK_HV_QUANTITIES] = {
    {5000, 0, 0.1},  {300, 0, 0.01}, {500, 1, 0.01}, {500, 1, 0.01}, {5000, 0, 0.1},
    {5000, 0, 0.1},  {300, 0, 0.01}, {1, 0, 1},      {1, 0, 1}};

// Switches a supply on when its control bit is clear and the status register shows a matching bit;
// with no such bit nothing is written and the result is still kOk. Control 0 with status 0x5
// writes 0x1 and then 0x3.
int setPower(DigitizerContext *ctx) {
    uint32_t control = 0, status = 0;
    if (c_rread(ctx, kPowerControl, &control) != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error reading power register.");
        return kReadFailed;
    }
    if (c_rread(ctx, kPowerStatus, &status) != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error reading power status register.");
        return kReadFailed;
    }
    if ((control & 0x1) == 0 && (status & 0x1) != 0) {
        control |= 0x1;
        if (c_rwrite(ctx, kPowerControl, control) != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error enabling analog power.");
            return kWriteFailed;
        }
    }
    // control still holds the bit set above, so this write doesn't switch the analog power off
    // again.
    if ((control & 0x2) == 0 && (status & 0x6) != 0) {
        control |= 0x2;
        if (c_rwrite(ctx, kPowerControl, control) != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error enabling preamplifier power supply.");
            return kWriteFailed;
        }
    }
    return kOk;
}

// A missing parameter and a failed read both count as not set, so false from the HV queries below
// doesn't prove that the board is off or unconfigured.
bool valueIsSet(DigitizerContext *ctx, ParameterRecord *p) {
    double value = 0;
    return p != nullptr && c_pget(ctx, p, &value) == DPPL_SUCCESS && value != 0;
}

} // namespace

extern "C" {

int Varnok_FillHVRanges(DigitizerContext *ctx) {
    Slot *slot = slotOf(ctx->Handle);
    if (slot == nullptr)
        return kBadSlot;
    std::array<xmlNodePtr, kHVRangeKinds> elements{};
    if (const int err = FAMILY_RangeKindElements(ctx, kLog, elements); err != DPPL_SUCCESS)
        return err;
    for (uint32_t h = 0; h < slot->hvChannels; ++h) {
        HVChannelRecord &hv = ctx->HVChannels[h];
        // Restarting at 0 lets a repeated call replace the ranges instead of appending to them.
        hv.HVRangeCount = 0;
        for (uint32_t r = 0; r < slot->hv[h].rangeCount; ++r) {
            const Range &range = slot->hv[h].ranges[r];
            if (range.present == 0)
                continue;
            // Must come before kind is used as an index into elements.
            if (range.kind >= kHVRangeKinds) {
                VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Unsupported HV Range '%i'",
                          static_cast<int>(range.kind));
                return DPPL_GENERIC;
            }
            const int err = fillRange(ctx, hv, h, range, elements[range.kind]);
            if (err != DPPL_SUCCESS)
                return err;
        }
        // The descriptor is stored again with each range read from flash, so its bit 0 comes from
        // the channel's last range.
        hv.HVPolarity = static_cast<int32_t>(slot->hv[h].descriptor & 0x1);
    }
    // Set only when every channel was filled; an error return leaves the earlier count.
    ctx->BrdDescr.HVChannelCount = slot->hvChannels;
    return DPPL_SUCCESS;
}

int Varnok_FillCoarseGains(DigitizerContext *ctx) {
    Slot *slot = slotOf(ctx->Handle);
    if (slot == nullptr)
        return kBadSlot;
    for (uint32_t c = 0; c < slot->coarseChannels; ++c)
        for (uint32_t i = 0; i < kCoarseSteps; ++i)
            ctx->Channels[c].CoarseGainZeroOffsets[i] = slot->coarse[c][i][1];
    return kOk;
}

// Frees no memory but zeroes the tables, for all channels they can cover, so it needs no slot.
void Varnok_FreeCoarseGains(DigitizerContext *ctx) {
    for (uint32_t c = 0; c < kMaxCoarseChannels; ++c)
        std::memset(ctx->Channels[c].CoarseGainZeroOffsets, 0,
                    sizeof ctx->Channels[c].CoarseGainZeroOffsets);
}

// Parameters are created last, so a failed register write or power-up returns before any exist.
int Varnok_Setup(DigitizerContext *ctx) {
    c_BoardDescriptor_t &d = ctx->BrdDescr;
    const bool family6902 = d.BoardInfo.FamilyCode == 6902;
    d.ChannelCount = static_cast<uint8_t>(d.BoardInfo.Channels);
    d.GroupCount = 0;
    // The decoder multiplies the ticks of time records by this period and shifts the rollover
    // count by TimeTagBits.
    d.SamplingPeriod = 10.0;
    d.TimeTagBits = 32;
    // Fits the decoder's highest energy, 0x7FFF = 2^15 - 1.
    d.EnergyBits = 15;
    velk::copyCropped(d.DppName, sizeof d.DppName, "DPP-PHA");
    d.ADCBits = 14;
    d.AnalogTraceCount = 2;
    d.DigitalTraceCount = 2;
    // The families differ here: 6902 has a watchdog and no monitor output, the other one the
    // reverse.
    d.MonOutCount = family6902 ? 0 : 1;
    d.WatchDogCount = family6902 ? 1 : 0;
    for (uint32_t h = 0; h < d.HVChannelCount && h < VELK_MAX_HV_CHANNELS; ++h) {
        HVChannelRecord &hv = ctx->HVChannels[h];
        hv.HVIndex = h;
        hv.HVHandle = static_cast<uint32_t>(ctx->Handle);
        hv.HVModelWord = 0;
        hv.HVBaseChannel = 0;
        for (uint32_t q = 0; q < VELK_HV_QUANTITIES; ++q) {
            hv.HVMax[q] = kHVLimits[q].max;
            hv.HVMin[q] = kHVLimits[q].min;
            hv.HVLsb[q] = kHVLimits[q].step;
        }
    }
    // Written just for single-channel boards outside family 6902; the conditions before the write
    // keep it from reaching other boards.
    if (!family6902 && d.BoardInfo.Channels == 1 &&
        c_rwrite(ctx, kSingleChannelModel, 1) != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error writing specific register for varnok one.");
        return kWriteFailed;
    }
    if (family6902) {
        const int err = setPower(ctx);
        if (err != kOk)
            return err;
    }
    return GENERIC_CreateParameters(ctx) != 0 ? DPPL_PARAMETER : DPPL_SUCCESS;
}

bool Varnok_IsHVConfigured(DigitizerContext *ctx) {
    return valueIsSet(ctx, c_pfind(ctx, DPPL_PARAM_BOARD_CONFIG_STATUS));
}

int Varnok_PostSetup(DigitizerContext *ctx) {
    return c_rwrite(ctx, kPostSetupRegister, kPostSetupValue);
}

// Asks the parameter of one HV channel, while Varnok_IsHVConfigured asks one of the whole board.
bool Varnok_IsHVChannelOn(DigitizerContext *ctx, uint32_t hvChannel) {
    return valueIsSet(ctx, c_pfindhvc(ctx, static_cast<int>(hvChannel), DPPL_PARAM_HVCH_ON));
}

} // extern "C"
