/*
 * Cuts single text lines of spectrum files into run times, calibrations and channel values. The
 * functions share no state: each result depends on the arguments alone, so they can be called in
 * any order.
 */
#include "acquisition/SpectrumLineParsing.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace spectrumlines {

CQTime timeOfSeconds(double seconds) {
    CQTime time(0, 0, 0, 0);
    // Zero, negative, infinite and NaN input gives 0 ms, which keeps the cast to unsigned defined
    // for them. Halves round up: 0.0625 s is 62.5 ms and becomes 63.
    time.setMSecs(seconds > 0 && std::isfinite(seconds) ? static_cast<uint64_t>(std::floor(seconds * 1000.0 + 0.5))
                                                        : 0);
    return time;
}

CalibrationCoefficient txt3Calibration(const QString &line) {
    std::vector<double> coefficients{0.0, 0.0, 0.0};
    QString unit;
    for (const QString &part : line.split(QStringLiteral("; "))) {
        const QStringList pieces = part.split(QStringLiteral(" = "));
        if (pieces.size() < 2)
            continue;
        // The exact name match keeps the digit within 0 to 2, the valid indices of the three
        // coefficients.
        if (pieces[0] == QLatin1String("C0") || pieces[0] == QLatin1String("C1") || pieces[0] == QLatin1String("C2"))
            coefficients[pieces[0].at(1).digitValue()] = pieces[1].toDouble();
        else if (pieces[0] == QLatin1String("unit"))
            unit = pieces[1];
    }
    CalibrationCoefficient calibration;
    calibration.setCoefficient(coefficients, unit);
    return calibration;
}

CalibrationCoefficient speCalibration(const QString &line, CalibrationCoefficient start) {
    std::vector<double> coefficients(start.coefficients.begin(), start.coefficients.end());
    const QStringList parts = line.split(QLatin1Char(' '));
    // Fields the line lacks keep the value from `start`: "1.5 0.4" replaces C0 and C1 and leaves
    // C2.
    for (int i = 0; i < parts.size() && i < 3; ++i)
        coefficients[i] = parts[i].toDouble();
    start.setCoefficient(coefficients, QStringLiteral("keV"));
    return start;
}

IecTimes iecTimes(const QString &line) {
    // Fixed columns of 14, 14 and 6 characters. A short line yields empty fields, which read as 0.
    return {line.mid(0, 14).trimmed().toDouble(), line.mid(14, 14).trimmed().toDouble(),
            line.mid(28, 6).trimmed().toInt()};
}

CalibrationCoefficient iecCalibration(const QString &line) {
    CalibrationCoefficient calibration;
    calibration.setCoefficient({line.mid(0, 14).trimmed().toDouble(), line.mid(14, 14).trimmed().toDouble(),
                                line.mid(28, 14).trimmed().toDouble()},
                               QStringLiteral("keV"));
    return calibration;
}

int forEachN42Value(const QString &data, const std::function<void(double)> &visit) {
    int steps = 0;
    for (int pos = 0; pos < data.size();) {
        while (pos < data.size() && data.at(pos).isSpace())
            ++pos;
        // Counted before the end test, so trailing blanks add a step: "5 7 " visits 5, 7, 0 and
        // returns 3, while "5 7" returns 2.
        ++steps;
        if (pos == data.size()) {
            visit(0.0);
            break;
        }
        const int start = pos;
        while (pos < data.size() && !data.at(pos).isSpace())
            ++pos;
        visit(QLocale::c().toDouble(QStringView(data).mid(start, pos - start)));
    }
    return steps;
}

} // namespace spectrumlines
