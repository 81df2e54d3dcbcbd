// Value conversions between physical values and register fields. None keeps
// state or allocates; none fails: what is missing is logged and gives 0.
#include "FunctionsCommon.h"

using velkfd::incrementRounding;
using velkfd::registerChannel;
using velkfd::roundHalfAway;
using velkfd::truncateToRegister;

namespace {

double period(const ConversionContext *ctx) {
    return ctx->Dgtz->BrdDescr.SamplingPeriod;
}

// One register count spans k sampling periods and the fraction is dropped. With a period of 4 and
// k = 2, x = 30 gives 3.75 and so 3, which toNano reads back as 24.
uint32_t toSamples(const ConversionContext *ctx, double x, double k) {
    return truncateToRegister(x / (k * period(ctx)));
}

double toNano(const ConversionContext *ctx, uint32_t r, double k) {
    return (static_cast<double>(r) * period(ctx)) * k;
}

// The largest shift a 64-bit register value can still express.
constexpr uint32_t kMaxShift = 63;

// Polarity and calibration of the DC offset of one channel (or group).
struct DcOffsetTerms {
    // Only tested against 0, by dcOffsetInverted; stays 0 where the XVAR conversions fill the
    // terms.
    double polarity = 0;
    // Slope of the calibration line: calibrated percentage = p0 * raw percentage + p1. Conversions
    // to the register divide by it.
    double p0 = 0;
    // Offset of that line in percent, subtracted before the division by p0.
    double p1 = 0;
};

// The channel of the parameter, or 0 with a warning when the board lacks it.
uint32_t checkedChannel(ConversionContext *ctx) {
    const uint32_t c = registerChannel(ctx->Param);
    if (c >= ctx->Dgtz->BrdDescr.BoardInfo.Channels) {
        FD_LOG(ctx->Dgtz, DPPL_LOG_WARNING, "Channel %u is invalid. Will use 0 instead.", c);
        return 0;
    }
    return c;
}

// Both ends belong to the range; a missing collection contains no code.
bool inCodeRange(const ParameterCollection *c, int32_t code) {
    return c != nullptr && code >= c->FirstCode && code <= c->LastCode;
}

// The code of the calling parameter decides where the terms come from: the channel parameters, or
// the group parameters on a board with groups, where c is then a group number. A code in neither
// range leaves the pointers null and ends in the polarity error. The terms are written only on
// success.
bool findDcOffsetTerms(ConversionContext *ctx, uint32_t c, DcOffsetTerms *terms) {
    DigitizerContext *dgtz = ctx->Dgtz;
    const int index = static_cast<int>(c);
    const ParameterRecord *polarity = nullptr;
    const ParameterRecord *p0 = nullptr;
    const ParameterRecord *p1 = nullptr;
    if (inCodeRange(dgtz->Channels[0].Params, ctx->Param->Code)) {
        polarity = c_pfindc(dgtz, index, DPPL_PARAM_CH_POLARITY);
        p0 = c_pfindc(dgtz, index, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P0);
        p1 = c_pfindc(dgtz, index, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P1);
    } else if (dgtz->BrdDescr.GroupCount != 0 &&
               inCodeRange(dgtz->GroupParams[0], ctx->Param->Code)) {
        polarity = c_pfindg(dgtz, index, DPPL_PARAM_GR_POLARITY);
        p0 = c_pfindg(dgtz, index, DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P0);
        p1 = c_pfindg(dgtz, index, DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P1);
    }
    if (polarity == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Polarity. Can't set DC OFFSET properly.", c);
        return false;
    }
    if (p0 == nullptr || p1 == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR,
               "[%u]: Can't get Calibration Parameters. Can't set DC OFFSET properly.", c);
        return false;
    }
    *terms = {polarity->Value, p0->Value, p1->Value};
    return true;
}

