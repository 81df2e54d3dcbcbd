/*
 * Picks the operation table for a link kind and routes locking, commands and controller register
 * access through it. An access takes the link lock, runs the transport's optional begin step, does
 * its work, then runs the optional end step and unlocks. linkTransaction can do this around a
 * single command or run inside an access that the caller already holds.
 */
#include "LinkAccess.h"

#include "LinkLock.h"
#include "Transport.h"

namespace velkvme {

const LinkOps *linkOps(int32_t linkKind) {
    switch (linkKind) {
    case 0: case 1:
        return &kDeviceFileOps;
    case 2: case 3:
        return &kNetworkOps;
    case 4: case 5:
        return &kOpticalOps;
    case 6:
        return &kUsbOps;
    case 7:
        return &kDmaOps;
    default:
        return nullptr;
    }
}

bool beginLinkAccess(VMELinkRecord &record) {
    const LinkOps *ops = linkOps(record.linkKind);
    if (ops == nullptr || !lockLink(record))
        return false;
    if (ops->begin != nullptr && !ops->begin(record)) {
        unlockLink(record);
        return false;
    }
    return true;
}

bool endLinkAccess(VMELinkRecord &record) {
    const LinkOps *ops = linkOps(record.linkKind);
    // A failed end step is remembered, not returned at once, so that the lock is still released.
    bool ok = ops != nullptr && (ops->end == nullptr || ops->end(record));
    return unlockLink(record) && ok;
}

int linkTransaction(VMELinkRecord &record, const uint8_t *command, size_t length, uint8_t *reply,
                    size_t capacity, uint16_t *status, bool takeLock) {
    const LinkOps *ops = linkOps(record.linkKind);
    if (ops == nullptr)
        return -2;
    if (takeLock && !beginLinkAccess(record))
        return -2;
    const int rc = ops->transact(record, command, length, reply, capacity, status);
    // A failed end replaces the command's own result, even when the command succeeded.
    if (takeLock && !endLinkAccess(record))
        return -3;
    return rc;
}

bool readControllerRegister(VMELinkRecord &record, uint32_t reg, uint32_t *value) {
    const LinkOps *ops = linkOps(record.linkKind);
    return ops != nullptr && ops->readRegister != nullptr && ops->readRegister(record, reg, value);
}

bool writeControllerRegister(VMELinkRecord &record, uint32_t reg, uint32_t value) {
    const LinkOps *ops = linkOps(record.linkKind);
    return ops != nullptr && ops->writeRegister != nullptr && ops->writeRegister(record, reg, value);
}

} // namespace velkvme
