// Start-up of the server process: command line, exit codes, "*", PID file,
// listener address.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ServerProcess.h"
#include "TestValues.h"

namespace srvtest {
namespace {

// One refused start: the arguments, the exit status expected and a piece of text the server log
// must contain.
struct BadCommandLine {
    std::vector<std::string> args;
    int exitStatus; // the program's negative code as the shell sees it
    std::string logLine;
};

TEST(ServerStartup, BadCommandLinesEndWithCodeAndLogLine) {
    // An exit status keeps the low eight bits, so 253 is the code -3 (256 - 3). The last row has a
    // usable first port, so its refusal must come from the second argument.
    const std::vector<BadCommandLine> cases = {
        {{}, 253, "You need to specify a port number."},
        {{"0"}, 253, "Invalid Commands port 0 specified."},
        {{"abc"}, 253, "Invalid Commands port abc specified."},
        {{"6100", "0"}, 253, "Invalid Dispatcher port 0 specified."},
    };
    for (const auto &c : cases) {
        // A new server for each row, so that the log and output checked belong to that row alone.
        ServerProcess server;
        ASSERT_TRUE(server.start(c.args));
        EXPECT_EQ(server.waitExit(), c.exitStatus) << c.logLine;
        EXPECT_NE(server.serverLog().find(c.logLine), std::string::npos) << server.serverLog();
        EXPECT_EQ(server.output(), "") << "no ready sign after a refused command line";
    }
}

// A loopback port held by a listener of the test's own: its descriptor and port.
std::pair<int, uint16_t> busyPort() {
    const int busy = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the zero fill, so the system picks a free one at bind. getsockname
    // then writes the chosen number back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(busy, 1), 0);
    EXPECT_EQ(getsockname(busy, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    // The descriptor now belongs to the caller. It must stay open until the server has been
    // checked, as closing it frees the port.
    return {busy, ntohs(addr.sin_port)};
}

TEST(ServerStartup, BusyCommandsPortEndsWithListenerErrorAndItsReason) {
    const auto [busy, port] = busyPort();
    ServerProcess server;
    ASSERT_TRUE(server.start({std::to_string(port)}));
    EXPECT_TRUE(server.waitReady()) << "the port is taken only when the loop listens";
    // 251 is the code -5 as an eight-bit status (256 - 5).
    EXPECT_EQ(server.waitExit(), 251);
    const std::string log = server.serverLog();
    const auto failed = log.find("Cannot init connection.");
    ASSERT_NE(failed, std::string::npos);
    // Searching from the general message on also checks the order: the reason with its port must
    // come after it.
    EXPECT_NE(log.find("Commands port " + std::to_string(port) + ": Address already in use.",
                       failed),
              std::string::npos)
        << log;
    close(busy);
}

TEST(ServerStartup, BusyDispatcherPortLogsItsReason) {
    const auto [busy, port] = busyPort();
    ServerProcess server;
    // The commands port is a free one, so just the dispatcher's listener meets the busy port. The
    // ready sign is still expected.
    ASSERT_TRUE(server.start({std::to_string(freePort()), std::to_string(port)}));
    ASSERT_TRUE(server.waitReady());
    // The dispatcher's log file is named relative to the working folder.
    const std::string workLog = server.dir().path() + "/work/VELKDPPServerLog.txt";
    const std::string reason = "Dispatcher port " + std::to_string(port) + ": Address already in use.";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string log;
    // The reason may arrive after the ready sign and in either log, so both are read again every
    // 20 ms. The assignment inside the condition leaves the last text in log for the checks below,
    // also when the 20 seconds run out.
    while ((log = server.serverLog() + readFile(workLog)).find(reason) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto failed = log.find("Can't init dispatcher connection.");
    ASSERT_NE(failed, std::string::npos) << log;
    EXPECT_NE(log.find(reason, failed), std::string::npos) << log;
    close(busy);
}

TEST(ServerStartup, ReadySignHasNoNewlineAndQuitEndsWithZero) {
    ServerProcess server;
    ASSERT_TRUE(server.startReady());
    auto client = server.connect();
    EXPECT_EQ(call(client, 24).result, 0);
    EXPECT_EQ(server.waitExit(), 0);
    // Compared as a whole, so a newline or any other output next to the sign fails. The process
    // has ended by now, so nothing more can be added.
    EXPECT_EQ(server.output(), "*");
    const std::string log = server.serverLog();
    EXPECT_NE(log.find("System Started."), std::string::npos);
    EXPECT_NE(log.find("Dispatcher thread affinity set to CPU"), std::string::npos);
}

// The second port is cut to 16 bits: 70000 - 65536 = 4464. Without a second argument the server
// reports 55555.
TEST(ServerStartup, DispatcherPortIsTruncatedOrDefaulted) {
    for (const auto &[second, logged] :
         std::vector<std::pair<std::string, std::string>>{{"70000", "4464"}, {"", "55555"}}) {
        ServerProcess server;
        const uint16_t port = freePort();
        std::vector<std::string> args{std::to_string(port)};
        // An empty string in the table means that the argument is left out, not that an empty one
        // is passed.
        if (!second.empty())
            args.push_back(second);
        ASSERT_TRUE(server.start(args));
        ASSERT_TRUE(server.waitReady());
        // The full stop closes the match, so a longer number that begins with the same digits does
        // not pass.
        EXPECT_NE(server.serverLog().find("Using Dispatcher's port " + logged + "."),
                  std::string::npos);
    }
}

TEST(ServerStartup, PidFileHoldsOwnIdAfterStaleOrForeignContent) {
    // The test program itself is a live process that is not the server: it
    // must not be signalled.
    for (const std::string &stale : {std::string("999999999"), std::string("garbage"),
                                     std::string(""), std::to_string(getpid())}) {
        ServerProcess server;
        // The file must be in place before the start, because the server deals with its content
        // while starting up.
        writeFile(server.logFolder() + "VELKDPPServerPID", stale);
        ASSERT_TRUE(server.startReady());
        EXPECT_EQ(server.log("VELKDPPServerPID"), std::to_string(server.pid()));
        EXPECT_EQ(server.serverLog().find("Previous running process successfully killed."),
                  std::string::npos);
    }
}

TEST(ServerStartup, PreviousInstanceIsKilled) {
    ServerProcess first;
    ASSERT_TRUE(first.startReady());
    const pid_t firstPid = first.pid();

    // The second server shares the first one's log folder and PID file.
    ServerProcess second(Env{{"DPPSERVER_LOGPATH", first.logFolder()}});
    // The second server gets ports of its own, so its start does not depend on how soon the first
    // one's ports are released.
    ASSERT_TRUE(second.start({std::to_string(freePort()), std::to_string(freePort())}));
    ASSERT_TRUE(second.waitReady());
    const auto status = first.waitExit();
    ASSERT_TRUE(status.has_value());
    // waitExit reports death by a signal as -1000 minus the signal number, here -1000 - 9 = -1009,
    // which keeps it apart from ordinary exit statuses.
    EXPECT_EQ(*status, -1000 - SIGKILL);
    // Read through first, since the second server writes its log and PID file into that folder.
    EXPECT_NE(first.serverLog().find("Previous running process successfully killed."),
              std::string::npos);
    EXPECT_EQ(first.log("VELKDPPServerPID"), std::to_string(second.pid()));
    EXPECT_NE(firstPid, second.pid());
}

TEST(ServerStartup, CommandsPortListensOnLoopbackUnlessWidened) {
    {
        ServerProcess server;
        ASSERT_TRUE(server.startReady());
        velk::controller::Client other;
        EXPECT_FALSE(other.connect("127.0.0.2", server.port(), std::chrono::milliseconds(300)));
        auto client = server.connect();
        EXPECT_EQ(call(client, 2).result, 0);
    }
    {
        ServerProcess server(Env{{"DPPSERVER_LISTEN_ADDRESS", "0.0.0.0"}});
        ASSERT_TRUE(server.startReady());
        velk::controller::Client other;
        ASSERT_TRUE(other.connect("127.0.0.2", server.port(), std::chrono::seconds(5)));
        EXPECT_EQ(call(other, 2).result, 0);
    }
}

} // namespace
} // namespace srvtest
