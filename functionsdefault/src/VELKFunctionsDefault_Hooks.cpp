// Recalculation hooks: when one parameter changes, the parameters that follow
// from it are recomputed and set again through c_pset_nopref. Register polls
// are bounded: 16 reads, 100 ms apart.
#include <cstring>

#include "FunctionsCommon.h"
#include "ShiftCalculation.h"
#include "VELKDigitizer.h"
#include "VELKEvents.h"

using velkfd::registerChannel;
using velkfd::saturatingTruncate;
using velkfd::truncateToRegister;

namespace {

// With no pause after the last read, a poll sleeps 15 times, about 1.5 seconds, before it times
// out.
constexpr int kBitStatusReads = 16;
constexpr uint32_t kBitStatusSleepMs = 100;
// Bit 2 is set while busy, so the waits below ask for it to be clear.
constexpr uint32_t kSpiBusyMask = 0x4;
constexpr uint32_t kPllRestoreWaitMs = 500;
// Number of positions read from a channel's CoarseGainZeroOffsets; valid ones run from 0 to 10.
constexpr uint32_t kCoarseGainEntries = 11;
// Returned by UpdateBuffOrg when not even one event fits the largest buffer.
constexpr int kNoSuitableAggregation = -29;

// Does not cover ctx->Param, which hooks that use it must test themselves.
bool hasContext(const ConversionContext *ctx) {
    return ctx != nullptr && ctx->Dgtz != nullptr;
}

// Needs a parameter in the context; callers test ctx->Param first.
int channelOf(const ConversionContext *ctx) {
    return static_cast<int>(registerChannel(ctx->Param));
}

// Sets a parameter again with its own value, so that its conversion runs
// against what changed.
int reapply(DigitizerContext *dgtz, ParameterRecord *p) {
    return c_pset_nopref(dgtz, p, p->Value);
}

// Polls register a until the bits of mask are all set (state 1) or all clear
// (state 0).
int CFD_WaitBITStatus(DigitizerContext *dgtz, uint32_t address, uint32_t mask, int state) {
    for (int attempt = 1; attempt <= kBitStatusReads; ++attempt) {
        uint32_t value = 0;
        // A failed read ends the wait at once; only a wrong bit state is tried again.
        if (VELK_DGTZ_ReadRegister(dgtz->Handle, address, &value) != 0) {
            FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't read register %u", address);
            return DPPL_DIGITIZER_API;
        }
        FD_LOG(dgtz, DPPL_LOG_DETAIL, "CFD_WaitBITStatus: read %u from %u", value, address);
        // Inverting makes clear bits look set, so one test serves both states. For state 0 and
        // mask 0x4, a value of 0x3 becomes 0xFFFFFFFC, where bit 2 is set, and the wait succeeds.
        if (state == 0)
            value = ~value;
        if ((value & mask) == mask)
            return DPPL_SUCCESS;
        // No pause after the last attempt, since no read would follow it.
        if (attempt < kBitStatusReads)
            c_sleep(kBitStatusSleepMs);
    }
    return DPPL_TIMEOUT;
}

// Boards whose DC-offset status sits in the registers of channels 4 and 15.
int waitFixedRegister(DigitizerContext *dgtz, uint32_t channel) {
    if (channel > 15)
        return DPPL_INVALID_CHANNEL;
    // Channels 0 to 7 share the status register of channel 4, and 8 to 15 that of channel 15. Both
    // addresses follow the pattern in waitChannelRegister.
    return CFD_WaitBITStatus(dgtz, channel < 8 ? 0x1488 : 0x1F88, kSpiBusyMask, 0);
}

int waitChannelRegister(DigitizerContext *dgtz, uint32_t channel) {
    // Beyond channel 15 the OR below would alias a lower channel's register.
    if (channel > 15)
        return DPPL_INVALID_CHANNEL;
    // The channel number fills bits 8 to 11, so channel 3 reads 0x1388. Channel 16 would add
    // 0x1000, which is already set, and read channel 0's register.
    return CFD_WaitBITStatus(dgtz, (channel << 8) | 0x1088, kSpiBusyMask, 0);
}

// Smallest organisation the buffer-organisation parameter allows.
uint32_t lowestOrganisation(DigitizerContext *dgtz, const ParameterRecord *org) {
    if (org->Type == PARAM_TYPE_RANGE)
        return truncateToRegister(org->Min);
    if (org->Type == PARAM_TYPE_LIST) {
        // Starting from all ones makes the first entry win. An empty list returns this value,
        // which is above 10 and keeps UpdateBuffOrg from searching.
        uint32_t lowest = 0xFFFFFFFFu;
        for (uint16_t i = 0; i < org->NValues && i < VELK_MAX_LIST_VALUES; ++i)
            if (org->Values[i].RegValue < lowest)
                lowest = org->Values[i].RegValue;
        return lowest;
    }
    constexpr uint32_t kDefaultLowest = 4;
    FD_LOG(dgtz, DPPL_LOG_WARNING,
           "Unsupporter parameter type for parameter %s. Using default value %u for its minimum.",
           org->Name, kDefaultLowest);
    return kDefaultLowest;
}

// A missing parameter counts as off, and so does a fraction below 1, because the value is
// truncated first.
bool nonZero(const ParameterRecord *p) {
    return p != nullptr && saturatingTruncate(p->Value) != 0;
}

// First organisation from 10 down to lowest whose share of memory holds need.
bool fittingOrganisation(uint64_t memory, uint64_t need, uint32_t lowest, uint32_t *org) {
    // Organisation o divides the memory into 2^o shares, so counting down finds the largest number
    // of buffers that are still big enough. For a memory of 1048576 and a need of 3000, o = 10 and
    // 9 leave 1024 and 2048, and o = 8 leaves 4096 and is chosen. On failure org is not written.
    for (int o = 10; o >= static_cast<int>(lowest) && o >= 0; --o)
        if ((memory >> o) >= need) {
            *org = static_cast<uint32_t>(o);
            return true;
        }
    return false;
}

// Codes are compared exactly and the first match wins. The index is written only when a range is
// found.
const HVRangeRecord *rangeWithCode(const HVChannelRecord &hv, double code, int32_t *index) {
    for (int32_t i = 0; i < hv.HVRangeCount && i < VELK_MAX_HV_RANGES; ++i)
        if (hv.HVRanges[i].RangeCode == code) {
            *index = i;
            return &hv.HVRanges[i];
        }
    return nullptr;
}

} // namespace

