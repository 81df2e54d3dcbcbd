// Fuzz target: the server's commands port. One input is what one controller connection
// sends: a run of framed requests (simulated boards answer the board commands), after
// which the connection ends and the server closes every board, as after a real
// controller.
#include "LoopbackExchange.h"
#include "ServerUnderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint16_t port = velkfuzz::serverUnderFuzz().commands;
    velkfuzz::exchange(port, data, size);
    // The server closes the connection's boards before it listens again: an empty
    // exchange waits for that, so that each input's closing is its own (and none is
    // still running when the fuzzer exits).
    velkfuzz::exchange(port, nullptr, 0);
    return 0;
}
