/*
 * Number conversions that fall back to 0 build on two parsers: toInteger reads whole numbers, and
 * toReal reads decimals for both truncating forms. The truncating forms check the range before
 * they cast.
 */
#include "FieldConversion.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace FieldConversion {

// Stricter than toTruncatedInteger: "12.0" does not parse as an integer and gives 0 here, but 12
// there.
int toInteger(const QString &field) {
    bool ok = false;
    const int value = field.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

double toReal(const QString &field) {
    bool ok = false;
    // The parser accepts "inf" and "nan" as numbers, so success alone is not enough.
    const double value = field.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

int toTruncatedInteger(const QString &field) {
    const double value = std::trunc(toReal(field));
    // Casting a double outside the int range is undefined behaviour, so the check comes first.
    // Truncation comes before it, so "2147483647.9" still gives 2147483647.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(value);
}

unsigned int toTruncatedUnsigned(const QString &field) {
    const double value = std::trunc(toReal(field));
    // "-0.7" truncates to negative zero, which is not below 0.0, and so gives 0 by the cast; "-1"
    // is refused here.
    if (value < 0.0 || value > std::numeric_limits<std::uint32_t>::max())
        return 0;
    return static_cast<unsigned int>(value);
}

QString rejoinedRest(const QStringList &fields, int first) {
    if (first < 0 || first >= fields.size())
        return QString();
    return fields.mid(first).join(QLatin1Char(':'));
}

} // namespace FieldConversion
