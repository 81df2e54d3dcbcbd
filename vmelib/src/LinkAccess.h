// The access sequence every operation on a link runs.
#pragma once

#include "LinkRecord.h"

#include <cstddef>
#include <cstdint>

namespace velkvme {

// Takes the link lock and makes the link usable; false (lock released) on failure.
bool beginLinkAccess(VMELinkRecord &record);
// Undoes beginLinkAccess; false when closing the device or the unlock failed.
bool endLinkAccess(VMELinkRecord &record);

// Runs one command block on the handle's transport. With takeLock it wraps
// itself in begin/end access (-2 when begin fails, -3 when end fails).
// Returns the reply data bytes or a negative code.
int linkTransaction(VMELinkRecord &record, const uint8_t *command, size_t length, uint8_t *reply,
                    size_t capacity, uint16_t *status, bool takeLock);

// The controller registers of the handle's transport (lock held by the caller).
bool readControllerRegister(VMELinkRecord &record, uint32_t reg, uint32_t *value);
bool writeControllerRegister(VMELinkRecord &record, uint32_t reg, uint32_t value);

// Runs body between begin and end access: -2 when begin fails, otherwise
// body's result (end's failure does not change it).
template <typename Body> int withLinkAccess(VMELinkRecord &record, Body body) {
    if (!beginLinkAccess(record))
        return -2;
    const int rc = body();
    endLinkAccess(record);
    return rc;
}

} // namespace velkvme