extern "C" {

// Brings the shift in line with changed shaping times. DPP codes 128 and 139 have their own
// calculation; for other codes the channel's fine gain is set again at its present value.
// RecalcTriangParams relies on this hook too.
int SetNewShift(ConversionContext *ctx) {
    if (!hasContext(ctx))
        return DPPL_NULL_ARGUMENT;
    switch (ctx->Dgtz->BrdDescr.DppCode) {
    case 128:
        return Borvin_SetNewShift(ctx);
    case 139:
        return Cadrel_SetNewShift(ctx);
    default:
        break;
    }
    if (ctx->Param == nullptr)
        return DPPL_PARAMETER;
    ParameterRecord *fineGain = c_pfindc(ctx->Dgtz, channelOf(ctx), DPPL_PARAM_CH_FGAIN);
    if (fineGain == nullptr)
        return DPPL_PARAMETER;
    return reapply(ctx->Dgtz, fineGain);
}

// Computes GAINREG as fine gain * 2^shift * Max / (rise * decay), where the shift is the value of
// the calling parameter. It makes up for what the whole-number shift cannot express.
int SetGainReg(ConversionContext *ctx) {
    if (!hasContext(ctx))
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *dgtz = ctx->Dgtz;
    if (ctx->Param == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR,
               "SetGainReg calling parameter (TRAP_NORM) not found. Can't get channel nor shf "
               "value.");
        return DPPL_PARAMETER;
    }
    const int ch = channelOf(ctx);
    const unsigned uch = static_cast<unsigned>(ch);
    const ParameterRecord *rise = c_pfindc(dgtz, ch, DPPL_PARAM_CH_TRAP_TRISE);
    if (rise == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Trap Rise Time.", uch);
        return DPPL_PARAMETER;
    }
    const ParameterRecord *decay = c_pfindc(dgtz, ch, DPPL_PARAM_CH_TDECAY);
    if (decay == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Input Decay Time.", uch);
        return DPPL_PARAMETER;
    }
    const ParameterRecord *fineGain = c_pfindc(dgtz, ch, DPPL_PARAM_CH_FGAIN);
    if (fineGain == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Fine Gain.", uch);
        return DPPL_PARAMETER;
    }
    ParameterRecord *gainReg = c_pfindc(dgtz, ch, DPPL_PARAM_CH_GAINREG);
    if (gainReg == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "[%u]: Can't get GAINREG parameter. Can't set its value.",
               uch);
        return DPPL_PARAMETER;
    }
    // Multiplied as doubles, because the product of two 32-bit register values may not fit in 32
    // bits.
    const double product = static_cast<double>(velkfd::registerValueOf(ctx, rise)) *
                           static_cast<double>(velkfd::registerValueOf(ctx, decay));
    // The product is the divisor below, so zero has to be refused here.
    if (product == 0) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "[%u]: Zero rise or decay time. Can't set GAINREG.", uch);
        return DPPL_PARAMETER;
    }
    const int shift = static_cast<int>(saturatingTruncate(ctx->Param->Value));
    // With product 5000000, fine gain 1, shift 22 and a Max of 65535, this is 4194304 * 65535 /
    // 5000000, about 54974.7, which is set as 54974.
    const double gain = std::ldexp(fineGain->Value, shift) * gainReg->Max / product;
    return c_pset_nopref(dgtz, gainReg, truncateToRegister(gain));
}

