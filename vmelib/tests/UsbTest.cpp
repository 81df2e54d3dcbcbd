// The USB-to-optical-link adapter: search and claim, bank protocol, link
// reset, request words and reply packets, adapter flash. The adapters are
// stand-ins behind the libusb calls (standin/UsbAdapter.h), for what an
// emulated usbfs device (UsbDeviceTest.cpp) cannot give: its script answers
// a request by its bytes alone, so a bridge that answers VME cycles from its
// state, a reply spread over several reads of the same register, a flash
// read back after a write, and transfers that time out or a claim that is
// refused a while are out of its reach, and it fails the kernel driver's
// detach and attach, which these tests count.
#include "CycleSuite.h"

#include "UsbAdapter.h"

#include <numeric>

using vmetest::CyclesTest;
using vmetest::UsbAdapter;

namespace {

// An adapter with the search's identifiers and the given serial number, listed by the faked libusb.
UsbAdapter &addAdapter(uint32_t serial, uint16_t bcdUSB, vmetest::Device &bridge, vmetest::VmeBus &bus) {
    auto a = std::make_unique<UsbAdapter>();
    a->vendor = velkvme::settings().adapterVendor;
    a->product = velkvme::settings().adapterProduct;
    a->bcdUSB = bcdUSB;
    a->model = velkvme::settings().adapterModel;
    a->serial = serial;
    a->bridge = &bridge;
    a->bus = &bus;
    for (int i = 0; i < 3; ++i)
        a->bank7[66 - i] = a->model >> (8 * i) & 0xFF;
    for (int i = 0; i < 4; ++i)
        a->bank7[71 - i] = serial >> (8 * i) & 0xFF;
    vmetest::usbAdapters().push_back(std::move(a));
    return *vmetest::usbAdapters().back();
}

} // namespace

class UsbTest : public VmeTest {
protected:
    void SetUp() override {
        VmeTest::SetUp();
        bus = std::make_unique<vmetest::VmeBus>(tree.state().bus);
    }
    void TearDown() override {
        VmeTest::TearDown();
        vmetest::usbAdapters().clear();
    }
    UsbAdapter &addAdapter(uint32_t serial, uint16_t bcdUSB = 0x0200) {
        return ::addAdapter(serial, bcdUSB, tree.device("usb/" + std::to_string(serial)), *bus);
    }
    std::unique_ptr<vmetest::VmeBus> bus;
};

TEST_F(UsbTest, SearchSkipsOtherAdaptersAndResetsTheLink) {
    UsbAdapter &twoInterfaces = addAdapter(9);
    twoInterfaces.interfaces = 2;
    UsbAdapter &other = addAdapter(7);
    UsbAdapter &mine = addAdapter(9, 0x0300);
    const int32_t h = open(5, 9);
    EXPECT_EQ(twoInterfaces.claims, 0);
    EXPECT_EQ(other.claims, 1);
    EXPECT_EQ(other.attaches, 1); // handed back
    EXPECT_EQ(mine.bank7[0], 4u); // USB 3 speed class
    const std::vector<std::pair<int, uint32_t>> reset = {{160, 1}, {164, 1}, {160, 1}, {164, 1}};
    EXPECT_EQ(mine.linkWrites, reset);
    EXPECT_EQ(mine.bridge->registerWrites(), (std::vector<vmetest::RegisterWrite>{{6, 0xFF, false}}));
    EXPECT_EQ(mine.claims, mine.releases);
    EXPECT_EQ(VELKVME_End(h), 0);
    EXPECT_EQ(mine.attaches, 1);

    int32_t none = -1;
    const int32_t link = 11;
    EXPECT_EQ(VELKVME_Init2(5, &link, 0, &none), -2);
}

TEST_F(UsbTest, CyclesAndBlocksOverTheAdapter) {
    UsbAdapter &a = addAdapter(3);
    const int32_t h = open(6, 3, 2);
    tree.state().bus.memory[0x10] = 0x77;
    uint8_t v = 0;
    ASSERT_EQ(VELKVME_ReadCycle(h, 0x00100011, &v, 0x09, VELKVME_D8), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(VELKVME_ReadCycle(h, 0x00100010, &v, 0x09, VELKVME_D8), 0);
    EXPECT_EQ(v, 0x77);
    // A 6-byte command is 3 words: node 2 in both upper bytes and 3 halves, then the bytes.
    std::vector<uint8_t> block(20000);
    std::iota(tree.state().bus.memory, tree.state().bus.memory + 20000, uint8_t(5));
    int count = 0;
    ASSERT_EQ(VELKVME_BLTReadCycle(h, 0x00100000, block.data(), 20000, 0x0B, VELKVME_D32, &count), 0);
    EXPECT_EQ(count, 20000);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), tree.state().bus.memory));
    a.replyWordsPerRead = 7; // packets cut across reads
    std::vector<uint8_t> again(20000);
    ASSERT_EQ(VELKVME_BLTReadCycle(h, 0x00100000, again.data(), 20000, 0x0B, VELKVME_D32, &count), 0);
    EXPECT_EQ(again, block);
}

