#include "analysis/MeasurementFormat.h"

#include <cmath>

namespace {

// Scales value and error into the range of one SI prefix and returns it.
// Values from 1/base up to 1 keep no prefix, as values from 1 up to base do.
QString scaleToPrefix(double &value, double &error, bool base1024) {
    const double big = base1024 ? 1024.0 : 1000.0;
    const double small = 1.0 / big;
    static const char *const larger[] = {"k", "M", "G", "T"};
    static const char *const smaller[] = {"m", "u", "n", "p"};
    const char *prefix = "";
    if (std::fabs(value) >= 1.0) {
        for (int step = 0; step < 4 && std::fabs(value) >= big; ++step) {
            value *= small;
            error *= small;
            prefix = larger[step];
        }
    } else {
        for (int step = 0; step < 4 && !(std::fabs(value) > small); ++step) {
            value *= big;
            error *= big;
            prefix = smaller[step];
        }
    }
    return QString::fromLatin1(prefix);
}

double roundToMultiple(double x, double step) {
    return std::nearbyint(x / step) * step; // ties to even
}

} // namespace

QString formatMeasurement(const ValueError &measurement, const QString &unit, bool base1024,
                          int precision) {
    double value = measurement.value;
    double error = measurement.error;
    QString shownUnit = unit;
    if (!unit.isEmpty() && value != 0.0)
        shownUnit = scaleToPrefix(value, error, base1024) + unit;

    const QChar plusMinus(0x00B1);
    QString text;
    if (error == 0.0) {
        text = QString::number(value, 'f', precision);
    } else if (!(error > 0.0) || !std::isfinite(error)) {
        // No digits to round to: the value as without error, the error as "nan" or "inf".
        text = QString::number(value, 'f', precision) + plusMinus +
               (std::isinf(error) ? QStringLiteral("inf") : QStringLiteral("nan"));
    } else {
        // Two significant digits of the error; the value to the same decimal place.
        const int leading = static_cast<int>(std::floor(std::log10(error)));
        double step = std::pow(10.0, leading - 1);
        const double roundedError = roundToMultiple(error, step);
        const int roundedLeading = static_cast<int>(std::floor(std::log10(roundedError)));
        if (roundedLeading != leading) // rounding carried: 0.0996 became 0.100
            step = std::pow(10.0, roundedLeading - 1);
        const double roundedValue = roundToMultiple(value, step);
        const int decimals = std::max(1 - leading, 0);
        text = QString::number(roundedValue, 'f', decimals) + plusMinus +
               QString::number(roundedError, 'f', decimals);
    }
    if (!shownUnit.isEmpty())
        text += QLatin1Char(' ') + shownUnit;
    return text;
}
