/*
 * Turns transfer parameters into the little-endian bytes the bridge takes, and reply items back
 * into values. buildCommandWord makes the 16-bit head of a record, put16 and put32 append the
 * fields, and blockReadRecords combines them into the record list for a block read. The functions
 * hold no state and mostly trust their arguments, so callers check widths with isSingleWidth or
 * isBlockWidth beforehand.
 */
#include "CommandWord.h"

#include <algorithm>
#include <cstring>

namespace velkvme {

// Packs opcode (bits 0-3), size code (4-5), swap (6), last (7), modifier (8-13), read (14) and a
// fixed bit 15. Opcode 4, D32, modifier 0x0B, read and last give 0xCBA4.
uint16_t buildCommandWord(int opcode, int width, int modifier, bool read, bool last) {
    int size = 3;
    switch (widthBytes(width)) {
    case 1: size = 0; break;
    case 2: size = 1; break;
    case 4: size = 2; break;
    default: break;
    }
    // The switch sees just the low four bits, so a width such as 0x21 would pass as one byte;
    // outside the range the size code goes back to 3.
    if (width < 1 || width > 0x18)
        size = 3;
    const bool swap = width & 0x10;
    return uint16_t((opcode & 0xF) | size << 4 | swap << 6 | last << 7 | (modifier & 0x3F) << 8 | read << 14 | 0x8000);
}

bool isSingleWidth(int width) {
    switch (width) {
    case 0x01: case 0x02: case 0x04: case 0x12: case 0x14:
        return true;
    default:
        return false;
    }
}

bool isBlockWidth(int width) { return isSingleWidth(width) || width == 0x08 || width == 0x18; }

void put16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A D8 value still takes 16 bits. For an odd address it is the first byte sent, for an even one
// the second; itemValue picks the same positions.
void putCycleData(std::vector<uint8_t> &out, uint32_t address, int width, uint32_t value) {
    switch (widthBytes(width)) {
    case 1:
        if (address & 1)
            put16(out, value & 0xFF);
        else
            put16(out, (value & 0xFF) << 8);
        break;
    case 2:
        put16(out, value & 0xFFFF);
        break;
    default:
        put32(out, value);
        break;
    }
}

uint32_t itemValue(const uint8_t *item, uint32_t address, int width) {
    switch (widthBytes(width)) {
    case 1:
        return (address & 1) ? item[0] : item[1];
    case 2:
        return uint32_t(item[0] | item[1] << 8);
    default:
        // The top byte is widened to unsigned before the shift, since shifting it as an int could
        // overflow.
        return uint32_t(item[0] | item[1] << 8 | item[2] << 16 | uint32_t(item[3]) << 24);
    }
}

// Copying with memcpy lets the caller's pointer have any alignment.
void storeValue(void *to, int width, uint32_t value) {
    switch (widthBytes(width)) {
    case 1: { const uint8_t v = uint8_t(value); std::memcpy(to, &v, 1); break; }
    case 2: { const uint16_t v = uint16_t(value); std::memcpy(to, &v, 2); break; }
    default: std::memcpy(to, &value, 4); break;
    }
}

uint32_t loadValue(const void *from, int width) {
    switch (widthBytes(width)) {
    case 1: { uint8_t v; std::memcpy(&v, from, 1); return v; }
    case 2: { uint16_t v; std::memcpy(&v, from, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, from, 4); return v; }
    }
}

std::vector<uint8_t> blockReadRecords(uint32_t address, size_t size, int modifier, int width, bool fifoForm,
                                      bool fixedAddress) {
    std::vector<uint8_t> records;
    // Rounds up: 100,000 bytes make two records, of 61,440 and 38,560 bytes, and size 0 makes
    // none.
    const size_t pieces = (size + kBlockPiece - 1) / kBlockPiece;
    for (size_t i = 0; i < pieces; ++i) {
        const bool last = i + 1 == pieces;
        const size_t piece = last ? size - i * kBlockPiece : kBlockPiece;
        // The closing opcode and last flag go on the final record alone; the ones before it
        // announce that more follows.
        const int opcode = fifoForm ? (last ? kFifoBlockLast : kFifoBlockMore) : (last ? kBlockLast : kBlockMore);
        put16(records, buildCommandWord(opcode, width, modifier, true, last));
        put16(records, uint32_t(piece / size_t(widthBytes(width))));
        put32(records, fixedAddress ? address : address + uint32_t(i * kBlockPiece));
    }
    return records;
}

bool modifierIn(int modifier, std::initializer_list<int> accepted) {
    return std::find(accepted.begin(), accepted.end(), modifier) != accepted.end();
}

} // namespace velkvme
