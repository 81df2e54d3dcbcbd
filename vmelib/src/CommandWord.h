// The bridge command format shared by every transport: the 16-bit command
// word, cycle and block-transfer records, reply items and modifier tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velkvme {

enum Opcode : int {
    kSingleCycle = 1,
    kReadModifyWrite = 2,
    kAddressOnlyHandshake = 3,
    kBlockLast = 4,
    kAddressOnly = 5,
    kBlockMore = 7,
    kInterruptAcknowledge = 8,
    kFifoBlockLast = 12,
    kFifoBlockMore = 15,
};

constexpr uint16_t kBusErrorBit = 0x20;
constexpr size_t kBlockPiece = 61440;

uint16_t buildCommandWord(int opcode, int width, int modifier, bool read, bool last);

inline int widthBytes(int width) { return width & 0xF; }
// D8, D16, D32 and the swapped D16, D32.
bool isSingleWidth(int width);
// The single widths and D64 (plain or swapped).
bool isBlockWidth(int width);
// Reply bytes a read of this width needs (a D8 item is 2 bytes).
inline size_t itemBytes(int width) { return widthBytes(width) == 4 ? 4 : 2; }

void put16(std::vector<uint8_t> &out, uint32_t value);
void put32(std::vector<uint8_t> &out, uint32_t value);

// A cycle's data in the record layout (D8 placed by address parity).
void putCycleData(std::vector<uint8_t> &out, uint32_t address, int width, uint32_t value);
// A read item's value (D8 taken by address parity).
uint32_t itemValue(const uint8_t *item, uint32_t address, int width);

// Stores a value of the width through a caller's uint8_t/uint16_t/uint32_t.
void storeValue(void *to, int width, uint32_t value);
uint32_t loadValue(const void *from, int width);

// Records of one block read of size bytes in 61440-byte pieces: the FIFO
// opcodes for the FIFO forms, the start address in every record when the
// address stays fixed (FIFO forms, or the bridge's FIFO mode).
std::vector<uint8_t> blockReadRecords(uint32_t address, size_t size, int modifier, int width, bool fifoForm,
                                      bool fixedAddress);

bool modifierIn(int modifier, std::initializer_list<int> accepted);

} // namespace velkvme
