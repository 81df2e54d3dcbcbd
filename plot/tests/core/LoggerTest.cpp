/*
 * Writes lines through the static Logger::LogString and reads the file back to check format,
 * filtering, path shortening and timing. LogString takes no logger object, so a line goes to
 * whichever log is currently open, and each test opens its own first.
 */
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// The fixed line number 42 lets the tests expect "[42@" in front of the file name.
void log(LoggerSeverity severity, const QString &file, const QString &message) {
    Logger::LogString(severity, 42, file, message);
}

} // namespace

TEST(PlotLogger, LineFormatHasSecondsTagLineFileAndMessage) {
    LogCapture capture;
    log(LoggerSeverity::INFO, QStringLiteral("../src/common/x.cpp"),
        QStringLiteral("Merovix Plot Logger initialized"));
    log(LoggerSeverity::ERROR, QStringLiteral("f.cpp"), QStringLiteral("bad"));
    log(LoggerSeverity::WARN, QStringLiteral("f.cpp"), QString());

    const QStringList lines = capture.lines();
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression format(
        QStringLiteral("^\\[\\d+\\.\\d{3}\\]\\[INFO\\]\\[42@\\.\\./src/common/x\\.cpp\\]:"
                       "Merovix Plot Logger initialized$"));
    EXPECT_TRUE(format.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("[ERROR][42@f.cpp]:bad")));
    // An empty message still makes a complete line.
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("[WARN][42@f.cpp]:")));
}

TEST(PlotLogger, DebugAndStatLinesAreDroppedAndUnknownSeverityIsTagged) {
    LogCapture capture;
    log(LoggerSeverity::DEBUG, QStringLiteral("f.cpp"), QStringLiteral("rx: QUIT"));
    log(LoggerSeverity::STAT, QStringLiteral("f.cpp"), QStringLiteral("stat"));
    EXPECT_TRUE(capture.lines().isEmpty());

    // A value outside the enumeration is still written, tagged with a question mark, and not
    // dropped like the two severities above.
    log(static_cast<LoggerSeverity>(7), QStringLiteral("f.cpp"), QStringLiteral("odd"));
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(capture.lines()[0].contains(QStringLiteral("][?][42@f.cpp]:odd")));
}

// Only the backslash form of the leading "..\src\" is cut off. The same path with forward slashes
// is logged in full.
TEST(PlotLogger, BackslashSourcePrefixIsRemovedForwardSlashesKept) {
    LogCapture capture;
    log(LoggerSeverity::INFO, QStringLiteral("..\\src\\dpp\\DPPBoard.cpp"), QStringLiteral("a"));
    log(LoggerSeverity::INFO, QStringLiteral("../src/dpp/DPPBoard.cpp"), QStringLiteral("b"));
    const QStringList lines = capture.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[42@dpp\\DPPBoard.cpp]:a")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("[42@../src/dpp/DPPBoard.cpp]:b")));
}

TEST(PlotLogger, SecondsStartAtZeroWithThreeDecimals) {
    LogCapture capture;
    log(LoggerSeverity::INFO, QStringLiteral("f.cpp"), QStringLiteral("first"));
    const QString line = capture.lines().value(0);
    // Accepts times below 0.1 s, so the line has to be written soon after the clock starts.
    EXPECT_TRUE(line.startsWith(QStringLiteral("[0.0"))) << line.toStdString();
    // One digit, the point and three decimals fill positions 1 to 5, which puts the bracket at 6.
    EXPECT_EQ(line.indexOf(QLatin1Char(']')), 6); // "[0.000]" or a few ms more
}

TEST(PlotLogger, UnopenableFolderDropsLinesSilently) {
    {
        // The inner block destroys this logger before the next log is opened. Within it the test
        // only requires that logging without a file does no harm.
        Logger logger(QStringLiteral("/nonexistent-folder/MerovixPlotLog.txt"));
        log(LoggerSeverity::ERROR, QStringLiteral("f.cpp"), QStringLiteral("nowhere"));
    }
    // The next log opens normally: the failed stream state does not stick.
    LogCapture capture;
    log(LoggerSeverity::INFO, QStringLiteral("f.cpp"), QStringLiteral("back"));
    EXPECT_EQ(capture.lines().size(), 1);
}