// Computes TRAP_NORM from the value of the calling parameter, using the exponent EnfToShf finds
// for it. When the rise time, decay time or FGAIN_TEMP is missing, TRAP_NORM is left alone and the
// hook still reports success.
int SetNewTrapNorm(ConversionContext *ctx) {
    if (!hasContext(ctx))
        return DPPL_NULL_ARGUMENT;
    if (ctx->Param == nullptr)
        return DPPL_PARAMETER;
    DigitizerContext *dgtz = ctx->Dgtz;
    const double enf = ctx->Param->Value;
    // The signed type matters: the all-ones result of EnfToShf becomes -1, and ldexp then halves
    // 65535 instead of scaling it up.
    const auto k = static_cast<int32_t>(EnfToShf(ctx, enf));
    const int ch = channelOf(ctx);
    const unsigned uch = static_cast<unsigned>(ch);
    const ParameterRecord *rise = c_pfindc(dgtz, ch, DPPL_PARAM_CH_TRAP_TRISE);
    if (rise == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Trap Rise Time. Can't calculate ENF.", uch);
        return DPPL_SUCCESS;
    }
    const ParameterRecord *decay = c_pfindc(dgtz, ch, DPPL_PARAM_CH_TDECAY);
    if (decay == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Input Decay Time. Can't calculate ENF.", uch);
        return DPPL_SUCCESS;
    }
    const ParameterRecord *temp = c_pfindc(dgtz, ch, DPPL_PARAM_CH_FGAIN_TEMP);
    if (temp == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_WARNING,
               "[%u]: Can't get Fine Gain Temp. Assuming it is not supported", uch);
        return DPPL_SUCCESS;
    }
    FD_LOG(dgtz, DPPL_LOG_DETAIL, "[%u]: Current enf %.5f, fgain_temp %.5f", uch, enf, temp->Value);
    // Must be the same product that EnfToShf uses, or the exponent and the normalisation would not
    // match.
    const uint32_t samples =
        velkfd::samplesOf(dgtz, rise->Value) * velkfd::samplesOf(dgtz, decay->Value);
    const double scale = temp->Value * enf;
    // A zero product or a zero gain term leaves no normalisation to compute.
    if (samples == 0 || scale == 0) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "[%u]: Zero shaping or gain terms. Can't set TRAP_NORM.", uch);
        return DPPL_PARAMETER;
    }
    ParameterRecord *norm = c_pfindc(dgtz, ch, DPPL_PARAM_CH_TRAP_NORM);
    if (norm == nullptr)
        return DPPL_PARAMETER;
    // Equals 65535 * 2^k * temp * enf / samples. With samples = 1000, enf = 3, k = 8 and temp = 1
    // it is 65535 * 0.768, about 50330.9. As k is the largest exponent that fits, the result for
    // temp = 1 normally lies in the upper half of the 16-bit range.
    return c_pset_nopref(dgtz, norm, std::ldexp(65535.0, k) / (samples / scale));
}

// Sets the fine DC offset again at its present value, so that its register follows the parameter
// that changed.
int XVAR_UpdateDCO(ConversionContext *ctx) {
    if (!hasContext(ctx) || ctx->Param == nullptr)
        return DPPL_PARAMETER;
    const int ch = channelOf(ctx);
    ParameterRecord *fine = c_pfindc(ctx->Dgtz, ch, DPPL_PARAM_CH_FINE_DCOFFSET);
    if (fine == nullptr) {
        FD_LOG(ctx->Dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Fine DC Offset.",
               static_cast<unsigned>(ch));
        return DPPL_PARAMETER;
    }
    return reapply(ctx->Dgtz, fine);
}

