// The dispatcher control protocol against the real server: subscriptions,
// the client limit, IDs, malformed requests, and who may unsubscribe.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ServerProcess.h"
#include "Subscription.h"

#include <velktest/TcpSockets.h>
#include <velktest/WaitFor.h>

namespace srvtest {
namespace {

using namespace std::chrono_literals;
using velk::sub::checkReply;
using velk::sub::subscribeRequest;
using velk::sub::unsubscribeRequest;

// A control connection from a chosen loopback address.
int connectFrom(const char *source, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
        close(fd);
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
            return fd;
        std::this_thread::sleep_for(20ms); // the dispatcher port opens just after "*"
    }
    close(fd);
    return -1;
}

uint16_t localPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// True once the server's end of the connection from `clientPort` holds no
// unread byte: it has read everything sent so far.
bool serverReadAll(uint16_t port, uint16_t clientPort) {
    return velktest::waitFor([&] {
        for (const velktest::TcpSocket &s : velktest::tcpSockets())
            if (s.localPort == port && s.remotePort == clientPort &&
                s.state == velktest::kTcpEstablished)
                return s.unread == 0;
        return false;
    });
}

// Sends the bytes (in pieces, each once the server has read the one before)
// and returns the reply's client ID, or -1 when the server closed without a
// reply.
int exchange(uint16_t port, std::vector<std::vector<uint8_t>> pieces,
             const char *source = "127.0.0.1", uint16_t command = 3) {
    const int fd = connectFrom(source, port);
    EXPECT_GE(fd, 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            EXPECT_TRUE(serverReadAll(port, localPort(fd))) << "piece " << i - 1 << " unread";
        }
        EXPECT_EQ(send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(pieces[i].size()));
    }
    uint8_t reply[16];
    size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    while (got < sizeof reply && poll(&p, 1, 12000) > 0) {
        const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    std::string error;
    if (got != sizeof reply)
        return -1;
    const auto id = checkReply(reply, command, error);
    return id ? *id : -1;
}

int subscribe(uint16_t port, uint8_t id, uint16_t dataPort, const char *source = "127.0.0.1") {
    return exchange(port, {subscribeRequest(id, dataPort)}, source);
}

int unsubscribe(uint16_t port, uint8_t id, const char *source = "127.0.0.1") {
    return exchange(port, {unsubscribeRequest(id)}, source, 4);
}

// A data port that takes the server's connection back (with a backlog of 0
// and a few connections queued, one whose connections hang).
struct DataPort {
    explicit DataPort(int backlog = 300) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, backlog);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~DataPort() { close(fd); }
    int fd;
    uint16_t port;
};

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = freePort();
        commandsPort_ = freePort();
        ASSERT_TRUE(server_.start({std::to_string(commandsPort_), std::to_string(port_)}));
        ASSERT_TRUE(server_.waitReady());
    }
    ServerProcess server_;
    uint16_t port_ = 0;
    uint16_t commandsPort_ = 0;
    DataPort data_;
};

TEST_F(Dispatcher, TenClientsAtMostAndARepeatedSubscriptionChangesNothing) {
    std::vector<int> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(subscribe(port_, 255, data_.port));
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(subscribe(port_, 255, data_.port), -1) << "the eleventh is refused";
    EXPECT_EQ(subscribe(port_, 3, data_.port), 3) << "a known client subscribing again";
    EXPECT_EQ(subscribe(port_, 3, data_.port + 1), -1) << "with another port";
    EXPECT_EQ(subscribe(port_, 3, data_.port, "127.0.0.2"), -1) << "from another address";
    EXPECT_EQ(unsubscribe(port_, 3), 3);
    EXPECT_EQ(subscribe(port_, 255, data_.port), 10) << "a free place again";
}

TEST_F(Dispatcher, OnlyTheSubscribingAddressMayUnsubscribe) {
    ASSERT_EQ(subscribe(port_, 255, data_.port), 0);
    EXPECT_EQ(unsubscribe(port_, 0, "127.0.0.2"), -1);
    EXPECT_EQ(unsubscribe(port_, 0), 0);
    EXPECT_EQ(unsubscribe(port_, 0), -1) << "no longer known";
}

TEST_F(Dispatcher, ClientIdsSkip255AndIdsInUse) {
    ASSERT_EQ(subscribe(port_, 255, data_.port), 0); // stays subscribed
    for (int expected = 1; expected <= 254; ++expected) {
        ASSERT_EQ(subscribe(port_, 255, data_.port), expected);
        ASSERT_EQ(unsubscribe(port_, static_cast<uint8_t>(expected)), expected);
    }
    // The counter wraps past 255 (a request for a new client) and past 0 (in use).
    EXPECT_EQ(subscribe(port_, 255, data_.port), 1);
}

