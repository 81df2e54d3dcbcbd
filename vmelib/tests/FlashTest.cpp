// Flash pages on every route: the classic page flash through bridge or
// controller registers and the device stream, the serial flash byte by
// byte and in bulk.
#include "VmeFixture.h"

#include <numeric>

namespace {

struct Route {
    const char *name;
    int32_t boardType;
    int32_t link;
    const char *device;
    bool newer;
    vmetest::FlashPorts ports;
    size_t pageBytes;
};

const Route kRoutes[] = {
    {"usb bridge, device stream", 0, 1, "dev/usb/pelkor_1", false, {false, 4, 3}, 264},
    {"optical bridge, register 3", 1, 0, "dev/ronsel_0", false, {false, 4, 3}, 264},
    {"pci controller", 2, 0, "dev/ronvik_0", false, {true, 20, 16}, 264},
    {"module behind the controller", 3, 0, "dev/ronsel_0", false, {false, 3, 2}, 264},
    {"pcie controller", 4, 0, "dev/ronsel_0", false, {true, 0x1014, 0x1010}, 264},
    {"usb bridge, serial flash in bulk", 0, 1, "dev/usb/pelkor_1", true, {false, 4, 3}, 256},
    {"usb bridge 14, serial flash in bulk", 14, 1, "dev/usb/pelkor_1", true, {false, 4, 3}, 256},
    {"optical bridge, serial flash", 1, 0, "dev/ronsel_0", true, {false, 4, 3}, 256},
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

} // namespace

class FlashTest : public VmeTest {
protected:
    void SetUp() override {
        VmeTest::SetUp();
        velkvme::settings().newerModelId = vmetest::newerModelId();
        tree.listCounted({0});
    }
    vmetest::Device &prepare(const Route &r) {
        vmetest::Device &d = tree.device(r.device);
        vmetest::resetDevice(d, r.newer ? vmetest::newerModelId() : 0);
        d.classicPorts = r.ports;
        return d;
    }
};

TEST_F(FlashTest, PagesRoundTripOnEveryRoute) {
    for (const Route &r : kRoutes) {
        prepare(r);
        const int32_t h = open(r.boardType, r.link);
        const auto written = pattern(r.pageBytes, uint8_t(r.boardType + 7));
        std::vector<uint8_t> page(r.pageBytes + 16, 0xAA);
        auto data = written;
        EXPECT_EQ(VELKVME_WriteFlashPage(h, data.data(), 5), 0) << r.name;
        EXPECT_EQ(VELKVME_ReadFlashPage(h, page.data(), 5), 0) << r.name;
        EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + long(r.pageBytes)), written) << r.name;
        // Nothing is written past the page.
        EXPECT_EQ(page[r.pageBytes], 0xAA) << r.name;
        if (!r.newer) {
            EXPECT_EQ(VELKVME_EraseFlashPage(h, 5), 0) << r.name;
            EXPECT_EQ(VELKVME_ReadFlashPage(h, page.data(), 5), 0) << r.name;
            EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 264), std::vector<uint8_t>(264, 0xFF))
                << r.name;
        }
        VELKVME_End(h);
    }
}

TEST_F(FlashTest, ClassicWriteCommandBytes) {
    vmetest::Device &d = prepare(kRoutes[0]);
    const int32_t h = open(0, 1);
    d.clearLogs();
    auto data = pattern(264, 0);
    ASSERT_EQ(VELKVME_WriteFlashPage(h, data.data(), 0x183), 0);
    const auto log = d.commands();
    // The map test, E = 0, E = 1 as register writes, then the stream: 0x03
    // 0x00, pairs of (byte, more) led by 0x82, page >> 7, (page << 1) & 0xFF, 0.
    const std::vector<uint8_t> head = {0xB8, 0x40, 0x84, 0x00, 0x00, 0x00, 0x84, 0x00, 0x01, 0x00, 0x03, 0x00,
                                       0x82, 0x01, 0x03, 0x01, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01};
    ASSERT_EQ(log.size(), 2u + 4 + 4 + (2 + 2 * 268) + 4);
    EXPECT_EQ(std::vector<uint8_t>(log.begin(), log.begin() + long(head.size())), head);
    const size_t end = 2 + 8 + 2 + 2 * 268;
    EXPECT_EQ(log[end - 2], uint8_t(263));
    EXPECT_EQ(log[end - 1], 0x00);
    EXPECT_EQ(std::vector<uint8_t>(log.end() - 4, log.end()), (std::vector<uint8_t>{0x84, 0x00, 0x00, 0x00}));
}

TEST_F(FlashTest, SerialWriteErasesOnlyAtSectorStart) {
    vmetest::Device &d = prepare(kRoutes[7]);
    const int32_t h = open(1, 0);
    auto data = pattern(256, 1);
    ASSERT_EQ(VELKVME_WriteFlashPage(h, data.data(), 0x10), 0);
    EXPECT_EQ(d.serialErases, 1u);
    ASSERT_EQ(VELKVME_WriteFlashPage(h, data.data(), 0x11), 0);
    EXPECT_EQ(d.serialErases, 1u);
}

TEST_F(FlashTest, SerialReadyPollsAreBounded) {
    vmetest::Device &d = prepare(kRoutes[7]);
    const int32_t h = open(1, 0);
    auto data = pattern(256, 1);
    d.faults.busyFlashPolls = 3;
    EXPECT_EQ(VELKVME_WriteFlashPage(h, data.data(), 2), 0);
    d.faults.busyFlashPolls = 1000;
    EXPECT_EQ(VELKVME_WriteFlashPage(h, data.data(), 2), -2);
}

TEST_F(FlashTest, RefusedRoutesAndFailures) {
    prepare(kRoutes[0]);
    const int32_t oldUsb = open(14, 1);
    std::vector<uint8_t> page(264);
    EXPECT_EQ(VELKVME_WriteFlashPage(oldUsb, page.data(), 1), -2);
    EXPECT_EQ(VELKVME_ReadFlashPage(oldUsb, page.data(), 1), -2);
    EXPECT_EQ(VELKVME_EraseFlashPage(oldUsb, 1), -4);
    const int32_t h = open(0, 1);
    EXPECT_EQ(VELKVME_WriteFlashPage(h, nullptr, 1), -4);
    EXPECT_EQ(VELKVME_ReadFlashPage(h, nullptr, 1), -4);
    EXPECT_EQ(VELKVME_ReadFlashPage(99, page.data(), 1), -4);
    usb(1).faults.failReads = 1;
    EXPECT_EQ(VELKVME_ReadFlashPage(h, page.data(), 1), -2);
}
