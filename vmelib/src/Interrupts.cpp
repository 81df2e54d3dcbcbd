// Interrupt enable, disable, wait and check. Only the optical and DMA
// controllers deliver interrupts; these calls take no link lock (the
// controller drivers serialise them).
#include "VELKVMElib.h"

#include "BridgeRegisters.h"
#include "BusRecord.h"
#include "LinkAccess.h"
#include "Transport.h"

using namespace velkvme;

namespace {

// Bit in the control register of a DMA port, at offset 8: disabling sets it and enabling clears
// it.
constexpr uint32_t kInterruptInhibit = 1u << 3;

// Controller types are refused even on kinds 4, 5 and 7, because they have no VME bus behind them.
// The listed board types are refused whatever their link kind.
bool deliversInterrupts(const VMELinkRecord &r) {
    switch (r.boardType) {
    case 5: case 8: case 10: case 14: case 15: case 16: case 20: case 21: case 22: case 23: case 29: case 31:
        return false;
    default:
        return !isControllerType(r.boardType) && (r.linkKind == 4 || r.linkKind == 5 || r.linkKind == 7);
    }
}

VMELinkRecord *interruptRecord(int32_t handle) {
    VMELinkRecord *r = openRecord(handle);
    return r != nullptr && deliversInterrupts(*r) ? r : nullptr;
}

// The node's byte of the mask registers: which register and the shifted mask.
struct MaskField {
    uint32_t reg;
    uint32_t bits;
};

// Four nodes share a register, one byte each. Node 5 with mask 0x06 uses the highNodes register
// and bits 0x0600; on a DMA link with port 1 the base adds 4096, so 0x38 becomes 0x1038.
MaskField maskField(const VMELinkRecord &r, uint32_t mask, uint32_t lowNodes, uint32_t highNodes) {
    const uint32_t base = r.linkKind == 7 ? uint32_t(r.port) * 4096 : 0;
    return {base + (r.node < 4 ? lowNodes : highNodes), (mask & 0xFF) << (8 * (r.node % 4))};
}

// Read-modify-write that keeps the other bits of the register. It is not atomic, so two callers on
// one register must not overlap. A failed read leaves the register unwritten.
bool updateController(VMELinkRecord &r, uint32_t reg, uint32_t clear, uint32_t set) {
    uint32_t value = 0;
    return readControllerRegister(r, reg, &value) && writeControllerRegister(r, reg, (value & ~clear) | set);
}

int setInterrupts(int32_t handle, uint32_t mask, bool enable) {
    VMELinkRecord *r = interruptRecord(handle);
    if (r == nullptr)
        return -4;
    bool ok;
    if (r->linkKind == 7) {
        const uint32_t control = uint32_t(r->port) * 4096 + 8;
        const MaskField f = maskField(*r, mask, 0x30, 0x38);
        // The chain stops at the first failure, so the mask stays untouched when the control
        // register could not be updated.
        ok = enable ? updateController(*r, control, kInterruptInhibit, 0) && updateController(*r, f.reg, 0, f.bits)
                    : updateController(*r, control, 0, kInterruptInhibit) && updateController(*r, f.reg, f.bits, 0);
    } else {
        // Optical links use separate registers for enabling and disabling, so only this node's
        // bits are written and nothing is read first.
        const MaskField f = enable ? maskField(*r, mask, 0x30, 0x38) : maskField(*r, mask, 0x34, 0x3C);
        ok = writeControllerRegister(*r, enable ? 0xA4 : 0xA0, 8) && writeControllerRegister(*r, f.reg, f.bits);
    }
    return ok ? 0 : -3;
}

} // namespace

extern "C" {

int VELKVME_IRQEnable(int32_t Handle, uint32_t Mask) { return setInterrupts(Handle, Mask, true); }

int VELKVME_IRQDisable(int32_t Handle, uint32_t Mask) { return setInterrupts(Handle, Mask, false); }

int VELKVME_IRQWait(int32_t Handle, uint32_t Mask, uint32_t Timeout) {
    VMELinkRecord *r = interruptRecord(Handle);
    if (r == nullptr)
        return -4;
    const LinkOps *ops = linkOps(r->linkKind);
    return ops != nullptr && ops->waitInterrupt != nullptr ? ops->waitInterrupt(*r, Mask, Timeout) : -3;
}

int VELKVME_IRQCheck(int32_t Handle, unsigned char *Mask) {
    VMELinkRecord *r = busRecord(Handle);
    if (r == nullptr || Mask == nullptr)
        return -4;
    uint32_t pending = 0;
    const int rc = VELKVME_ReadRegister(Handle, reg::kPendingIrq, &pending);
    // Written only on success, so the caller's byte keeps its old value on an error.
    if (rc == 0)
        *Mask = (unsigned char)(pending & 0xFF);
    return rc;
}

} // extern "C"
