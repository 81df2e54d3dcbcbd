/*
 * Checks the library's cycle, list, block and interrupt calls against a simulated crate, by the
 * command bytes that reach the bridge, the crate's memory and the return codes. The tests run once
 * per link kind, on a handle the fixture has opened with empty logs. Taking the commands also
 * empties the log, so a byte comparison covers only what ran since the log was last cleared.
 * Memory, failing address ranges and bridge registers are set directly in the simulation, and
 * their effect is then observed through the handle.
 */
#include "CycleSuite.h"

#include "LinkRecord.h"

#include <algorithm>
#include <cstring>
#include <numeric>

using namespace vmetest;

// A block is a command word, the address and any data, low byte first. In the word's first byte
// 0x80 is the last flag, 0x20 stands for D32, 0x10 for D16, and the low digit is the opcode; in
// the second, 0x40 marks a read and the low six bits hold the modifier. So A1 C9 is a last D32
// read with opcode 1 and modifier 0x09.
TEST_P(CyclesTest, SingleCycleCommandBytes) {
    uint32_t d32 = 0;
    uint16_t d16 = 0xBEEF;
    uint8_t d8 = 0x5A;
    ASSERT_EQ(VELKVME_ReadCycle(handle, kMemory + 0x10, &d32, kA32, VELKVME_D32), 0);
    EXPECT_EQ(takeCommands(), bytes({0xA1, 0xC9, 0x10, 0x00, 0x10, 0x00}));
    ASSERT_EQ(VELKVME_WriteCycle(handle, kMemory + 2, &d16, kA24, VELKVME_D16), 0);
    EXPECT_EQ(takeCommands(), bytes({0x91, 0xB9, 0x02, 0x00, 0x10, 0x00, 0xEF, 0xBE}));
    // The same byte goes to an odd and then to an even address, so the two expectations pin down
    // both byte positions.
    ASSERT_EQ(VELKVME_WriteCycle(handle, kMemory + 3, &d8, kA24, VELKVME_D8), 0);
    EXPECT_EQ(takeCommands(), bytes({0x81, 0xB9, 0x03, 0x00, 0x10, 0x00, 0x5A, 0x00}));
    ASSERT_EQ(VELKVME_WriteCycle(handle, kMemory + 4, &d8, kA24, VELKVME_D8), 0);
    EXPECT_EQ(takeCommands(), bytes({0x81, 0xB9, 0x04, 0x00, 0x10, 0x00, 0x00, 0x5A}));
    d16 = 0x1234;
    // The swap shows only in the command word, D1 instead of 91: the data still leaves low byte
    // first, as 34 12.
    ASSERT_EQ(VELKVME_WriteCycle(handle, kMemory + 6, &d16, kA24, VELKVME_D16_swapped), 0);
    EXPECT_EQ(takeCommands(), bytes({0xD1, 0xB9, 0x06, 0x00, 0x10, 0x00, 0x34, 0x12}));
    d32 = 7;
    ASSERT_EQ(VELKVME_RMWCycle(handle, kMemory + 8, &d32, kA32, VELKVME_D32), 0);
    EXPECT_EQ(takeCommands(), bytes({0xA2, 0xC9, 0x08, 0x00, 0x10, 0x00, 0x07, 0x00, 0x00, 0x00}));
    ASSERT_EQ(VELKVME_ADOCycle(handle, kMemory, kA32), 0);
    EXPECT_EQ(takeCommands(), bytes({0x85, 0xC9, 0x00, 0x00, 0x10, 0x00}));
    ASSERT_EQ(VELKVME_ADOHCycle(handle, kMemory, 0x32), 0);
    EXPECT_EQ(takeCommands(), bytes({0x83, 0xF2, 0x00, 0x00, 0x10, 0x00}));
    ASSERT_EQ(VELKVME_IACKCycle(handle, 4, &d16, VELKVME_D16), 0);
    EXPECT_EQ(takeCommands(), bytes({0x98, 0xC0, 0x06, 0x00, 0x00, 0x00}));
    EXPECT_EQ(d16, 0xA3);
}

