// The dispatcher thread in this process, with subscribers on loopback: one
// reads, the others are slow, stall or never read. A stalled one must hold
// neither the channel ring's writer, nor the other subscriber, nor new
// subscriptions back while its backlog has room, and must be dropped once it
// has taken nothing for the send time-out; a slow reader whose backlog is
// full holds the stream back (named in the log, never dropped), and one
// that takes nothing of its full backlog is dropped at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "LogWatch.h"
#include "SRVDispatcherThread.h"
#include "SRV_Common.h"
#include "SRV_Packets.h"
#include "SRV_RingBuffer.h"
#include "Subscription.h"
#include "VELKDPPServer.h"
#include "velk_socket.h"

namespace {

using namespace std::chrono_literals;

uint16_t freeLoopbackPort() {
    const int sock = c_tcp_socket();
    c_bind(sock, "127.0.0.1", 0);
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(sock, reinterpret_cast<sockaddr *>(&a), &n);
    c_socket_delete(sock);
    return ntohs(a.sin_port);
}

template <typename Done> bool waitUntil(Done done, std::chrono::seconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms))
        if (done())
            return true;
    return done();
}

// One board with one channel ring, and the two dispatcher threads, once a
// process (the threads live for the process, as in the server).
class DispatcherBacklog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(allocateServerGlobals());
        ServerGlobals *g = serverGlobals();
        ASSERT_EQ(c_mutex_init(&g->globalFlagsLock), 0);
        ASSERT_TRUE(initRings());
        g->slots[0].inUse = 1;
        g->slots[0].context.BrdDescr.ChannelCount = 1;
        g->boardCount = 1;
        g->channelTotal = 1;
        g->dispatcherPort = freeLoopbackPort();
        ASSERT_TRUE(ringAllocate(channelRing(0, 0), PacketKind::Channel, 1 << 20));
        c_thread_t dispatcher, dispatcherServer;
        ASSERT_EQ(startDispatcherThread(&dispatcher), 0);
        ASSERT_EQ(startDispatcherServerThread(&dispatcherServer), 0);
    }
    void SetUp() override {
        ASSERT_TRUE(waitUntil([] { return dispatcherClientCount() == 0; }, 20s));
        channelRing(0, 0)->lostEvents = 0;
        clearBoardHeldBack(0);
    }
    static uint16_t port() { return serverGlobals()->dispatcherPort; }
};