// FTDValToReg derives the delay from a percentage of the flat top, so a new flat top changes the
// register even though the percentage stays: 80 percent is 800 for a flat top of 1000 and 1600 for
// one of 2000.
int UpdateFTD(ConversionContext *ctx) {
    if (!hasContext(ctx) || ctx->Param == nullptr)
        return DPPL_PARAMETER;
    const int ch = channelOf(ctx);
    ParameterRecord *ftd = c_pfindc(ctx->Dgtz, ch, DPPL_PARAM_CH_TRAP_FTD);
    if (ftd == nullptr) {
        FD_LOG(ctx->Dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Flat Top Delay.",
               static_cast<unsigned>(ch));
        return DPPL_PARAMETER;
    }
    return reapply(ctx->Dgtz, ftd);
}

// Fits the buffer organisation to the size of an aggregate. The words of one event times the
// events per aggregate give the need, and the highest organisation with room for it is set. If
// none has room, the aggregation is cut to what the lowest organisation can hold.
int UpdateBuffOrg(ConversionContext *ctx) {
    if (!hasContext(ctx))
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *dgtz = ctx->Dgtz;
    const ParameterRecord *waveforms = c_pfind(dgtz, DPPL_PARAM_WAVEFORMS);
    const ParameterRecord *timeTag = c_pfind(dgtz, DPPL_PARAM_TIMETAG);
    const ParameterRecord *energy = c_pfind(dgtz, DPPL_PARAM_ENERGY);
    const ParameterRecord *extras = c_pfind(dgtz, DPPL_PARAM_EXTRAS);
    const ParameterRecord *format = c_pfind(dgtz, DPPL_PARAM_FORMAT);
    ParameterRecord *aggregation = c_pfind(dgtz, DPPL_PARAM_EVENTAGGR);
    ParameterRecord *org = c_pfind(dgtz, DPPL_PARAM_BUFFORG);
    if (waveforms == nullptr || timeTag == nullptr || energy == nullptr || extras == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't get Acquisition Mode. Can't calculate BUFF_ORG.");
        return DPPL_NULL_ARGUMENT;
    }
    if (aggregation == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't get Event Aggregation. Can't calculate BUFF_ORG.");
        return DPPL_NULL_ARGUMENT;
    }
    if (org == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't get Buffer Organization. This parameter won't be set.");
        return DPPL_NULL_ARGUMENT;
    }
    const uint32_t lowest = lowestOrganisation(dgtz, org);
    // Energy and extras share one word, so either or both add 1; time tag and format add one each.
    // The format parameter may be missing and then adds nothing.
    uint32_t words = (nonZero(energy) || nonZero(extras) ? 1u : 0u) + (nonZero(timeTag) ? 1u : 0u) +
                     (nonZero(format) ? 1u : 0u);
    if (nonZero(waveforms)) {
        ParameterRecord *recordLength = c_pfind(dgtz, DPPL_PARAM_RECLEN);
        if (recordLength == nullptr) {
            FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't get Record Length. This parameter won't be set.");
            return DPPL_NULL_ARGUMENT;
        }
        double length = 0;
        const int err = c_pget(dgtz, recordLength, &length);
        if (err != DPPL_SUCCESS)
            return err;
        // The conversion needs a context of its own, because the one passed in names the parameter
        // that changed and not the record length.
        ConversionContext lengthCtx{dgtz, recordLength};
        words += recordLength->ValToReg != nullptr ? recordLength->ValToReg(&lengthCtx, length)
                                                   : truncateToRegister(length);
    }
    // This is the size of a whole aggregate: 102 words per event and 10 events per aggregate need
    // 1020.
    const uint32_t eventSize = truncateToRegister(words * aggregation->Value);
    const uint32_t memory = dgtz->BrdDescr.MemorySize;
    uint32_t chosen = 0;
    // A lowest value above 10 leaves nothing to search, since the search starts at 10.
    if (lowest <= 10 && fittingOrganisation(memory, eventSize, lowest, &chosen))
        return c_pset_nopref(dgtz, org, chosen);
    // The lowest organisation gives the largest share, and so the best chance to hold at least one
    // event.
    const uint32_t share = velkfd::shiftRight(memory, lowest);
    // Without words per event no aggregation follows from the event size.
    if (words == 0 || share < words) {
        FD_LOG(dgtz, DPPL_LOG_ERROR,
               "Cannot find a suitable event aggregation for the given event size.");
        return kNoSuitableAggregation;
    }
    // Rounded down so that the aggregate still fits: a memory of 1048576 at organisation 4 gives a
    // share of 65536, which holds 65 events of 1000 words.
    const uint32_t fitting = share / words;
    FD_LOG(dgtz, DPPL_LOG_WARNING,
           "EvtAggr=%.0f is not possible due to event size. EvtAggr will be set to %u.",
           aggregation->Value, fitting);
    // The aggregation goes first; if it is refused, the organisation keeps its old value.
    const int err = c_pset_nopref(dgtz, aggregation, fitting);
    if (err != DPPL_SUCCESS)
        return err;
    return c_pset_nopref(dgtz, org, lowest);
}

