/*
 * Checks which signals a StdInThread emits for the lines a controller sends. Most tests pass bytes
 * to feedLines, which runs a reader to the end of its input, and compare the complete map of
 * emissions, so a surplus signal fails just as a missing one does. The restart and stop tests
 * build their own pipe, because they decide when its write end closes or when the reader is
 * stopped. Tests that look at log text create a LogCapture before the reader runs and read it once
 * the reader has ended.
 */
#include "LogCapture.h"
#include "StdInHarness.h"

#include "guiIO/LineReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Emitted = QMap<QString, QList<QVariantList>>;

// One emission without arguments is recorded as an empty argument list, so `{noArguments}` means
// "emitted once", while `{}` in its place would mean a list of no emissions.
const QVariantList noArguments;

// What a line emits besides the ioQuit that the end of input adds.
Emitted withEndOfInput(Emitted expected) {
    // operator[] creates the entry when it is missing, so an empty map becomes one that holds a
    // single ioQuit: the result for a line that emits nothing.
    expected[QStringLiteral("ioQuit")].append(noArguments);
    return expected;
}

// Each row runs in a reader of its own. An empty expectation means the line is dropped without any
// signal but the final ioQuit, as for the lower-case "quit" or a command followed by '\r'.
TEST(StdInThreadCommands, EachCommandEmitsItsSignal) {
    const struct {
        const char *line;
        // Nested as signal name, emissions, arguments. In
        // "IMPORT_SPECTRASUM:2:a.txt:b.txt:/data/sum" the count 2 takes the next two fields as
        // files and the rest is the path, which is emitted first. Count 1 with only "a.txt" leaves
        // the path empty; count 3 with two fields emits nothing.
        Emitted expected;
    } cases[] = {
        {"SHOW", {{"show", {{true}}}}},
        {"HIDE", {{"show", {{false}}}}},
        {"START_ACQUISITION", {{"startedAcq", {noArguments}}}},
        {"STOP_ACQUISITION", {{"stoppedAcq", {noArguments}}}},
        {"PAUSE_ACQUISITION", {{"pausedAcq", {noArguments}}}},
        {"RESTART_ACQUISITION", {{"restartedAcq", {noArguments}}}},
        {"CONNECTED", {{"systemConnected", {noArguments}}}},
        {"COMMIT_COMPLETE", {{"commitComplete", {noArguments}}}},
        {"START_ABORT", {{"startAbort", {noArguments}}}},
        {"LOADCONFIGFILE_ABORT", {{"loadConfigFileAbort", {noArguments}}}},
        {"SHOW:ignored:fields", {{"show", {{true}}}}},
        {"APPLICATIONEVENT:true:false", {{"applicationEvent", {{"true", "false"}}}}},
        {"APPLICATIONEVENT::", {{"applicationEvent", {{"", ""}}}}},
        {"APPLICATIONEVENT:true", {}},
        {"IMPORT_SPECTRUM:PSD:C:/data/psd.txt", {{"importSpectrum", {{"PSD", "C:/data/psd.txt"}}}}},
        {"IMPORT_SPECTRUM:ENERGY", {{"importSpectrum", {{"ENERGY", ""}}}}},
        {"IMPORT_SPECTRUM", {}},
        {"IMPORT_SPECTRASUM:2:a.txt:b.txt:/data/sum",
         {{"importSpectraSum", {{"/data/sum", QStringList{"a.txt", "b.txt"}}}}}},
        {"IMPORT_SPECTRASUM:0:/data/sum", {{"importSpectraSum", {{"/data/sum", QStringList{}}}}}},
        {"IMPORT_SPECTRASUM:1:a.txt", {{"importSpectraSum", {{"", QStringList{"a.txt"}}}}}},
        {"IMPORT_SPECTRASUM:3:a.txt:b.txt", {}},
        {"IMPORT_SPECTRASUM:-1:/data/sum", {}},
        {"IMPORT_SPECTRASUM:2147483647:a.txt", {}},
        {"IMPORT_SPECTRASUM", {}},
        {"IMPORT_LIST", {{"importList", {{""}}}}},
        {"IMPORT_LIST:C:/lists/run1.bin", {{"importList", {{"C:/lists/run1.bin"}}}}},
        {"SET:AB12:3:SW_PARAMETER_CH_ENERGYLOWCUT:120.5", {{"changeCEL", {{"AB12", 3, 120.5}}}}},
        {"SET:B1:1:ACTIVE", {}},
        {"SET:B1:1:NOSUCHKEY:1", {}},
        {"quit", {}},
        {"START_ACQUISITION\r", {}},
        {"", {}},
    };
    // The line end is added here because an unterminated line is not carried out.
    for (const auto &c : cases)
        EXPECT_EQ(feedLines(QByteArray(c.line) + '\n'), withEndOfInput(c.expected)) << c.line;
}

