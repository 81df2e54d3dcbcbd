// Flash pages: the classic page flash of the older maps (enable and data
// registers, 264-byte pages) and the serial flash of the newer map
// (select/control register 55, data register 3, 256-byte pages). Every
// page operation runs under one locked access.
#include "VELKVMElib.h"

#include "BridgeRegisters.h"
#include "BusRecord.h"
#include "DeviceFile.h"
#include "LinkAccess.h"
#include "Settings.h"
#include "Usb.h"

#include <array>
#include <cstring>
#include <vector>

using namespace velkvme;

namespace {

constexpr size_t kClassicPage = 264;
constexpr size_t kSerialPage = 256;
// Five blocks of 64 give 320 bytes, the fewest whole blocks that cover a 264-byte page; the last
// 56 bytes are read and dropped.
constexpr size_t kClassicBlock = 64;
constexpr int kClassicBlocks = 5;

// Where a board type's classic flash lives.
struct ClassicFlash {
    uint32_t enable, data;
};

// Board types whose serial-flash pages are packed into one device transfer instead of one register
// access per byte.
bool writesDeviceDirectly(int32_t type) { return type == 0 || type == 14 || type == 17; }

ClassicFlash classicFlashOf(int32_t type) {
    switch (type) {
    case 2: return {20, 16};
    case 3: case 13: return {3, 2};
    case 4: return {0x1014, 0x1010};
    default: return {reg::kFlashEnable, reg::kFlashData};
    }
}

// Writes the values in order to the same register and stops at the first failure. The order
// carries meaning: {0, 1} on an enable register first ends whatever was selected, then starts a
// new command.
bool writeAll(VMELinkRecord &r, uint32_t reg, std::initializer_list<uint16_t> values) {
    for (uint16_t v : values)
        if (!writeBridgeRegister(r, reg, v))
            return false;
    return true;
}

// The classic flash's command stream into its data register.
bool streamClassic(VMELinkRecord &r, const uint8_t *bytes, size_t n) {
    const int32_t type = r.boardType;
    // These types have no register stream here, and an empty stream counts as a failure too, which
    // the callers report as -2.
    if (type == 7 || type == 14 || type == 17 || n == 0)
        return false;
    // Type 0 takes the stream as one transfer: a two-byte header, then each byte followed by 1
    // while more follow and by 0 after the last. The bytes AA BB become 03 00 AA 01 BB 00, so a
    // 268-byte page command is sent as 538 bytes.
    if (type == 0) {
        std::vector<uint8_t> block{0x03, 0x00};
        for (size_t i = 0; i < n; ++i) {
            block.push_back(bytes[i]);
            block.push_back(i + 1 < n ? 0x01 : 0x00);
        }
        return writeDevice(r, block.data(), block.size());
    }
    const uint32_t data = classicFlashOf(type).data;
    for (size_t i = 0; i < n; ++i)
        if (!writeBridgeRegister(r, data, bytes[i]))
            return false;
    return true;
}

// The page number sits one bit up in the upper two address bytes, and the low byte stays 0 to
// start at the beginning of the page. Page 300 gives 600, or 0x0258, so the bytes are opcode,
// 0x02, 0x58, 0. Only the low 15 bits of the page number take part.
std::array<uint8_t, 4> classicAddress(uint8_t opcode, int page) {
    return {opcode, uint8_t((page >> 7) & 0xFF), uint8_t((page << 1) & 0xFF), 0};
}

int classicErase(VMELinkRecord &r, int page) {
    const ClassicFlash f = classicFlashOf(r.boardType);
    const auto a = classicAddress(0x81, page);
    // Enable frames the command: 0 then 1 opens it, the four command bytes follow, and the closing
    // 0 ends it. The && chain skips everything after a failed write.
    const bool ok = writeAll(r, f.enable, {0, 1}) && writeAll(r, f.data, {a[0], a[1], a[2], a[3]}) &&
                    writeAll(r, f.enable, {0});
    return ok ? 0 : -2;
}

int classicWrite(VMELinkRecord &r, const uint8_t *data, int page) {
    const ClassicFlash f = classicFlashOf(r.boardType);
    // Command and data share one buffer because they form a single flash command under one enable
    // period. The caller's data must hold 264 bytes, since that many are copied whatever the page
    // contains.
    std::array<uint8_t, 4 + kClassicPage> block{};
    const auto a = classicAddress(0x82, page);
    std::memcpy(block.data(), a.data(), a.size());
    std::memcpy(block.data() + a.size(), data, kClassicPage);
    if (!writeAll(r, f.enable, {0, 1}) || !streamClassic(r, block.data(), block.size()) || !writeAll(r, f.enable, {0}))
        return -2;
    // The wait comes after enable has dropped and still inside the locked access taken by
    // flashPage, so the next page operation under that lock cannot start before it is over.
    waitMoreThan(60000, 10);
    return 0;
}

// The page bytes after a read command: one data-register read per byte for
// controller routes, else 64-item blocks of the flash read command.
bool readClassicBytes(VMELinkRecord &r, uint8_t *out) {
    const int32_t type = r.boardType;
    // These types reach the flash through their own data register from classicFlashOf, and the low
    // 8 bits of each read are the flash byte.
    if (type == 2 || type == 3 || type == 13 || type == 4) {
        const uint32_t data = classicFlashOf(type).data;
        for (size_t i = 0; i < kClassicPage; ++i) {
            uint32_t v = 0;
            if (!readBridgeRegister(r, data, &v))
                return false;
            out[i] = uint8_t(v);
        }
        return true;
    }
    static const uint8_t command[2] = {0x03, 0x40};
    std::array<uint8_t, kClassicBlock * kClassicBlocks> bytes{};
    for (int b = 0; b < kClassicBlocks; ++b) {
        uint8_t reply[2 * kClassicBlock];
        uint16_t status = 0;
        // Each item is two bytes with the flash byte first, so a block of 64 must answer exactly
        // 128 bytes; a shorter reply fails the whole page.
        if (linkTransaction(r, command, sizeof command, reply, sizeof reply, &status, false) != int(sizeof reply))
            return false;
        for (size_t i = 0; i < kClassicBlock; ++i)
            bytes[b * kClassicBlock + i] = reply[2 * i];
    }
    // Copies 264 of the 320 bytes, so that the fifth block adds only its first 8 and the caller's
    // buffer is not overrun.
    std::memcpy(out, bytes.data(), kClassicPage);
    return true;
}

int classicRead(VMELinkRecord &r, uint8_t *data, int page) {
    const ClassicFlash f = classicFlashOf(r.boardType);
    // The page address is laid out as in classicAddress, followed by four more zero bytes that
    // belong to the read command.
    const uint8_t command[8] = {0xD2, uint8_t((page >> 7) & 0xFF), uint8_t((page << 1) & 0xFF), 0, 0, 0, 0, 0};
    if (!writeAll(r, f.enable, {0, 1}) || !streamClassic(r, command, sizeof command))
        return -2;
    waitMoreThan(3000, 1);
    // Enable stays at 1 from the command to the last byte, because the data belongs to the same
    // flash command; it is lowered only after the reads.
    if (!readClassicBytes(r, data) || !writeAll(r, f.enable, {0}))
        return -2;
    return 0;
}

// Serial flash of the newer map.
constexpr uint32_t kSelect = 55, kData = reg::kFlashData;

bool sendAddress(VMELinkRecord &r, int page) {
    // Pages are counted from flash page 0x2200, so page 0 starts at byte address 0x220000 and the
    // first 0x2200 pages stay out of reach. The address goes out highest byte first: page 16 gives
    // 0x221000, sent as 00 22 10 00. flashPage has already refused negative pages.
    const uint32_t a = uint32_t(page + 0x2200) << 8;
    return writeAll(r, kData, {uint16_t(a >> 24), uint16_t((a >> 16) & 0xFF), uint16_t((a >> 8) & 0xFF), 0});
}

bool waitSerialReady(VMELinkRecord &r) {
    // Each poll sends the status command again and looks for bit 7, which means ready. The result
    // is false both for a failed register access and when the polls run out, so callers cannot
    // tell the two apart.
    for (unsigned poll = 0; poll < settings().flashReadyPolls; ++poll) {
        uint32_t status = 0;
        if (!writeBridgeRegister(r, kSelect, 1) || !writeBridgeRegister(r, kData, 0x70) ||
            !readBridgeRegister(r, kData, &status))
            return false;
        if (status & 0x80)
            return true;
        waitMoreThan(3000, 10);
    }
    return false;
}

int serialWrite(VMELinkRecord &r, const uint8_t *data, int page) {
    // The erase covers 16 pages of 256 bytes, 4096 in all, and happens only on the first of them.
    // Writing page 16 wipes pages 16 to 31, so pages 17 to 31 must be written after it.
    if ((page & 15) == 0) {
        const bool erased = writeBridgeRegister(r, kSelect, 0) && writeBridgeRegister(r, kData, 0x06) &&
                            writeBridgeRegister(r, kSelect, 4) && writeBridgeRegister(r, kData, 0x20) &&
                            sendAddress(r, page) && waitSerialReady(r);
        if (!erased)
            return -2;
    }
    // The write enable 0x06 is sent again even after an erase, because serial flashes drop it once
    // an erase or program has finished. It needs its own select, separate from the program
    // command.
    bool ok = writeBridgeRegister(r, kSelect, 0) && writeBridgeRegister(r, kData, 0x06) &&
              writeBridgeRegister(r, kSelect, 0x104) && writeBridgeRegister(r, kData, 0x02) && sendAddress(r, page);
    if (ok && writesDeviceDirectly(r.boardType)) {
        // Each data byte becomes a four-byte item, 0x83, 0, the byte, 0, so the page is sent as
        // 1024 bytes in one transfer. The array starts zeroed, which supplies bytes 1 and 3.
        std::array<uint8_t, 4 * kSerialPage> block{};
        for (size_t i = 0; i < kSerialPage; ++i) {
            block[4 * i] = 0x83;
            block[4 * i + 2] = data[i];
        }
        ok = writeDevice(r, block.data(), block.size());
    } else {
        // This branch is also entered when the command above failed; the ok test in the loop then
        // keeps it from writing anything.
        for (size_t i = 0; ok && i < kSerialPage; ++i)
            ok = writeBridgeRegister(r, kData, data[i]);
    }
    return ok && waitSerialReady(r) ? 0 : -2;
}

int serialRead(VMELinkRecord &r, uint8_t *data, int page) {
    if (!writeBridgeRegister(r, kSelect, 0x104) || !writeBridgeRegister(r, kData, 0x03) || !sendAddress(r, page))
        return -2;
    if (!writesDeviceDirectly(r.boardType)) {
        for (size_t i = 0; i < kSerialPage; ++i) {
            uint32_t v = 0;
            if (!readBridgeRegister(r, kData, &v))
                return -2;
            data[i] = uint8_t(v);
        }
        return 0;
    }
    // Every register read but the last is followed by its status item: 4 bytes each.
    std::array<uint8_t, 2 * kSerialPage> reads{};
    for (size_t i = 0; i < kSerialPage; ++i) {
        reads[2 * i] = i + 1 < kSerialPage ? 0x03 : 0x83;
        reads[2 * i + 1] = 0x40;
    }
    // A reply under 1024 bytes fails; the buffer has one spare byte. Of each group of four only
    // the first byte is page data.
    std::array<uint8_t, 4 * kSerialPage + 1> reply{};
    if (!writeDevice(r, reads.data(), reads.size()) ||
        readDeviceChunked(r, reply.data(), reply.size()) < long(4 * kSerialPage))
        return -2;
    for (size_t i = 0; i < kSerialPage; ++i)
        data[i] = reply[4 * i];
    return 0;
}

enum class FlashOp { Write, Read, Erase };

// The route of a page operation, or the code that refuses it.
int flashPage(int32_t handle, uint8_t *data, int page, FlashOp op) {
    VMELinkRecord *r = openRecord(handle);
    // Erase passes no buffer, so the null test applies only to the other two operations.
    if (r == nullptr || (op != FlashOp::Erase && data == nullptr) || page < 0)
        return -4;
    const int32_t type = r->boardType;
    switch (type) {
    case 20: case 23: case 24: case 27:
        return -4;
    case 28:
        return -8;
    case 7:
        if (op == FlashOp::Erase)
            return -4;
        return withLinkAccess(*r, [&] {
            return op == FlashOp::Write ? adapterFlashWrite(*r, data, page) : adapterFlashRead(*r, data, page);
        });
    default:
        if (type < 0 || type > 32)
            return -4;
    }
    if (op == FlashOp::Erase) {
        if (type == 14 || type == 17)
            return -4;
        return withLinkAccess(*r, [&] { return classicErase(*r, page); });
    }
    bool serial = false;
    // These four types use the classic page flash whatever the map, so the map is not asked for.
    if (type != 2 && type != 3 && type != 4 && type != 13) {
        // The map is settled before the locked access begins, and a negative answer becomes the
        // result of the call.
        const int map = usesNewerMap(handle);
        if (map < 0)
            return map;
        serial = map == 1;
    }
    return withLinkAccess(*r, [&] {
        if (serial)
            return op == FlashOp::Write ? serialWrite(*r, data, page) : serialRead(*r, data, page);
        return op == FlashOp::Write ? classicWrite(*r, data, page) : classicRead(*r, data, page);
    });
}

} // namespace

extern "C" {

// There is no length argument: Data must hold 264 bytes for the classic flash or 256 for the
// serial one.
int VELKVME_WriteFlashPage(int32_t Handle, unsigned char *Data, int PageNum) {
    return flashPage(Handle, Data, PageNum, FlashOp::Write);
}

// Data needs the same room as for a write. After -2 part of it may already be overwritten, as some
// routes store each byte as it arrives.
int VELKVME_ReadFlashPage(int32_t Handle, unsigned char *Data, int PageNum) {
    return flashPage(Handle, Data, PageNum, FlashOp::Read);
}

int VELKVME_EraseFlashPage(int32_t Handle, int PageNum) { return flashPage(Handle, nullptr, PageNum, FlashOp::Erase); }

} // extern "C"
