#include "BridgeModel.h"

#include <algorithm>
#include <cstring>

namespace vmetest {
namespace {

constexpr uint16_t kOlderModelId = 0x0100;

bool newerMap(const Device &d) { return d.reg[56] == newerModelId(); }

void logWrite(Device &d, uint32_t reg, uint32_t value, bool controller) {
    if (d.writeCount < kWriteLogRoom)
        d.writes[d.writeCount++] = RegisterWrite{reg, value, controller};
}

int pageOfClassic(const uint8_t *c) { return c[1] << 7 | c[2] >> 1; }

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

uint8_t classicNextByte(Device &d) {
    ClassicFlashState &c = d.classic;
    if (c.readPage < 0 || c.readIndex >= 264) {
        ++c.readIndex;
        return 0xFF;
    }
    return d.classicFlash[c.readPage][c.readIndex++];
}

uint32_t serialAddressPage(const SerialFlashState &s) {
    const uint32_t a = uint32_t(s.bytes[1]) << 24 | s.bytes[2] << 16 | s.bytes[3] << 8 | s.bytes[4];
    return ((a >> 8) - 0x2200) % kFlashPages;
}

void serialData(Device &d, uint8_t byte) {
    SerialFlashState &s = d.serial;
    if (s.count < sizeof s.bytes)
        s.bytes[s.count] = byte;
    const uint32_t at = s.count++;
    if (at == 4 && s.bytes[0] == 0x20) {
        const uint32_t first = serialAddressPage(s) & ~15u;
        for (uint32_t p = first; p < first + 16 && p < kFlashPages; ++p)
            std::memset(d.serialFlash[p], 0xFF, 256);
        ++d.serialErases;
    } else if (at >= 5 && s.bytes[0] == 0x02 && at - 5 < 256) {
        d.serialFlash[serialAddressPage(s)][at - 5] = byte;
    }
}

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

void resetDevice(Device &d, uint16_t modelId) {
    std::memset(d.reg, 0, sizeof d.reg);
    d.reg[2] = 0x0312;
    d.reg[56] = modelId ? modelId : kOlderModelId;
    d.classicPorts = FlashPorts{false, 4, 3};
    d.classic = ClassicFlashState{};
    d.classic.readPage = -1;
    d.serial = SerialFlashState{};
    d.controllerRegCount = 0;
    std::memset(d.classicFlash, 0xFF, sizeof d.classicFlash);
    std::memset(d.serialFlash, 0xFF, sizeof d.serialFlash);
    d.faults = Faults{};
    std::strcpy(d.versionText, "2.18");
    d.clearLogs();
}

Reply runCommands(Device &d, const uint8_t *command, size_t length) {
    Reply r;
    // The classic flash's block read: 64 items of page data.
    if (length == 2 && command[0] == 0x03 && command[1] == 0x40 && !newerMap(d)) {
        for (int i = 0; i < 64; ++i)
            put16(r.data, classicNextByte(d));
        return r;
    }
    // The flash data stream: byte pairs (data, more-follow flag).
    if (length >= 4 && command[0] == 0x03 && command[1] == 0x00) {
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
    for (uint32_t i = 0; i < d.controllerRegCount; ++i)
        if (d.controllerReg[i].reg == reg) {
            d.controllerReg[i].value = value;
            return;
        }
    if (d.controllerRegCount < kControllerRegisters)
        d.controllerReg[d.controllerRegCount++] = {reg, value};
}

} // namespace vmetest
