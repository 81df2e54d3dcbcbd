// The USB-to-optical-link adapter under the system's own libusb: an emulated
// usbfs device (sysfs description and ioctl script written here) is found by
// libusb's device discovery, opened, claimed and driven with real bulk
// transfers. Runs under umockdev-wrapper.
#include "Settings.h"
#include "VELKVMElib.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr const char *kNode = "/dev/bus/usb/001/002";
constexpr uint32_t kSerial = 9;

// The adapter and, before it, a device with other identifiers that the
// search must pass over. Descriptors: USB 2.0, one configuration with one
// vendor interface and bulk endpoints 0x01 and 0x81.
std::string devices() {
    const auto &s = velkvme::settings();
    char ids[64];
    std::snprintf(ids, sizeof ids, "%02X%02X%02X%02X", s.adapterVendor & 0xFF, s.adapterVendor >> 8,
                  s.adapterProduct & 0xFF, s.adapterProduct >> 8);
    const std::string interface = "0902200001010080FA0904000002FF000000"
                                  "0705010200020007058102000200";
    const auto device = [&](int number, const std::string &vendorProduct) {
        const std::string n = std::to_string(number);
        return "P: /devices/pci0000:00/0000:00:14.0/usb1/1-" + n + "\n"
               "N: bus/usb/001/00" + n + "\n"
               "E: BUSNUM=001\nE: DEVNUM=00" + n + "\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
               "E: DEVNAME=/dev/bus/usb/001/00" + n + "\nE: SUBSYSTEM=usb\n"
               "A: bConfigurationValue=1\nA: bNumConfigurations=1\nA: bNumInterfaces= 1\n"
               "A: busnum=1\nA: devnum=" + n + "\nA: speed=480\n"
               "H: descriptors=1201000200000040" + vendorProduct + "000101020301" + interface + "\n\n";
    };
    return device(1, "34127856") + device(2, ids);
}

// The bulk transfers of the bank protocol, as the adapter answers them: each
// request the library sends, then the adapter's answer (or a failure).
class AdapterScript {
public:
    // A write of words to a register: the header and the words go out, the
    // acknowledge comes back. status: the out transfer's (0 or -errno).
    void write(int bank, int reg, const std::vector<uint32_t> &words, int status = 0) {
        std::vector<uint32_t> out{header(bank, reg, uint32_t(words.size()), true)};
        out.insert(out.end(), words.begin(), words.end());
        urb(0x01, status, 4 * out.size(), out);
        if (status == 0)
            urb(0x81, 0, 4, {uint32_t(words.size()) << 8});
    }
    // A read of count words: the header goes out, the words and the trailer
    // come back. status: the in transfer's (0 or -errno).
    void read(int bank, int reg, uint32_t count, std::vector<uint32_t> words, int status = 0) {
        urb(0x01, 0, 4, {header(bank, reg, count, false)});
        if (status == 0)
            words.push_back(uint32_t(words.size()) << 8);
        else
            words.clear();
        urb(0x81, status, 4 * count + 4, words);
    }
    const std::string &text() const { return text_; }

private:
    static uint32_t header(int bank, int reg, uint32_t count, bool write) {
        return uint32_t(reg) | count << 8 | uint32_t(write) << 28 | uint32_t(bank) << 29;
    }
    void urb(int endpoint, int status, size_t length, const std::vector<uint32_t> &words) {
        char line[96];
        std::snprintf(line, sizeof line, "USBDEVFS_REAPURBNDELAY 0 3 %d %d 0 %zu %zu 0 ", endpoint,
                      status, length, 4 * words.size());
        text_ += line;
        for (uint32_t w : words)
            for (int b = 0; b < 4; ++b) {
                std::snprintf(line, sizeof line, "%02X", (w >> (8 * b)) & 0xFF);
                text_ += line;
            }
        text_ += "\n";
    }
    std::string text_ = std::string("@DEV ") + kNode + " (usbdevfs)\n";
};

// Every access of a handle claims the adapter and reads the link status once.
void access(AdapterScript &s) { s.read(0, 12, 1, {0}); }

// The search: model identifier and serial number, one byte a register, then
// the USB speed class (2 for USB 2).
void search(AdapterScript &s) {
    const uint32_t model = velkvme::settings().adapterModel;
    for (int i = 0; i < 3; ++i)
        s.read(7, 66 - i, 1, {model >> (8 * i) & 0xFF});
    for (int i = 0; i < 4; ++i)
        s.read(7, 71 - i, 1, {kSerial >> (8 * i) & 0xFF});
    s.write(7, 0, {2});
}

