// Steps shared by the register-programmed families.
#include "VELKFamily.h"

#include <array>
#include <cstring>

#include "Internal.h"
#include "VELKBoard_GENERIC.h"
#include "VELKHighVoltage.h"
#include "velk_sys.h"
#include "velk_xml.h"

namespace {

// Brings up a board in steps that each family configures through a FamilySetup: descriptor fields
// first, then the family's board step, the parameter collections and an optional closing step. The
// other helpers are building blocks for those steps: they decode the memory size, build the HV
// channels and their ranges from the definitions document, adjust registers and check the PLL.
// They share the DigitizerContext, chiefly its BrdDescr, and stop at the first error, leaving what
// was already written in place.
constexpr uint32_t kBoardInfoRegister = 0x8140;
constexpr uint32_t kBoardConfigRegister = 0x8000;
constexpr uint32_t kPHABoardConfig = 0x01000100;

struct RangeKind {
    const char *element;
    const char *label;
};
// The order matters: FAMILY_SetupHVChannels uses its rangeKind argument as an index into the
// elements found in this order, so 1 selects the PMT range.
constexpr std::array<RangeKind, 3> kRangeKinds{{
    {"HV_RANGE_HPGE", "HPGe"},
    {"HV_RANGE_PMT", "PMT"},
    {"HV_RANGE_SD", "SD"},
}};

// Polarity of HV channel i from the last letter of the model name:
// N negative, P positive, M channel 0 positive and the others negative.
void applyModelPolarity(DigitizerContext *ctx, uint32_t channel) {
    const char *model = ctx->BrdDescr.BoardInfo.ModelName;
    // The length is bounded by the field, so a name that fills it without a terminator is still
    // read within its limits.
    const size_t length = strnlen(model, sizeof(ctx->BrdDescr.BoardInfo.ModelName));
    if (length == 0)
        return;
    HVChannelRecord &hv = ctx->HVChannels[channel];
    switch (model[length - 1]) {
    case 'N':
        hv.HVPolarity = 1;
        break;
    case 'P':
        hv.HVPolarity = 0;
        break;
    case 'M':
        hv.HVPolarity = channel == 0 ? 0 : 1;
        break;
    // Other letters keep the polarity the channel record already has.
    default:
        break;
    }
}

// Derives the register scale of one quantity from its limits and its step. With a step of 0.5 and
// a maximum of 4000, CalRegMax is 8000 and FitC1 is 2, so a value times FitC1 gives register
// counts. The step must not be zero, as it is the divisor.
void fillQuantity(HVQuantityBlock &block, const HVChannelRecord &hv, int quantity) {
    const double lsb = hv.HVLsb[quantity];
    block.CalKind = 2;
    block.CalMax = hv.HVMax[quantity];
    block.CalMin = hv.HVMin[quantity];
    block.CalRegMax = hv.HVMax[quantity] / lsb;
    block.CalRegMin = hv.HVMin[quantity] / lsb;
    block.FitType = 1;
    block.FitC0 = 0;
    block.FitC1 = 1 / lsb;
    block.FitC2 = 0;
    block.Min = hv.HVMin[quantity];
    block.Max = hv.HVMax[quantity];
    block.Incr = lsb;
}

int fillRange(DigitizerContext *ctx, VELKLogSource log, HVChannelRecord &hv, uint32_t index,
              xmlNodePtr element) {
    // Only the first range is filled, matching the HVRangeCount of 1 set by
    // FAMILY_SetupHVChannels.
    HVRangeRecord &range = hv.HVRanges[0];
    const int err = FAMILY_NameRange(ctx, log, range, index, element);
    if (err != DPPL_SUCCESS)
        return err;
    fillQuantity(range.VSet, hv, HV_Q_VSET);
    fillQuantity(range.ISet, hv, HV_Q_ISET);
    fillQuantity(range.RampUp, hv, HV_Q_RAMPUP);
    fillQuantity(range.RampDown, hv, HV_Q_RAMPDOWN);
    fillQuantity(range.VMax, hv, HV_Q_VMAX);
    fillQuantity(range.VMon, hv, HV_Q_VMON);
    fillQuantity(range.IMon, hv, HV_Q_IMON);
    return DPPL_SUCCESS;
}

} // namespace

// The order is part of the contract: boardStep and beforeCollections can rely on the descriptor
// fields set here, and afterCollections can look up parameters because they have been created by
// then. Both optional steps may be null, but boardStep may not.
int FAMILY_RunSetup(DigitizerContext *ctx, const FamilySetup &setup) {
    c_BoardDescriptor_t &descr = ctx->BrdDescr;
    descr.TimeTagBits = setup.timeTagBits;
    descr.EnergyBits = setup.energyBits;
    velk::copyCropped(descr.DppName, sizeof(descr.DppName), setup.dppName);
    descr.AnalogTraceCount = setup.analogTraces;
    descr.DigitalTraceCount = setup.digitalTraces;
    int err = setup.boardStep(ctx);
    if (err == DPPL_SUCCESS && setup.beforeCollections != nullptr)
        err = setup.beforeCollections(ctx);
    if (err != DPPL_SUCCESS)
        return err;
    // Any failure is reported as DPPL_PARAMETER, whatever code the creation returned.
    if (GENERIC_CreateParameters(ctx) != 0)
        return DPPL_PARAMETER;
    return setup.afterCollections != nullptr ? setup.afterCollections(ctx) : DPPL_SUCCESS;
}

