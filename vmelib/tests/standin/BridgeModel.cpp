/*
 * Plays the bridge side of the protocol: takes a block of little-endian 16-bit command words,
 * carries it out and returns the reply bytes with a status. runCommands walks the block; words
 * with the top bit set go to runVme and on to VmeBus, the others to readBridge and writeBridge,
 * which hand flash registers to the classic or serial state machine and keep the rest in
 * Device::reg. Controller registers come in by their own pair of functions but share the classic
 * flash state. All lasting state sits in Device and VmeBusState, which must have been through
 * resetDevice and resetBus first; VmeBus adds only the boards it builds from the bench text.
 */
#include "BridgeModel.h"

#include "board.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vmetest {
namespace {

constexpr uint16_t kOlderModelId = 0x0100;

// Asked afresh on each access, so storing newerModelId() in register 56 switches the register map
// at once, without a reset.
bool newerMap(const Device &d) { return d.reg[56] == newerModelId(); }

void logWrite(Device &d, uint32_t reg, uint32_t value, bool controller) {
    if (d.writeCount < kWriteLogRoom)
        d.writes[d.writeCount++] = RegisterWrite{reg, value, controller};
}

// The lowest bit of c[2] is dropped, so c[1] = 0 and c[2] = 0x0A give page 5. The result can
// exceed the simulated flash; callers reduce it modulo kFlashPages.
int pageOfClassic(const uint8_t *c) { return c[1] << 7 | c[2] >> 1; }

// Collects command bytes while the flash is enabled and drops those beyond the buffer. The eighth
// byte of a 0xD2 command arms a page read at once; erase and write wait for classicEnable to end
// the command.
void classicData(Device &d, uint8_t byte) {
    ClassicFlashState &c = d.classic;
    if (!c.enabled || c.length >= sizeof c.command)
        return;
    c.command[c.length++] = byte;
    if (c.length == 8 && c.command[0] == 0xD2) {
        c.readPage = pageOfClassic(c.command) % int(kFlashPages);
        c.readIndex = 0;
    }
}

void classicEnable(Device &d, uint16_t value) {
    ClassicFlashState &c = d.classic;
    if (value == 1) {
        c.enabled = true;
        c.length = 0;
        return;
    }
    // Erase and write take effect here, when a value other than 1 ends the command. Four bytes are
    // needed for a complete page address. A write must be exactly 268 bytes, 4 of command and 264
    // of data; with any other length the page keeps its old contents.
    if (c.enabled && c.length >= 4) {
        uint8_t *page = d.classicFlash[pageOfClassic(c.command) % kFlashPages];
        if (c.command[0] == 0x81)
            std::memset(page, 0xFF, 264);
        else if (c.command[0] == 0x82 && c.length == 268)
            std::memcpy(page, c.command + 4, 264);
    }
    c.enabled = false;
    c.readPage = -1;
}

// Past the end of the page, or with no page armed, the flash answers 0xFF. Five block reads of 64
// items thus return the 264 page bytes followed by 56 bytes of 0xFF.
uint8_t classicNextByte(Device &d) {
    ClassicFlashState &c = d.classic;
    if (c.readPage < 0 || c.readIndex >= 264) {
        ++c.readIndex;
        return 0xFF;
    }
    return d.classicFlash[c.readPage][c.readIndex++];
}

// The address arrives high byte first and its low eight bits are ignored, so access starts at a
// page's first byte. Bytes 00 22 05 00 give 0x2205 - 0x2200, page 5. An address below the base
// wraps, and the modulo still yields a valid page.
uint32_t serialAddressPage(const SerialFlashState &s) {
    const uint32_t a = uint32_t(s.bytes[1]) << 24 | s.bytes[2] << 16 | s.bytes[3] << 8 | s.bytes[4];
    return ((a >> 8) - 0x2200) % kFlashPages;
}

// Byte 0 is the command and bytes 1 to 4 the address. The count runs on after the small buffer is
// full, because the position of a data byte is derived from it.
void serialData(Device &d, uint8_t byte) {
    SerialFlashState &s = d.serial;
    if (s.count < sizeof s.bytes)
        s.bytes[s.count] = byte;
    const uint32_t at = s.count++;
    // The erase starts as soon as the last address byte is in. It clears the whole group of 16
    // pages around the address: page 21 clears pages 16 to 31.
    if (at == 4 && s.bytes[0] == 0x20) {
        const uint32_t first = serialAddressPage(s) & ~15u;
        for (uint32_t p = first; p < first + 16 && p < kFlashPages; ++p)
            std::memset(d.serialFlash[p], 0xFF, 256);
        ++d.serialErases;
    } else if (at >= 5 && s.bytes[0] == 0x02 && at - 5 < 256) {
        d.serialFlash[serialAddressPage(s)][at - 5] = byte;
    }
}

// What a read returns depends on the command bytes sent before it. After 0x70 it is the ready
// status, which stays 0 for as many polls as the test asked for; after 0x03 and a full address it
// is the next page byte, or 0xFF beyond 256.
uint16_t serialRead(Device &d) {
    SerialFlashState &s = d.serial;
    if (s.count >= 1 && s.bytes[0] == 0x70) {
        if (d.faults.busyFlashPolls > 0) {
            --d.faults.busyFlashPolls;
            return 0;
        }
        return 0x80;
    }
    if (s.count >= 5 && s.bytes[0] == 0x03)
        return s.readIndex < 256 ? d.serialFlash[serialAddressPage(s)][s.readIndex++] : 0xFF;
    return 0;
}

void writeBridge(Device &d, uint32_t reg, uint16_t value) {
    logWrite(d, reg, value, false);
    // A write to register 55 begins a new serial command whatever the value: the counters restart,
    // so the next byte on register 3 is taken as a command code. Neither register reaches d.reg on
    // this map.
    if (newerMap(d) && reg == 55) {
        d.serial.select = value;
        d.serial.count = 0;
        d.serial.readIndex = 0;
        return;
    }
    if (newerMap(d) && reg == 3) {
        serialData(d, uint8_t(value));
        return;
    }
    // No return here: a classic flash write also lands in d.reg, so the data register reads back
    // its last value while no page read is armed.
    if (!d.classicPorts.controller && reg == d.classicPorts.enable)
        classicEnable(d, value);
    else if (!d.classicPorts.controller && reg == d.classicPorts.data)
        classicData(d, uint8_t(value));
    if (reg < 64)
        d.reg[reg] = value;
}

uint16_t readBridge(Device &d, uint32_t reg) {
    if (newerMap(d) && reg == 3)
        return serialRead(d);
    if (!d.classicPorts.controller && reg == d.classicPorts.data && d.classic.readPage >= 0)
        return classicNextByte(d);
    return reg < 64 ? d.reg[reg] : 0;
}

void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

} // namespace

