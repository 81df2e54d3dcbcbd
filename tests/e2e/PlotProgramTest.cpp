// The real MerovixPlot on the real server: start-up with its argument
// check and ready sign, the subscription, the controller's lines, and the
// shutdown on QUIT and on the end of input with the unsubscription.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "FileText.h"
#include "velktest/FakeDispatcher.h"
#include "velktest/FreePort.h"
#include "velktest/TempDir.h"
#include "velktest/WaitFor.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Exit codes as the shell sees them.
constexpr int kUsageExit = 255;     // -1
// An exit status keeps only the low eight bits, so a return of -2 reaches the parent as 256 - 2 =
// 254.
constexpr int kStartFailExit = 254; // -2

// A connected socket to address:port, or -1.
int connectTo(uint16_t port, const char *address = "127.0.0.1") {
    // SOCK_CLOEXEC keeps this descriptor out of programs the tests start later. If no socket can
    // be made, fd is -1, connect fails on it too, and the function still returns -1.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    // On success the open descriptor belongs to the caller, who has to close it; on failure it is
    // closed here.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// The probe makes a real connection and drops it at once, so the listener sees a client that comes
// and goes without sending anything.
bool accepts(uint16_t port) {
    const int fd = connectTo(port);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// Everything the peer sends until it has sent `until` or 10 s pass.
std::string receiveUntil(int fd, const std::string &until) {
    std::string got;
    // The limit applies to each recv on its own: a peer that keeps sending small pieces starts the
    // 10 s afresh with every piece.
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char chunk[4096];
    // The whole text is searched again after each chunk, so a marker split over two reads is still
    // found. The result may also hold bytes that came after the marker.
    while (got.find(until) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero means that the peer closed the connection, a negative value a timeout or an error.
        // In both cases the caller gets what has arrived so far and has to check it.
        if (n <= 0)
            break;
        got.append(chunk, size_t(n));
    }
    return got;
}

// The log line holding `text`, or nothing.
std::string logLineWith(const std::string &log, const std::string &text) {
    // Only the first occurrence counts; later lines with the same text are not looked at.
    const size_t at = log.find(text);
    if (at == std::string::npos)
        return {};
    // The search runs backwards from the match to the line break before it. In "a\nbc\n" with text
    // "c", the match is at 3, the break at 1, the line begins at 2 and ends at 4, which gives
    // "bc".
    const size_t newline = log.rfind('\n', at);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    const size_t end = log.find('\n', at);
    // A last line without a line break has no end position; npos is then passed on as the length,
    // which takes the rest of the log.
    return log.substr(begin, end == std::string::npos ? end : end - begin);
}

// Gives each test its own temporary directory, two ports and a running server, and starts the plot
// program against that server on request. SetUp returns only once the dispatcher port accepts
// connections, so a test can subscribe straight away. The members are destroyed in reverse order,
// so the server object goes before the directory it works in.
class PlotProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Only "logs" and "plot" are created. Tests that need an absent folder use names such as
        // "missing", which must not be added here.
        std::filesystem::create_directories(dir_.file("logs"));
        std::filesystem::create_directories(dir_.file("plot"));
        commandsPort_ = velktest::reservedPort();
        dispatcherPort_ = velktest::reservedPort();
        ChildProcess::Options o;
        o.args = {VELK_SERVER_PATH, std::to_string(commandsPort_), std::to_string(dispatcherPort_)};
        o.env = {{"DPPSERVER_LOGPATH", dir_.file("logs") + "/"},
                 {"DPPSERVER_XMLPATH", VELK_SERVER_DATA_DIR},
                 {"VELKDPPDIGITIZERDIR", VELK_DPPDIGITIZER_DATA_DIR}};
        o.cwd = dir_.path();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server_.start(o));
        ASSERT_TRUE(server_.waitFor("*", 20s)) << "the server did not get ready";
        // The dispatcher port opens a moment after the ready sign.
        ASSERT_TRUE(velktest::waitFor([this] { return accepts(dispatcherPort_); }))
            << "the dispatcher port did not open";
    }

    // The ASSERT macros return without a value and so need a void function; that is why the caller
    // passes in the process instead of getting it back.
    void startPlot(ChildProcess &plot, const std::string &logFolder,
                   std::map<std::string, std::string> env = {}) {
        ChildProcess::Options o;
        o.args = {MEROVIXPLOT_PATH, logFolder, "127.0.0.1", std::to_string(dispatcherPort_)};
        o.env = std::move(env);
        o.cwd = dir_.path();
        ASSERT_TRUE(plot.start(o));
        // The sign does not prove a subscription: the tests of a refused one expect the same "*"
        // ahead of the error popup. A test that depends on the subscription has to wait for
        // something later.
        ASSERT_TRUE(plot.waitFor("*", 10s)) << plot.output();
    }

    std::string plotLog() const { return readFile(dir_.file("plot/MerovixPlotLog.txt")); }

    velktest::TempDir dir_;
    uint16_t commandsPort_ = 0, dispatcherPort_ = 0;
    ChildProcess server_;
};

