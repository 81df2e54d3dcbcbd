// The trapezoid shift of the firmwares whose normalisation parameter carries
// the shift (Borvin and Cadrel), computed once for both.
#pragma once

#include "FunctionsCommon.h"

namespace velkfd {

struct ShiftVariant {
    const c_logpair_t *log;
    // Without a fine gain: false computes with a gain of 1, true refuses.
    bool fineGainRequired;
};

// shift = log2(rise samples x decay samples / fine gain), set into the
// channel's DPPL_PARAM_CH_TRAP_NORM. Channel: the entity index.
int setShiftFromShaping(ConversionContext *ctx, const ShiftVariant &variant);

} // namespace velkfd

extern "C" {
int Borvin_SetNewShift(ConversionContext *ctx);
int Cadrel_SetNewShift(ConversionContext *ctx);
}
