// Fuzz target: a raw-buffer dump file opened as a replay board, then one run replayed
// through the family decoders to its end (or a bounded number of reads). The board
// documents come from VELKDPPDIGITIZERDIR, read when the library loads.
#include "FuzzInput.h"
#include "VELKAcquisition.h"
#include "VELKDPPLayer.h"
#include "VELKEvents.h"
#include "VELKROBuffDumper.h"

#include <memory>

namespace {

// A replay ends with an empty read; a file whose reads never end is cut off here.
constexpr int kMaxReads = 2000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = velkfuzz::inputMemoryFile(data, size);
    auto ctx = std::make_unique<DigitizerContext>();
    if (c_newFileDigitizer(ctx.get(), path.c_str()) == 0 && c_bstarta(ctx.get()) == 0) {
        uint32_t bytes = 1;
        for (int reads = 0; bytes != 0 && reads < kMaxReads; ++reads)
            if (c_getDPPEvents(ctx.get(), &bytes) != 0)
                break;
        c_bstopa(ctx.get());
    }
    if (c_isDgtzOpened(ctx.get()))
        c_freeDgtz(ctx.get());
    return 0;
}
