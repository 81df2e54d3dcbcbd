// The register primitive's routes, and the exported register functions on
// the control register, the location monitor and the display.
#include "BridgeRegisters.h"

#include "BusRecord.h"
#include "DeviceFile.h"
#include "LinkAccess.h"
#include "Settings.h"
#include "VELKVMElib.h"

#include <array>

namespace velkvme {
namespace {

// Board type 7 has its registers in this bank of the controller: register 56 (0x38) becomes 0x738.
constexpr uint32_t kAdapterBank = 7u << 8;
constexpr uint32_t kLocalAccessBit = 4;

// A read request is the register number, low byte first, with bit 7 set in the first byte and bit
// 6 in the second. Register 1 gives 0x81, 0x40.
std::array<uint8_t, 2> readCommand(uint32_t reg) {
    return {uint8_t((reg & 0xFF) | 0x80), uint8_t(((reg >> 8) & 0xFF) | 0x40)};
}

// A write leaves bit 6 of the second byte to the register number and appends the value, low byte
// first. Writing 0x0080 to register 1 gives 0x81, 0x00, 0x80, 0x00.
std::array<uint8_t, 4> writeCommand(uint32_t reg, uint16_t value) {
    return {uint8_t((reg & 0xFF) | 0x80), uint8_t((reg >> 8) & 0xFF), uint8_t(value & 0xFF), uint8_t(value >> 8)};
}

// Reads a register by a link transaction. The last argument is false because the caller already
// holds the link access; *value changes only when two reply bytes arrived.
bool transactRead(VMELinkRecord &r, uint32_t reg, uint32_t *value) {
    const auto command = readCommand(reg);
    uint8_t reply[2];
    uint16_t status = 0;
    if (linkTransaction(r, command.data(), command.size(), reply, sizeof reply, &status, false) < 2)
        return false;
    *value = uint32_t(reply[0] | reply[1] << 8);
    return true;
}

// Zero reply capacity tells the transport that no data is expected back, so any result that is not
// negative counts as success.
bool transactWrite(VMELinkRecord &r, uint32_t reg, uint16_t value) {
    const auto command = writeCommand(reg, value);
    uint16_t status = 0;
    return linkTransaction(r, command.data(), command.size(), nullptr, 0, &status, false) >= 0;
}

// A module behind a controller is reached with the controller's
// local-access bit set around the step.
template <typename Step> bool withLocalAccess(VMELinkRecord &r, Step step) {
    // Link kind 7 has a 4,096-byte register block per port, with the control register at offset 8:
    // port 2 gives 8,200. Other kinds use register 8 directly.
    const uint32_t k = r.linkKind == 7 ? uint32_t(r.port) * 4096 + 8 : 8;
    uint32_t control = 0;
    // The step runs only after the bit was written and the register could be read again.
    bool ok = readControllerRegister(r, k, &control) && writeControllerRegister(r, k, control | kLocalAccessBit) &&
              readControllerRegister(r, k, &control);
    ok = ok && step();
    // The register is read afresh before the bit is cleared, so other bits that changed during the
    // step are written back as they now are.
    ok = ok && readControllerRegister(r, k, &control) && writeControllerRegister(r, k, control & ~kLocalAccessBit);
    return ok;
}

} // namespace

// Picks the route by board type and returns false on failure. Controllers use their own registers,
// types 3 and 13 a transaction inside withLocalAccess, type 7 the adapter bank, and the rest a
// plain transaction.
bool readBridgeRegister(VMELinkRecord &r, uint32_t reg, uint32_t *value) {
    switch (r.boardType) {
    case 2: case 4: case 28:
        return readControllerRegister(r, reg, value);
    case 3: case 13:
        return withLocalAccess(r, [&] { return transactRead(r, reg, value); });
    // Only the low 8 bits of the number fit the bank; higher bits are dropped.
    case 7:
        return readControllerRegister(r, kAdapterBank | (reg & 0xFF), value);
    // Types outside 0 to 32 fail here without any traffic.
    default:
        return r.boardType >= 0 && r.boardType <= 32 && transactRead(r, reg, value);
    }
}

// Same routes as readBridgeRegister, except for the types that write directly to the device file.
// A new board type has to be placed in both switches.
bool writeBridgeRegister(VMELinkRecord &r, uint32_t reg, uint16_t value) {
    switch (r.boardType) {
    case 2: case 4: case 28:
        return writeControllerRegister(r, reg, value);
    case 3: case 13:
        return withLocalAccess(r, [&] { return transactWrite(r, reg, value); });
    case 7:
        return writeControllerRegister(r, kAdapterBank | (reg & 0xFF), value);
    // These types get the command bytes straight through the open device file, and no reply is
    // read, unlike a transaction, which ends by reading status bytes.
    case 0: case 14: case 17: {
        const auto command = writeCommand(reg, value);
        return writeDevice(r, command.data(), command.size());
    }
    default:
        return r.boardType >= 0 && r.boardType <= 32 && transactWrite(r, reg, value);
    }
}

// Takes the link access itself through VELKVME_ReadRegister, unlike the two functions above. The
// result has three outcomes, so callers must compare it with 1: a negative error code would also
// count as true.
int usesNewerMap(int32_t handle) {
    uint32_t model = 0;
    const int rc = VELKVME_ReadRegister(handle, reg::kModelId, &model);
    if (rc != 0)
        return rc;
    return model == settings().newerModelId ? 1 : 0;
}

// Folds a closed handle and a controller type into one null, which is why the exported functions
// answer -4 to both.
VMELinkRecord *busRecord(int32_t handle) {
    VMELinkRecord *r = openRecord(handle);
    return r != nullptr && !isControllerType(r->boardType) ? r : nullptr;
}

// Wraps the unlocked primitive for callers that need one register; sequences that must not be
// interrupted use withLinkAccess around several primitives instead.
int readLocked(VMELinkRecord &r, uint32_t reg, uint32_t *value) {
    return withLinkAccess(r, [&] { return readBridgeRegister(r, reg, value) ? 0 : -2; });
}

int writeLocked(VMELinkRecord &r, uint32_t reg, uint16_t value) {
    return withLinkAccess(r, [&] { return writeBridgeRegister(r, reg, value) ? 0 : -2; });
}

// Clearing comes before setting, so a field can be replaced by passing its mask and its new bits.
// With 0x0134 read, clear 0x30 and set 0x20, 0x0104 and then 0x0124 results. Holding one access
// over both steps keeps another user of the link from changing the register in between.
int updateLocked(VMELinkRecord &r, uint32_t reg, uint16_t clear, uint16_t set) {
    return withLinkAccess(r, [&] {
        uint32_t value = 0;
        if (!readBridgeRegister(r, reg, &value))
            return -2;
        return writeBridgeRegister(r, reg, uint16_t((value & ~clear) | set)) ? 0 : -2;
    });
}

} // namespace velkvme

