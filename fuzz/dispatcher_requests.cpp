// Fuzz target: the server's dispatcher port. One input is what one client connection
// sends: a control request (subscribe or unsubscribe), or anything else.
#include "LoopbackExchange.h"
#include "ServerUnderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    velkfuzz::exchange(velkfuzz::serverUnderFuzz().dispatcher, data, size);
    return 0;
}