TEST_F(Dispatcher, MalformedRequestsGetNoReply) {
    std::vector<uint8_t> request = subscribeRequest(255, data_.port);
    auto withLength = [&](uint32_t length) {
        std::vector<uint8_t> r = request;
        for (int i = 0; i < 4; ++i)
            r[3 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
        return r;
    };
    EXPECT_EQ(exchange(port_, {withLength(9)}), -1) << "shorter than a header";
    EXPECT_EQ(exchange(port_, {withLength(0x01000010)}), -1) << "over the limit";
    std::vector<uint8_t> wrongVersion = request;
    wrongVersion[1] = 0xE0;
    EXPECT_EQ(exchange(port_, {wrongVersion}), -1);
    std::vector<uint8_t> twoParameters = request;
    twoParameters[9] = 2;
    EXPECT_EQ(exchange(port_, {twoParameters}), -1) << "parameter bytes must match their count";
    // A request split across several receives is read whole.
    const std::vector<uint8_t> head(request.begin(), request.begin() + 12);
    const std::vector<uint8_t> tail(request.begin() + 12, request.end());
    EXPECT_EQ(exchange(port_, {head, tail}), 0);
}

// An unsubscription is the header alone, whatever parameter count it
// declares; a subscription without its parameter bytes is refused.
TEST_F(Dispatcher, AnUnsubscriptionIsTheHeaderAloneWhateverItsCount) {
    ASSERT_EQ(subscribe(port_, 255, data_.port), 0);
    ASSERT_EQ(subscribe(port_, 255, data_.port), 1);
    const auto headerOnly = [](std::vector<uint8_t> request, uint8_t count) {
        request.resize(10);
        request[6] = 10; // length: the header alone
        request[9] = count;
        return request;
    };
    std::vector<uint8_t> halfParameter = unsubscribeRequest(1);
    halfParameter[6] = 14;
    halfParameter.insert(halfParameter.end(), {0, 3, 0, 1});
    const struct {
        const char *what;
        std::vector<uint8_t> request;
        uint16_t command;
        int expected;
    } cases[] = {
        {"the plot program's bytes, count 1", unsubscribeRequest(0), 4, 0},
        {"a subscription with count 1 and no parameter",
         headerOnly(subscribeRequest(255, data_.port), 1), 3, -1},
        {"a subscription with count 0", headerOnly(subscribeRequest(255, data_.port), 0), 3, -1},
        {"an unsubscription with half a parameter", halfParameter, 4, -1},
        {"count 0 (client 1 was kept by the refusal before)",
         headerOnly(unsubscribeRequest(1), 0), 4, 1},
    };
    EXPECT_EQ(unsubscribeRequest(0),
              (std::vector<uint8_t>{0xB5, 0xD0, 0, 0, 0, 0, 10, 0, 4, 1}));
    for (const auto &c : cases)
        EXPECT_EQ(exchange(port_, {c.request}, "127.0.0.1", c.command), c.expected) << c.what;
}

TEST_F(Dispatcher, RefusedConnectBackLeavesNoClient) {
    // Bound but not listening: refused, and no other process can take it meanwhile.
    const int bound = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(bound, reinterpret_cast<sockaddr *>(&a), &len);
    EXPECT_EQ(subscribe(port_, 255, ntohs(a.sin_port)), -1);
    close(bound);
    for (int i = 0; i < 10; ++i)
        EXPECT_GE(subscribe(port_, 255, data_.port), 0) << "the refused client took no place";
    EXPECT_EQ(subscribe(port_, 255, data_.port), -1);
}

TEST_F(Dispatcher, TheServersOwnPortsAreNoDataPorts) {
    for (uint16_t own : {uint16_t{0}, port_, commandsPort_})
        EXPECT_EQ(subscribe(port_, 255, own), -1) << own;
    // The controller still gets in, and a real data port is taken.
    velk::controller::Client client;
    EXPECT_TRUE(client.connect("127.0.0.1", commandsPort_, 10s));
    EXPECT_EQ(subscribe(port_, 255, data_.port), 0);
}

// Idle connections, fewer or more than the server keeps pending, delay no
// correct request. The first of them, a begun request that never ends, is
// closed at its deadline, or at once when later ones need its place.
TEST_F(Dispatcher, IdleControlConnectionsDelayNoOtherRequest) {
    const struct {
        int idle;
        int closedWithinMs;
    } cases[] = {{20, 15000}, {200, 5000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.idle);
        std::vector<int> idle;
        for (int i = 0; i < c.idle; ++i) {
            idle.push_back(connectFrom("127.0.0.1", port_));
            ASSERT_GE(idle.back(), 0);
            if (i == 0) {
                const uint8_t partial[3] = {0xB5, 0xD0, 0xFF};
                ASSERT_EQ(send(idle[0], partial, sizeof partial, MSG_NOSIGNAL), 3);
            }
        }
        EXPECT_GE(subscribe(port_, 255, data_.port), 0);
        // Answered while the newest idle connection still waits for its request.
        pollfd newest{idle.back(), POLLIN, 0};
        EXPECT_EQ(poll(&newest, 1, 0), 0) << "the subscription waited for the idle ones";
        char byte = 0;
        pollfd p{idle[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, c.closedWithinMs), 1);
        EXPECT_EQ(recv(idle[0], &byte, 1, 0), 0);
        for (int fd : idle)
            close(fd);
    }
}

// A peer that connects and closes at will: each kind of line reaches the log
// a few times a second, and every connection is still counted, also when
// the flood stops at once.
TEST_F(Dispatcher, AFloodOfConnectionsIsSummarisedNotLoggedOneByOne) {
    // Enough to hold most back; each leaves a bound local port in TIME_WAIT,
    // and copies of this test run side by side.
    constexpr int kConnections = 500;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kConnections; ++i) {
        const int fd = connectFrom("127.0.0.1", port_);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    const struct {
        const char *line;
        const char *summary;
    } kinds[] = {
        {"Dispatcher accept succeeded from", "Dispatcher accept succeeded: "},
        {"getPacketFromPluginList() failed getting header\n",
         "getPacketFromPluginList() failed getting header: "},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.line);
        LineCount n;
        EXPECT_TRUE(velktest::waitFor([&] {
            n = countLines(server_.serverLog(), k.line, k.summary);
            return n.all() == kConnections;
        })) << n.written << " written, " << n.summarised << " summarised";
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        EXPECT_LE(n.written, 5u * (static_cast<size_t>(seconds.count()) + 2));
    }
    EXPECT_GE(subscribe(port_, 255, data_.port), 0) << "the port still serves";
}

