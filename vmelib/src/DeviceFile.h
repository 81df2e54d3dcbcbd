// The USB bridge's device file (link kinds 0 and 1).
#pragma once

#include "LinkRecord.h"

#include <cstddef>
#include <cstdint>

namespace velkvme {

// Reads size bytes in pieces of 61440: the bytes read, a negative read
// result, or -1 for size 0. A short piece ends the reading.
long readDeviceChunked(VMELinkRecord &record, uint8_t *buffer, size_t size);

// Writes bytes straight to the open device file, no reply read.
bool writeDevice(VMELinkRecord &record, const uint8_t *data, size_t length);

} // namespace velkvme