// Scope firmware has no step before the parameters; its DAC calibration is loaded after them, and
// a failure there fails the setup.
int FAMILY_RunScopeSetup(DigitizerContext *ctx, VELKLogSource log,
                         int (*boardStep)(DigitizerContext *ctx), uint32_t analogTraces,
                         uint32_t digitalTraces) {
    return FAMILY_RunSetup(ctx, {log, 31, 0, "SCOPE", analogTraces, digitalTraces, boardStep,
                                 nullptr, FAMILY_LoadDACCalibration});
}

int FAMILY_ReadMemorySize(DigitizerContext *ctx, VELKLogSource log,
                          std::span<const MemoryCode> codes) {
    uint32_t word = 0;
    const int err = c_rread(ctx, kBoardInfoRegister, &word);
    if (err != DPPL_SUCCESS)
        return err;
    // The memory code sits in bits 8 to 15: a word of 0x0210 gives code 2.
    const uint32_t code = (word >> 8) & 0xFFu;
    for (const MemoryCode &entry : codes) {
        if (entry.code == code) {
            ctx->BrdDescr.MemorySize = entry.size;
            return DPPL_SUCCESS;
        }
    }
    VELK_BLOG(log, ctx, DPPL_LOG_ERROR, "Invalid memory code %u in Board Info register", code);
    return DPPL_INVALID_MEMORY_CODE;
}

// The memory size is read first, so a failed read or unknown code leaves the rest of the
// descriptor untouched. HVChannelCount is reset to 0, so a family with HV channels has to set its
// count after this call and before FAMILY_SetupHVChannels.
int FAMILY_DescribeBoard(DigitizerContext *ctx, VELKLogSource log,
                         std::span<const MemoryCode> codes, double samplingPeriod) {
    const int err = FAMILY_ReadMemorySize(ctx, log, codes);
    if (err != DPPL_SUCCESS)
        return err;
    c_BoardDescriptor_t &descr = ctx->BrdDescr;
    descr.SamplingPeriod = samplingPeriod;
    descr.GroupCount = 0;
    descr.ChannelCount = static_cast<uint8_t>(descr.BoardInfo.Channels);
    descr.HVChannelCount = 0;
    return DPPL_SUCCESS;
}

// All three kinds must be defined, even if the board uses one. The elements point into the
// library's definitions document and are not the caller's to free; after an error the array may be
// partly filled.
int FAMILY_RangeKindElements(DigitizerContext *ctx, VELKLogSource log,
                             std::array<xmlNodePtr, kHVRangeKinds> &elements) {
    xmlNodePtr ranges = c_xml_getfirstnodefromxpathquery(c_getLibraryDefinitions(),
                                                         "/Definitions/ParameterValues/HV_RANGES");
    if (ranges == nullptr) {
        VELK_BLOG(log, ctx, DPPL_LOG_ERROR, "Cannot find HV_RANGES in definitions document.");
        return DPPL_GENERIC;
    }
    for (size_t k = 0; k < kRangeKinds.size(); ++k) {
        elements[k] = c_xml_getfirstchildrenelementfromname(ranges, kRangeKinds[k].element);
        if (elements[k] == nullptr) {
            VELK_BLOG(log, ctx, DPPL_LOG_ERROR, "Definitions document doesn't define %s range.",
                      kRangeKinds[k].label);
            return DPPL_GENERIC;
        }
    }
    return DPPL_SUCCESS;
}

int FAMILY_NameRange(DigitizerContext *ctx, VELKLogSource log, HVRangeRecord &range,
                     uint32_t hvChannel, xmlNodePtr element) {
    // This string belongs to the XML node, while the attribute value below is a copy that must be
    // released on both paths.
    const char *codeName = reinterpret_cast<const char *>(element->name);
    char *name = c_xml_getattributevalue(element, "name");
    if (codeName == nullptr || name == nullptr) {
        VELK_BLOG(log, ctx, DPPL_LOG_ERROR, "HV Range '%s' doesn't define codename or name.",
                  codeName != nullptr ? codeName : "");
        c_free(name);
        return DPPL_GENERIC;
    }
    velk::copyCropped(range.RangeCodeName, sizeof(range.RangeCodeName), codeName);
    velk::copyCropped(range.RangeName, sizeof(range.RangeName), name);
    c_free(name);
    int64_t code = 0;
    // The names are already in the range by now, so a failure here leaves it named but without a
    // new code or index.
    const int err = c_xml_getcodefromnode(element, &code);
    if (err != 0) {
        VELK_BLOG(log, ctx, DPPL_LOG_ERROR, "Cannot get code for HVRange '%s'.", codeName);
        return err;
    }
    range.RangeCode = static_cast<int32_t>(code);
    range.HVIndex = static_cast<int32_t>(hvChannel);
    return DPPL_SUCCESS;
}

