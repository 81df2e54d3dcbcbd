// The dispatcher thread in this process, with two subscribers on loopback:
// one reads, one never does. The stalled one must hold neither the channel
// ring's writer, nor the other subscriber, nor new subscriptions back while
// its backlog has room, and must be dropped once it has taken nothing for
// the send time-out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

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

TEST(DispatcherBacklog, AStalledClientHoldsNobodyBackAndIsDroppedAfterTheTimeOut) {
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

    velk::sub::Subscriber healthy, stalled;
    ASSERT_TRUE(healthy.subscribe("127.0.0.1", g->dispatcherPort, 0, 10s)) << healthy.error();
    ASSERT_TRUE(stalled.subscribe("127.0.0.1", g->dispatcherPort, 0, 10s)) << stalled.error();
    std::atomic<uint64_t> received{0};
    std::thread reader([&] {
        std::vector<uint8_t> buffer(1 << 20);
        for (ssize_t n; (n = ::recv(healthy.dataSocket(), buffer.data(), buffer.size(), 0)) > 0;)
            received += static_cast<uint64_t>(n);
    });

    // Far more than the stalled client's socket buffers take, well within
    // its backlog.
    const std::vector<DppEvent> events(1000);
    constexpr int kPackets = 1000;
    for (int i = 0; i < kPackets; ++i)
        ASSERT_TRUE(writeChannelPacket(0, 0, events.data(), 1000, kMaskEvents));
    const uint64_t total = uint64_t{kPackets} * packetSize(events.data(), 1000, kMaskEvents,
                                                           SizeMode::Content);
    EXPECT_TRUE(waitUntil([&] { return received.load() == total; }, 20s)) << received.load();
    // Written and delivered while the stalled client is still subscribed:
    // nobody waited for its time-out.
    EXPECT_EQ(dispatcherClientCount(), 2);
    // While the dispatcher waits on the stalled client's backlog, a new
    // subscription is served at once, not after the drop.
    velk::sub::Subscriber joining;
    ASSERT_TRUE(joining.subscribe("127.0.0.1", g->dispatcherPort, 0, 10s)) << joining.error();
    EXPECT_EQ(dispatcherClientCount(), 3);
    EXPECT_TRUE(waitUntil([] { return dispatcherClientCount() == 2; }, 20s));
    EXPECT_EQ(channelRing(0, 0)->lostEvents.load(), 0u);

    ::shutdown(healthy.dataSocket(), SHUT_RDWR);
    reader.join();
}

} // namespace