TEST_F(PlotProgram, FollowsTheControllerAndEndsOnQuitAfterUnsubscribing) {
    ChildProcess plot;
    startPlot(plot, dir_.file("plot"));
    // A project without a settings file fails to load; a second folder is
    // ignored until NULL clears the first.
    ASSERT_TRUE(plot.writeLine("SET:::PROJECTFOLDER:" + dir_.file("noproject")));
    // The folder "noproject" is never created, so there are no settings to load. Waiting for the
    // answer makes sure that this folder has been handled before the second one is sent.
    EXPECT_TRUE(plot.waitFor("SETRUNMODE:FAILURE\n", 10s)) << plot.output();
    ASSERT_TRUE(plot.writeLine("SET:::PROJECTFOLDER:" + dir_.file("other")));
    ASSERT_TRUE(plot.writeLine("SET:::PROJECTFOLDER:NULL"));
    ASSERT_TRUE(plot.writeLine("APPLICATIONEVENT:true:false"));
    // The server's connection back to the data port is accepted on a thread
    // of its own; a QUIT before it would end the program without it.
    EXPECT_TRUE(fileGets(dir_.file("plot/MerovixPlotLog.txt"),
                        "Data acquisition socket correctly created"))
        << plotLog();
    ASSERT_TRUE(plot.writeLine("QUIT"));
    // Comparing with a filled optional fails both on another exit code and on an empty result.
    EXPECT_EQ(plot.waitExit(10s), std::optional<int>(0)) << plot.output();
    // The log is read after the exit, when the closing lines have been written too.
    const std::string log = plotLog();
    // Each line is looked up on its own, so their order is not checked. The ID is expected to be 0
    // although SetUp's probe connected to the dispatcher port first.
    for (const char *line :
         {"Merovix Plot Logger initialized", "Data acquisition socket correctly created",
          "Subscribed correctly to server dispatcher with ID = 0", "Commands listener started",
          "Unsubscribed correctly from server dispatcher. Closing application",
          "StdInThread correctly terminated", "MerovixPlot state machine ended.",
          "Closing Qt app"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The level is checked on the line of the message itself, as an "[ERROR]" elsewhere in the log
    // would prove nothing. If the message is absent, the line is empty and the check below fails
    // as well.
    const std::string notFound = logLineWith(
        log, "Settings file " + dir_.file("noproject/.merovix/settings.xml") + " not found");
    EXPECT_NE(notFound.find("[ERROR]"), std::string::npos) << log;
    const std::string ignored =
        logLineWith(log, "Project folder " + dir_.file("other") + " ignored: " +
                             dir_.file("noproject") +
                             " is still set. Send SET:::PROJECTFOLDER:NULL first");
    EXPECT_NE(ignored.find("[WARN]"), std::string::npos) << log;
    // The failed project load is reported by the run mode answer alone, without a popup.
    EXPECT_EQ(plot.output().find("POPUP"), std::string::npos) << plot.output();
}

// Remote control on: the HTTP server listens on loopback only, and a
// parameter set reaches the hub, which refuses it while the program is not
// online (403) and sends nothing to the controller.
TEST_F(PlotProgram, RemoteControlListensOnLoopbackAndRefusesSetsWhileNotOnline) {
    const uint16_t httpPort = velktest::reservedPort();
    ChildProcess plot;
    startPlot(plot, dir_.file("plot"),
              {{"MEROVIX_REMOTE_CONTROL", "1"}, {"MEROVIX_HTTP_PORT", std::to_string(httpPort)}});
    int client = -1;
    // The HTTP port may open later than the ready sign, hence the polling. The attempt that
    // succeeds leaves its socket in client, and that same connection carries the request.
    EXPECT_TRUE(velktest::waitFor([&] { return (client = connectTo(httpPort)) >= 0; }));
    ASSERT_GE(client, 0) << plot.output();
    const std::string request = "GET /merovix?runId=7 HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
    // would end the whole test process.
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    const std::string answer = receiveUntil(client, "\r\n\r\n");
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // answer begins with the status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
    ::close(client);
    EXPECT_LT(connectTo(httpPort, "127.0.0.2"), 0); // bound to 127.0.0.1, not every address
    ASSERT_TRUE(plot.writeLine("QUIT"));
    EXPECT_EQ(plot.waitExit(10s), std::optional<int>(0)) << plot.output();
    EXPECT_EQ(plot.output().find("SET:::runId"), std::string::npos) << plot.output();
}

// With no QUIT sent, closing standard input alone has to end the program with code 0. The log
// folder passed does not exist, and the program must neither fail over it nor create it.
TEST_F(PlotProgram, EndsAtTheEndOfInputAndRunsWithoutALogFolder) {
    ChildProcess plot;
    startPlot(plot, dir_.file("missing"));
    plot.closeInput();
    EXPECT_EQ(plot.waitExit(10s), std::optional<int>(0)) << plot.output();
    EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));
}

