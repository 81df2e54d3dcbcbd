// The network bridges: framing, re-packing, connection codes, faults of
// the peer, cross-process serialisation, and the IPv6 address form.
#include "VmeFixture.h"

#include "ChildProcess.h"

#include "CommandWord.h"
#include "NetworkBridge.h"
#include "NetworkRepack.h"

#include <velktest/FreePort.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using vmetest::NetFault;
using vmetest::reap;

namespace {

// Drives the library's network calls against an emulated bridge listening on a loopback port, and
// calls the reply re-packing function directly on byte arrays. In the fixture's tests a call
// passes through the library to the bridge, which works on the device returned by device(), so a
// test can check the return code, the recorded request bytes and the device's counters. A fault is
// set on the bridge once a handle is open and shows in the code of the call that follows. Two
// tests fork, and there the child's exit code carries the result back to the parent.
std::vector<uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }

} // namespace

class NetworkTest : public VmeTest {
protected:
    // The base setup runs before the bridge is built from the fixture's device tree. A bridge that
    // does not listen is a fatal failure here, so the test body is not run.
    void SetUp() override {
        VmeTest::SetUp();
        port = velktest::reservedPort();
        velkvme::settings().bridgePort = port;
        velkvme::settings().networkWaitMs = 200;
        bridge = std::make_unique<vmetest::NetworkBridge>("127.0.0.1", port, device(), tree.state().bus);
        ASSERT_TRUE(bridge->listening());
    }
    void TearDown() override {
        VmeTest::TearDown();
        bridge.reset();
    }
    vmetest::Device &device() { return tree.device("net/bridge"); }
    // The checks are EXPECT because an ASSERT cannot stand in a function that returns a value;
    // after a failed open the test goes on with whatever handle it got.
    int32_t openNetwork() {
        int32_t h = -1;
        EXPECT_EQ(VELKVME_Init2(27, "localhost", 0, &h), 0);
        uint32_t v = 0;
        EXPECT_EQ(VELKVME_ReadRegister(h, 2, &v), 0); // the open's unanswered writes are through
        return h;
    }
    uint16_t port = 0;
    std::unique_ptr<vmetest::NetworkBridge> bridge;
};

TEST_F(NetworkTest, RequestFrame) {
    const int32_t h = openNetwork();
    // The open has already sent requests, so only the bytes after this count belong to the read
    // cycle.
    const auto before = bridge->requests().size();
    uint16_t v = 0;
    ASSERT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D16), 0);
    const auto all = bridge->requests();
    // Four fixed bytes, then the length with its high byte first: 0x0E is 14, the whole frame of 4
    // + 4 + 6 bytes. The command inside keeps the low byte first, so 0x00100000 goes out as 00 00
    // 10 00.
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + long(before), all.end()),
              bytes({0xAA, 0xAA, 0xB5, 0xD7, 0x00, 0x00, 0x00, 0x0E, 0x91, 0xC9, 0x00, 0x00, 0x10, 0x00}));
}

TEST_F(NetworkTest, PeerFaults) {
    struct Case {
        NetFault fault;
        int expected;
    } cases[] = {
        {NetFault::BadMagic, -2}, {NetFault::ShortLength, -2},   {NetFault::Oversize, -2},
        {NetFault::Silence, -5},  {NetFault::CloseMidFrame, -2},
    };
    for (const Case &c : cases) {
        const int32_t h = openNetwork();
        // Set only after the open, whose own exchanges must succeed.
        bridge->fault = c.fault;
        uint32_t v = 0;
        EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), c.expected) << int(c.fault);
        VELKVME_End(h);
    }
    // A bridge that closes between two calls fails the next one.
    const int32_t h = openNetwork();
    bridge->fault = NetFault::CloseOnRequest;
    uint32_t v = 0;
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &v), -2);
    // The same handle keeps failing: the lost connection gives -2 again on a later call.
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &v), -2);
}

TEST_F(NetworkTest, ConnectionCodes) {
    int32_t h = -1;
    velkvme::settings().bridgePort = velktest::reservedPort(); // nothing listens there
    EXPECT_EQ(VELKVME_Init2(23, "127.0.0.1", 0, &h), -2);
    // The refused open left no handle 0 behind, so ending it gives -4.
    EXPECT_EQ(VELKVME_End(0), -4);
    EXPECT_EQ(VELKVME_Init2(23, "", 0, &h), -4);
}

TEST_F(NetworkTest, TwoProcessesNeverOverlap) {
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = fork();
        // The child leaves through _exit, so it never returns into the test runner; codes 10, 11
        // and 12 tell which step failed.
        if (pid == 0) {
            int32_t h = -1;
            if (VELKVME_Init2(23, "127.0.0.1", 0, &h) != 0)
                _exit(10);
            for (int k = 0; k < 200; ++k) {
                uint32_t v = 0;
                if (VELKVME_ReadRegister(h, 2, &v) != 0 || v != 0x0312)
                    _exit(11);
            }
            _exit(VELKVME_End(h) == 0 ? 0 : 12);
        }
        children.push_back(pid);
    }
    for (pid_t child : children)
        EXPECT_EQ(reap(child), 0);
    EXPECT_EQ(bridge->overlaps, 0);
    // Each process accounts for its 200 reads and two writes more.
    EXPECT_EQ(device().writeCalls, 2u * 202);
}