// Chooses the highest buffer organisation whose share of memory holds one record. Memory is first
// scaled by family so that it can be compared with a number of samples.
int ScopeUpdateBuffOrg(ConversionContext *ctx) {
    if (!hasContext(ctx))
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *dgtz = ctx->Dgtz;
    ParameterRecord *org = c_pfind(dgtz, DPPL_PARAM_BUFFORG);
    ParameterRecord *recordLength = c_pfind(dgtz, DPPL_PARAM_RECLEN);
    if (org == nullptr || recordLength == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR,
               "Can't get Record Length parameters. Can't calculate BUFF_ORG.");
        return DPPL_NULL_ARGUMENT;
    }
    double length = 0;
    const int err = c_pget(dgtz, recordLength, &length);
    if (err != DPPL_SUCCESS)
        return err;
    uint64_t samples = velkfd::samplesOf(dgtz, length);
    const uint32_t family = dgtz->BrdDescr.BoardInfo.FamilyCode;
    const uint32_t memory = dgtz->BrdDescr.MemorySize;
    double scaled = memory;
    // These two families need 10 samples on top of the record. With a memory of 1048576 and 20000
    // samples, 10485760 is compared with 20010: organisation 10 leaves 10240, 9 leaves 20480, so 9
    // is set. Families above 14 keep the memory unscaled.
    if (family == 11 || family == 14) {
        scaled = memory * 10.0;
        samples += 10;
    } else if (family <= 14) {
        scaled = memory * velkfd::familyFactor(family);
    }
    uint32_t chosen = 0;
    // A lowest value of 0 lets the search go down to one buffer that takes the whole memory.
    if (!fittingOrganisation(static_cast<uint64_t>(saturatingTruncate(scaled)), samples, 0,
                             &chosen)) {
        FD_LOG(dgtz, DPPL_LOG_ERROR,
               "unable to find suitable value for 'DPPL_PARAM_BUFFORG' with nSamples=%u",
               static_cast<unsigned>(samples));
        return DPPL_GENERIC;
    }
    return c_pset_nopref(dgtz, org, chosen);
}

