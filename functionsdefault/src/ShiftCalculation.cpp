/*
 * Computes the trapezoid shift of one channel from its rise time, decay time and fine gain, and
 * sets it as the channel's normalisation parameter. The variant selects the log and decides
 * whether a missing fine gain stops the calculation. Each failure is logged and returns
 * DPPL_PARAMETER before anything has been set, so the old shift stays in place.
 */
#include "ShiftCalculation.h"

namespace velkfd {

int setShiftFromShaping(ConversionContext *ctx, const ShiftVariant &variant) {
    // Tested for null here because the first failure below is logged even when there is no
    // context.
    DigitizerContext *dgtz = ctx != nullptr ? ctx->Dgtz : nullptr;
    const auto log = [&](const char *format, int channel) {
        c_extendedLogMsg(variant.log, dgtz, DPPL_LOG_ERROR, __LINE__, format, channel);
    };
    if (ctx == nullptr || ctx->Param == nullptr) {
        c_extendedLogMsg(variant.log, dgtz, DPPL_LOG_ERROR, __LINE__,
                         "SetNewShift calling parameter not found. Can't get channel.");
        return DPPL_PARAMETER;
    }
    const int ch = ctx->Param->Index;
    const ParameterRecord *rise = c_pfindc(dgtz, ch, DPPL_PARAM_CH_TRAP_TRISE);
    if (rise == nullptr) {
        log("[%d]: Can't get Trap Rise Time. Can't compute SHF.", ch);
        return DPPL_PARAMETER;
    }
    const ParameterRecord *decay = c_pfindc(dgtz, ch, DPPL_PARAM_CH_TDECAY);
    if (decay == nullptr) {
        log("[%d]: Can't get Input Decay Time. Can't calculate SHF.", ch);
        return DPPL_PARAMETER;
    }
    const ParameterRecord *fineGain = c_pfindc(dgtz, ch, DPPL_PARAM_CH_FGAIN);
    if (fineGain == nullptr && variant.fineGainRequired) {
        log("[%d]: Can't get Fine Gain. Can't calculate SHF.", ch);
        return DPPL_PARAMETER;
    }
    const double gain = fineGain != nullptr ? fineGain->Value : 1.0;
    const uint32_t product = registerValueOf(ctx, rise) * registerValueOf(ctx, decay);
    // The logarithm of a zero product or of a gain that is not positive has
    // no shift.
    if (product == 0 || !(gain > 0)) {
        log("[%d]: Invalid shaping times or fine gain. Can't calculate SHF.", ch);
        return DPPL_PARAMETER;
    }
    // Dividing by ln 2 turns the natural logarithm into log2, and truncation keeps the whole
    // power: 1000 x 5000 samples with gain 1 give 22.25, so the shift is 22.
    const uint32_t shift = truncateToRegister(std::log(product / gain) / 0.6931471805599453);
    ParameterRecord *norm = c_pfindc(dgtz, ch, DPPL_PARAM_CH_TRAP_NORM);
    if (norm == nullptr) {
        log("[%d]: Can't get TRAP_NORM parameter. Can't set SHF value.", ch);
        return DPPL_PARAMETER;
    }
    return c_pset_nopref(dgtz, norm, shift);
}

} // namespace velkfd
