/*
 * Checks small independent helpers: string joining, the mapping from plot type to cut variable,
 * reading the local time, and an exception that carries a localization key.
 */
#include "common/Enumerations.h"
#include "common/JoinString.h"
#include "common/LocalTime.h"
#include "common/LocalizedException.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(PlotCoreHelpers, JoinString) {
    EXPECT_EQ(joinString({}, ","), "");
    EXPECT_EQ(joinString({"a"}, ","), "a");
    // An empty element keeps its place, so two separators follow each other.
    EXPECT_EQ(joinString({"a", "", "c"}, ", "), "a, , c");
}

TEST(PlotCoreHelpers, PlotTypeToCutVariable) {
    EXPECT_EQ(plotType2cutVariable(ENERGY), 0);
    EXPECT_EQ(plotType2cutVariable(DELTA_T), 3);
    // These plot types have no single cut variable and give -1.
    for (plotType_t type : {ENERGY_PSD, ENERGY_ENERGY, TOF_ENERGY, WAVEFORM, MCS})
        EXPECT_EQ(plotType2cutVariable(type), -1) << type;
}

TEST(PlotCoreHelpers, LocalTimeFillsDateAndClockOnly) {
    SYSTEMTIME_t time{};
    // Marker values for the two fields the call must leave untouched.
    time.dayOfWeek = 77;
    time.milliseconds = 999;
    const std::time_t before = std::time(nullptr);
    GetLocalTime_t(&time);
    std::tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(time.year, local.tm_year + 1900);
    // Months count from 1 here, whereas tm_mon starts at 0.
    EXPECT_GE(time.month, 1);
    EXPECT_LE(time.month, 12);
    EXPECT_GE(time.day, 1);
    EXPECT_EQ(time.dayOfWeek, 77);
    EXPECT_EQ(time.milliseconds, 999);
    GetLocalTime_t(nullptr); // no crash
}

TEST(PlotCoreHelpers, LocalizedExceptionCarriesMessageAndKey) {
    try {
        throw LocalizedException(QStringLiteral("Data reader unable to subscribe \u00e9"),
                                 QStringLiteral("error.plot.datareader"));
    } catch (const std::exception &e) {
        const auto &localized = dynamic_cast<const LocalizedException &>(e);
        // The copy must carry both texts by itself. The expected bytes show that what() returns
        // UTF-8, with the accented letter as two bytes.
        const LocalizedException copy = localized;
        EXPECT_STREQ(copy.what(), "Data reader unable to subscribe \xc3\xa9");
        EXPECT_EQ(copy.getLocalizationKey(), QStringLiteral("error.plot.datareader"));
        EXPECT_EQ(copy.getMessage(), localized.getMessage());
    }
}
