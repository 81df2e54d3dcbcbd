// The cycle suite over the USB bridge's device file, an optical controller,
// the network bridge and the DMA controller; then what only some links do.
#include "CycleSuite.h"

#include "LinkRecord.h"
#include "NetworkBridge.h"

#include <velktest/FreePort.h>

#include <sys/wait.h>
#include <unistd.h>

#include <numeric>

using namespace vmetest;

namespace {

std::shared_ptr<void> attachDevice(CyclesTest &test, int32_t &handle, int32_t type, int32_t link, bool counted) {
    // The controllers have to be listed before the link is opened, since their presence decides
    // whether link 0 of type 1 is optical or DMA.
    if (counted)
        test.fuseTree().listCounted({0});
    handle = test.openLink(type, link);
    return nullptr;
}

std::shared_ptr<void> attachUsbBridge(CyclesTest &t, int32_t &h) { return attachDevice(t, h, 0, 1, true); }
std::shared_ptr<void> attachOptical(CyclesTest &t, int32_t &h) { return attachDevice(t, h, 1, 0, true); }
// Without optical controllers, link 0 of a counted type lands on the DMA controller.
std::shared_ptr<void> attachDma(CyclesTest &t, int32_t &h) { return attachDevice(t, h, 1, 0, false); }

// The network bridge (type 23) by host name on loopback.
std::shared_ptr<void> attachNetwork(CyclesTest &test, int32_t &handle) {
    // The port goes into the settings and the bridge listens on it before VELKVME_Init2 opens the
    // link.
    const uint16_t port = velktest::reservedPort();
    velkvme::settings().bridgePort = port;
    auto bridge = std::make_shared<NetworkBridge>("127.0.0.1", port, test.bridge(), test.bus());
    EXPECT_TRUE(bridge->listening());
    EXPECT_EQ(VELKVME_Init2(23, "127.0.0.1", 0, &handle), 0);
    // Register writes are not answered: a read makes sure the bridge has had them.
    uint32_t firmware = 0;
    EXPECT_EQ(VELKVME_ReadRegister(handle, 2, &firmware), 0);
    // The fixture holds this pointer until the base teardown is done, so the bridge outlives the
    // test's use of the handle.
    return bridge;
}

// The device string must name the model that the attach function's link ends up on, because the
// suite reads its logs and sets its registers there.
const Bridge kBridges[] = {
    {"usb", "dev/usb/pelkor_1", attachUsbBridge},
    {"optical", "dev/ronsel_0", attachOptical},
    {"network", "net/bridge", attachNetwork},
    {"dma", "dma/0/0", attachDma},
};

} // namespace

// The name becomes part of the test's name, as in Links/CyclesTest.BusErrors/usb, so it must be
// unique and plain alphanumeric.
INSTANTIATE_TEST_SUITE_P(Links, CyclesTest, ::testing::ValuesIn(kBridges),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VmeTest, InterruptsOnOpticalLinks) {
    tree.listCounted({0});
    vmetest::Device &d = tree.device("dev/ronsel_6");
    const int32_t h = open(1, 0, 6);
    d.clearLogs();
    ASSERT_EQ(VELKVME_IRQEnable(h, 0x05), 0);
    ASSERT_EQ(VELKVME_IRQDisable(h, 0x01), 0);
    // Each call makes two register writes, and the line mask travels 16 bits up: 0x05 is written
    // as 0x050000.
    EXPECT_EQ(d.registerWrites(), (std::vector<vmetest::RegisterWrite>{
                                      {0xA4, 8, true}, {0x38, 0x050000, true}, {0xA0, 8, true}, {0x3C, 0x010000, true}}));
    // With line mask 0x04 pending, a wait for 0x04 succeeds, while a wait for 0x01 ends with -5.
    d.reg[5] = 0x04;
    EXPECT_EQ(VELKVME_IRQWait(h, 0x04, 100), 0);
    EXPECT_EQ(VELKVME_IRQWait(h, 0x01, 100), -5);
    // Set anew before each call that should fail: a failed request gives -3, distinct from the -4
    // of links that refuse the function.
    d.faults.failRequests = 1;
    EXPECT_EQ(VELKVME_IRQWait(h, 0x04, 100), -3);
    d.faults.failRequests = 1;
    EXPECT_EQ(VELKVME_IRQEnable(h, 0x04), -3);

    const int32_t usbHandle = open(0, 1);
    EXPECT_EQ(VELKVME_IRQEnable(usbHandle, 1), -4);
    EXPECT_EQ(VELKVME_IRQWait(usbHandle, 1, 10), -4);
    const int32_t pci = open(2, 0);
    unsigned char mask = 0;
    EXPECT_EQ(VELKVME_IRQCheck(pci, &mask), -4);
    const int32_t noInterrupts = open(15, 0, 6);
    EXPECT_EQ(VELKVME_IRQEnable(noInterrupts, 1), -4);
}

