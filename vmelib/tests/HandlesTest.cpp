#include "VmeFixture.h"

using vmetest::RegisterWrite;

TEST_F(VmeTest, OpensUsbBridgeAndMarksRegisterSix) {
    const int32_t h = open(0, 3);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(usb(3).registerWrites(), (std::vector<RegisterWrite>{{6, 0xFF, false}}));
    uint32_t value = 0;
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), 0);
    EXPECT_EQ(value, 0x0312u);
}
