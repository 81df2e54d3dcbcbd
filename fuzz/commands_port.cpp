// Fuzz target: the server's commands port. One input is what one controller connection
// sends: a run of framed requests (simulated boards answer the board commands), after
// which the connection ends and the server closes every board, as after a real
// controller.
#include "LoopbackExchange.h"
#include "ServerUnderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    velkfuzz::exchange(velkfuzz::serverUnderFuzz().commands, data, size);
    return 0;
}
