// Board-dependent ranges and value lists, filled once while a record is
// built, and the HV-range check and post-set that keep only the active
// range's parameters on the board.
#include <cstring>

#include "FunctionsCommon.h"

namespace {

// One byte less than the field, so the last byte stays zero whatever the length of the copied
// text.
constexpr std::size_t kListNameLength = VELK_NAME_LENGTH - 1;
// Returned when the ranges don't fit in the value list. It is a plain -1, not one of the DPPL
// codes used by the other returns.
constexpr int kListFull = -1;

// The quantity block of an HV range parameter, by its code; null for codes
// that have none.
HVQuantityBlock *quantityBlock(HVRangeRecord *range, int32_t code, bool *atMax) {
    *atMax = false;
    if (code == DPPL_PARAM_HVCH_VSET)
        return &range->VSet;
    // ISet and VMax are limits rather than working points. The flag tells HVRangeLimitsDefinition
    // to start them at their maximum, while the remaining codes start at their minimum.
    if (code == DPPL_PARAM_HVCH_ISET) {
        *atMax = true;
        return &range->ISet;
    }
    if (code == DPPL_PARAM_HVCH_VMAX) {
        *atMax = true;
        return &range->VMax;
    }
    if (code == DPPL_PARAM_HVCH_VMON)
        return &range->VMon;
    // The offset is a current like the reading it corrects, so both take their limits and
    // calibration from the same block.
    if (code == DPPL_PARAM_HVCH_IMON || code == DPPL_PARAM_HVCH_IMON_OFFSET)
        return &range->IMon;
    if (code == DPPL_PARAM_HVCH_RAMPUP)
        return &range->RampUp;
    if (code == DPPL_PARAM_HVCH_RAMPDOWN)
        return &range->RampDown;
    return nullptr;
}

// The field is taken by reference to an array so that sizeof gives its full size; through a
// pointer it would give the pointer's. Clearing it first supplies the terminator that strncpy
// leaves out when the text is cut.
void copyName(char (&field)[VELK_NAME_LENGTH], const char *text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, kListNameLength);
}

// One step of the range change: the parameter of range i set to a value
// taken from it.
struct RangeStep {
    int code;
    const char *name;
    bool toMax; // its maximum, else its preferred value
    // A format string that takes the value, the channel index and the range index, in that order.
    const char *setFailure;
};

} // namespace

