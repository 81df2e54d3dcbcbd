// Memory for channels' waveform blocks: anonymous mappings, and the released ones
// kept for the next block of the same shape.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk {

// What decides where a block's guards lie: its bytes, the bytes of its records, and
// from one event's samples to the next, the stride and the bytes used.
struct WaveBlockShape {
    size_t bytes;
    size_t records;
    size_t stride;
    size_t used;
};

// A zeroed block of the shape, null when memory is short. *guarded says whether the
// block's guards are poisoned already (a kept block): the caller poisons them otherwise.
uint8_t *takeWaveBlock(const WaveBlockShape &shape, bool *guarded);
// Gives the block's pages back; the block is kept for a later one of its shape, or
// unmapped when the ones kept reach their bound.
void releaseWaveBlock(void *block);

} // namespace velk
