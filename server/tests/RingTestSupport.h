// Helpers of the tests that read what the server's rings hold.
#pragma once

#include <cstdint>
#include <vector>

#include "SRV_RingBuffer.h"

// Bytes a ring holds, taken and released as the dispatcher does.
inline std::vector<uint8_t> drain(RingBuffer *ring) {
    const RingPieces p = ringTake(ring);
    std::vector<uint8_t> out(p.first, p.first + p.firstLength);
    if (p.second != nullptr)
        out.insert(out.end(), p.second, p.second + p.secondLength);
    ringRelease(ring, p);
    return out;
}
