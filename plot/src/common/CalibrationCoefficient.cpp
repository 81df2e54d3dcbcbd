/*
 * Keeps the coefficients in the unit they were given in and converts to keV on reading, so 0.5 in
 * MeV equals 500 in keV when compared.
 */
#include "common/CalibrationCoefficient.h"

#include <algorithm>

void CalibrationCoefficient::setCoefficient(const std::vector<double> &values,
                                            const QString &unitText) {
    // The smaller size bounds the copy: a fourth value is ignored and a short list is not read
    // past its end.
    std::copy_n(values.begin(), std::min(values.size(), coefficients.size()), coefficients.begin());
    unit = unitText;
}

double CalibrationCoefficient::C_keV(unsigned int i) const {
    if (i >= coefficients.size())
        return 0.0;
    const double scale = unit == QLatin1String("MeV") ? 1000.0 : 1.0;
    return coefficients[i] * scale;
}

bool CalibrationCoefficient::operator==(const CalibrationCoefficient &other) const {
    for (unsigned int i = 0; i < coefficients.size(); ++i) {
        if (!(C_keV(i) == other.C_keV(i)))
            return false;
    }
    return true;
}

QString CalibrationCoefficient::toTString() const {
    return QString::asprintf("C0 = %.9g; C1 = %.9g; C2 = %.9g; unit = %s", coefficients[0],
                             coefficients[1], coefficients[2], unit.toUtf8().constData());
}