// A flash page read: the command words, ready polls, then a block of 256 words.
void flashRead(AdapterScript &s, int page, const std::vector<uint32_t> &bytes) {
    const auto ready = [&] { s.read(7, 12, 1, {1u << 16}); };
    s.write(7, 16, {0x104});
    s.write(7, 4, {0x03, uint32_t(page >> 8), uint32_t(page & 0xFF), 0});
    ready();
    s.write(7, 12, {0x6004});
    ready();
    s.write(7, 12, {0x8100});
    ready();
    s.read(7, 8, 256, bytes);
}

class UsbDevice : public ::testing::Test {
protected:
    void SetUp() override {
        const char *preload = std::getenv("LD_PRELOAD");
        if (preload == nullptr || std::strstr(preload, "umockdev-preload") == nullptr)
            GTEST_SKIP() << "not under umockdev-wrapper: no emulated USB device";
        testbed = umockdev_testbed_new();
        GError *error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, devices().c_str(), &error))
            << error->message;
    }
    void TearDown() override {
        for (int32_t h = 0; h < 100; ++h)
            VELKVME_End(h);
        if (testbed != nullptr)
            g_object_unref(testbed);
    }
    void load(const AdapterScript &script) {
        gchar *root = umockdev_testbed_get_root_dir(testbed);
        const std::string path = std::string(root) + "/adapter.ioctl";
        g_free(root);
        std::FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(script.text().c_str(), f);
        std::fclose(f);
        GError *error = nullptr;
        ASSERT_TRUE(umockdev_testbed_load_ioctl(testbed, kNode, path.c_str(), &error))
            << error->message;
    }
    UMockdevTestbed *testbed = nullptr;
};

// The adapter found among the devices, a register write and read, a block
// transfer and failing transfers, each through libusb's own transfers and
// error codes.
TEST_F(UsbDevice, TheAdapterIsFoundClaimedAndDriven) {
    std::vector<uint32_t> page(256);
    std::iota(page.begin(), page.end(), 0u);
    uint32_t value = 0;
    std::vector<unsigned char> flash(256);
    const struct {
        const char *what;
        std::function<void(AdapterScript &)> exchanges;
        std::function<int(int32_t)> call;
        int result;
    } cases[] = {
        {"a register write", [](AdapterScript &s) { s.write(7, 0x28, {0x1234}); },
         [](int32_t h) { return VELKVME_WriteRegister(h, 0x28, 0x1234); }, 0},
        {"a register read", [](AdapterScript &s) { s.read(7, 0x2C, 1, {0xBEEF}); },
         [&](int32_t h) { return VELKVME_ReadRegister(h, 0x2C, &value); }, 0},
        {"a block transfer", [&](AdapterScript &s) { flashRead(s, 0x21, page); },
         [&](int32_t h) { return VELKVME_ReadFlashPage(h, flash.data(), 0x21); }, 0},
        {"an in transfer that stalls", [](AdapterScript &s) { s.read(7, 0x30, 1, {}, -32); },
         [&](int32_t h) { return VELKVME_ReadRegister(h, 0x30, &value); }, -2},
        {"an out transfer with a protocol error",
         [](AdapterScript &s) { s.write(7, 0x34, {0x5678}, -71); },
         [](int32_t h) { return VELKVME_WriteRegister(h, 0x34, 0x5678); }, -2},
    };
    AdapterScript script;
    search(script);
    for (const auto &c : cases) {
        access(script);
        c.exchanges(script);
    }
    load(script);

    int32_t handle = -1;
    const int32_t link = kSerial;
    ASSERT_EQ(VELKVME_Init2(7, &link, 0, &handle), 0) << script.text();
    for (const auto &c : cases)
        EXPECT_EQ(c.call(handle), c.result) << c.what;
    EXPECT_EQ(value, 0xBEEFu);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), page.begin())) << "the page's low bytes";
    EXPECT_EQ(VELKVME_End(handle), 0);
}

// Without the adapter's serial number among the devices the search fails.
TEST_F(UsbDevice, NoAdapterWithTheLinkNumberFailsTheSearch) {
    AdapterScript script;
    search(script);
    load(script);
    int32_t handle = -1;
    const int32_t other = kSerial + 1;
    EXPECT_EQ(VELKVME_Init2(7, &other, 0, &handle), -2);
}

} // namespace
