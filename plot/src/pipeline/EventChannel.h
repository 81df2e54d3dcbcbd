#pragma once

#include "dpp/DPPBoard.h"
#include "dpp/DPPData.h"
#include "dpp/Configuration.h"

#include <optional>

// An event's channel, looked up once when the event enters the pipeline
// and handed down the stages with it.
struct EventChannel {
    const DPPChannel *channel;
    unsigned index; // absolute
    bool psdBoard;  // the board runs PSD firmware
};

// None for a board or channel the configuration does not have (such events
// come from outside and are skipped by the stages, which index per-channel
// tables with the absolute index).
inline std::optional<EventChannel> eventChannelOf(const Configuration &config,
                                                  const DPPData &event) {
    const DPPBoard *board = config.GetBoard(event.board);
    const DPPChannel *channel = board != nullptr ? board->getChildChannel(event.channel) : nullptr;
    if (channel == nullptr)
        return std::nullopt;
    return EventChannel{channel, static_cast<unsigned>(channel->absoluteIndex),
                        board->firmwareType == DPP_PSD};
}

// Absolute index of an event's channel; -1 for a board or channel the
// configuration does not have.
inline int absoluteChannelOf(const Configuration &config, const DPPData &event) {
    const std::optional<EventChannel> where = eventChannelOf(config, event);
    return where ? static_cast<int>(where->index) : -1;
}

// Time stamps in ps, differences taken unsigned, in ns.
inline double unsignedIntervalNs(std::uint64_t later, std::uint64_t earlier) {
    return static_cast<double>(later - earlier) * 1e-12 / 1e-9;
}

inline constexpr std::uint64_t kUnsetTimeStamp = ~std::uint64_t{0};