int RecalcTriangParams(ConversionContext *ctx) {
    if (!hasContext(ctx) || ctx->Param == nullptr)
        return DPPL_PARAMETER;
    DigitizerContext *dgtz = ctx->Dgtz;
    // A new decay time also changes the shift, which is brought up to date before the triangle
    // values are calculated; if that fails, they are left as they were. CodeName must not be null,
    // as strcmp reads it.
    if (std::strcmp(ctx->Param->CodeName, "DPPL_PARAM_CH_TDECAY") == 0) {
        const int err = SetNewShift(ctx);
        if (err != DPPL_SUCCESS) {
            FD_LOG(dgtz, DPPL_LOG_ERROR, "Error (%i) in SetNewShift.", err);
            return err;
        }
    }
    const int ch = channelOf(ctx);
    FD_LOG(dgtz, DPPL_LOG_INFO, "Will now recalculate triangle parameters for ch %u.",
           static_cast<unsigned>(ch));
    uint32_t slowNorm = 0, fastNorm = 0, slowShift = 0, fastShift = 0;
    const int err = c_calcTriangParams(dgtz, ch, &slowNorm, &fastNorm, &slowShift, &fastShift);
    if (err != DPPL_SUCCESS) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Error (%i) in triang params calculation.", err);
        return err;
    }
    struct Target {
        int code;
        uint32_t value;
        const char *missing;
    };
    // Pairs each result with its parameter, in the order in which they are set.
    const Target targets[] = {
        {DPPL_PARAM_CH_FAST_TRIANG_NORM, fastNorm, "Can't get fast triang norm param."},
        {DPPL_PARAM_CH_FAST_TRIANG_SHIFT, fastShift, "Can't get fast triang shift param."},
        {DPPL_PARAM_CH_SLOW_TRIANG_NORM, slowNorm, "Can't get slow triang norm param."},
        {DPPL_PARAM_CH_SLOW_TRIANG_SHIFT, slowShift, "Can't get slow triang shift param."},
    };
    // Stops at the first missing or refused parameter; those set before it keep their new values.
    for (const Target &t : targets) {
        ParameterRecord *p = c_pfindc(dgtz, ch, t.code);
        if (p == nullptr) {
            FD_LOG(dgtz, DPPL_LOG_ERROR, "%s", t.missing);
            return DPPL_NULL_ARGUMENT;
        }
        const int setErr = c_pset_nopref(dgtz, p, t.value);
        if (setErr != DPPL_SUCCESS)
            return setErr;
    }
    return DPPL_SUCCESS;
}

int ReallocBuffers(ConversionContext *ctx) {
    if (!hasContext(ctx))
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *dgtz = ctx->Dgtz;
    const ParameterRecord *automatic = c_pfind(dgtz, DPPL_PARAM_AUTOALLOC_BUFFERS);
    // Only a parameter that is present and 0 turns this off; a board without it has its buffers
    // reallocated.
    if (automatic != nullptr && automatic->Value == 0)
        return DPPL_SUCCESS;
    FD_LOG(dgtz, DPPL_LOG_DETAIL, "Will now recalculate buffers.");
    const int err = c_brealloc(dgtz);
    if (err != DPPL_SUCCESS) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Error (%i) allocating buffers.", err);
        return err;
    }
    FD_LOG(dgtz, DPPL_LOG_DETAIL, "RO Buffer Size=%u B", dgtz->ROAllocSize);
    return DPPL_SUCCESS;
}

int UpdateNumAggrBLT(ConversionContext *ctx) {
    if (!hasContext(ctx))
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *dgtz = ctx->Dgtz;
    const ParameterRecord *org = c_pfind(dgtz, DPPL_PARAM_BUFFORG);
    if (org == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't get Buffer Organization. This parameter won't be set.");
        return DPPL_NULL_ARGUMENT;
    }
    ParameterRecord *perTransfer = c_pfind(dgtz, DPPL_PARAM_NABLT);
    if (perTransfer == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR,
               "Can't get Number of Aggregates per BLT. This parameter won't be set.");
        return DPPL_NULL_ARGUMENT;
    }
    // The mask keeps the exponent between 0 and 31. An organisation of 10 gives 1024 aggregates
    // per transfer, the number of buffers the memory is divided into.
    const int exponent = static_cast<int>(truncateToRegister(org->Value) & 31u);
    return c_pset_nopref(dgtz, perTransfer, std::ldexp(1.0, exponent));
}

int XVAR_UpdateNumAggrBLT(ConversionContext *ctx) {
    if (!hasContext(ctx))
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *dgtz = ctx->Dgtz;
    ParameterRecord *perTransfer = c_pfind(dgtz, DPPL_PARAM_NABLT);
    if (perTransfer == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR,
               "Can't get Number of Aggregates per BLT. This parameter won't be set.");
        return DPPL_NULL_ARGUMENT;
    }
    // A board without the waveforms parameter records none.
    const ParameterRecord *waveforms = c_pfind(dgtz, DPPL_PARAM_WAVEFORMS);
    // With waveforms on, a transfer carries a single aggregate; without them it may carry up to
    // 1023.
    return c_pset_nopref(dgtz, perTransfer,
                         waveforms != nullptr && waveforms->Value != 0 ? 1 : 1023);
}