TEST(StdInThreadCommands, QuitEndsTheReaderWithOneIoQuit) {
    // withEndOfInput is not used: QUIT emits the ioQuit itself, and the end of input must not add
    // a second.
    const Emitted quitOnly{{"ioQuit", {noArguments}}};
    EXPECT_EQ(feedLines("QUIT\n"), quitOnly);
    EXPECT_EQ(feedLines("QUIT:now\n"), quitOnly);
    // Lines after QUIT are not read.
    EXPECT_EQ(feedLines("QUIT\nSHOW\n"), quitOnly);
}

TEST(StdInThreadCommands, LinesAreCarriedOutInOrderUntilTheEnd) {
    // Emissions are grouped by signal name, so this proves the order of the two show signals but
    // not where changeCM fell between them. The blank line emits nothing, and the mode is accepted
    // with an empty board and a channel that is no number.
    const Emitted expected{
        {"show", {{true}, {false}}}, {"changeCM", {{"ONE2ALL"}}}, {"ioQuit", {noArguments}}};
    EXPECT_EQ(feedLines("SHOW\n\nSET::x:COINCIDENCEMODE:ONE2ALL\nHIDE\n"), expected);
}

TEST(StdInThreadEndOfInput, EndsLikeQuitWithOneIoQuit) {
    const Emitted quitOnly{{"ioQuit", {noArguments}}};
    EXPECT_EQ(feedLines(""), quitOnly);
    EXPECT_EQ(feedLines("\n"), quitOnly);
    EXPECT_EQ(feedLines("\n\n\n"), quitOnly);
    // A last line without its line end may be cut off: it is not carried out.
    EXPECT_EQ(feedLines("STOP_ACQUISITION"), quitOnly);
    // The unfinished QUIT and the end of input together still give a single ioQuit.
    EXPECT_EQ(feedLines("SHOW\nQUIT"), withEndOfInput({{"show", {{true}}}}));
    EXPECT_EQ(feedLines("STOP_ACQUISITION\n"), withEndOfInput({{"stoppedAcq", {noArguments}}}));
}

TEST(StdInThreadEndOfInput, UnknownLastLineIsLoggedAndEndsTheReader) {
    LogCapture log;
    EXPECT_EQ(feedLines("nonsense"), Emitted({{"ioQuit", {noArguments}}}));
    EXPECT_TRUE(log.text().contains("Ignoring unknown command from line 'nonsense'."));
}

TEST(StdInThreadEndOfInput, RestartAfterTheEndReturnsAtOnce) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    StdInThread reader(nullptr, fds[0]);
    SignalRecorder recorder(reader);
    // The write end is already closed, so the first read meets the end of input. Each start is
    // followed by a wait, since starting a QThread that still runs does nothing.
    reader.start();
    ASSERT_TRUE(reader.wait(5000));
    reader.start();
    ASSERT_TRUE(reader.wait(5000));
    EXPECT_TRUE(reader.isQuitRequested());
    // One recorder spans both runs, so a second ioQuit from the restart would show up here.
    EXPECT_EQ(recorder.emitted(), Emitted({{"ioQuit", {noArguments}}}));
    ::close(fds[0]);
}