TEST_P(CyclesTest, CycleListCommandBytes) {
    // The entries differ in width and modifier, so a mix-up between them would show in the bytes.
    // errors starts at 7, which a list never stores, so the zeros below prove that both entries
    // were written.
    uint32_t addrs[2] = {kMemory + 2, kMemory + 4}, data[2] = {0x1234, 0xCAFEF00D};
    int ams[2] = {kA32, kA24}, widths[2] = {VELKVME_D16, VELKVME_D32}, errors[2] = {7, 7};
    ASSERT_EQ(VELKVME_MultiWrite(handle, addrs, data, 2, ams, widths, errors), 0);
    // Only the group's last record carries the last flag.
    EXPECT_EQ(takeCommands(), bytes({0x11, 0x89, 0x02, 0x00, 0x10, 0x00, 0x34, 0x12, 0xA1, 0xB9, 0x04, 0x00, 0x10,
                                     0x00, 0x0D, 0xF0, 0xFE, 0xCA}));
    EXPECT_EQ(errors[0], 0);
    EXPECT_EQ(errors[1], 0);
    // Cleared so that the values expected below must come back from the crate.
    data[0] = data[1] = 0;
    ASSERT_EQ(VELKVME_MultiRead(handle, addrs, data, 2, ams, widths, errors), 0);
    EXPECT_EQ(takeCommands(), bytes({0x11, 0xC9, 0x02, 0x00, 0x10, 0x00, 0xA1, 0xF9, 0x04, 0x00, 0x10, 0x00}));
    EXPECT_EQ(data[0], 0x1234u);
    EXPECT_EQ(data[1], 0xCAFEF00Du);
}

TEST_P(CyclesTest, ValuesRoundTripThroughTheCrate) {
    uint32_t d32 = 0xCAFEF00D, back32 = 0;
    ASSERT_EQ(VELKVME_WriteCycle(handle, kMemory + 0x20, &d32, kA32, VELKVME_D32), 0);
    ASSERT_EQ(VELKVME_ReadCycle(handle, kMemory + 0x20, &back32, kA32, VELKVME_D32), 0);
    EXPECT_EQ(back32, 0xCAFEF00Du);
    // The crate keeps the low byte first: 0xCAFEF00D lies as 0D F0 FE CA from 0x20 on, so the byte
    // at 0x21 is 0xF0 and the D16 value at 0x22 is 0xCAFE.
    EXPECT_EQ(bus().memory[0x20], 0x0D);
    uint8_t odd = 0, even = 0;
    ASSERT_EQ(VELKVME_ReadCycle(handle, kMemory + 0x21, &odd, kA32, VELKVME_D8), 0);
    ASSERT_EQ(VELKVME_ReadCycle(handle, kMemory + 0x20, &even, kA32, VELKVME_D8), 0);
    EXPECT_EQ(odd, 0xF0);
    EXPECT_EQ(even, 0x0D);
    uint16_t d16 = 0;
    ASSERT_EQ(VELKVME_ReadCycle(handle, kMemory + 0x22, &d16, kA32, VELKVME_D16), 0);
    EXPECT_EQ(d16, 0xCAFE);
    uint32_t swap = 0x11;
    ASSERT_EQ(VELKVME_RMWCycle(handle, kMemory + 0x20, &swap, kA32, VELKVME_D32), 0);
    EXPECT_EQ(swap, 0xCAFEF00Du);
    // Reads with modifier 0x2F what went in with 0x09: both must reach the same memory, which now
    // holds the exchanged 0x11.
    ASSERT_EQ(VELKVME_ReadCycle(handle, kMemory + 0x20, &back32, 0x2F, VELKVME_D32), 0);
    EXPECT_EQ(back32, 0x11u);
}

