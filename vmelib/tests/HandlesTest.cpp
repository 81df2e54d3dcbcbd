// Handles, opening arguments, error and release texts, device resets.
#include "VmeFixture.h"

#include <cstring>

using vmetest::RegisterWrite;

TEST_F(VmeTest, OpensUsbBridgeAndMarksRegisterSix) {
    const int32_t h = open(0, 3);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(usb(3).registerWrites(), (std::vector<RegisterWrite>{{6, 0xFF, false}}));
    uint32_t value = 0;
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), 0);
    EXPECT_EQ(value, 0x0312u);
}

TEST_F(VmeTest, HandleTableHoldsOneHundredLinks) {
    for (int32_t link = 0; link < 100; ++link)
        ASSERT_EQ(open(0, link), link);
    int32_t h = -1, link = 100;
    EXPECT_EQ(VELKVME_Init2(0, &link, 0, &h), -7);
    link = 7;
    EXPECT_EQ(VELKVME_Init2(0, &link, 0, &h), -6);

    EXPECT_EQ(VELKVME_End(42), 0);
    EXPECT_EQ(VELKVME_End(42), -4);
    link = 100;
    EXPECT_EQ(VELKVME_Init2(0, &link, 0, &h), 0);
    EXPECT_EQ(h, 42);
    EXPECT_EQ(VELKVME_End(100), -4);
    EXPECT_EQ(VELKVME_End(-1), -4);
}

TEST_F(VmeTest, OpeningArgumentsAreChecked) {
    int32_t h = -1, link = 1;
    struct Case {
        int32_t type;
        int32_t link;
        int16_t node;
        int expected;
    };
    for (const Case &c : {Case{0, 1, 8, -4}, Case{0, 1, -1, -4}, Case{3, 0, 1, -4}, Case{13, 0, 2, -4},
                          Case{33, 1, 0, -4}, Case{-1, 1, 0, -4}, Case{0, -1, 0, -4}}) {
        link = c.link;
        EXPECT_EQ(VELKVME_Init2(c.type, &link, c.node, &h), c.expected) << c.type << " " << c.link << " " << c.node;
    }
    EXPECT_EQ(VELKVME_Init2(0, nullptr, 0, &h), -4);
    EXPECT_EQ(VELKVME_Init2(0, &link, 0, nullptr), -4);
    EXPECT_EQ(VELKVME_Init2(23, "no-such-bridge.invalid", 0, &h), -4);
    for (int32_t type : {20, 23, 24, 27})
        EXPECT_EQ(VELKVME_Init(type, 1, 0, &h), -8);
    EXPECT_EQ(VELKVME_Init(1, -2, 0, &h), -4);
    EXPECT_EQ(VELKVME_Init(0, 5, -2, &h), -4);
}

TEST_F(VmeTest, InitTakesTheDeviceNumberOfUsbBridges) {
    int32_t h = -1;
    ASSERT_EQ(VELKVME_Init(0, 5, 2, &h), 0);
    EXPECT_EQ(usb(2).writeCount, 1u);
    EXPECT_EQ(usb(5).writeCount, 0u);
    // The node became 0: the same device with node 0 is already open.
    const int32_t link = 2;
    EXPECT_EQ(VELKVME_Init2(0, &link, 0, &h), -6);
}

TEST_F(VmeTest, MissingDeviceFailsTheOpenAndFreesTheSlot) {
    usb(9).absent = true;
    int32_t h = -1, link = 9;
    EXPECT_EQ(VELKVME_Init2(0, &link, 0, &h), -2);
    usb(9).absent = false;
    EXPECT_EQ(VELKVME_Init2(0, &link, 0, &h), 0);
    EXPECT_EQ(h, 0);
}

TEST_F(VmeTest, FailedBridgeReadAtOpenFreesTheSlot) {
    usb(4).faults.failWrites = 1; // the FIFO-mode read's command
    int32_t h = -1, link = 4;
    EXPECT_EQ(VELKVME_Init2(0, &link, 0, &h), -2);
    EXPECT_EQ(VELKVME_End(0), -4);
}

TEST_F(VmeTest, ErrorAndReleaseTexts) {
    const char *texts[] = {"Success", "Bus error", "Communication error", "Generic error", "Invalid parameter",
                           "Timeout"};
    for (int code = 0; code >= -5; --code)
        EXPECT_STREQ(VELKVME_DecodeError(code), texts[-code]);
    for (int code : {-6, -7, -8, 1, -100})
        EXPECT_STREQ(VELKVME_DecodeError(code), "Unknown error");
    char text[32];
    EXPECT_EQ(VELKVME_SWRelease(text), 0);
    EXPECT_STREQ(text, "4.0.2");
}

