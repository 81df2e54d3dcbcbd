/*
 * Changes part of a register by one exported read and one exported write; another access can come
 * between them.
 */
#include "GenericSteps.h"

#include "VELKVMElib.h"

namespace velkvme {

int replaceBits(int32_t handle, uint16_t reg, uint32_t mask, uint32_t value) {
    uint32_t old = 0;
    const int rc = VELKVME_ReadRegister(handle, reg, &old);
    if (rc != 0)
        return rc;
    // With old 0x1234, mask 0x00F0 and value 0x0090 the register becomes 0x1294.
    return VELKVME_WriteRegister(handle, reg, uint16_t((old & ~mask) | (value & mask)));
}

} // namespace velkvme
