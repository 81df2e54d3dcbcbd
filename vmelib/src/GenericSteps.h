// Register steps that each take their own locked access (the newer map's
// sequences and the second-generation scaler), through the exported calls.
#pragma once

#include <cstdint>

namespace velkvme {

// Replaces the bits of mask in the register with value's; the write is
// skipped when the read fails. 0 or the first failing code.
int replaceBits(int32_t handle, uint16_t reg, uint32_t mask, uint32_t value);

} // namespace velkvme