TEST_P(CyclesTest, RefusalsCauseNoTraffic) {
    uint32_t v = 0;
    int count = 0;
    std::vector<uint8_t> buffer(64);
    // 0x2F is good for single cycles but missing from both address-only lists.
    EXPECT_EQ(VELKVME_ADOCycle(handle, kMemory, 0x2F), -4);
    EXPECT_EQ(VELKVME_ADOHCycle(handle, kMemory, 0x2F), -4);
    EXPECT_EQ(VELKVME_ReadCycle(handle, kMemory, &v, 0x08, VELKVME_D32), -4);
    EXPECT_EQ(VELKVME_ReadCycle(handle, kMemory, &v, kA32, VELKVME_D64), -4);
    EXPECT_EQ(VELKVME_ReadCycle(handle, kMemory, nullptr, kA32, VELKVME_D32), -4);
    EXPECT_EQ(VELKVME_WriteCycle(handle, kMemory, &v, kA32, 3), -4);
    EXPECT_EQ(VELKVME_WriteCycle(handle, kMemory, &v, kA32, VELKVME_D64), -4);
    // A level must be one of the low seven bits: 3 sets two of them and 128 is the eighth, so
    // neither names a line.
    EXPECT_EQ(VELKVME_IACKCycle(handle, 3, &v, VELKVME_D16), -4);
    EXPECT_EQ(VELKVME_IACKCycle(handle, 128, &v, VELKVME_D16), -4);
    EXPECT_EQ(VELKVME_MBLTReadCycle(handle, kMemory, buffer.data(), 64, kA32, &count), -4);
    for (int width : {3, 5, 0x10, 0x16, 0x20})
        EXPECT_EQ(VELKVME_BLTReadCycle(handle, kMemory, buffer.data(), 64, kA32, width, &count), -4) << width;
    EXPECT_EQ(VELKVME_BLTReadCycle(handle, kMemory, buffer.data(), -1, kA32, VELKVME_D32, &count), -4);
    EXPECT_EQ(VELKVME_BLTReadCycle(handle, kMemory, buffer.data(), 0x1000000, kA32, VELKVME_D32, &count), -4);
    EXPECT_EQ(VELKVME_BLTWriteCycle(handle, kMemory, buffer.data(), 64, kA32, 6, &count), -4);
    EXPECT_EQ(VELKVME_BLTReadAsync(handle, kMemory, buffer.data(), 64, 0x0B, VELKVME_D64), -4);
    // Covers all the refusals above: arguments have to be rejected before a byte goes out.
    EXPECT_EQ(bridge().writeCalls, 0u);
    // A size of 0 is not refused, unlike -1 and 0x1000000: the call succeeds with a count of 0.
    EXPECT_EQ(VELKVME_BLTReadCycle(handle, kMemory, buffer.data(), 0, kA32, VELKVME_D32, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_P(CyclesTest, BusErrors) {
    // Accesses from offset 0x100 up to and including 0x1FF fail; the block transfers below start
    // in front of this range and run into it.
    bus().errors[0] = {kMemory + 0x100, kMemory + 0x1FF};
    bus().errorCount = 1;
    uint32_t v = 0;
    EXPECT_EQ(VELKVME_ReadCycle(handle, kMemory + 0x100, &v, kA32, VELKVME_D32), -1);
    EXPECT_EQ(VELKVME_WriteCycle(handle, kMemory + 0x104, &v, kA32, VELKVME_D32), -1);
    EXPECT_EQ(VELKVME_ReadCycle(handle, 0x7000000, &v, kA32, VELKVME_D32), -1); // nothing answers there
    std::vector<uint8_t> buffer(0x200);
    int count = -1;
    EXPECT_EQ(VELKVME_BLTReadCycle(handle, kMemory, buffer.data(), 0x200, kA32, VELKVME_D32, &count), -1);
    // The read starts 0x100 bytes before the failing range, so that much arrives. count reports
    // the partial amount even though the call returns -1.
    EXPECT_EQ(count, 0x100);
    // From offset 0xF0 only 0x10 of the 0x40 bytes fit in before the range starts at 0x100.
    EXPECT_EQ(VELKVME_BLTWriteCycle(handle, kMemory + 0xF0, buffer.data(), 0x40, kA32, VELKVME_D32, &count), -1);
    EXPECT_EQ(count, 0x10);
}

TEST_P(CyclesTest, CycleListsRunInGroupsOfAHundred) {
    constexpr int n = 250;
    std::vector<uint32_t> addrs(n), data(n, 0), expected(n);
    std::vector<int> ams(n, kA32), widths(n), errors(n, 7);
    for (int i = 0; i < n; ++i) {
        // Alternating widths make the items of a read reply differ in size, so a wrong step
        // through the reply would spoil the later values.
        widths[i] = (i % 3 == 0) ? VELKVME_D32 : (i % 3 == 1) ? VELKVME_D16 : VELKVME_D8;
        // Cycles lie 4 bytes apart and cannot overlap at any width; the D8 ones use odd addresses.
        addrs[i] = kMemory + uint32_t(4 * i) + (widths[i] == VELKVME_D8 ? 1 : 0);
        // The index repeated in each byte, cut to the width: 3 gives 0x03030303 (D32), 4 gives
        // 0x0404 (D16), 5 gives 0x05 (D8). Indexes stay below 256, so the product fits 32 bits.
        expected[i] = uint32_t(i) * 0x01010101u & (widths[i] == VELKVME_D32 ? 0xFFFFFFFF : widths[i] == VELKVME_D16 ? 0xFFFF : 0xFF);
    }
    ASSERT_EQ(VELKVME_MultiWrite(handle, addrs.data(), expected.data(), n, ams.data(), widths.data(), errors.data()), 0);
    // 250 cycles go out as 100, 100 and 50, one write call per group.
    EXPECT_EQ(bridge().writeCalls, 3u);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), 0), n);
    // Index 230 lies in the middle of the third group, so its flag has to be found inside the
    // reply. The list as a whole still returns 0.
    bus().errors[0] = {addrs[230], addrs[230]};
    bus().errorCount = 1;
    ASSERT_EQ(VELKVME_MultiRead(handle, addrs.data(), data.data(), n, ams.data(), widths.data(), errors.data()), 0);
    EXPECT_EQ(bridge().writeCalls, 6u);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(errors[i], i == 230 ? -1 : 0) << i;
        if (i != 230) {
            EXPECT_EQ(data[i], expected[i]) << i;
        }
    }
    // A write list flags its bus errors too, the group's last cycle included.
    bus().errors[0] = {addrs[99], addrs[99]};
    // 101 cycles split into 100 and 1, which makes index 99 the end of a group: its flag comes
    // from the transaction's status, that of index 98 from the reply bytes.
    ASSERT_EQ(VELKVME_MultiWrite(handle, addrs.data(), expected.data(), 101, ams.data(), widths.data(), errors.data()), 0);
    EXPECT_EQ(errors[99], -1);
    EXPECT_EQ(errors[98], 0);
    // Index 150 belongs to the second group, which is refused while it is being built.
    widths[150] = VELKVME_D64;
    bridge().clearLogs();
    EXPECT_EQ(VELKVME_MultiRead(handle, addrs.data(), data.data(), n, ams.data(), widths.data(), errors.data()), -4);
    EXPECT_EQ(bridge().writeCalls, 1u); // the first group ran
}