TEST(StdInThreadStop, StopRequestEndsABlockedReadWithoutIoQuit) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        // The scope destroys this reader before the next one is started on the same pipe; two
        // readers would compete for its bytes.
        StdInThread reader(nullptr, fds[0]);
        SignalRecorder recorder(reader);
        reader.start();
        ASSERT_EQ(::write(fds[1], "SHOW\n", 5), 5);
        // The controller keeps its end open: only the stop request ends the read.
        EXPECT_FALSE(reader.wait(100));
        reader.requestStop();
        EXPECT_TRUE(reader.wait(5000));
        // A stop is not a quit: the flag stays false and no ioQuit is emitted, unlike at the end
        // of input.
        EXPECT_FALSE(reader.isQuitRequested());
        EXPECT_EQ(recorder.emitted(), Emitted({{"show", {{true}}}}));
    }
    {
        // Destroying a reader that still waits ends and joins it.
        StdInThread reader(nullptr, fds[0]);
        reader.start();
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

// A line past 1 MiB is refused whole, with a warning, and reading goes on
// after its line end; a line of exactly 1 MiB is still read.
TEST(StdInThreadLongLines, AreRefusedAndReadingResynchronisesAtTheNextLineEnd) {
    constexpr int bound = LineReader::kMaxLineBytes;
    const QByteArray over(bound + 1, 'x');
    // Three times the bound, so the part to be skipped is itself longer than a permitted line.
    const QByteArray far(3 * bound, 'x');
    const struct {
        const char *name;
        QByteArray input;
        Emitted expected;
        // One warning per refused line, however long it is. "SHOW:" is 5 bytes, so bound - 5 more
        // make exactly 1048576, which gives none.
        int warnings;
    } cases[] = {
        {"JustOver", "SHOW\n" + over + "\nHIDE\n", {{"show", {{true}, {false}}}}, 1},
        {"FarOver", far + "\nHIDE\n" + far + "\n", {{"show", {{false}}}}, 2},
        {"AtTheBound", "SHOW:" + QByteArray(bound - 5, 'x') + "\n", {{"show", {{true}}}}, 0},
        // QUIT at the end of a refused line is part of it; the next line counts.
        {"QuitInsideIt", far + "QUIT\nHIDE\n", {{"show", {{false}}}}, 1},
        {"NoLineEnd", "HIDE\n" + far, {{"show", {{false}}}}, 1},
    };
    for (const auto &c : cases) {
        LogCapture log;
        EXPECT_EQ(feedLines(c.input), withEndOfInput(c.expected)) << c.name;
        // The total and the specific message must have the same count, which rules out warnings of
        // another kind.
        EXPECT_EQ(log.text().count("[WARN]"), c.warnings) << c.name;
        EXPECT_EQ(log.text().count("Ignoring a controller line longer than 1048576 bytes"),
                  c.warnings)
            << c.name;
    }
}

TEST(StdInThreadLog, ReceivedLinesAtDebugAndRejectedLinesWithTheirText) {
    LogCapture log;
    feedLines("SHOW\nquit\nSET:B1:1:NOSUCHKEY:1\nSET:B1:1:ACTIVE\n");
    const QString text = log.text();
    // "rx: " lines are DEBUG and never reach the file.
    EXPECT_FALSE(text.contains("rx: "));
    EXPECT_TRUE(text.contains("[ERROR]"));
    EXPECT_TRUE(text.contains("Ignoring unknown command from line 'quit'."));
    EXPECT_TRUE(text.contains("[WARN]"));
    EXPECT_TRUE(text.contains("Ignoring unknown parameter 'NOSUCHKEY' for SET command."));
    EXPECT_TRUE(text.contains("SET:B1:1:ACTIVE"));
    // An accepted line leaves only its DEBUG record, so its text must be absent here.
    EXPECT_FALSE(text.contains("SHOW"));
}

} // namespace
