#pragma once

#include <QString>
#include <QStringList>

// Conversions of the ":"-separated fields of a controller line. A field that
// does not convert, or whose value does not fit the target type, gives 0:
// the controller is never answered, so a bad number must not crash or wrap.
namespace FieldConversion {

// Base-10 integer of the whole field (white space around allowed).
int toInteger(const QString &field);

// Decimal floating-point number with "." as decimal point; "inf" and "nan"
// give 0.
double toReal(const QString &field);

// toReal truncated toward zero, 0 when outside the int range.
int toTruncatedInteger(const QString &field);

// toReal truncated toward zero, 0 when outside the unsigned 32-bit range.
unsigned int toTruncatedUnsigned(const QString &field);

// Field `first` and every field after it joined again with ":", so a value may
// itself hold ":" (a path with a drive letter); empty when `first` is absent.
QString rejoinedRest(const QStringList &fields, int first);

} // namespace FieldConversion
