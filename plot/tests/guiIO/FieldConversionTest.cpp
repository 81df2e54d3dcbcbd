/*
 * Checks the helpers that turn the text fields of a command into numbers, and the one that joins
 * split fields again. Whatever cannot be converted or does not fit becomes 0 instead of an error,
 * so callers cannot tell it from a real 0.
 */
#include "guiIO/FieldConversion.h"

#include <gtest/gtest.h>

using namespace FieldConversion;

TEST(ControllerFieldConversion, IntegerAcceptsWholeBase10FieldsOnly) {
    // Blanks around the number are allowed, other characters are not. The last rows sit at and
    // just beyond the 32-bit limits.
    const struct {
        const char *field;
        int value;
    } cases[] = {{"42", 42},        {" -7 ", -7},      {"+3", 3},
                 {"", 0},           {"x", 0},          {"12x", 0},
                 {"1.5", 0},        {"0x10", 0},       {"2147483647", 2147483647},
                 {"2147483648", 0}, {"-2147483649", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(toInteger(QString::fromLatin1(c.field)), c.value) << c.field;
}

TEST(ControllerFieldConversion, RealGivesZeroForNonFiniteAndUnparsable) {
    // A decimal comma is refused, and 1e400 overflows a double to infinity, so both give 0.
    const struct {
        const char *field;
        double value;
    } cases[] = {{"120.5", 120.5}, {" 1e3 ", 1000.0}, {"-2.5e-3", -0.0025}, {"", 0.0},
                 {"1,5", 0.0},     {"abc", 0.0},      {"inf", 0.0},         {"-inf", 0.0},
                 {"nan", 0.0},     {"1e400", 0.0}};
    for (const auto &c : cases)
        EXPECT_EQ(toReal(QString::fromLatin1(c.field)), c.value) << c.field;
}

TEST(ControllerFieldConversion, TruncationStaysInsideTheTargetRange) {
    // Truncation goes towards zero, so -512.9 gives -512, not -513.
    EXPECT_EQ(toTruncatedInteger(QStringLiteral("512.9")), 512);
    EXPECT_EQ(toTruncatedInteger(QStringLiteral("-512.9")), -512);
    EXPECT_EQ(toTruncatedInteger(QStringLiteral("3e9")), 0);
    EXPECT_EQ(toTruncatedInteger(QStringLiteral("-3e9")), 0);
    EXPECT_EQ(toTruncatedInteger(QStringLiteral("nan")), 0);

    EXPECT_EQ(toTruncatedUnsigned(QStringLiteral("1e3")), 1000u);
    // The fraction is dropped before the range counts: 4294967295.7 still fits, 4294967296 does
    // not.
    EXPECT_EQ(toTruncatedUnsigned(QStringLiteral("4294967295.7")), 4294967295u);
    EXPECT_EQ(toTruncatedUnsigned(QStringLiteral("4294967296")), 0u);
    EXPECT_EQ(toTruncatedUnsigned(QStringLiteral("-0.5")), 0u);
    EXPECT_EQ(toTruncatedUnsigned(QStringLiteral("-1")), 0u);
    EXPECT_EQ(toTruncatedUnsigned(QStringLiteral("inf")), 0u);
}

TEST(ControllerFieldConversion, RejoinedRestKeepsColonsAndEmptyFields) {
    // Splits into eight fields, 0 to 7, with the folder starting at index 4 and an empty field at
    // 6.
    const QStringList fields = QStringLiteral("SET:::OUTPUTDATAFOLDER:C:/runs::out").split(':');
    EXPECT_EQ(rejoinedRest(fields, 4), QStringLiteral("C:/runs::out"));
    EXPECT_EQ(rejoinedRest(fields, 7), QStringLiteral("out"));
    EXPECT_EQ(rejoinedRest(fields, 8), QString());
    EXPECT_EQ(rejoinedRest(fields, -1), QString());
}