TEST(NetworkRepackTest, ByRecord) {
    using velkvme::buildCommandWord;
    // Appends one command record: a 16-bit command word, a 32-bit address and, for a write, the
    // data. Only the final cycle of a command is marked as last.
    auto cycle = [](std::vector<uint8_t> &out, int width, bool read, bool last) {
        velkvme::put16(out, buildCommandWord(1, width, 0x09, read, last));
        velkvme::put32(out, 0x100000);
        if (!read)
            velkvme::putCycleData(out, 0x100000, width, 0);
    };
    struct Case {
        const char *name;
        std::vector<std::pair<int, bool>> cycles; // width, read
        std::vector<uint8_t> wire, expected;
    };
    // On the wire each item fills a multiple of four bytes, with 0xCC here as padding. In "D32
    // reads" 1 2 3 4 is taken whole, 5 6 is the two-byte item between the cycles and loses its
    // padding, and 7 8 9 10 is whole again: twelve bytes become ten.
    const std::vector<Case> cases = {
        {"D16 read", {{2, true}}, bytes({1, 2, 0xCC, 0xCC}), bytes({1, 2})},
        // Bytes the records do not describe: 2 of every 4, as for the first command.
        {"D16 read, 8 data bytes", {{2, true}}, bytes({1, 2, 0xCC, 0xCC, 3, 4, 0xCC, 0xCC}), bytes({1, 2, 3, 4})},
        {"D32 reads", {{4, true}, {4, true}}, bytes({1, 2, 3, 4, 5, 6, 0xCC, 0xCC, 7, 8, 9, 10}),
         bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"D16 then D32 reads", {{2, true}, {4, true}}, bytes({1, 2, 0xCC, 0xCC, 5, 6, 0xCC, 0xCC, 7, 8, 9, 10}),
         bytes({1, 2, 5, 6, 7, 8, 9, 10})},
        {"D32 then D8 reads", {{4, true}, {1, true}}, bytes({1, 2, 3, 4, 5, 6, 0xCC, 0xCC, 0, 9, 0xCC, 0xCC}),
         bytes({1, 2, 3, 4, 5, 6, 0, 9})},
        {"D32 writes", {{4, false}, {4, false}}, bytes({0, 0x20, 0xCC, 0xCC}), bytes({0, 0x20})},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> command;
        for (size_t i = 0; i < c.cycles.size(); ++i)
            cycle(command, c.cycles[i].first, c.cycles[i].second, i + 1 == c.cycles.size());
        std::vector<uint8_t> out(64, 0xEE);
        const int n = velkvme::repackReply(command.data(), command.size(), c.wire.data(), c.wire.size(), out.data(),
                                           out.size());
        ASSERT_EQ(n, int(c.expected.size())) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.expected) << c.name;
        // One byte less than the result needs must give -2 instead of a cut reply.
        EXPECT_EQ(velkvme::repackReply(command.data(), command.size(), c.wire.data(), c.wire.size(), out.data(),
                                       c.expected.size() - 1),
                  -2)
            << c.name << ": never past the capacity";
    }
}

TEST_F(VmeTest, Ipv6BridgeAddressFromTheLinkNumber) {
    // In a network namespace of its own, the bridge address sits on loopback.
    const pid_t child = fork();
    if (child == 0) {
        // Done in the child so that the parent keeps its own network. With nodad the address is
        // usable at once, without waiting for duplicate address detection.
        if (unshare(CLONE_NEWNET) != 0 ||
            std::system("ip link set lo up && ip -6 addr add fdc5:4a16:1:2::1/128 dev lo nodad") != 0)
            _exit(20);
        velkvme::settings().bridgePort = 7642;
        vmetest::NetworkBridge bridge("fdc5:4a16:1:2::1", 7642, tree.device("net/v6"), tree.state().bus);
        if (!bridge.listening())
            _exit(21);
        int32_t h = -1;
        // The high and low halves, 1 and 2, become the third and fourth groups of the bridge's
        // address.
        const int32_t link = 0x00010002;
        if (VELKVME_Init2(20, &link, 0, &h) != 0)
            _exit(22);
        uint32_t value = 0x1234, back = 0;
        if (VELKVME_WriteCycle(h, 0x00100040, &value, 0x09, VELKVME_D32) != 0 ||
            VELKVME_ReadCycle(h, 0x00100040, &back, 0x09, VELKVME_D32) != 0 || back != value)
            _exit(23);
        const int32_t other = 0x00010003; // no bridge there
        int32_t h2 = -1;
        _exit(VELKVME_Init2(20, &other, 0, &h2) == -2 ? 0 : 24);
    }
    EXPECT_EQ(reap(child), 0);
}