// Looks up the range elements once, then completes each channel in turn. rangeKind must be a valid
// index into them, as it is not checked. An error stops the loop with the earlier channels already
// set up.
int FAMILY_SetupHVChannels(DigitizerContext *ctx, VELKLogSource log, int rangeKind) {
    std::array<xmlNodePtr, kHVRangeKinds> elements{};
    if (const int err = FAMILY_RangeKindElements(ctx, log, elements); err != DPPL_SUCCESS)
        return err;
    const uint32_t count = ctx->BrdDescr.HVChannelCount;
    // Bounded by the record array too, so a larger count in the descriptor cannot run past it.
    for (uint32_t i = 0; i < count && i < VELK_MAX_HV_CHANNELS; ++i) {
        HVChannelRecord &hv = ctx->HVChannels[i];
        hv.HVIndex = i;
        hv.HVBaseChannel = ctx->BrdDescr.BoardInfo.Channels;
        hv.HVHandle = static_cast<uint32_t>(ctx->Handle);
        // Comes before the polarity and the ranges: the model letter then has the last word on
        // polarity, and fillRange works from the loaded record.
        if (c_hvloadp(&hv) != HV_SUCCESS)
            return DPPL_HV;
        applyModelPolarity(ctx, i);
        hv.HVRangeCount = 1;
        hv.HVActiveRange = rangeKind;
        const int err = fillRange(ctx, log, hv, i, elements[static_cast<size_t>(rangeKind)]);
        if (err != DPPL_SUCCESS)
            return err;
    }
    return DPPL_SUCCESS;
}

int FAMILY_WritePHAConfig(DigitizerContext *ctx) {
    return c_rwrite(ctx, kBoardConfigRegister, kPHABoardConfig);
}

// Clears bits 2 and 3 of channel 0's enable register and keeps the others, so 0xF becomes 0x3. The
// address comes from the parameter record, so the parameters must exist before this runs.
int FAMILY_EnableRegisterFix(DigitizerContext *ctx, VELKLogSource log) {
    const ParameterRecord *enable = c_pfindc(ctx, 0, DPPL_PARAM_CH_ENABLED);
    if (enable == nullptr) {
        VELK_BLOG(log, ctx, DPPL_LOG_ERROR,
                  "Error. Mandatory 'DPPL_PARAM_CH_ENABLED' parameter not found");
        return DPPL_PARAMETER;
    }
    uint32_t word = 0;
    if (c_rread(ctx, enable->RegAddr, &word) != DPPL_SUCCESS) {
        VELK_BLOG(log, ctx, DPPL_LOG_ERROR, "Error while reading from register %u",
                  enable->RegAddr);
        return DPPL_READ_REGISTER;
    }
    if (c_rwrite(ctx, enable->RegAddr, word & ~0xCu) != DPPL_SUCCESS) {
        VELK_BLOG(log, ctx, DPPL_LOG_ERROR, "Error while writing to register %u", enable->RegAddr);
        return DPPL_WRITE_REGISTER;
    }
    return DPPL_SUCCESS;
}

// Folds every calibration failure into one code, so the original cause is not passed on.
int FAMILY_LoadDACCalibration(DigitizerContext *ctx) {
    return GENERIC_LoadDACCalibration(ctx) == DPPL_SUCCESS ? DPPL_SUCCESS : DPPL_OFFSET_CALIBRATION;
}

int FAMILY_CheckPLL(DigitizerContext *ctx, VELKLogSource log) {
    // Cleared before the check and set again only when an unlock is actually read. If the
    // parameter is missing or unreadable the flag stays clear, so callers must look at the return
    // code as well.
    ctx->StatusFlags &= ~kStatusPllUnlock;
    ParameterRecord *locked = c_pfind(ctx, DPPL_PARAM_PLLLOCKED);
    if (locked == nullptr) {
        VELK_BLOG(log, ctx, DPPL_LOG_ERROR, "Can't find 'PLL locked' parameter");
        return DPPL_PARAMETER;
    }
    double value = 0;
    const int err = c_pget(ctx, locked, &value);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(log, ctx, DPPL_LOG_ERROR, "Can't get 'PLL locked' parameter value");
        return err;
    }
    if (value == 0) {
        VELK_BLOG(log, ctx, DPPL_LOG_ERROR, "PLL unlock detected");
        ctx->StatusFlags |= kStatusPllUnlock;
        return DPPL_PLL_LOCK_LOSS;
    }
    return DPPL_SUCCESS;
}