TEST_P(CyclesTest, BlockReadRecordsAndFifoMode) {
    // The byte at offset k holds k modulo 256, so data fetched from a wrong address is likely to
    // differ.
    std::iota(bus().memory, bus().memory + sizeof bus().memory, uint8_t(0));
    // The 8 extra bytes keep 0xEE unless the read runs past the requested size.
    std::vector<uint8_t> buffer(61441 + 8, 0xEE);
    int count = 0;
    // One byte more than a record's 61440, so two records go out: 0xF000 bytes from 0x00100000,
    // then 1 byte from 0x0010F000. Only the second has the last flag.
    ASSERT_EQ(VELKVME_BLTReadCycle(handle, kMemory, buffer.data(), 61441, kA24, VELKVME_D8, &count), 0);
    EXPECT_EQ(count, 61441);
    EXPECT_EQ(takeCommands(), bytes({0x07, 0xF9, 0x00, 0xF0, 0x00, 0x00, 0x10, 0x00,
                                     0x84, 0xF9, 0x01, 0x00, 0x00, 0xF0, 0x10, 0x00}));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 61441, bus().memory));
    EXPECT_EQ(buffer[61441], 0xEE);

    ASSERT_EQ(VELKVME_SetFIFOMode(handle, 1), 0);
    // A read waits for its reply, so the write before it has been served: the
    // network bridge answers register writes with nothing.
    int16_t mode = 0;
    ASSERT_EQ(VELKVME_GetFIFOMode(handle, &mode), 0);
    EXPECT_NE(mode, 0);
    bridge().clearLogs();
    ASSERT_EQ(VELKVME_BLTReadCycle(handle, kMemory + 5, buffer.data(), 61441, kA24, VELKVME_D8, &count), 0);
    // The bridge keeps the address: both records carry the start address.
    EXPECT_EQ(takeCommands(), bytes({0x07, 0xF9, 0x00, 0xF0, 0x05, 0x00, 0x10, 0x00,
                                     0x84, 0xF9, 0x01, 0x00, 0x05, 0x00, 0x10, 0x00}));
    // Offset 5 holds 5, so reading one fixed address fills the whole buffer with it.
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 61441, 5), 61441);
    // Switched off so that the next call must hold the address by itself, and the MBLT read after
    // it must advance again.
    ASSERT_EQ(VELKVME_SetFIFOMode(handle, 0), 0);

    ASSERT_EQ(VELKVME_FIFOBLTReadCycle(handle, kMemory + 8, buffer.data(), 16, kA24, VELKVME_D32, &count), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8), bytes({8, 9, 10, 11, 8, 9, 10, 11}));
    ASSERT_EQ(VELKVME_MBLTReadCycle(handle, kMemory + 16, buffer.data(), 32, kMblt, &count), 0);
    EXPECT_EQ(count, 32);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 32, bus().memory + 16));
}

