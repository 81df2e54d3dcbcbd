#pragma once
// ROOT's compressed records: blocks of at most 16 MiB, each a 9-byte header
// ("ZL", method 8, compressed and original sizes as 3-byte little-endian numbers)
// followed by a zlib stream.

#include "RootStatus.h"

#include <cstdint>
#include <span>
#include <vector>

namespace rootfile {

// Compression setting as ROOT spells it: 100 * algorithm + level; 101 is zlib level 1.
constexpr int kDefaultCompression = 101;

// Compresses data for a record when the setting asks for it and it pays off; otherwise
// returns false and the record is stored as it is (ROOT does the same).
bool rootCompress(std::span<const uint8_t> data, int setting, std::vector<uint8_t> &out);

// Inflates a record of expected length objectLength.
RootStatus rootDecompress(std::span<const uint8_t> data, size_t objectLength,
                          std::vector<uint8_t> &out);

} // namespace rootfile
