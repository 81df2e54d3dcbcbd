// Shift calculation of the Cadrel PHA firmware: it needs the fine gain.
#include "ShiftCalculation.h"

extern "C" int Cadrel_SetNewShift(ConversionContext *ctx) {
    return velkfd::setShiftFromShaping(ctx, {&velkfd::kCadrelLog, true});
}
