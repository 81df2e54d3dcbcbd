#pragma once

#include "analysis/ValueError.h"

#include <QString>

// The value with an SI prefix on the unit and rounded to the two leading
// digits of its error, "1.235±0.012 kcps"; without error, fixed-point with
// `precision` decimals. base1024 scales by 1024 in place of 1000 (bytes).
// A negative or NaN error is printed as "±nan" (see the .cpp).
QString formatMeasurement(const ValueError &measurement, const QString &unit, bool base1024,
                          int precision);