int UpdateImonOffset(ConversionContext *ctx) {
    if (!hasContext(ctx) || ctx->Param == nullptr || ctx->Param->Owner == nullptr)
        return DPPL_NULL_ARGUMENT;
    DigitizerContext *dgtz = ctx->Dgtz;
    // Here the owner must be the HV channel record, whereas IMonRegToVal expects a range record;
    // the cast checks neither.
    const auto *hv = static_cast<const HVChannelRecord *>(ctx->Param->Owner);
    const unsigned h = hv->HVIndex;
    const int index = static_cast<int>(h);
    double on = 0;
    ParameterRecord *onParam = c_pfindhvc(dgtz, index, DPPL_PARAM_HVCH_ON);
    if (onParam == nullptr || c_pget(dgtz, onParam, &on) != DPPL_SUCCESS) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't get ON for HV channel %u.", h);
        return DPPL_NULL_ARGUMENT;
    }
    // A channel that is off ends here with success, and its range and offset are not read.
    if (on != 1.0)
        return DPPL_SUCCESS;
    double active = 0;
    ParameterRecord *activeParam = c_pfindhvc(dgtz, index, DPPL_PARAM_HVCH_ACTIVE_RANGE);
    if (activeParam == nullptr || c_pget(dgtz, activeParam, &active) != DPPL_SUCCESS) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't get ACTIVE_RANGE for HV channel %u.", h);
        return DPPL_NULL_ARGUMENT;
    }
    int32_t range = 0;
    // The active range is given as a code, but the offset is looked up by position. With ranges
    // coded 1 and 2, an active code of 2 leads to position 1.
    if (rangeWithCode(*hv, active, &range) == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't find a range with code %.0f for HV channel %u.", active,
               h);
        return DPPL_GENERIC;
    }
    double offset = 0;
    ParameterRecord *offsetParam = c_pfindhvr(dgtz, index, range, DPPL_PARAM_HVCH_IMON_OFFSET);
    if (offsetParam == nullptr || c_pget(dgtz, offsetParam, &offset) != DPPL_SUCCESS) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't get IMON for HV channel %u.", h);
        return DPPL_NULL_ARGUMENT;
    }
    return DPPL_SUCCESS;
}

int RestorePLLUnlock(ConversionContext *ctx) {
    if (!hasContext(ctx))
        return DPPL_NULL_ARGUMENT;
    // The caller is blocked for this half second before the restore begins.
    c_sleep(kPllRestoreWaitMs);
    return c_restorePLLUnlock(ctx->Dgtz);
}

// Sets the coarse DC offset to the zero offset stored for the channel's present coarse gain. The
// table is indexed by the position of the gain among its allowed values, not by the gain itself.
int SetZeroCoarseDCO(ConversionContext *ctx) {
    if (!hasContext(ctx) || ctx->Param == nullptr)
        return DPPL_PARAMETER;
    DigitizerContext *dgtz = ctx->Dgtz;
    const int ch = channelOf(ctx);
    const ParameterRecord *gain = c_pfindc(dgtz, ch, DPPL_PARAM_CH_CGAIN);
    ParameterRecord *coarse = c_pfindc(dgtz, ch, DPPL_PARAM_CH_COARSE_DCOFFSET);
    if (gain == nullptr || coarse == nullptr)
        return DPPL_PARAMETER;
    const double *offsets = dgtz->Channels[ch].CoarseGainZeroOffsets;
    if (gain->Type == PARAM_TYPE_RANGE) {
        // A range of steps: the step number is the position.
        const double step = gain->Incr > 0 ? gain->Incr : 1;
        // With Min = 0 and a step of 3, a gain of 6 is at position 2. Rounding absorbs small
        // errors in the division, and a step that is not positive has been replaced by 1 to keep
        // the divisor valid.
        const double position = std::round((gain->Value - gain->Min) / step);
        // Checked while still a double: the negated test also refuses NaN, which must not reach
        // the cast to an index.
        if (!(position >= 0 && position < kCoarseGainEntries))
            return DPPL_PARAMETER;
        return c_pset_nopref(dgtz, coarse, offsets[static_cast<uint32_t>(position)]);
    }
    // Bounded by both the offset table and the gain's own list. The gain has to equal a list entry
    // exactly, otherwise nothing is set.
    for (uint32_t i = 0; i < kCoarseGainEntries && i < gain->NValues; ++i)
        if (gain->Values[i].Value == gain->Value)
            return c_pset_nopref(dgtz, coarse, offsets[i]);
    return DPPL_PARAMETER;
}

