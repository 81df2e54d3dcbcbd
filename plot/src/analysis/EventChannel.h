#pragma once

#include "dpp/DPPBoard.h"
#include "dpp/DPPData.h"
#include "guiIO/Configuration.h"

// Absolute index of an event's channel; -1 for a board or channel the
// configuration does not have (such events come from outside and are
// skipped by the stages, which index per-channel tables with it).
inline int absoluteChannelOf(const Configuration &config, const DPPData &event) {
    const DPPBoard *board = config.GetBoard(event.board);
    const DPPChannel *channel = board != nullptr ? board->getChildChannel(event.channel) : nullptr;
    return channel != nullptr ? channel->absoluteIndex : -1;
}

// Time stamps in ps, differences taken unsigned, in ns.
inline double unsignedIntervalNs(std::uint64_t later, std::uint64_t earlier) {
    return static_cast<double>(later - earlier) * 1e-12 / 1e-9;
}

inline constexpr std::uint64_t kUnsetTimeStamp = ~std::uint64_t{0};