// Looks up the calibration only. No polarity is needed, because the XVAR conversions do not
// reverse the percentage.
bool findXvarCalibration(ConversionContext *ctx, uint32_t c, DcOffsetTerms *terms) {
    const int index = static_cast<int>(c);
    const ParameterRecord *p0 = c_pfindc(ctx->Dgtz, index, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P0);
    const ParameterRecord *p1 = c_pfindc(ctx->Dgtz, index, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P1);
    if (p0 == nullptr || p1 == nullptr) {
        FD_LOG(ctx->Dgtz, DPPL_LOG_ERROR,
               "[%u]: Can't get Calibration Parameters. Can't set DC OFFSET properly.", c);
        return false;
    }
    *terms = {0, p0->Value, p1->Value};
    return true;
}

// Whether the percentage runs against the DAC. DPP codes 142 and 144 count the
// other way round. Any polarity other than 0 counts as negative (1).
bool dcOffsetInverted(const ConversionContext *ctx, double polarity) {
    const uint32_t dpp = ctx->Dgtz->BrdDescr.DppCode;
    const bool reversedFirmware = dpp == 142 || dpp == 144;
    const bool negative = polarity != 0;
    // Two reversals cancel: negative polarity with code 142 gives false, just as polarity 0 does
    // with code 128.
    return negative != reversedFirmware;
}

// Clamped to [0, field limit], then truncated; NaN gives 0.
uint32_t clampToField(const ParameterRecord *p, double v) {
    const uint32_t limit = velkfd::fieldLimit(p);
    // Compared as doubles before the truncation, so a value too large for 32 bits, even an
    // infinite one, ends at a bound instead of being cut.
    if (v > limit)
        return limit;
    if (v < 0)
        return 0;
    return truncateToRegister(v);
}

// The cast is unchecked and the result may be null, so callers test it before reading a
// coefficient.
const HVQuantityBlock *fitOf(const ParameterRecord *p) {
    return static_cast<const HVQuantityBlock *>(p->Fit);
}

// Inverse of the fit polynomial at y. Degenerate fits (c1 = 0 for type 1,
// c2 = c1 = 0 for type 2) have no inverse and give 0; type 2 with c2 = 0 is
// the linear fit.
double inverseFit(const ParameterRecord *p, double y) {
    const HVQuantityBlock *fit = fitOf(p);
    if (fit == nullptr)
        return 0;
    const double c0 = fit->FitC0, c1 = fit->FitC1, c2 = fit->FitC2;
    const bool linear = fit->FitType == 1 || (fit->FitType == 2 && c2 == 0);
    if (linear)
        return c1 != 0 ? (y - c0) / c1 : 0;
    if (fit->FitType != 2)
        return 0;
    // Solves c2*x*x + c1*x + (c0 - y) = 0. With c0 = 0, c1 = 2, c2 = 1 and y = 8 the discriminant
    // is 36 and the result (6 - 2) / 2 = 2; indeed 2*2 + 2*2 = 8.
    const double discriminant = c1 * c1 - 4 * c2 * (c0 - y);
    // Negative means that the parabola does not reach y; the negated test refuses NaN as well.
    if (!(discriminant >= 0))
        return 0;
    // Only the root with the plus sign is returned, which is the larger one when c2 is positive.
    // c2 cannot be 0 here, as that case went the linear way.
    return (std::sqrt(discriminant) - c1) / (2 * c2);
}

// A NaN fails the comparison and gives 0 too.
double atLeastZero(double v) {
    return v > 0 ? v : 0;
}

} // namespace

