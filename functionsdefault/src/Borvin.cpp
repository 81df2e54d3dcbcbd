// Shift calculation of the Borvin PHA firmware: a missing fine gain counts as 1.
#include "ShiftCalculation.h"

extern "C" int Borvin_SetNewShift(ConversionContext *ctx) {
    return velkfd::setShiftFromShaping(ctx, {&velkfd::kBorvinLog, false});
}
