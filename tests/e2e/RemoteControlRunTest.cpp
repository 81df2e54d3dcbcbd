// Remote control through a whole online run: the plot program's HTTP server,
// driven with plain HTTP requests while the test plays the controller. Each
// waiting request is answered with the outcome of its own command only, and
// the listener is reachable on loopback alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "OnlineRunFixture.h"

#include <velktest/TcpSockets.h>

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kSuccess =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 7\r\n\r\nSuccess";
const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
const std::string kInternalServerError =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";

// Local addresses of the sockets listening on port, as the kernel lists them
// (IPv4 and IPv6, hexadecimal).
std::vector<std::string> listeningAddresses(uint16_t port) {
    std::vector<std::string> addresses;
    for (const velktest::TcpSocket &s : velktest::tcpSockets())
        if (s.state == velktest::kTcpListen && s.localPort == port)
            addresses.push_back(s.localAddress);
    return addresses;
}

// 127.0.0.1 the way /proc/net/tcp writes it: the address word in host order.
std::string loopbackInProcNet() {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(htonl(INADDR_LOOPBACK)));
    return text;
}

TEST_F(OnlineRun, RemoteRequestsGetTheirOwnOutcomeOnALoopbackOnlyListener) {
    ASSERT_NO_FATAL_FAILURE(startPlotOnline());
    HttpConnection idle(httpPort_);

    // A parameter set goes to the controller and waits for its commit.
    std::unique_ptr<HttpConnection> set;
    ASSERT_NO_FATAL_FAILURE(requestOnceOnline(set, "/merovix?runId=7", "\nSET:::runId:7\n"));
    EXPECT_EQ(listeningAddresses(httpPort_), std::vector<std::string>{loopbackInProcNet()});

    // A start asked meanwhile: the commit answers the set alone, the
    // controller's abort the start alone.
    HttpConnection start(httpPort_);
    ASSERT_TRUE(start.request("/merovix/start"));
    ASSERT_TRUE(plot_.waitFor("\nSTART_ACQUISITION\n", 10s)) << plot_.output();
    EXPECT_TRUE(set->unanswered());
    ASSERT_TRUE(plot_.writeLine("COMMIT_COMPLETE"));
    EXPECT_EQ(set->response(), kSuccess);
    ASSERT_TRUE(plot_.writeLine("START_ABORT"));
    EXPECT_EQ(start.response(), kInternalServerError);

    // Started again, and answered once the controller confirms.
    std::unique_ptr<HttpConnection> restart;
    ASSERT_NO_FATAL_FAILURE(
        requestOnceOnline(restart, "/merovix/start", "\nSTART_ACQUISITION\n", 2));
    ASSERT_TRUE(command("9 i32:-1 u32:0 i8:1 i8:0", "9 0"));
    EXPECT_TRUE(restart->unanswered());
    ASSERT_TRUE(plot_.writeLine("START_ACQUISITION"));
    EXPECT_EQ(restart->response(), kSuccess);

    // A stop waits for the end of the analysis; a start refused meanwhile
    // is answered to its own connection only.
    HttpConnection stop(httpPort_);
    ASSERT_TRUE(stop.request("/merovix/stop"));
    ASSERT_TRUE(plot_.waitFor("\nSTOP_ACQUISITION\n", 10s)) << plot_.output();
    HttpConnection refused(httpPort_);
    ASSERT_TRUE(refused.request("/merovix/start"));
    EXPECT_EQ(refused.response(), kForbidden);
    ASSERT_TRUE(command("10 i32:-1 u32:0", "10 0"));
    EXPECT_TRUE(stop.unanswered());
    ASSERT_TRUE(plot_.writeLine("STOP_ACQUISITION"));
    ASSERT_TRUE(plot_.waitFor("\nEND_ANALYSIS\n", 30s)) << plot_.output();
    EXPECT_EQ(stop.response(), kSuccess);
    EXPECT_TRUE(idle.unanswered());

    ASSERT_TRUE(plot_.writeLine("QUIT"));
    EXPECT_EQ(plot_.waitExit(20s), std::optional<int>(0)) << plot_.output();
    ASSERT_TRUE(controller_.writeLine("24"));
    EXPECT_TRUE(server_.waitExit(20s).has_value());
}

} // namespace
} // namespace e2e
