/*
 * Builds small coefficient sets and checks their text form, their conversion to keV, their
 * equality and what a short vector leaves in place. One helper sets three coefficients and a unit
 * on a fresh object, and a default-constructed object serves as the reference.
 */
#include "common/CalibrationCoefficient.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

CalibrationCoefficient calibration(double c0, double c1, double c2, const char *unit) {
    CalibrationCoefficient result;
    result.setCoefficient({c0, c1, c2}, QString::fromLatin1(unit));
    return result;
}

TEST(CalibrationCoefficientValue, DefaultIsTheIdentityInKeV) {
    const CalibrationCoefficient identity;
    EXPECT_EQ(identity.toTString(), QStringLiteral("C0 = 0; C1 = 1; C2 = 0; unit = keV"));
    EXPECT_EQ(calibration(0.5, 1.25, 1e-7, "MeV").toTString(),
              QStringLiteral("C0 = 0.5; C1 = 1.25; C2 = 1e-07; unit = MeV"));
}

TEST(CalibrationCoefficientValue, KeVConversionOnlyForExactlyMeV) {
    const CalibrationCoefficient mev = calibration(0, 0.001, 0, "MeV");
    EXPECT_EQ(mev.C_keV(1), 1.0);
    // Equality works on the values in keV: 0.001 in MeV becomes 1, which equals the default C1 = 1
    // in keV.
    EXPECT_EQ(mev, CalibrationCoefficient());
    const CalibrationCoefficient lower = calibration(0, 0.001, 0, "mev");
    EXPECT_EQ(lower.C_keV(1), 0.001);
    EXPECT_NE(lower, CalibrationCoefficient());
    // Index 3 is past the last coefficient and reads as 0.
    EXPECT_EQ(calibration(7, 8, 9, "keV").C_keV(3), 0.0);
}

TEST(CalibrationCoefficientValue, NaNMakesEveryComparisonUnequal) {
    const CalibrationCoefficient withNaN = calibration(0, std::nan(""), 0, "keV");
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_TRUE(withNaN != withNaN);
    EXPECT_TRUE(withNaN != CalibrationCoefficient());
}

TEST(CalibrationCoefficientValue, ShortVectorKeepsTheMissingCoefficients) {
    CalibrationCoefficient partial;
    partial.setCoefficient({2.0}, QStringLiteral("keV"));
    // Only C0 is replaced; 1 and 0 are the defaults.
    EXPECT_EQ(partial.coefficients, (std::array<double, 3>{2.0, 1.0, 0.0}));
}

} // namespace
