// Helpers shared by the exported register functions.
#pragma once

#include "LinkRecord.h"

#include <cstdint>

namespace velkvme {

// The open record of a handle whose board type has a VME bus (not a
// controller type), else null.
VMELinkRecord *busRecord(int32_t handle);

// One register step inside its own locked access: 0, -2 on a failed step
// or access.
int readLocked(VMELinkRecord &record, uint32_t reg, uint32_t *value);
int writeLocked(VMELinkRecord &record, uint32_t reg, uint16_t value);
// Read, clear the bits of clear, set those of set, write back; one access.
int updateLocked(VMELinkRecord &record, uint32_t reg, uint16_t clear, uint16_t set);

} // namespace velkvme
