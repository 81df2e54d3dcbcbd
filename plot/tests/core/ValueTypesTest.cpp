/*
 * Checks the text and number conversions of two small value types, a boolean read from text and a
 * duration made of unbounded hours plus a clock below one hour. The boolean tests cover the
 * accepted spellings and what a refused text leaves behind. The duration tests go through clock
 * text, milliseconds and ISO 8601 text in both directions, with tables that also fix overflow,
 * rounding and malformed input. No test shares state with another, so they can run in any order.
 */
#include "common/CBool.h"
#include "common/CQTime.h"
#include "common/LocalizedException.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(PlotCBool, TextReadsTrueOnlyForTrueInAnyCase) {
    for (const char *text : {"true", "TRUE", "True"})
        EXPECT_TRUE(CBool::toBool(QString::fromLatin1(text))) << text;
    // Surrounding space is not trimmed and numbers are not truth values, so " true" and "1" both
    // read as false.
    for (const char *text : {"1", "yes", " true", "", "false", "truex"})
        EXPECT_FALSE(CBool::toBool(QString::fromLatin1(text))) << text;
    EXPECT_TRUE(CBool(QStringLiteral("tRuE")).value);
    EXPECT_FALSE(CBool(QStringLiteral("no")).value);
}

TEST(PlotCBool, SetValueRefusesOtherTextAndKeepsTheValue) {
    // Starts as true so that a refused text which wrongly stored false would show.
    CBool flag(true);
    EXPECT_EQ(flag.setValue(QStringLiteral("no")), -1);
    EXPECT_TRUE(flag.value);
    // A recognised text returns 0, so callers can tell a stored false from a refusal, which
    // returns -1.
    EXPECT_EQ(flag.setValue(QStringLiteral("False")), 0);
    EXPECT_FALSE(flag.value);
    EXPECT_EQ(flag.toQString(), QStringLiteral("false"));
    EXPECT_EQ(CBool(true).toQString(), QStringLiteral("true"));
    EXPECT_EQ(CBool(true).toQStringCapital(), QStringLiteral("TRUE"));
    EXPECT_EQ(flag.toQStringCapital(), QStringLiteral("FALSE"));
}

TEST(PlotCQTime, TextFormsOfSetAndUnsetDurations) {
    CQTime time(30, 5, 7, 9);
    EXPECT_EQ(time.toString(), QStringLiteral("30:05:07.009"));
    EXPECT_EQ(time.toN42String(), QStringLiteral("PT30H5M7.009S"));
    time.unset = true;
    EXPECT_EQ(time.toString(), QStringLiteral("-:--:--.---"));
    EXPECT_EQ(time.toN42String(), QStringLiteral("PT-H-M-.---S"));
    // The placeholder does not read back as unset, so a trip through text loses that state.
    EXPECT_FALSE(CQTime::fromString(QStringLiteral("-:--:--.---")).unset);
}

TEST(PlotCQTime, MillisecondsBothWays) {
    CQTime time;
    // 25 h is 90,000,000 ms, 1 min is 60,000 and 1 s is 1,000, plus 1 ms. Hours run past 24 and do
    // not roll over into days.
    time.setMSecs(90061001);
    EXPECT_EQ(time.toString(), QStringLiteral("25:01:01.001"));
    EXPECT_EQ(time.toMSecs(), 90061001u);
    // Hours beyond 32 bits saturate instead of wrapping.
    time.setMSecs(UINT64_MAX);
    EXPECT_EQ(time.hours, INT32_MAX);
}