using namespace velkvme;

namespace {

// Control register (1) fields.
constexpr uint16_t kArbiterBit = 1 << 1;
constexpr uint16_t kRequesterBit = 1 << 2;
constexpr uint16_t kReleaseBit = 1 << 3;
// The request level is a two-bit field in bits 4 and 5, mask 0x30.
constexpr uint16_t kBusRequestShift = 4;
constexpr uint16_t kBusRequestMask = 3 << kBusRequestShift;
constexpr uint16_t kSystemResetBit = 1 << 7;
constexpr uint16_t kTimeoutBit = 1 << 8;
constexpr uint16_t kFifoModeBit = 1 << 9;

// Accepts exactly 0 or 1. The bit is cleared in either case and set again for 1, leaving the other
// control bits as read.
int setControlBit(int32_t handle, uint16_t bit, int value) {
    VMELinkRecord *r = busRecord(handle);
    if (r == nullptr || (value != 0 && value != 1))
        return -4;
    return updateLocked(*r, reg::kControl, bit, value ? bit : 0);
}

// The caller's result pointer comes in as const void * because it is only tested for null, which
// lets the int and int16_t getters share this check before any traffic.
int getControl(int32_t handle, const void *out, uint32_t *control) {
    VMELinkRecord *r = busRecord(handle);
    if (r == nullptr || out == nullptr)
        return -4;
    return readLocked(*r, reg::kControl, control);
}

// *value is written on success alone; after an error it keeps what the caller had.
int getControlBit(int32_t handle, uint16_t bit, int *value) {
    uint32_t control = 0;
    const int rc = getControl(handle, value, &control);
    if (rc == 0)
        *value = (control & bit) ? 1 : 0;
    return rc;
}

} // namespace