TEST_F(VmeTest, AsyncBlockReadFillsTheBufferAtTheWait) {
    tree.listCounted({0});
    vmetest::VmeBusState &bus = tree.state().bus;
    std::iota(bus.memory, bus.memory + 256, uint8_t(1));
    const int32_t h = open(1, 0);
    std::vector<uint8_t> buffer(256, 0);
    ASSERT_EQ(VELKVME_BLTReadAsync(h, kMemory, buffer.data(), 256, 0x0B, VELKVME_D32), 0);
    // The simulated memory starts with 1, so a 0 here shows that the data has not been delivered
    // yet; the buffer must stay valid until the wait fills it.
    EXPECT_EQ(buffer[0], 0);
    int count = 0;
    ASSERT_EQ(VELKVME_BLTReadWait(h, &count), 0);
    EXPECT_EQ(count, 256);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bus.memory));
    EXPECT_EQ(VELKVME_BLTReadWait(h, &count), -2); // nothing started
    EXPECT_EQ(count, 0);
    // Only 8 bytes are requested, so 9 to 16 in the comparison are left from the first read and
    // must be untouched.
    ASSERT_EQ(VELKVME_FIFOBLTReadAsync(h, kMemory, buffer.data(), 8, 0x08, VELKVME_D64), 0);
    ASSERT_EQ(VELKVME_BLTReadWait(h, &count), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 16),
              bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

    const int32_t usbHandle = open(0, 1);
    EXPECT_EQ(VELKVME_BLTReadAsync(usbHandle, kMemory, buffer.data(), 256, 0x0B, VELKVME_D32), -2);
    EXPECT_EQ(VELKVME_BLTReadWait(usbHandle, &count), -2);
}

TEST_F(VmeTest, SplitBlockReadOfBridgeOneHoldsTheLinkOnce) {
    tree.listCounted({0});
    vmetest::Device &d = tree.device("dev/ronsel_0");
    const int32_t h = open(1, 0);
    // Two full pieces of 0xFD800 bytes and one of 64, so each call is split in three.
    const size_t size = 2 * 0xFD800 + 64;
    std::vector<uint8_t> buffer(size);
    d.clearLogs();
    const pid_t other = fork();
    if (other == 0) {
        int32_t mine = -1;
        const int32_t link = 0;
        // Another process on the same link, hammering it meanwhile.
        if (VELKVME_End(h) == 0 && VELKVME_Init2(1, &link, 0, &mine) == 0)
            for (int i = 0; i < 300; ++i) {
                uint32_t v;
                VELKVME_ReadRegister(mine, 2, &v);
            }
        // Ends the child without running the test framework's or the fixture's cleanup a second
        // time.
        _exit(0);
    }
    int count = 0;
    for (int round = 0; round < 3; ++round)
        ASSERT_EQ(VELKVME_FIFOBLTReadCycle(h, kMemory, buffer.data(), int(size), kA32, VELKVME_D32, &count), 0);
    EXPECT_EQ(count, int(size));
    int status = 0;
    // The child must be gone before the log is read, or it could still add entries.
    waitpid(other, &status, 0);
    // Each round's three pieces follow one another in the bridge's log.
    const auto log = d.commands();
    // A full piece of 1038336 bytes needs 17 records of up to 61440 bytes, and at 8 bytes a record
    // that is 136 bytes of log.
    const size_t pieceRecords = 8 * ((0xFD800 + 61439) / 61440);
    for (size_t at = 0; at + 1 < log.size();) {
        // Bit 0x80 in the second byte marks a command record; anything else is stepped over as a
        // 2-byte register access, which may stand between rounds but not inside one.
        if (log[at + 1] & 0x80) {
            // One round is 136 + 136 + 8 = 280 bytes, the final 64-byte piece needing a single
            // record.
            const size_t run = 2 * pieceRecords + 8 * 1;
            ASSERT_LE(at + run, log.size());
            for (size_t k = at; k < at + run; k += 8)
                EXPECT_TRUE(log[k + 1] & 0x80) << "interleaved at " << k;
            at += run;
        } else {
            at += 2;
        }
    }
}