TEST_F(Dispatcher, ASlowConnectBackDelaysNoOtherRequest) {
    // A data port whose backlog is full: the server's connection to it hangs.
    DataPort full(0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(full.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        connect(queued.back(), reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // The first is queued, the others wait in their handshakes: for a
    // listening socket the kernel lists its accept queue as unread.
    const auto backlogFull = [&] {
        for (const velktest::TcpSocket &s : velktest::tcpSockets())
            if (s.localPort == full.port && s.state == velktest::kTcpListen)
                return s.unread > 0;
        return false;
    };
    ASSERT_TRUE(velktest::waitFor(backlogFull)) << "the backlog never filled";
    const int slow = connectFrom("127.0.0.1", port_);
    ASSERT_GE(slow, 0);
    const std::vector<uint8_t> request = subscribeRequest(255, full.port);
    ASSERT_EQ(send(slow, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // The server's connection back hangs in its handshake.
    const auto hangs = [&] {
        for (const velktest::TcpSocket &s : velktest::tcpSockets())
            if (s.remotePort == full.port && s.state == velktest::kTcpSynSent &&
                s.localPort != localPort(queued[1]) && s.localPort != localPort(queued[2]))
                return true;
        return false;
    };
    ASSERT_TRUE(velktest::waitFor(hangs)) << "the server never began its connection back";

    EXPECT_EQ(subscribe(port_, 255, data_.port), 0);
    // Answered while the slow one still waits; it ends at its own deadline,
    // without a reply or a place.
    uint8_t reply[16];
    pollfd p{slow, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the subscription waited for the slow one";
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    EXPECT_EQ(recv(slow, reply, sizeof reply, 0), 0);
    for (int i = 1; i < 10; ++i)
        EXPECT_GE(subscribe(port_, 255, data_.port), 0) << i;
    EXPECT_EQ(subscribe(port_, 255, data_.port), -1) << "ten clients, the slow one not among them";
    close(slow);
    for (int fd : queued)
        close(fd);
}

} // namespace
} // namespace srvtest