extern "C" {

// Uses openRecord rather than busRecord, so controller registers can be reached too. The register
// number is not checked here.
int VELKVME_ReadRegister(int32_t Handle, uint16_t Reg, uint32_t *Data) {
    VMELinkRecord *r = openRecord(Handle);
    if (r == nullptr || Data == nullptr)
        return -4;
    return readLocked(*r, Reg, Data);
}

// Like the read, open to controller types; the result says whether the write step succeeded, and
// nothing is read back.
int VELKVME_WriteRegister(int32_t Handle, uint16_t Reg, uint16_t Data) {
    VMELinkRecord *r = openRecord(Handle);
    if (r == nullptr)
        return -4;
    return writeLocked(*r, Reg, Data);
}

// The four setters below differ just in the bit they hand to setControlBit.
int VELKVME_SetArbiterType(int32_t Handle, int Value) { return setControlBit(Handle, kArbiterBit, Value); }
int VELKVME_SetRequesterType(int32_t Handle, int Value) { return setControlBit(Handle, kRequesterBit, Value); }
int VELKVME_SetReleaseType(int32_t Handle, int Value) { return setControlBit(Handle, kReleaseBit, Value); }
int VELKVME_SetTimeout(int32_t Handle, int Value) { return setControlBit(Handle, kTimeoutBit, Value); }

// Levels 0 to 3 fill the field exactly; level 3 becomes 0x30. Anything larger would spill into bit
// 6 and above, hence the range test.
int VELKVME_SetBusReqLevel(int32_t Handle, int Level) {
    VMELinkRecord *r = busRecord(Handle);
    if (r == nullptr || Level < 0 || Level > 3)
        return -4;
    return updateLocked(*r, reg::kControl, kBusRequestMask, uint16_t(Level << kBusRequestShift));
}

// Any nonzero value switches the mode on, unlike the setters above, which refuse values other than
// 0 and 1.
int VELKVME_SetFIFOMode(int32_t Handle, int16_t Value) {
    VMELinkRecord *r = busRecord(Handle);
    if (r == nullptr)
        return -4;
    const int rc = updateLocked(*r, reg::kControl, kFifoModeBit, Value ? kFifoModeBit : 0);
    // The record's copy follows the register only after a successful write. Block transfers
    // consult the copy, not the register, to decide whether the address stays fixed, so the two
    // must agree.
    if (rc == 0)
        r->fifoMode = Value;
    return rc;
}

int VELKVME_GetArbiterType(int32_t Handle, int *Value) { return getControlBit(Handle, kArbiterBit, Value); }
int VELKVME_GetRequesterType(int32_t Handle, int *Value) { return getControlBit(Handle, kRequesterBit, Value); }
int VELKVME_GetReleaseType(int32_t Handle, int *Value) { return getControlBit(Handle, kReleaseBit, Value); }
int VELKVME_GetTimeout(int32_t Handle, int *Value) { return getControlBit(Handle, kTimeoutBit, Value); }

// Masks before shifting: control 0x0124 gives 0x20 and so level 2.
int VELKVME_GetBusReqLevel(int32_t Handle, int *Level) {
    uint32_t control = 0;
    const int rc = getControl(Handle, Level, &control);
    if (rc == 0)
        *Level = int((control & kBusRequestMask) >> kBusRequestShift);
    return rc;
}

// Reports -1 for on and 0 for off, and refreshes the record's copy from the hardware, so a mode
// changed by a raw register write reaches the block transfers after this call.
int VELKVME_GetFIFOMode(int32_t Handle, int16_t *Value) {
    uint32_t control = 0;
    const int rc = getControl(Handle, Value, &control);
    if (rc == 0) {
        *Value = (control & kFifoModeBit) ? -1 : 0;
        openRecord(Handle)->fifoMode = *Value;
    }
    return rc;
}

int VELKVME_SystemReset(int32_t Handle) {
    VMELinkRecord *r = busRecord(Handle);
    if (r == nullptr)
        return -4;
    // The reset bit is raised and lowered from one value read at the start: 0x0104 leads to writes
    // of 0x0184 and 0x0104. Keeping the access for the whole sequence stops a control update from
    // another user being lost between the writes.
    return withLinkAccess(*r, [&] {
        uint32_t control = 0;
        const bool ok = readBridgeRegister(*r, reg::kControl, &control) &&
                        writeBridgeRegister(*r, reg::kControl, uint16_t(control | kSystemResetBit)) &&
                        writeBridgeRegister(*r, reg::kControl, uint16_t(control & ~kSystemResetBit));
        return ok ? 0 : -2;
    });
}

int VELKVME_SetLocationMonitor(int32_t Handle, uint32_t Address, int32_t AM, int16_t Write, int16_t Lword,
                               int16_t Iack) {
    VMELinkRecord *r = busRecord(Handle);
    if (r == nullptr)
        return -4;
    // The flags take one bit each above the modifier, and only their lowest bit counts, so 1 and
    // -1 both mean set. AM 0x0D with Write 1 and the others 0 gives 0x4D.
    const uint16_t modifier = uint16_t(AM | (Write & 1) << 6 | (Lword & 1) << 7 | (Iack & 1) << 8);
    return withLinkAccess(*r, [&] {
        // Registers are 16 bits wide, so the address goes in halves: 0x12345678 puts 0x5678 in
        // register 40 and 0x1234 in 41. A failed write skips the ones after it, and those already
        // made stay in force.
        const bool ok = writeBridgeRegister(*r, 40, uint16_t(Address & 0xFFFF)) &&
                        writeBridgeRegister(*r, 41, uint16_t(Address >> 16)) && writeBridgeRegister(*r, 44, modifier);
        return ok ? 0 : -2;
    });
}

int VELKVME_ReadDisplay(int32_t Handle, VELKVME_Display_t *Display) {
    VMELinkRecord *r = busRecord(Handle);
    if (r == nullptr || Display == nullptr)
        return -4;
    // Registers 32 to 37 are collected here under one access, and the caller's structure is filled
    // only after all six reads succeeded.
    uint32_t v[6] = {};
    const int rc = withLinkAccess(*r, [&] {
        for (uint32_t i = 0; i < 6; ++i)
            if (!readBridgeRegister(*r, 32 + i, &v[i]))
                return -2;
        return 0;
    });
    if (rc != 0)
        return rc;
    // Signals are reported as -1 for a set bit and 0 for a clear one.
    auto flag = [](uint32_t value, int bit) { return (value >> bit & 1) ? -1 : 0; };
    *Display = VELKVME_Display_t{};
    // Address and data each join two 16-bit registers, low half first: 0x5678 and 0x1234 give
    // 0x12345678.
    Display->Address = uint64_t(v[1]) << 16 | v[0];
    Display->Data = uint64_t(v[3]) << 16 | v[2];
    // Register 36 holds the modifier in bits 0 to 5 and six signals in bits 6 to 11; register 37
    // holds the interrupt lines in bits 0 to 6 and five signals in bits 7 to 11.
    Display->AM = v[4] & 0x3F;
    Display->IRQ = v[5] & 0x7F;
    Display->DS0 = flag(v[4], 6);
    Display->DS1 = flag(v[4], 7);
    Display->AS = flag(v[4], 8);
    Display->IACK = flag(v[4], 9);
    Display->WRITE = flag(v[4], 10);
    Display->LWORD = flag(v[4], 11);
    Display->DTACK = flag(v[5], 10);
    Display->BERR = flag(v[5], 11);
    Display->SYSRES = flag(v[5], 9);
    Display->BR = flag(v[5], 7);
    Display->BG = flag(v[5], 8);
    return 0;
}

} // extern "C"