uint16_t newerModelId() { return 0x4B36; }

// A register write takes four bytes, a command word and its value, so the step of four moves from
// one command word to the next until a read or a VME cycle turns up. Bytes 06 00 FF 00 alone give
// false; followed by 82 40 they give true.
bool answered(const uint8_t *command, size_t length) {
    for (size_t at = 0; at + 2 <= length; at += 4)
        if (command[at + 1] & 0xC0)
            return true;
    return length == 0;
}

// findDevice calls this on a slot it has just claimed, so claimed and name must stay untouched
// here. A modelId of 0 selects the older map.
void resetDevice(Device &d, uint16_t modelId) {
    std::memset(d.reg, 0, sizeof d.reg);
    d.reg[2] = 0x0312;
    d.reg[56] = modelId ? modelId : kOlderModelId;
    d.classicPorts = FlashPorts{false, 4, 3};
    d.classic = ClassicFlashState{};
    // Zero is a valid page number, so the cleared state would otherwise look like an armed read of
    // page 0.
    d.classic.readPage = -1;
    d.serial = SerialFlashState{};
    d.controllerRegCount = 0;
    std::memset(d.classicFlash, 0xFF, sizeof d.classicFlash);
    std::memset(d.serialFlash, 0xFF, sizeof d.serialFlash);
    d.faults = Faults{};
    std::strcpy(d.versionText, "2.18");
    d.clearLogs();
}