extern "C" {

uint32_t NanoToSample(ConversionContext *ctx, double x) {
    return toSamples(ctx, x, 1);
}
double SampleToNano(ConversionContext *ctx, uint32_t r) {
    return toNano(ctx, r, 1);
}

// The register holds three samples less than the time: with a period of 4, x = 100 is 25 samples
// and is stored as 22.
uint32_t NanoToSample_offset3(ConversionContext *ctx, double x) {
    return truncateToRegister(x / period(ctx) - 3);
}
double SampleToNano_offset3(ConversionContext *ctx, uint32_t r) {
    // The wrap turns 0xFFFFFFFD, the 32-bit form of -3, into 0 samples; a 64-bit sum would give a
    // huge time instead.
    const uint32_t samples = r + 3u; // 32-bit sum, as the firmware counts
    return static_cast<double>(samples) * period(ctx);
}

uint32_t NanoToSample2(ConversionContext *ctx, double x) {
    return toSamples(ctx, x, 2);
}
double SampleToNano2(ConversionContext *ctx, uint32_t r) {
    return toNano(ctx, r, 2);
}
uint32_t NanoToSample4(ConversionContext *ctx, double x) {
    return toSamples(ctx, x, 4);
}
double SampleToNano4(ConversionContext *ctx, uint32_t r) {
    return toNano(ctx, r, 4);
}
uint32_t NanoToSample8(ConversionContext *ctx, double x) {
    return toSamples(ctx, x, 8);
}
double SampleToNano8(ConversionContext *ctx, uint32_t r) {
    return toNano(ctx, r, 8);
}
uint32_t NanoToSample12(ConversionContext *ctx, double x) {
    return toSamples(ctx, x, 12);
}
double SampleToNano12(ConversionContext *ctx, uint32_t r) {
    return toNano(ctx, r, 12);
}
uint32_t NanoToSample16(ConversionContext *ctx, double x) {
    return toSamples(ctx, x, 16);
}
double SampleToNano16(ConversionContext *ctx, uint32_t r) {
    return toNano(ctx, r, 16);
}

// The factor is 100 / 7, so 7 stands for 100 percent and 3 for about 42.86. Nothing caps a larger
// r.
double ReliabToPercent(ConversionContext *, uint32_t r) {
    return r * 14.285714285714286;
}

// Finds the largest k for which x * 2^k, truncated, does not exceed rise samples times decay
// samples. For a product of 1000 and x = 3, 3 * 256 = 768 fits and 3 * 512 = 1536 does not, so k =
// 8.
uint32_t EnfToShf(ConversionContext *ctx, double x) {
    DigitizerContext *dgtz = ctx->Dgtz;
    const uint32_t c = registerChannel(ctx->Param);
    const ParameterRecord *rise = c_pfindc(dgtz, static_cast<int>(c), DPPL_PARAM_CH_TRAP_TRISE);
    if (rise == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Trap Rise Time. Can't calculate ENF.", c);
        return 0;
    }
    const ParameterRecord *decay = c_pfindc(dgtz, static_cast<int>(c), DPPL_PARAM_CH_TDECAY);
    if (decay == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Input Decay Time. Can't calculate ENF.", c);
        return 0;
    }
    const uint32_t product =
        velkfd::samplesOf(dgtz, decay->Value) * velkfd::samplesOf(dgtz, rise->Value);
    // No power of two scales 0 (or less) past the product: the doubling
    // would never end. Tiny values stop at the largest 64-bit shift.
    if (!(x > 0))
        return 0;
    // x is above the product even without doubling. SetNewTrapNorm casts this all-ones result to a
    // signed number and so gets an exponent of -1.
    if (truncateToRegister(x) > product)
        return 0xFFFFFFFFu;
    uint32_t k = 0;
    // Each pass tests the next exponent, so k is one that has already passed. The comparison is
    // made in 64 bits because the doubled value can outgrow a 32-bit product.
    while (k < kMaxShift && velkfd::saturatingTruncate(std::ldexp(x, static_cast<int>(k) + 1)) <=
                                static_cast<int64_t>(product))
        ++k;
    return k;
}

// A shift does not determine the value it came from, so nothing is inverted here. The stored value
// is returned if it still converts to r, and 1.0 stands in otherwise.
double ShfToEnf(ConversionContext *ctx, uint32_t r) {
    const ParameterRecord *p = ctx->Param;
    if (p->ValToReg != nullptr && p->ValToReg(ctx, p->Value) == r)
        return p->Value;
    return 1.0;
}

uint32_t DC_OFFValToReg(ConversionContext *ctx, double x) {
    const uint32_t c = checkedChannel(ctx);
    DcOffsetTerms t;
    if (!findDcOffsetTerms(ctx, c, &t))
        return 0;
    if (dcOffsetInverted(ctx, t.polarity))
        x = 100 - x;
    // The register falls as the percentage rises, by 655.35 counts per percent. With p0 = 1 and p1
    // = 0, x = 20 gives about 52428; inverted, x has become 80 and gives about 13107.
    return clampToField(ctx->Param, 655.35 * (100 - (x - t.p1) / t.p0));
}

double DC_OFFRegToVal(ConversionContext *ctx, uint32_t r) {
    const uint32_t c = checkedChannel(ctx);
    DcOffsetTerms t;
    if (!findDcOffsetTerms(ctx, c, &t))
        return 0.0;
    // Both branches work out p0 * (100 - 100 * r / 65535) + p1, and the inverted one takes that
    // from 100 to undo the reversal in DC_OFFValToReg. With p0 = 1 and p1 = 0, r = 13107 gives 80,
    // or 20 when inverted.
    const double v = dcOffsetInverted(ctx, t.polarity)
                         ? 100 - (t.p0 * (100 - r * 100.0 / 65535) + t.p1)
                         : 100.0 * (65535 - static_cast<double>(r)) / 65535 * t.p0 + t.p1;
    return incrementRounding(ctx->Param, v);
}

uint32_t XVAR_DC_OFFValToReg(ConversionContext *ctx, double x) {
    const uint32_t c = checkedChannel(ctx);
    DcOffsetTerms t;
    if (!findXvarCalibration(ctx, c, &t))
        return 0;
    // Unlike DC_OFFValToReg, the register rises with the percentage: with p0 = 1 and p1 = 0, x =
    // 50 gives 32767.5, stored as 32767 if the field is wide enough.
    return clampToField(ctx->Param, (x - t.p1) / t.p0 * 655.35);
}

double XVAR_DC_OFFRegToVal(ConversionContext *ctx, uint32_t r) {
    const uint32_t c = checkedChannel(ctx);
    DcOffsetTerms t;
    if (!findXvarCalibration(ctx, c, &t))
        return 0.0;
    // Applies the calibration line to the raw percentage, so r = 65535 stands for 100 * p0 + p1.
    return incrementRounding(ctx->Param, r * 100.0 / 65535 * t.p0 + t.p1);
}

uint32_t FTDValToReg(ConversionContext *ctx, double x) {
    const uint32_t c = registerChannel(ctx->Param);
    const ParameterRecord *flat =
        c_pfindc(ctx->Dgtz, static_cast<int>(c), DPPL_PARAM_CH_TRAP_TFLAT);
    if (flat == nullptr) {
        FD_LOG(ctx->Dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Flat Top. Can't calculate FTD.", c);
        return 0;
    }
    // The delay is a percentage of the flat top: 80 percent of a flat top of 1000 is 800.
    const double t = x * 0.01 * flat->Value;
    if (flat->ValToReg == nullptr)
        return truncateToRegister(t);
    // A flat top without a step takes the time as it is.
    const bool stepped = flat->Incr != 0 && std::isfinite(flat->Incr);
    // Going to the nearest step first keeps a small error in the percentage from landing just
    // below a step: with a step of 10, t = 805 becomes 810. The flat top's conversion is borrowed,
    // but ctx->Param is still the delay parameter.
    return flat->ValToReg(ctx, stepped ? roundHalfAway(t / flat->Incr) * flat->Incr : t);
}

double FTDRegToVal(ConversionContext *ctx, uint32_t r) {
    const uint32_t c = registerChannel(ctx->Param);
    const ParameterRecord *flat =
        c_pfindc(ctx->Dgtz, static_cast<int>(c), DPPL_PARAM_CH_TRAP_TFLAT);
    if (flat == nullptr) {
        FD_LOG(ctx->Dgtz, DPPL_LOG_ERROR, "[%u]: Can't get Flat Top. Can't get FTD.", c);
        return 0.0;
    }
    // Without a conversion the raw register number serves as the time, mirroring FTDValToReg.
    const double t = flat->RegToVal != nullptr ? flat->RegToVal(ctx, r) : static_cast<double>(r);
    // No flat top, no percentage of it.
    if (flat->Value == 0)
        return 0.0;
    return incrementRounding(ctx->Param, t * 100 / flat->Value);
}

// FitType is the degree of the polynomial, from 0 to 2; a missing fit or another type gives 0.
uint32_t PolyFitInterp(ConversionContext *ctx, double x) {
    const HVQuantityBlock *fit = fitOf(ctx->Param);
    if (fit == nullptr)
        return 0;
    double v = 0;
    switch (fit->FitType) {
    case 0:
        v = fit->FitC0;
        break;
    case 1:
        v = x * fit->FitC1 + fit->FitC0;
        break;
    case 2:
        v = fit->FitC2 * x * x + x * fit->FitC1 + fit->FitC0;
        break;
    default:
        return 0;
    }
    // Rounded to the nearest count, not cut: x = 3 with FitC1 = 2 and FitC0 = 0.5 gives 6.5 and so
    // 7.
    v = roundHalfAway(v);
    return v < 0 ? 0 : truncateToRegister(v);
}

// Inverts types 1 and 2 of PolyFitInterp; a constant fit has no inverse and gives 0. Negative
// solutions are raised to 0.
double PolyFitInterpInv(ConversionContext *ctx, uint32_t r) {
    return atLeastZero(inverseFit(ctx->Param, static_cast<double>(r)));
}

double PolyFitInterpInvHighRes(ConversionContext *ctx, uint32_t r) {
    // The factor is 1 / 256: the register counts in 256ths of the unit the fit works in, so r =
    // 512 is solved for y = 2.
    return atLeastZero(inverseFit(ctx->Param, r * 0.00390625));
}

double IMonRegToVal(ConversionContext *ctx, uint32_t r) {
    DigitizerContext *dgtz = ctx->Dgtz;
    const ParameterRecord *p = ctx->Param;
    // The owner of the calling parameter must be an HVRangeRecord, since the cast is unchecked; it
    // leads to the HV channel.
    const auto *range = static_cast<const HVRangeRecord *>(p->Owner);
    const int h = range != nullptr ? range->HVIndex : -1;
    ParameterRecord *status = c_pfindhvc(dgtz, h, DPPL_PARAM_HVCH_STATUS);
    const ParameterRecord *offset = nullptr;
    if (h >= 0 && h < VELK_MAX_HV_CHANNELS) {
        const HVChannelRecord &hv = dgtz->HVChannels[h];
        // The position of the range is found by comparing addresses, so the owner must be the
        // record inside dgtz->HVChannels; a copy of it would match nothing and leave the offset
        // missing.
        for (int32_t i = 0; i < hv.HVRangeCount && i < VELK_MAX_HV_RANGES; ++i)
            if (&hv.HVRanges[i] == range) {
                offset = c_pfindhvr(dgtz, h, i, DPPL_PARAM_HVCH_IMON_OFFSET);
                break;
            }
    }
    double on = 0;
    if (status == nullptr || c_pget(dgtz, status, &on) != 0) {
        FD_LOG(dgtz, DPPL_LOG_ERROR,
               "IMonRegToVal: Can't get HVON parameter from HV channel %u. Will return value 0.0",
               static_cast<unsigned>(h));
        return 0.0;
    }
    // Bit 0 tells whether the output is on. A channel that is off reads 0 with no error logged,
    // even if its offset is missing, so this test has to precede the offset test.
    if ((velkfd::saturatingTruncate(on) & 1) == 0)
        return 0.0;
    if (offset == nullptr) {
        FD_LOG(dgtz, DPPL_LOG_ERROR,
               "IMonRegToVal: Cannot find IMON parameter. Will return value 0.0");
        return 0.0;
    }
    // The inverse fit is at least 0, but subtracting the offset can take the current below that,
    // hence the clamping to the parameter's own range.
    double v = PolyFitInterpInvHighRes(ctx, r) - offset->Value;
    if (v < p->Min)
        v = p->Min;
    if (v > p->Max)
        v = p->Max;
    return v;
}

// One count of the record length spans as many samples as the family factor says; the fraction is
// dropped.
uint32_t ScopeRecLenValToReg(ConversionContext *ctx, double x) {
    return toSamples(ctx, x, velkfd::familyFactor(ctx->Dgtz->BrdDescr.BoardInfo.FamilyCode));
}

double ScopeRecLenRegToVal(ConversionContext *ctx, uint32_t r) {
    return static_cast<double>(r) * period(ctx) *
           velkfd::familyFactor(ctx->Dgtz->BrdDescr.BoardInfo.FamilyCode);
}

} // extern "C"
