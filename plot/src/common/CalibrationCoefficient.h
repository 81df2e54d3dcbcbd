#pragma once

#include <QString>

#include <array>
#include <vector>

// The quadratic energy calibration of one axis, C0 + C1*x + C2*x^2 with x in
// ADC channels, and the energy unit of the coefficients. A plain value; the
// default is the identity calibration in keV.
class CalibrationCoefficient {
public:
    // C0, C1, C2 from the first three values (missing ones keep their value)
    // and the unit.
    void setCoefficient(const std::vector<double> &values, const QString &unitText);

    // Coefficient i in keV: times 1000 when the unit is exactly "MeV"; 0 for i above 2.
    double C_keV(unsigned int i) const;

    // Equal when the three coefficients are equal in keV, compared exactly
    // (a NaN is equal to nothing).
    bool operator==(const CalibrationCoefficient &other) const;
    bool operator!=(const CalibrationCoefficient &other) const { return !(*this == other); }

    // "C0 = %.9g; C1 = %.9g; C2 = %.9g; unit = %s" with the stored coefficients.
    QString toTString() const;

    std::array<double, 3> coefficients{0.0, 1.0, 0.0};
    QString unit = QStringLiteral("keV");
};