TEST_F(PlotProgram, AWrongArgumentCountPrintsTheUsageOnly) {
    // The program takes three arguments after its own path; the cases pass two and four, one on
    // each side.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{MEROVIXPLOT_PATH, dir_.file("plot"), "127.0.0.1"},
          std::vector<std::string>{MEROVIXPLOT_PATH, dir_.file("plot"), "127.0.0.1", "1", "x"}}) {
        ChildProcess plot;
        ChildProcess::Options o;
        o.args = args;
        ASSERT_TRUE(plot.start(o));
        EXPECT_EQ(plot.waitExit(10s), std::optional<int>(kUsageExit));
        // The exact comparison also proves that no ready sign is printed before the usage.
        EXPECT_EQ(plot.output(), "Usage: MerovixPlot.exe LOGPATH\n");
    }
    // The folder exists and was passed as the first argument, so a log opened before the argument
    // check would show up here.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("plot/MerovixPlotLog.txt")));
}

// A port that is no number ends as a refused subscription does; the log, or
// standard error when the log folder is missing, names the wrong argument.
TEST_F(PlotProgram, AWrongArgumentIsNamedInTheLogOrOnStandardError) {
    // "40x0" starts with digits, so a parser that stops at the first bad character would take it
    // for port 40.
    const std::string portLine =
        "Dispatcher port \"40x0\" is not a number from 0 to 65535: subscribing to port 0";
    const std::string folderLine = "MerovixPlot: Log folder \"" + dir_.file("missing") +
                                   "\" does not exist: running without a log\n";
    // An empty error means that standard error must hold no message of the program; an empty
    // logged means that the log is not checked.
    struct Case {
        std::string logFolder, logged, error;
    };
    for (const Case &c :
         {Case{dir_.file("plot"), portLine, ""},
          Case{dir_.file("missing"), "", folderLine + "MerovixPlot: " + portLine + "\n"}}) {
        ChildProcess plot;
        ChildProcess::Options o;
        o.args = {MEROVIXPLOT_PATH, c.logFolder, "127.0.0.1", "40x0"};
        o.errorFile = dir_.file("stderr.txt");
        ASSERT_TRUE(plot.start(o));
        EXPECT_EQ(plot.waitExit(10s), std::optional<int>(kStartFailExit));
        // The ready sign and the popup share one line because the sign has no line break after it.
        EXPECT_EQ(plot.output(),
                  "*POPUP:ERROR:error.plot.datareader:Data reader unable to subscribe\n");
        const std::string error = readFile(dir_.file("stderr.txt"));
        if (c.error.empty()) {
            // Only the program's own prefix is searched for, so output from elsewhere on standard
            // error does not fail the test.
            EXPECT_EQ(error.find("MerovixPlot: "), std::string::npos) << error;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        if (!c.logged.empty()) {
            EXPECT_NE(logLineWith(plotLog(), c.logged).find("[ERROR]"), std::string::npos)
                << plotLog();
        }
    }
}

// The fixture's server runs, but this test names a different port, so the connection itself fails.
TEST_F(PlotProgram, ARefusedSubscriptionEndsWithTheErrorPopup) {
    ChildProcess plot;
    ChildProcess::Options o;
    // Nothing listens on the dispatcher port named.
    o.args = {MEROVIXPLOT_PATH, dir_.file("plot"), "127.0.0.1",
              std::to_string(velktest::reservedPort())};
    ASSERT_TRUE(plot.start(o));
    EXPECT_EQ(plot.waitExit(10s), std::optional<int>(kStartFailExit));
    EXPECT_EQ(plot.output(), "*POPUP:ERROR:error.plot.datareader:Data reader unable to subscribe\n");
}

TEST(PlotProgramOnAFakeDispatcher, ADataConnectionFromAnotherAddressEndsTheProgram) {
    velktest::TempDir dir;
    velktest::FakeDispatcher dispatcher;
    // Set before the program starts, because it subscribes without waiting for any input.
    dispatcher.connectBackFrom("127.0.0.2");
    ChildProcess plot;
    ChildProcess::Options o;
    o.args = {MEROVIXPLOT_PATH, dir.path(), "127.0.0.1", std::to_string(dispatcher.port())};
    ASSERT_TRUE(plot.start(o));
    // Standard input stays open: the command reader is stopped, not waited on for ever.
    EXPECT_EQ(plot.waitExit(10s), std::optional<int>(0)) << plot.output();
    const std::string log = readFile(dir.file("MerovixPlotLog.txt"));
    EXPECT_NE(log.find("Can only accept incoming requests from server ip=127.0.0.1. Received "
                       "from ip=127.0.0.2"),
              std::string::npos)
        << log;
    // After a QUIT the log says that this thread terminated correctly; here it is still reading
    // the open input when the program closes.
    EXPECT_NE(log.find("StdInThread was still running"), std::string::npos) << log;
    EXPECT_NE(log.find("Closing Qt app"), std::string::npos) << log;
}

// Spectrum files as the controller imports them: one spectrum alone, then
// two summed, then a file that is not there; each ends with its report line.
TEST(PlotProgramOnAFakeDispatcher, ImportsASpectrumAndASumAndReportsAFailedImport) {
    velktest::TempDir dir;
    velktest::FakeDispatcher dispatcher;
    // Times, then the counts of bins 3 and 4 and the overflow.
    std::ofstream(dir.file("a.TKA")) << "90\n100\n5\n7\n0\n";
    std::ofstream(dir.file("b.TKA")) << "45\n50\n1\n2\n3\n";
    ChildProcess plot;
    ChildProcess::Options o;
    o.args = {MEROVIXPLOT_PATH, dir.path(), "127.0.0.1", std::to_string(dispatcher.port())};
    ASSERT_TRUE(plot.start(o));
    ASSERT_TRUE(plot.waitFor("*", 10s)) << plot.output();
    const std::string calibration = "SET:-1--1--1:-1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:0\n"
                                    "SET:-1--1--1:-1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:1\n"
                                    "SET:-1--1--1:-1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P2:0\n"
                                    "SET:-1--1--1:-1:SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:keV\n";
    // The bin count of 5 equals the number of lines in each file, and the sum of the two files
    // keeps it. Joined into one text, the lines must arrive in this order with nothing between
    // them.
    const std::string imported = "SET:-1--1--1::SW_PARAMETER_ENERGYIMPORTBINCOUNT:5\n" + calibration +
                                 "IMPORTED_SPECTRUM:TRUE\n";

    ASSERT_TRUE(plot.writeLine("IMPORT_SPECTRUM:ENERGY:" + dir.file("a.TKA")));
    ASSERT_TRUE(plot.waitFor(imported, 10s)) << plot.output();
    ASSERT_TRUE(plot.writeLine("SET:::PROJECTFOLDER:NULL"));
    // The first import's answer is still in the output, so waiting for that text alone would
    // succeed at once. The wait below therefore spells out the first answer, the reset and the
    // second answer as one piece.
    ASSERT_TRUE(plot.writeLine("IMPORT_SPECTRASUM:2:a.TKA:b.TKA:" + dir.path()));
    // Clearing the project resets the data-source panel's running mode.
    ASSERT_TRUE(plot.waitFor(imported + "SETRUNMODE:null\n" + imported, 10s)) << plot.output();
    ASSERT_TRUE(plot.writeLine("SET:::PROJECTFOLDER:NULL"));
    ASSERT_TRUE(plot.writeLine("IMPORT_SPECTRUM:ENERGY:" + dir.file("missing.TKA")));
    EXPECT_TRUE(plot.waitFor("POPUP:ERROR:services.handlers.popupoutputhandler.error.spectrum.open:"
                             "Error opening spectrum file\nIMPORTED_SPECTRUM:FALSE\n",
                             10s))
        << plot.output();
    ASSERT_TRUE(plot.writeLine("QUIT"));
    EXPECT_EQ(plot.waitExit(10s), std::optional<int>(0)) << plot.output();
    const std::string log = readFile(dir.file("MerovixPlotLog.txt"));
    EXPECT_NE(log.find("Loading configuration for import"), std::string::npos) << log;
}

// The controller's "SET" lines on the fixture project: a refused rejection
// value and an unknown board are logged, and a rebin writes the rescaled
// calibration back.
TEST(PlotProgramOnAFakeDispatcher, SetLinesTakeEffectAndARebinReportsBack) {
    velktest::TempDir dir;
    velktest::FakeDispatcher dispatcher;
    const std::string project = dir.file("project");
    // The program looks for the settings in this subfolder of the project, and copy_file does not
    // create missing directories.
    std::filesystem::create_directories(project + "/.merovix");
    std::filesystem::copy_file(VELK_PLOT_FIXTURES_DIR "/settings.xml",
                               project + "/.merovix/settings.xml");
    ChildProcess plot;
    ChildProcess::Options o;
    o.args = {MEROVIXPLOT_PATH, dir.path(), "127.0.0.1", std::to_string(dispatcher.port())};
    ASSERT_TRUE(plot.start(o));
    ASSERT_TRUE(plot.waitFor("*", 10s)) << plot.output();
    const std::string logFile = dir.file("MerovixPlotLog.txt");
    ASSERT_TRUE(plot.writeLine("SET:::PROJECTFOLDER:" + project));
    // The lines below address board 1201-0-0 of the project, so they are sent only after the
    // project's histograms exist.
    ASSERT_TRUE(fileGets(logFile, "Histograms created")) << readFile(logFile);

    // The first two lines are meant to be refused. The rebin comes last because it has to find the
    // calibration of 0.5 and the unit already set.
    for (const char *line : {"SET:1201-0-0:0:SW_PARAM_CH_PUR_ENABLE:1",
                             "SET:nosuch:0:SW_PARAMETER_CH_ENERGYLOWCUT:5",
                             "SET:1201-0-0:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:0.5",
                             "SET:1201-0-0:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:keV",
                             "SET:1201-0-0:0:SRV_PARAM_CH_SPECTRUM_NBINS:BINS_2048"})
        ASSERT_TRUE(plot.writeLine(line));
    // The output is read once after this line appears, so the checks below rely on P0 to P2 being
    // written before the unit. P1 comes back as 1, twice the 0.5 that was set, as half as many
    // bins are each twice as wide; the zeros stay zero.
    EXPECT_TRUE(plot.waitFor("SET:1201-0-0:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:keV\n", 10s))
        << plot.output();
    const std::string output = plot.output();
    for (const char *line : {"SET:1201-0-0:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:0\n",
                             "SET:1201-0-0:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:1\n",
                             "SET:1201-0-0:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_P2:0\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << output;
    ASSERT_TRUE(plot.writeLine("QUIT"));
    EXPECT_EQ(plot.waitExit(10s), std::optional<int>(0)) << plot.output();

    const std::string log = readFile(logFile);
    auto lineWith = [&log](const std::string &text) {
        const std::size_t at = log.find(text);
        if (at == std::string::npos)
            return std::string();
        // Without an earlier line break, rfind gives npos, and adding 1 wraps it to 0, the start
        // of the log. Without a later one the length becomes huge, and substr cuts it at the end.
        const std::size_t begin = log.rfind('\n', at) + 1;
        return log.substr(begin, log.find('\n', at) - begin);
    };
    EXPECT_NE(lineWith("]:Invalid option '1' for changeRejEnable function.").find("[ERROR]"),
              std::string::npos)
        << log;
    // An unknown board is only a warning, while the refused value above is an error.
    EXPECT_NE(lineWith("]:Unable to find Board with univocal code nosuch").find("[WARN]"),
              std::string::npos)
        << log;
}

} // namespace
} // namespace e2e