// Restarts the SCA counters of a channel when the calling parameter is switched on. Switching it
// off leaves the last counts, start time and rate readable.
int UpdateSCAParams(ConversionContext *ctx) {
    if (!hasContext(ctx) || ctx->Param == nullptr)
        return DPPL_PARAMETER;
    if (saturatingTruncate(ctx->Param->Value) == 0)
        return DPPL_SUCCESS;
    DigitizerContext *dgtz = ctx->Dgtz;
    const int ch = channelOf(ctx);
    struct Reset {
        int code;
        double value;
        const char *missing;
    };
    // The start time is taken once, while this table is built, and goes with a count and a rate of
    // zero.
    const Reset resets[] = {
        {DPPL_PARAM_CH_SCA_COUNTS, 0, "Cannot find SCA Counts parameter. Can't update it."},
        {DPPL_PARAM_CH_SCA_START_TIME, static_cast<double>(c_get_time()),
         "Cannot find SCA Start Time parameter. Can't update it."},
        {DPPL_PARAM_CH_SCA_RATE, 0, "Cannot find SCA Rate parameter. Can't update it."},
    };
    // A missing parameter ends the loop, and counters earlier in the table have then already been
    // reset.
    for (const Reset &r : resets) {
        ParameterRecord *p = c_pfindc(dgtz, ch, r.code);
        if (p == nullptr) {
            FD_LOG(dgtz, DPPL_LOG_ERROR, "%s", r.missing);
            return DPPL_NULL_ARGUMENT;
        }
        p->Value = r.value; // software counters: no set, no register write
    }
    return DPPL_SUCCESS;
}

// Derives the ADC inhibit length from the value of the calling parameter, but only while the
// channel's automatic mode is on. Otherwise the length set by hand is kept and the hook reports
// success.
int UpdateADCInhibitLen(ConversionContext *ctx) {
    if (!hasContext(ctx) || ctx->Param == nullptr)
        return DPPL_PARAMETER;
    DigitizerContext *dgtz = ctx->Dgtz;
    const int ch = ctx->Param->Index;
    const ParameterRecord *automatic = c_pfindc(dgtz, ch, DPPL_PARAM_CH_ADC_INHIBIT_LEN_AUTO);
    if (automatic == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't get ADC inhibit length mode param.");
        return DPPL_NULL_ARGUMENT;
    }
    if (saturatingTruncate(automatic->Value) == 0) {
        FD_LOG(dgtz, DPPL_LOG_WARNING,
               "Not updating ADC inhibit length automatically: option not enabled.");
        return DPPL_SUCCESS;
    }
    ParameterRecord *length = c_pfindc(dgtz, ch, DPPL_PARAM_CH_ADC_INHIBIT_LEN);
    if (length == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "Can't get ADC inhibit length param.");
        return DPPL_NULL_ARGUMENT;
    }
    // Three times the value, converted from samples to time: 100 samples with a period of 4 give
    // 1200.
    return c_pset_nopref(dgtz, length, 3.0 * ctx->Param->Value * dgtz->BrdDescr.SamplingPeriod);
}

// Waits until the busy bit of the DC offset status is clear. The board's DPP code decides which
// register layout is polled, and a failed read or a timeout is returned to the caller.
int WaitSPIFreeDCOffset(ConversionContext *ctx, double) {
    if (!hasContext(ctx) || ctx->Param == nullptr)
        return DPPL_PARAMETER;
    DigitizerContext *dgtz = ctx->Dgtz;
    FD_LOG(dgtz, DPPL_LOG_DETAIL, "Waiting SPI free.");
    // Unsigned, so a negative index turns into a large number and is refused by the channel limit
    // in the wait functions.
    const uint32_t c = ctx->Param->Index;
    switch (dgtz->BrdDescr.DppCode) {
    case 128:
    case 130:
    case 131:
    case 132:
        return waitChannelRegister(dgtz, c);
    case 136:
    case 139:
        return waitFixedRegister(dgtz, c);
    // DPP code 0 does not settle the layout, so the family code decides; a family not listed is
    // refused without a poll.
    case 0:
        switch (dgtz->BrdDescr.BoardInfo.FamilyCode) {
        case 0:
        case 3:
        case 5:
            return waitChannelRegister(dgtz, c);
        case 11:
        case 14:
            return waitFixedRegister(dgtz, c);
        default:
            return DPPL_INVALID_DPP_CODE;
        }
    default:
        FD_LOG(dgtz, DPPL_LOG_ERROR,
               "function 'WaitSPIFreeDCOffset' still doesn't support this digitizer family.");
        return DPPL_GENERIC;
    }
}

} // extern "C"