TEST_P(CyclesTest, BlockWritesInPieces) {
    std::vector<uint8_t> data(5000);
    std::iota(data.begin(), data.end(), uint8_t(3));
    int count = 0;
    ASSERT_EQ(VELKVME_BLTWriteCycle(handle, kMemory + 0x100, data.data(), 5000, kA32, VELKVME_D32, &count), 0);
    EXPECT_EQ(count, 5000);
    // Board type 1 sends the 5000 bytes as 2048, 2048 and 904; the other types send them at once.
    EXPECT_EQ(bridge().writeCalls, velkvme::openRecord(handle)->boardType == 1 ? 3u : 1u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bus().memory + 0x100));
    const auto log = takeCommands();
    // First piece: write, opcode 4, last, D32, count of 32-bit transfers.
    const size_t firstPiece = velkvme::openRecord(handle)->boardType == 1 ? 2048 : 5000;
    // The count is in 4-byte transfers: 2048 bytes are 512, sent as 00 02, and 5000 bytes are
    // 1250, sent as E2 04.
    EXPECT_EQ(std::vector<uint8_t>(log.begin(), log.begin() + 8),
              bytes({0xA4, 0x89, int(firstPiece / 4 & 0xFF), int(firstPiece / 4 >> 8), 0x00, 0x01, 0x10, 0x00}));
    // Three 8-byte transfers go to the same address, so only the last one, bytes 16 to 23, remains
    // there.
    ASSERT_EQ(VELKVME_FIFOMBLTWriteCycle(handle, kMemory + 0x40, data.data(), 24, kMblt, &count), 0);
    EXPECT_EQ(count, 24);
    EXPECT_TRUE(std::equal(data.begin() + 16, data.begin() + 24, bus().memory + 0x40));
}

TEST_P(CyclesTest, SimulatedDigitizerAnswersAtItsBase) {
    std::strcpy(bus().bench, "[board]\nlink = 0\nvme_base = 0x32100000\namc = 131.12\n");
    uint32_t firmware = 0, value = 0x40;
    // The configured 131.12 reads back as 0x830C: 131 is 0x83 and 12 is 0x0C.
    ASSERT_EQ(VELKVME_ReadCycle(handle, 0x3210108C, &firmware, kA32, VELKVME_D32), 0);
    EXPECT_EQ(firmware, 0x830Cu);
    ASSERT_EQ(VELKVME_WriteCycle(handle, 0x32101038, &value, kA32, VELKVME_D32), 0);
    // Cleared so that 0x40 can only come from the board's register.
    value = 0;
    ASSERT_EQ(VELKVME_ReadCycle(handle, 0x32101038, &value, kA32, VELKVME_D32), 0);
    EXPECT_EQ(value, 0x40u);
    // An idle board's readout buffer is empty: the block ends with a bus error.
    std::vector<uint8_t> buffer(4096);
    int count = -1;
    EXPECT_EQ(VELKVME_MBLTReadCycle(handle, 0x32100000, buffer.data(), 4096, kMblt, &count), -1);
    EXPECT_EQ(count, 0);
}

TEST_P(CyclesTest, InterruptCheckReadsPendingLines) {
    // Only the low eight bits are reported, so the 0x100 bit must not disturb the result.
    bridge().reg[5] = 0x1A5;
    unsigned char mask = 0;
    ASSERT_EQ(VELKVME_IRQCheck(handle, &mask), 0);
    EXPECT_EQ(mask, 0xA5);
    EXPECT_EQ(VELKVME_IRQCheck(handle, nullptr), -4);
}