// Reads the client's stream until it ends, at most bytesPerMs on average
// (0: as fast as it comes), stopping for good after stopAfter bytes.
class Reader {
public:
    explicit Reader(int sock, uint64_t bytesPerMs = 0, uint64_t stopAfter = UINT64_MAX)
        : thread_([this, sock, bytesPerMs, stopAfter] { run(sock, bytesPerMs, stopAfter); }) {}
    ~Reader() { thread_.join(); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    uint64_t received() const { return received_.load(); }

private:
    void run(int sock, uint64_t bytesPerMs, uint64_t stopAfter) {
        std::vector<uint8_t> buffer(64 << 10);
        const auto start = std::chrono::steady_clock::now();
        while (received_ < stopAfter) {
            const size_t want = static_cast<size_t>(
                std::min<uint64_t>(buffer.size(), stopAfter - received_));
            const ssize_t n = ::recv(sock, buffer.data(), want, 0);
            if (n <= 0)
                return;
            received_ += static_cast<uint64_t>(n);
            if (bytesPerMs == 0)
                continue;
            const auto due = start + std::chrono::milliseconds(received_ / bytesPerMs);
            std::this_thread::sleep_until(due);
        }
    }

    std::atomic<uint64_t> received_{0};
    std::thread thread_;
};

// Packets of 1000 events of 16 bytes each, many times what a client's
// backlog and socket buffers take.
constexpr uint32_t kEventsPerPacket = 1000;
uint64_t writePackets(int packets) {
    const std::vector<DppEvent> events(kEventsPerPacket);
    for (int i = 0; i < packets; ++i)
        if (!writeChannelPacket(0, 0, events.data(), kEventsPerPacket, kMaskEvents))
            return 0;
    return uint64_t(packets) *
           packetSize(events.data(), kEventsPerPacket, kMaskEvents, SizeMode::Content);
}

std::string clientName(const velk::sub::Subscriber &s) {
    return "Client #" + std::to_string(s.clientId()) + " (127.0.0.1)";
}

TEST_F(DispatcherBacklog, AStalledClientHoldsNobodyBackAndIsDroppedAfterTheTimeOut) {
    velk::sub::Subscriber healthy, stalled;
    ASSERT_TRUE(healthy.subscribe("127.0.0.1", port(), 0, 10s)) << healthy.error();
    ASSERT_TRUE(stalled.subscribe("127.0.0.1", port(), 0, 10s)) << stalled.error();
    const Reader reader(healthy.dataSocket());

    // Far more than the stalled client's socket buffers take, well within
    // its backlog.
    const uint64_t total = writePackets(1000);
    ASSERT_GT(total, 0u);
    EXPECT_TRUE(waitUntil([&] { return reader.received() == total; }, 20s)) << reader.received();
    // Written and delivered while the stalled client is still subscribed:
    // nobody waited for its time-out.
    EXPECT_EQ(dispatcherClientCount(), 2);
    // While the dispatcher waits on the stalled client's backlog, a new
    // subscription is served at once, not after the drop.
    velk::sub::Subscriber joining;
    ASSERT_TRUE(joining.subscribe("127.0.0.1", port(), 0, 10s)) << joining.error();
    EXPECT_EQ(dispatcherClientCount(), 3);
    EXPECT_TRUE(waitUntil([] { return dispatcherClientCount() == 2; }, 20s));
    EXPECT_EQ(channelRing(0, 0)->lostEvents.load(), 0u);

    EXPECT_TRUE(joining.unsubscribe(10s)) << joining.error();
    EXPECT_TRUE(healthy.unsubscribe(10s)) << healthy.error();
    ::shutdown(healthy.dataSocket(), SHUT_RDWR);
}

// A client whose backlog is full holds the stream, and through the ring the
// writer. A slow reader is named while it does and when it lets go, never
// dropped, and gets every byte; one that takes nothing of its full backlog,
// whether it never read or stopped reading, is dropped at once. The reading
// client beside it is never named and loses nothing. (One test: the log
// lines name clients by IDs that every test process gives alike.)
TEST_F(DispatcherBacklog, AClientWithAFullBacklogIsNamedWhileItHoldsOrDroppedWhenItTakesNothing) {
    struct Case {
        const char *name;
        uint64_t bytesPerMs; // 0: as fast as it comes
        uint64_t stopAfter;
        bool dropped;
    };
    constexpr uint64_t kSlow = 20'000; // 20 MB/s
    for (const Case &c : {Case{"slow reader", kSlow, UINT64_MAX, false},
                          Case{"never reads", 0, 0, true},
                          Case{"stops reading", kSlow, 8u << 20, true}}) {
        SCOPED_TRACE(c.name);
        const servertest::LogWatch log("VELKDPPServerLog.txt");
        clearBoardHeldBack(0);
        velk::sub::Subscriber healthy, subject;
        ASSERT_TRUE(healthy.subscribe("127.0.0.1", port(), 0, 10s)) << healthy.error();
        ASSERT_TRUE(subject.subscribe("127.0.0.1", port(), 0, 10s)) << subject.error();
        const std::string name = clientName(subject);
        {
            const Reader fast(healthy.dataSocket()),
                other(subject.dataSocket(), c.bytesPerMs, c.stopAfter);
            const uint64_t total = writePackets(5000); // 80 MB
            ASSERT_GT(total, 0u);
            EXPECT_TRUE(waitUntil([&] { return fast.received() == total; }, 60s))
                << fast.received() << " of " << total;
            if (c.dropped) {
                EXPECT_TRUE(waitUntil([] { return dispatcherClientCount() == 1; }, 20s));
                EXPECT_EQ(other.received(), c.stopAfter);
            } else {
                EXPECT_TRUE(waitUntil([&] { return other.received() == total; }, 60s))
                    << other.received() << " of " << total;
                EXPECT_EQ(dispatcherClientCount(), 2);
                EXPECT_TRUE(waitUntil(
                    [&] { return log.added().find(name + " no longer holds") !=
                                 std::string::npos; },
                    20s));
                EXPECT_GT(boardHeldBackUs(0), 0u);
                EXPECT_TRUE(subject.unsubscribe(10s)) << subject.error();
            }
            EXPECT_TRUE(healthy.unsubscribe(10s)) << healthy.error();
            ::shutdown(healthy.dataSocket(), SHUT_RDWR);
            ::shutdown(subject.dataSocket(), SHUT_RDWR);
        }
        EXPECT_EQ(channelRing(0, 0)->lostEvents.load(), 0u);
        const std::string added = log.added();
        EXPECT_EQ(added.find(name + " took nothing of its full backlog") != std::string::npos,
                  c.dropped)
            << added;
        if (!c.dropped) {
            EXPECT_NE(added.find(name + " holds the data stream back"), std::string::npos)
                << added;
        }
        EXPECT_EQ(added.find(clientName(healthy) + " holds"), std::string::npos) << added;
        EXPECT_EQ(added.find(clientName(healthy) + " took nothing"), std::string::npos) << added;
    }
}

} // namespace