extern "C" {

// Derives the limits from sampling period, family and memory size, so the board description must
// be filled in first. With family 4 and a period of 16, step, minimum and increment are 48 and the
// default is 768.
int ScopeRecLenRangeLimitsDefinition(ParameterRecord *param) {
    if (param == nullptr || param->Owner == nullptr) {
        FD_PLAIN_LOG(DPPL_LOG_ERROR, "ScopeRecLenRangeLimitsDefinition: NULL param or digitizer.");
        return DPPL_NULL_ARGUMENT;
    }
    const auto *dgtz = static_cast<const DigitizerContext *>(param->Owner);
    const double t = dgtz->BrdDescr.SamplingPeriod;
    const uint32_t family = dgtz->BrdDescr.BoardInfo.FamilyCode;
    uint32_t memory = dgtz->BrdDescr.MemorySize;
    double step = t, divisor = 1, factor = 1;
    // This family has a step of three periods but a factor of 1.5, so memory is counted in pairs:
    // one pair is worth exactly one step.
    if (family == 4) {
        step = 3 * t;
        divisor = 2;
        factor = 1.5;
    } else if (family == 11 || family == 14) {
        step = 10 * t;
        factor = 10;
        memory = memory > 0 ? memory - 1 : 0; // no wrap to the largest memory
    } else if (family <= 14) {
        factor = velkfd::familyFactor(family);
        step = factor * t;
    }
    param->Min = param->Incr = step;
    param->Value = param->PrefValue = 16 * step;
    // Truncating before multiplying back keeps the maximum a whole number of steps. For family 4
    // with a period of 16 and a memory of 1001, 500.5 becomes 500, and 500 * 2 * 1.5 * 16 gives
    // 24000.
    param->Max =
        static_cast<double>(velkfd::saturatingTruncate(memory / divisor)) * divisor * factor * t;
    return DPPL_SUCCESS;
}

int HVPolarityValuesDefinition(ParameterRecord *param) {
    if (param == nullptr || param->Owner == nullptr) {
        FD_PLAIN_LOG(DPPL_LOG_ERROR, "HVPolarityValuesDefinition: NULL param or hvchannel.");
        return DPPL_NULL_ARGUMENT;
    }
    const auto *hv = static_cast<const HVChannelRecord *>(param->Owner);
    // The list is overwritten, not extended, so running this twice still leaves one entry.
    param->NValues = 1;
    param->Values[0].Value = hv->HVPolarity;
    param->Values[0].RegValue = static_cast<uint32_t>(hv->HVPolarity);
    // Also the preferred value: the default applied at open must be in the list.
    param->Value = param->PrefValue = hv->HVPolarity;
    return DPPL_SUCCESS;
}

// Appends one entry per range behind those already in the list. Each stores the range code, not
// the index, because HVRangeChanged later looks the range up by that code.
int ActiveHVRangeValuesDefinition(ParameterRecord *param) {
    if (param == nullptr || param->Owner == nullptr) {
        FD_PLAIN_LOG(DPPL_LOG_ERROR, "ActiveHVRangeValuesDefinition: NULL param or hvchannel.");
        return DPPL_NULL_ARGUMENT;
    }
    const auto *hv = static_cast<const HVChannelRecord *>(param->Owner);
    const int32_t count =
        hv->HVRangeCount < VELK_MAX_HV_RANGES ? hv->HVRangeCount : VELK_MAX_HV_RANGES;
    // Without ranges there is no first entry to take a default from, so the parameter stays
    // untouched and this still counts as success.
    if (count <= 0)
        return DPPL_SUCCESS;
    const uint16_t first = param->NValues;
    for (int32_t i = 0; i < count; ++i) {
        const unsigned slot = first + static_cast<unsigned>(i);
        if (slot >= VELK_MAX_LIST_VALUES) {
            FD_PLAIN_LOG(DPPL_LOG_ERROR,
                         "ActiveHVRangeValuesDefinition: too few space in list array: avail=%u",
                         static_cast<unsigned>(VELK_MAX_LIST_VALUES));
            return kListFull;
        }
        const HVRangeRecord &range = hv->HVRanges[i];
        ParamListValue &entry = param->Values[slot];
        entry.Value = range.RangeCode;
        entry.RegValue = static_cast<uint32_t>(range.RangeCode);
        copyName(entry.CodeName, range.RangeCodeName);
        copyName(entry.Name, range.RangeName);
    }
    // The count grows only once every entry is written, so a full list returns with the old count.
    // With 2 entries and 3 ranges, slots 2 to 4 are filled, the count becomes 5 and slot 2 gives
    // the default.
    param->NValues = static_cast<uint16_t>(first + count);
    param->Value = param->PrefValue = param->Values[first].Value;
    return DPPL_SUCCESS;
}

// Owner must be a range record here, not a channel, and Code must already be set because it
// selects the block. Fit keeps a pointer into that range, so the range must stay in place as long
// as the parameter is used.
int HVRangeLimitsDefinition(ParameterRecord *param) {
    if (param == nullptr || param->Owner == nullptr) {
        FD_PLAIN_LOG(DPPL_LOG_ERROR, "HVRangeLimitsDefinition: NULL param or hvrange.");
        return DPPL_NULL_ARGUMENT;
    }
    bool atMax = false;
    HVQuantityBlock *block =
        quantityBlock(static_cast<HVRangeRecord *>(param->Owner), param->Code, &atMax);
    if (block == nullptr) {
        FD_PLAIN_LOG(DPPL_LOG_ERROR, "HVRangeLimitsDefinition: Unsupported parameter code %i.",
                     param->Code);
        return DPPL_NOT_SUPPORTED;
    }
    param->Min = block->Min;
    param->Max = block->Max;
    param->Incr = block->Incr;
    // The fit conversions read the range's own calibration through Fit.
    param->Fit = block;
    param->Value = param->PrefValue = atMax ? param->Max : param->Min;
    return DPPL_SUCCESS;
}

// Returns 1 to treat the parameter as software only and 0 to let it reach the board. Anything that
// prevents the comparison gives 1, so a range that can't be confirmed as active stays off the
// board.
uint8_t HVRangeParameterCheckSoftware(ConversionContext *ctx) {
    if (ctx == nullptr || ctx->Param == nullptr || ctx->Param->Owner == nullptr)
        return 1;
    const auto *range = static_cast<const HVRangeRecord *>(ctx->Param->Owner);
    const ParameterRecord *active =
        c_pfindhvc(ctx->Dgtz, range->HVIndex, DPPL_PARAM_HVCH_ACTIVE_RANGE);
    if (active == nullptr) {
        FD_LOG(ctx->Dgtz, DPPL_LOG_ERROR,
               "Can't get DPPL_PARAM_HVCH_ACTIVE_RANGE for HVCH %u. Forcing SW parameter.",
               static_cast<unsigned>(range->HVIndex));
        return 1;
    }
    return active->Value == range->RangeCode ? 0 : 1;
}

// Runs after the active range has been set: the parameter's Value is already the new code and
// Owner is the channel. The first failing step ends the change, and the steps before it stay
// applied.
int HVRangeChanged(ConversionContext *ctx) {
    if (ctx == nullptr || ctx->Dgtz == nullptr || ctx->Param == nullptr ||
        ctx->Param->Owner == nullptr) {
        FD_PLAIN_LOG(DPPL_LOG_ERROR, "HVRangeChanged: NULL dig or param.");
        return DPPL_NOT_SUPPORTED;
    }
    DigitizerContext *dgtz = ctx->Dgtz;
    const auto *hv = static_cast<const HVChannelRecord *>(ctx->Param->Owner);
    const unsigned h = hv->HVIndex;
    const double code = ctx->Param->Value;
    int32_t found = -1;
    for (int32_t i = 0; i < hv->HVRangeCount && i < VELK_MAX_HV_RANGES; ++i)
        if (hv->HVRanges[i].RangeCode == code) {
            found = i;
            break;
        }
    if (found < 0) {
        FD_LOG(dgtz, DPPL_LOG_ERROR,
               "HVRangeChanged: Can't find an HVRange with rangecode %.3f for HVChannel %u", code,
               h);
        return DPPL_GENERIC;
    }
    const unsigned r = static_cast<unsigned>(found);
    // The table order is the order in which the values are set.
    const RangeStep steps[] = {
        {DPPL_PARAM_HVCH_VSET, "VSET", false,
         "HVRangeChanged: Can't set VSet to %.3f for HVRange [%u:%u]"},
        {DPPL_PARAM_HVCH_RAMPUP, "RAMPUP", false,
         "HVRangeChanged: Can't set RampUp to %.3f for HVRange [%u:%u]"},
        {DPPL_PARAM_HVCH_RAMPDOWN, "RAMPDOWN", false,
         "HVRangeChanged: Can't set RampDown to %.3f for HVRange [%u:%u]"},
        {DPPL_PARAM_HVCH_ISET, "ISET", true,
         "HVRangeChanged: Can't set ISet to %.3f for HVRange [%u:%u]"},
        {DPPL_PARAM_HVCH_VMAX, "VMAX", true,
         "HVRangeChanged: Can't set VMax to %.3f for HVRange [%u:%u]"},
    };
    for (const RangeStep &step : steps) {
        // The lookup takes the range's index in the channel, not its code.
        ParameterRecord *p = c_pfindhvr(dgtz, static_cast<int>(h), found, step.code);
        if (p == nullptr) {
            FD_LOG(dgtz, DPPL_LOG_ERROR, "HVRangeChanged: Can't get %s from HVRange [%u:%u]",
                   step.name, h, r);
            return DPPL_NOT_SUPPORTED;
        }
        // ISet and VMax open up to the new range's maximum; voltage and ramps return to their
        // preferred values. This is the same split that HVRangeLimitsDefinition makes for the
        // defaults.
        const double value = step.toMax ? p->Max : p->PrefValue;
        if (c_pset(dgtz, p, value) != DPPL_SUCCESS) {
            FD_LOG(dgtz, DPPL_LOG_ERROR, step.setFailure, value, h, r);
            return DPPL_NOT_SUPPORTED;
        }
    }
    return DPPL_SUCCESS;
}

} // extern "C"
