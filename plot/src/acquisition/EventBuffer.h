#pragma once

#include "acquisition/PingPongBuffer.h"
#include "dpp/DPPData.h"

#include <cstdint>
#include <utility>

// The replay buffer: DPPData events, each half tagged (count of valid
// events, last half of the replay), the duration in ms.
using EventBufferTag = std::pair<std::uint64_t, bool>;
using EventBuffer = velk::ping_pong_buffer<DPPData, EventBufferTag, std::int64_t>;

inline constexpr std::uint64_t kEventBufferHalfSize = 100;
inline constexpr std::int64_t kEventBufferDurationMs = 100;

// The event a half holds before its first fill: no board, no channel, no time.
inline DPPData placeholderEvent() {
    DPPData event;
    event.board = 0xFFFF;
    event.channel = 0xFFFF;
    event.timeStamp = ~std::uint64_t{0};
    return event;
}