namespace {

constexpr uint16_t kBusError = 0x20;

uint64_t le(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

void putLe(std::vector<uint8_t> &out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

int transferBytes(uint16_t word) { return 1 << ((word >> 4) & 3); }

// A single cycle's data item as the bridge sends it (D8 placed by parity).
void putItem(std::vector<uint8_t> &out, uint32_t address, int bytes, uint64_t v) {
    // A D8 item takes two bytes, with the value in the first for an odd address and in the second
    // for an even one: 0x77 read at 0x00100010 goes out as 00 77. takeItem is the inverse.
    if (bytes == 1)
        putLe(out, (address & 1) ? (v & 0xFF) : (v & 0xFF) << 8, 2);
    else
        putLe(out, v, bytes);
}

uint64_t takeItem(const uint8_t *p, uint32_t address, int bytes) {
    if (bytes == 1)
        return (address & 1) ? p[0] : p[1];
    return le(p, bytes);
}

size_t itemSize(int bytes) { return bytes == 1 ? 2 : size_t(bytes); }

// Runs the VME command at command[at]; returns the bytes it used, 0 when it is cut short.
size_t runVme(VmeBus &bus, bool fifoMode, const uint8_t *command, size_t length, size_t at, Reply &r,
              uint16_t &status, bool &last) {
    // Word 0xC991, for example, holds opcode 1, a 2-byte transfer (bits 4 and 5 are 1), the
    // last-command flag 0x80, modifier 0x09 and the read flag 0x4000.
    const uint16_t word = uint16_t(command[at] | command[at + 1] << 8);
    const int opcode = word & 0xF, modifier = (word >> 8) & 0x3F, bytes = transferBytes(word);
    const bool read = word & 0x4000;
    last = word & 0x80;
    status = 0;
    const bool block = opcode == 4 || opcode == 7 || opcode == 12 || opcode == 15;
    // A block command has an 8-byte header: word, 16-bit transfer count, 32-bit address. Opcodes
    // 12 and 15 keep the address fixed, and fifoMode does the same for 4 and 7. Both directions
    // return from inside this branch, so blocks add no status item between cycles.
    if (block) {
        if (at + 8 > length)
            return 0;
        const uint32_t count = uint32_t(le(command + at + 2, 2));
        const uint32_t address = uint32_t(le(command + at + 4, 4));
        const bool fifo = opcode >= 12 || fifoMode;
        if (read) {
            if (!bus.readBlock(modifier, address, bytes, count, fifo, r.data))
                status = kBusError;
            return 8;
        }
        // The length is checked before the first transfer, so a block that is cut short writes
        // nothing. On a bus error the reply gives the number of transfers done, but the full size
        // is still returned, so that parsing resumes at the next command.
        const size_t dataBytes = size_t(count) * size_t(bytes);
        if (at + 8 + dataBytes > length)
            return 0;
        uint32_t done = 0;
        for (; done < count; ++done) {
            const uint32_t a = fifo ? address : address + done * uint32_t(bytes);
            if (!bus.write(modifier, a, bytes, le(command + at + 8 + size_t(done) * size_t(bytes), bytes))) {
                status = kBusError;
                break;
            }
        }
        putLe(r.data, done, 2);
        return 8 + dataBytes;
    }
    if (at + 6 > length)
        return 0;
    const uint32_t address = uint32_t(le(command + at + 2, 4));
    size_t used = 6;
    uint64_t value = 0;
    switch (opcode) {
    case 1:
        if (read) {
            if (bus.read(modifier, address, bytes, value))
                putItem(r.data, address, bytes, value);
            else
                status = kBusError, putItem(r.data, address, bytes, 0);
        } else {
            used += itemSize(bytes);
            if (at + used > length)
                return 0;
            if (!bus.write(modifier, address, bytes, takeItem(command + at + 6, address, bytes)))
                status = kBusError;
        }
        break;
    case 2: {
        used += itemSize(bytes);
        if (at + used > length)
            return 0;
        // The old value is read before the new one is written, and a failed read skips the write.
        // On failure a zero item is still sent, which keeps the reply at its expected length.
        const bool ok = bus.read(modifier, address, bytes, value) &&
                        bus.write(modifier, address, bytes, takeItem(command + at + 6, address, bytes));
        putItem(r.data, address, bytes, ok ? value : 0);
        if (!ok)
            status = kBusError;
        break;
    }
    // These cycles carry no data: the one-byte read just finds out whether something answers at
    // the address, and its value is dropped.
    case 3: case 5:
        if (!bus.read(modifier, address, 1, value))
            status = kBusError;
        break;
    case 8:
        // The interrupt level comes from the address: 0x0A / 2 is level 5, whose vector is 0xA5
        // after resetBus. The fixed odd address puts a D8 vector in the item's first byte.
        putItem(r.data, 1, bytes, bus.state().iackVector[(address & 0xFF) / 2 % 8]);
        break;
    default:
        status = kBusError;
        break;
    }
    // Between cycles of a list: a status item, the error bit in the first
    // byte for reads and in the second for writes.
    if (!last)
        putLe(r.data, status ? (read ? kBusError : kBusError << 8) : 0, 2);
    return used;
}

} // namespace

Reply runCommands(Device &d, VmeBus &bus, const uint8_t *command, size_t length) {
    Reply r;
    // The classic flash's block read: 64 items of page data.
    if (length == 2 && command[0] == 0x03 && command[1] == 0x40 && !newerMap(d)) {
        for (int i = 0; i < 64; ++i)
            put16(r.data, classicNextByte(d));
        return r;
    }
    // The flash data stream: byte pairs (data, more-follow flag).
    if (length >= 4 && command[0] == 0x03 && command[1] == 0x00) {
        // Bytes 03 00 AA 01 BB 00 send AA and BB to the data register and stop at the zero flag.
        // Going through writeBridge logs each byte and lets the current register map choose the
        // flash.
        for (size_t i = 2; i + 1 < length; i += 2) {
            writeBridge(d, d.classicPorts.data, command[i]);
            if (command[i + 1] == 0)
                break;
        }
        return r;
    }
    size_t at = 0;
    while (at + 2 <= length) {
        const uint8_t b0 = command[at], b1 = command[at + 1];
        if (b1 & 0x80) {
            bool last = false;
            const size_t used = runVme(bus, d.reg[1] & 0x200, command, length, at, r, r.status, last);
            // Zero means the command was cut short. The rest of the block is dropped, while the
            // reply keeps what earlier commands added.
            if (used == 0)
                break;
            at += used;
            continue;
        }
        // Bytes 82 40 read register 2 as the last command: 0x80 in the first byte marks the end of
        // the list, its low seven bits are the register, and 0x40 in the second byte means read.
        const bool last = b0 & 0x80, read = b1 & 0x40;
        const uint32_t reg = b0 & 0x7F;
        at += 2;
        if (read) {
            put16(r.data, readBridge(d, reg));
        } else {
            if (at + 2 > length)
                break;
            writeBridge(d, reg, uint16_t(command[at] | command[at + 1] << 8));
            at += 2;
        }
        if (!last)
            put16(r.data, 0);
    }
    return r;
}

void resetBus(VmeBusState &bus) {
    bus.memoryBase = 0x00100000;
    bus.memorySize = sizeof bus.memory;
    bus.memoryModifiers = ~0ull;
    bus.boardModifiers = ~0ull;
    std::memset(bus.memory, 0, sizeof bus.memory);
    bus.errorCount = 0;
    for (uint32_t l = 0; l < 8; ++l)
        bus.iackVector[l] = 0xA0 + l;
    bus.bench[0] = '\0';
}

VmeBus::VmeBus(VmeBusState &state) : state_(state) {}
VmeBus::~VmeBus() = default;

velksim::Board *VmeBus::boardAt(uint32_t address) {
    // The boards are built once, on the first call, so the bench text must be in the state by
    // then; later changes have no effect. A text that does not parse leaves the crate without
    // boards.
    if (!built_) {
        built_ = true;
        velksim::Bench bench;
        std::string error;
        if (state_.bench[0] != '\0' && velksim::parseBench(state_.bench, bench, error))
            for (const auto &config : bench.boards)
                boards_.push_back(std::make_unique<velksim::Board>(config));
    }
    // The subtraction is unsigned: an address below the base wraps to a large number, so one
    // comparison checks both ends of the 64 KiB range.
    for (auto &b : boards_)
        if (address - b->config().vmeBase < 0x10000)
            return b.get();
    return nullptr;
}

VmeBus::Target VmeBus::target(int modifier, uint32_t address, int bytes, uint32_t &offset) {
    // Error ranges come first, which lets a test cut holes into the memory window or a board's
    // range.
    for (uint32_t i = 0; i < state_.errorCount; ++i)
        if (address >= state_.errors[i].first && address <= state_.errors[i].last)
            return Target::None;
    offset = address - state_.memoryBase;
    // The first test also rejects addresses below the window, whose offset wraps. The second
    // rejects a transfer that crosses the end: 4 bytes at offset 0xFFFE would reach 0x10002 in a
    // window of 0x10000. A refused modifier inside the window is a bus error and is not passed on
    // to a board.
    if (offset < state_.memorySize && offset + uint32_t(bytes) <= state_.memorySize)
        return (state_.memoryModifiers >> modifier & 1) ? Target::Memory : Target::None;
    return Target::Board;
}

bool VmeBus::read(int modifier, uint32_t address, int bytes, uint64_t &value) {
    uint32_t offset = 0;
    const Target t = target(modifier, address, bytes, offset);
    if (t == Target::None)
        return false;
    if (t == Target::Memory) {
        value = le(state_.memory + offset, bytes);
        return true;
    }
    if (velksim::Board *b = boardAt(address); b != nullptr && (state_.boardModifiers >> modifier & 1)) {
        uint32_t v = 0;
        if (b->readRegister((address - b->config().vmeBase) & ~3u, v) != velksim::kOk)
            return false;
        value = v;
        return true;
    }
    return false;
}

bool VmeBus::write(int modifier, uint32_t address, int bytes, uint64_t value) {
    uint32_t offset = 0;
    const Target t = target(modifier, address, bytes, offset);
    if (t == Target::None)
        return false;
    if (t == Target::Memory) {
        for (int i = 0; i < bytes; ++i)
            state_.memory[offset + uint32_t(i)] = uint8_t(value >> (8 * i));
        return true;
    }
    if (velksim::Board *b = boardAt(address); b != nullptr && (state_.boardModifiers >> modifier & 1))
        return b->writeRegister((address - b->config().vmeBase) & ~3u, uint32_t(value)) == velksim::kOk;
    return false;
}

bool VmeBus::readBlock(int modifier, uint32_t address, int bytes, uint32_t count, bool fifo,
                       std::vector<uint8_t> &out) {
    // A digitizer's readout buffer at its base: the data ends with a bus error.
    if (velksim::Board *b = boardAt(address); b != nullptr && address == b->config().vmeBase) {
        const size_t words = size_t(count) * size_t(bytes) / 4;
        std::vector<uint32_t> data(words);
        int got = 0;
        // got may be smaller than the request. The words received are still handed over, and false
        // then reports the bus error that ends the data.
        b->blockRead(data.data(), int(words), got);
        const auto *p = reinterpret_cast<const uint8_t *>(data.data());
        out.insert(out.end(), p, p + size_t(got) * 4);
        return size_t(got) == words;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        if (!read(modifier, fifo ? address : address + i * uint32_t(bytes), bytes, v))
            return false;
        putLe(out, v, bytes);
    }
    return true;
}

uint32_t readControllerRegister(Device &d, uint32_t reg) {
    if (d.classicPorts.controller && reg == d.classicPorts.data && d.classic.readPage >= 0)
        return classicNextByte(d);
    for (uint32_t i = 0; i < d.controllerRegCount; ++i)
        if (d.controllerReg[i].reg == reg)
            return d.controllerReg[i].value;
    return 0;
}

void writeControllerRegister(Device &d, uint32_t reg, uint32_t value) {
    logWrite(d, reg, value, true);
    if (d.classicPorts.controller && reg == d.classicPorts.enable)
        classicEnable(d, uint16_t(value));
    else if (d.classicPorts.controller && reg == d.classicPorts.data)
        classicData(d, uint8_t(value));
    // A register gets a table entry on its first write and reads as 0 until then. Once the table
    // is full, writes to further registers are logged but not kept.
    for (uint32_t i = 0; i < d.controllerRegCount; ++i)
        if (d.controllerReg[i].reg == reg) {
            d.controllerReg[i].value = value;
            return;
        }
    if (d.controllerRegCount < kControllerRegisters)
        d.controllerReg[d.controllerRegCount++] = {reg, value};
}

} // namespace vmetest