TEST_F(UsbTest, SixCommandBytesGoOutAsThreeWords) {
    UsbAdapter &a = addAdapter(3);
    const int32_t h = open(6, 3, 2);
    uint16_t v = 0;
    ASSERT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D16), 0);
    // Node 2 in both upper bytes, 3 halves; the 6 bytes; 2 zero bytes.
    EXPECT_EQ(a.lastRequest, (std::vector<uint32_t>{0x02020003, 0x0000C991, 0x00000010}));
    // An adapter that never answers: -5 after the reply wait.
    a.silentReplies = 1;
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D16), -5);
}

TEST_F(UsbTest, LargeBlockWritesGoOutInSeveralBankWrites) {
    UsbAdapter &a = addAdapter(3);
    const int32_t h = open(5, 3);
    std::vector<uint8_t> data(61440);
    std::iota(data.begin(), data.end(), uint8_t(1));
    int count = 0;
    ASSERT_EQ(VELKVME_BLTWriteCycle(h, 0x00100000, data.data(), 61440, 0x0B, VELKVME_D32, &count), 0);
    EXPECT_EQ(count, 61440);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), tree.state().bus.memory));
    EXPECT_EQ(a.lastRequest.size(), 1u + (61440 + 8) / 4);
}

TEST_F(UsbTest, FaultsGiveTheirCodes) {
    UsbAdapter &a = addAdapter(3);
    const int32_t h = open(5, 3);
    uint32_t v = 0;
    a.errorPackets = 1;
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), -2);
    a.badTrailers = 2; // both link status reads (access, transaction) claim a word they do not carry
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), -2);
    a.linkStatus = 0x100; // a link error that the reset clears
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), 0);
    a.claimFailures = 3; // the interface is busy for a while
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), 0);
    char text[16];
    EXPECT_EQ(VELKVME_DriverRelease(h, text), 0);
    EXPECT_STREQ(text, "1.0");
}

TEST_F(UsbTest, AdapterFlashPages) {
    UsbAdapter &a = addAdapter(3);
    a.bank7[32] = 0x0102;
    const int32_t h = open(7, 3);
    char text[16];
    EXPECT_EQ(VELKVME_BoardFWRelease(h, text), 0);
    EXPECT_STREQ(text, "1.02");
    std::vector<uint8_t> page(256), back(256);
    std::iota(page.begin(), page.end(), uint8_t(9));
    ASSERT_EQ(VELKVME_WriteFlashPage(h, page.data(), 0x21), 0);
    ASSERT_EQ(VELKVME_ReadFlashPage(h, back.data(), 0x21), 0);
    EXPECT_EQ(back, page);
    ASSERT_EQ(VELKVME_WriteFlashPage(h, page.data(), 0x20), 0); // a sector start: erased first
    ASSERT_EQ(VELKVME_ReadFlashPage(h, back.data(), 0x21), 0);
    EXPECT_EQ(back, std::vector<uint8_t>(256, 0xFF));
    EXPECT_EQ(VELKVME_EraseFlashPage(h, 0x21), -4);
    uint32_t v = 0;
    EXPECT_EQ(VELKVME_ReadCycle(h, 0x00100000, &v, 0x09, VELKVME_D32), -4); // the adapter has no VME bus
}

namespace {

// The cycle suite over an adapter (board type 5) whose serial number is its link.
std::shared_ptr<void> attachAdapter(vmetest::CyclesTest &test, int32_t &handle) {
    auto bus = std::make_shared<vmetest::VmeBus>(test.bus());
    addAdapter(3, 0x0200, test.bridge(), *bus);
    handle = test.openLink(5, 3);
    // The adapters go with the test's bus.
    return std::shared_ptr<void>(bus.get(), [bus](void *) { vmetest::usbAdapters().clear(); });
}

const vmetest::Bridge kAdapter[] = {{"adapter", "usb/3", attachAdapter}};

} // namespace

INSTANTIATE_TEST_SUITE_P(Adapter, CyclesTest, ::testing::ValuesIn(kAdapter),
                         [](const auto &info) { return std::string(info.param.name); });
