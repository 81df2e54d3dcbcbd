// The network bridges pad their replies: every 16-bit item of a register
// access or a D8/D16 cycle, and every status item, comes as 4 bytes (the
// item first); D8 and D16 block data come as 2 of every 4 bytes; D32 cycle
// data, D32 and D64 block data and D32/D64 block-write counts come as they
// are. Re-packing walks the request's records one by one, so lists of mixed
// widths come out right; bytes past what the records describe are kept by
// the rule of the request's first command word.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkvme {

// The reply bytes in the other transports' layout: their count, or -2 when
// they do not fit the capacity.
int repackReply(const uint8_t *command, size_t length, const uint8_t *wire, size_t wireLength, uint8_t *reply,
                size_t capacity);

} // namespace velkvme
