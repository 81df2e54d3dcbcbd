// The device-file transaction (kinds 0 and 1), the chunked device read and
// the optical controllers' driver requests (kinds 4 and 5), with faults.
#include "VmeFixture.h"

#include "DeviceFile.h"
#include "LinkAccess.h"

#include <array>
#include <cstring>

namespace {

// Checks how one command and its reply pass through a device file or a driver request. Some tests
// call linkTransaction() or readDeviceChunked() on an open record, between beginLinkAccess() and
// endLinkAccess(); the others go through the public register calls. The emulated device is given a
// reply length or a fault beforehand, and the return code, the data and the device's logs are
// checked afterwards.
const std::array<uint8_t, 2> kReadRegister2 = {0x82, 0x40};
// Words go low byte first: the register number sits in the low bits of the first byte, 0x86 for
// register 6, and the value 0x1234 follows as 34 12.
const std::array<uint8_t, 4> kWriteRegister6 = {0x86, 0x00, 0x34, 0x12};

} // namespace

TEST_F(VmeTest, UsbTransactionSplitsDataAndStatus) {
    velkvme::VMELinkRecord &r = *velkvme::openRecord(open(0, 1));
    uint8_t reply[8] = {};
    // Preset to a value the reply does not hold, so the zero below must have been stored by the
    // transaction.
    uint16_t status = 0xFFFF;
    ASSERT_TRUE(velkvme::beginLinkAccess(r));
    // The reply is four bytes, but the result counts only the two data bytes; the status is handed
    // over separately.
    EXPECT_EQ(velkvme::linkTransaction(r, kReadRegister2.data(), 2, reply, sizeof reply, &status, false), 2);
    EXPECT_EQ(reply[0] | reply[1] << 8, 0x0312);
    EXPECT_EQ(status, 0);
    // A reply of the status alone carries no data, also without a buffer.
    status = 0xFFFF;
    EXPECT_EQ(velkvme::linkTransaction(r, kWriteRegister6.data(), 4, nullptr, 0, &status, false), 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(velkvme::endLinkAccess(r));
    // The descriptor is held only for the length of an access.
    EXPECT_EQ(r.fd, -1);
}

TEST_F(VmeTest, UsbTransactionFaults) {
    const int32_t h = open(0, 1);
    vmetest::Device &d = usb(1);
    uint32_t value = 0;
    d.faults.failWrites = 1;
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), -2);
    d.faults.failReads = 1;
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), -2);
    d.faults.shortenNextReply = 3; // one byte left: not even a status
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), -2);
    // Surplus bytes stay behind and the next command drops them.
    d.faults.lengthenNextReply = 6;
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), 0);
    EXPECT_EQ(value, 0x0312u);
    // A new value, so that a stale answer of 0x0312 cannot pass as the fresh one.
    d.reg[2] = 0x0404;
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), 0);
    EXPECT_EQ(value, 0x0404u);
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, nullptr), -4);
}

TEST_F(VmeTest, ReplyDataWithoutBufferIsRefused) {
    velkvme::VMELinkRecord &r = *velkvme::openRecord(open(0, 1));
    uint16_t status = 0;
    ASSERT_TRUE(velkvme::beginLinkAccess(r));
    // Unlike a status alone, a data reply needs somewhere to go, so a null buffer gives -2 even
    // with a capacity of 2.
    EXPECT_EQ(velkvme::linkTransaction(r, kReadRegister2.data(), 2, nullptr, 2, &status, false), -2);
    velkvme::endLinkAccess(r);
}

TEST_F(VmeTest, ChunkedReadPieces) {
    velkvme::VMELinkRecord &r = *velkvme::openRecord(open(0, 1));
    vmetest::Device &d = usb(1);
    // 122880 is twice the largest piece of 61440, so a request of 61441 takes a second read of one
    // byte.
    std::vector<uint8_t> buffer(122880 + 10);
    struct Case {
        size_t size, pending;
        long got;
        std::vector<uint32_t> reads;
    } cases[] = {
        {122880, 122880, 122880, {61440, 61440}},
        {61441, 61441, 61441, {61440, 1}},
        {122880, 1000, 1000, {61440}},   // a short piece ends the reading
        {100, 0, 0, {100}},
    };
    ASSERT_TRUE(velkvme::beginLinkAccess(r));
    for (const Case &c : cases) {
        // Sets how many bytes the device has to give and restarts its read log for this case.
        d.replyLength = uint32_t(c.pending);
        d.replyPosition = 0;
        d.readCount = 0;
        EXPECT_EQ(velkvme::readDeviceChunked(r, buffer.data(), c.size), c.got) << c.size;
        EXPECT_EQ(std::vector<uint32_t>(d.readSizes, d.readSizes + d.readCount), c.reads) << c.size;
    }
    // A size of zero is refused, whereas the last case, with nothing pending, gives 0.
    EXPECT_EQ(velkvme::readDeviceChunked(r, buffer.data(), 0), -1);
    d.faults.failReads = 1;
    EXPECT_LT(velkvme::readDeviceChunked(r, buffer.data(), 10), 0);
    velkvme::endLinkAccess(r);
}

TEST_F(VmeTest, OpticalTransactionIsOneDriverRequest) {
    tree.listCounted({0});
    vmetest::Device &d = tree.device("dev/ronsel_0");
    const int32_t h = open(1, 0);
    // The open has its own traffic, which must not count towards the single request checked below.
    d.clearLogs();
    uint32_t value = 0;
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), 0);
    EXPECT_EQ(value, 0x0312u);
    EXPECT_EQ(d.writeCalls, 1u);
    EXPECT_EQ(d.commands(), (std::vector<uint8_t>{0x82, 0x40}));
    EXPECT_EQ(VELKVME_WriteRegister(h, 6, 0x1234), 0);
    EXPECT_EQ(d.reg[6], 0x1234);

    d.faults.failRequests = 1;
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), -2);
    // A driver answering more bytes than asked for is not believed.
    d.faults.lengthenNextReply = 4;
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), -2);
    // Neither fault sticks to the handle: the next read works without a new open.
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), 0);
}
