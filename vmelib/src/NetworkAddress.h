// Host names of the network bridges (board types 23 and 27).
#pragma once

#include <cstdint>

namespace velkvme {

// The first IPv4 address of the name with the bridge's service port, in
// network byte order as a 32-bit value; false when it does not resolve.
bool resolveBridgeHost(const char *host, int32_t *address);

} // namespace velkvme