TEST(PlotCQTime, ClockTextReadsBack) {
    const CQTime read = CQTime::fromString(QStringLiteral("26:00:05.007"));
    EXPECT_EQ(read.hours, 26);
    EXPECT_EQ(read.toMSecs(), 26u * 3600000 + 5007);
    // 123456 hours come to more than 444 billion milliseconds, so this entry also goes past 32
    // bits.
    for (const CQTime &time : {CQTime(0, 0, 0, 0), CQTime(123456, 59, 59, 999), CQTime(1, 2, 3, 4)})
        EXPECT_EQ(CQTime::fromString(time.toString()).toMSecs(), time.toMSecs());

    // A bad hour counts 0; a bad remainder leaves the clock invalid, which
    // counts as zero.
    EXPECT_EQ(CQTime::fromString(QStringLiteral("x:10:00.000")).toMSecs(), 600000u);
    // The hour 5 is read, but "7" alone is not minutes, seconds and milliseconds. The text form
    // then prints zeros for the clock part.
    const CQTime bad = CQTime::fromString(QStringLiteral("5:7"));
    EXPECT_FALSE(bad.clock.isValid());
    EXPECT_EQ(bad.toString(), QStringLiteral("5:00:00.000"));
}

TEST(PlotCQTime, DivisionByZeroGivesInfinityOrNaN) {
    EXPECT_DOUBLE_EQ(CQTime(0, 0, 30, 0) / CQTime(0, 1, 0, 0), 0.5);
    // The quotient is a floating-point one: 1000 ms over 0 gives infinity, and 0 over 0 gives NaN.
    EXPECT_TRUE(std::isinf(CQTime(0, 0, 1, 0) / CQTime()));
    EXPECT_TRUE(std::isnan(CQTime() / CQTime()));
}

TEST(PlotCQTime, IsoDurationsAccepted) {
    // Calendar units have fixed lengths: a month is 30 days and a year 365. The long row adds 8760
    // + 1440 + 504 + 96 + 5 = 10805 hours. 59.9996 s rounds to 60,000 ms and carries into the
    // minute.
    const struct {
        const char *text;
        const char *clock;
    } cases[] = {
        {"PT1H30M", "1:30:00.000"},
        {"PT30M", "0:30:00.000"},
        {"PT90.25S", "0:01:30.250"},
        {"PT3600S", "1:00:00.000"},
        {"P1DT2H", "26:00:00.000"},
        {"P1MT", "720:00:00.000"},
        {"P2MT1M", "1440:01:00.000"},
        {"P1Y2M3W4DT5H6M7.5S", "10805:06:07.500"},
        {"PT", "0:00:00.000"},
        {"PT5Sxyz", "0:00:05.000"},
        {"PT90M", "1:30:00.000"},
        {"PT59.9996S", "0:01:00.000"},
        {"PT2147483647H", "2147483647:00:00.000"},
    };
    for (const auto &c : cases) {
        try {
            EXPECT_EQ(CQTime::fromN42String(QString::fromLatin1(c.text)).toString(),
                      QString::fromLatin1(c.clock))
                << c.text;
        } catch (const LocalizedException &) {
            ADD_FAILURE() << c.text << " was refused";
        }
    }
}

// A date part needs the "T" after it: "P1D" fails although "P1DT2H" is accepted. 245147 years are
// 2,147,487,720 hours, just past the 32-bit limit. The dashed row is what an unset duration
// writes.
TEST(PlotCQTime, IsoDurationsRefused) {
    // The last group would overflow 32-bit hours or is negative.
    const char *refused[] = {"1H",
                             "P1D",
                             "P1M",
                             "P1W",
                             "PT5",
                             "PT1H2H",
                             "PTxH",
                             "PTH",
                             "PT-H-M-.---S",
                             "",
                             "PT-5H",
                             "PT-1.5S",
                             "P-1DT",
                             "PT2147483648H",
                             "P245147YT",
                             "PT1e300S",
                             "PT99999999999999999999H",
                             "PTinfS"};
    for (const char *text : refused) {
        try {
            // The result is dropped, as only the exception counts; the next line is reached when
            // none was thrown.
            CQTime::fromN42String(QString::fromLatin1(text));
            ADD_FAILURE() << text << " was accepted";
        } catch (const LocalizedException &e) {
            EXPECT_EQ(
                e.getMessage(),
                QStringLiteral("Wrong N42 data format: 'duration' inconsistent with ISO 8601"));
            EXPECT_TRUE(e.getLocalizationKey().isEmpty());
        }
    }
}
