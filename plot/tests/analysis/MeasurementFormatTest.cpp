#include "analysis/MeasurementFormat.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct FormatCase {
    double value;
    double error;
    const char *unit;
    bool base1024;
    int precision;
    const char *expected;
};

class MeasurementFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(MeasurementFormat, PrefixAndRounding) {
    const FormatCase &c = GetParam();
    const QString text = formatMeasurement({c.value, c.error}, QString::fromUtf8(c.unit),
                                           c.base1024, c.precision);
    EXPECT_EQ(text, QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeasurementFormat,
    testing::Values(
        FormatCase{1234.5678, 12.3456, "cps", false, 3, "1.235±0.012 kcps"},
        FormatCase{0.0005, 0.00002, "s", false, 3, "0.500±0.020 ms"},
        // rounding of the error carries into a new digit
        FormatCase{12.34, 0.0996, "", false, 3, "12.340±0.100"},
        FormatCase{0.5, 0.0, "", false, 2, "0.50"},
        FormatCase{2048, 10, "B/s", true, 3, "2.0000±0.0098 kB/s"},
        FormatCase{150, 150, "", false, 3, "150±150"},
        // between 1/1000 and 1 no prefix; a zero value none either
        FormatCase{0.5, 0.0, "V", false, 1, "0.5 V"},
        FormatCase{0.0, 0.0, "cps", false, 1, "0.0 cps"},
        // past the fourth step the prefix stays the last one
        FormatCase{2e15, 0.0, "cps", false, 0, "2000 Tcps"},
        FormatCase{-2500, 0.0, "cps", false, 1, "-2.5 kcps"},
        // an exact half of the last digit goes to the even neighbour
        FormatCase{2.5, 25, "", false, 3, "2±25"},
        // no digits to round to
        FormatCase{3.0, -1.0, "", false, 1, "3.0±nan"},
        FormatCase{3.0, std::numeric_limits<double>::quiet_NaN(), "", false, 1, "3.0±nan"}),
    [](const testing::TestParamInfo<FormatCase> &info) { return std::to_string(info.index); });

} // namespace
