// Fuzz support: one input sent to a server in this process over a fresh loopback
// connection, as a peer would send it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkfuzz {

// Connects to 127.0.0.1:port (retrying while nothing listens, for up to 5 s), sends the
// bytes, closes the sending half and reads every reply until the server closes the
// connection. Sending and reading interleave, so a server that answers before it has
// read everything cannot stall the exchange. Exits the process when no connection can
// be made: the server under fuzz is gone.
void exchange(uint16_t port, const uint8_t *data, size_t size);

// The same over a connected socket: sends the bytes, closes the sending half and
// reads every reply until the other side closes; the socket stays open.
void converse(int sock, const uint8_t *data, size_t size);

} // namespace velkfuzz