TEST_F(VmeTest, FirmwareReleaseByBoardType) {
    const int32_t usbHandle = open(0, 1);
    char text[16];
    EXPECT_EQ(VELKVME_BoardFWRelease(usbHandle, text), 0);
    EXPECT_STREQ(text, "3.18");
    EXPECT_EQ(VELKVME_BoardFWRelease(usbHandle, nullptr), -4);
    EXPECT_EQ(VELKVME_BoardFWRelease(usbHandle + 1, text), -4);

    vmetest::writeControllerRegister(tree.device("dev/ronvik_16"), 28, 0x0105);
    const int32_t pci = open(2, 1);
    EXPECT_EQ(VELKVME_BoardFWRelease(pci, text), 0);
    EXPECT_STREQ(text, "1.05");

    vmetest::writeControllerRegister(tree.device("dev/ronsel_64"), 0x1040, 0x020A);
    const int32_t pcie = open(4, 4);
    EXPECT_EQ(VELKVME_BoardFWRelease(pcie, text), 0);
    EXPECT_STREQ(text, "2.10");
}

TEST_F(VmeTest, ModuleBehindControllerIsReadWithLocalAccess) {
    vmetest::Device &d = tree.device("dev/ronsel_0");
    tree.listCounted({0});
    d.reg[4] = 0x0407;
    const int32_t h = open(3, 0);
    d.clearLogs();
    char text[16];
    EXPECT_EQ(VELKVME_BoardFWRelease(h, text), 0);
    EXPECT_STREQ(text, "4.07");
    EXPECT_EQ(d.registerWrites(), (std::vector<RegisterWrite>{{8, 4, true}, {8, 0, true}}));
}

TEST_F(VmeTest, DriverReleaseTexts) {
    const int32_t u = open(0, 1);
    char text[32];
    EXPECT_EQ(VELKVME_DriverRelease(u, text), 0);
    EXPECT_STREQ(text, "2.18");

    tree.listCounted({0});
    vmetest::Device &pcie = tree.device("dev/ronsel_0");
    pcie.faults.versionAnswer = 38;
    const int32_t p = open(1, 0);
    EXPECT_EQ(VELKVME_DriverRelease(p, text), 0);
    EXPECT_STREQ(text, "1.6.8");

    // A driver text fills its 20 bytes: 19 are kept, terminated.
    std::memset(pcie.versionText, 'A', sizeof pcie.versionText);
    pcie.faults.versionAnswer = 0;
    EXPECT_EQ(VELKVME_DriverRelease(p, text), 0);
    EXPECT_EQ(std::string(text), std::string(19, 'A'));

    pcie.faults.failRequests = 1;
    std::strcpy(text, "stale");
    EXPECT_EQ(VELKVME_DriverRelease(p, text), -2);
    EXPECT_STREQ(text, "");
}

TEST_F(VmeTest, ControllerAndSlaveResets) {
    tree.listCounted({0});
    const int32_t pcieBridge = open(1, 0);
    const int32_t pci = open(2, 0);
    const int32_t u = open(0, 1);
    EXPECT_EQ(VELKVME_DeviceReset(pcieBridge), 0);
    EXPECT_EQ(_VELKVME_OpticalLinkSlaveReset(pcieBridge), 0);
    EXPECT_EQ(tree.device("dev/ronsel_0").resets, 1u);
    EXPECT_EQ(tree.device("dev/ronsel_0").slaveResets, 1u);
    EXPECT_EQ(VELKVME_DeviceReset(pci), 0);
    EXPECT_EQ(tree.device("dev/ronvik_0").resets, 1u);
    EXPECT_EQ(_VELKVME_OpticalLinkSlaveReset(pci), -8);
    EXPECT_EQ(VELKVME_DeviceReset(u), -8);
    EXPECT_EQ(_VELKVME_OpticalLinkSlaveReset(u), -8);
    EXPECT_EQ(VELKVME_DeviceReset(99), -4);
    tree.device("dev/ronvik_0").faults.failRequests = 1;
    EXPECT_EQ(VELKVME_DeviceReset(pci), -2);
}

TEST_F(VmeTest, UsbAdapterThatIsNotThereGivesCommunicationError) {
    // Plain libusb here sees no adapter with these identifiers.
    int32_t h = -1;
    const int32_t serial = 1234;
    for (int32_t type : {5, 7, 9, 13})
        EXPECT_EQ(VELKVME_Init2(type, &serial, 0, &h), -2) << type;
    EXPECT_EQ(VELKVME_End(0), -4);
}
