// Log pairs of the server's source modules, and its shorthand log call.
#pragma once

#include "logging/LogLineLimit.h"
#include "velk_log.h"

#include <algorithm>
#include <cstdint>

namespace srv {

inline constexpr c_logpair_t kLogServer =
    C_LOGPAIR("$(DPPSERVER_LOGPATH)VELKDPPServerLog.txt", "VELKDPPServer");
inline constexpr c_logpair_t kLogCommon = C_LOGPAIR("SRV_CommonLog.txt", "SRV_Common");
inline constexpr c_logpair_t kLogBoardThread = C_LOGPAIR("SRVBoardThreadLog.txt", "SRVBoardThread");
inline constexpr c_logpair_t kLogDispatcher = C_LOGPAIR("VELKDPPServerLog.txt", "SRVDispatcherThread");
inline constexpr c_logpair_t kLogParameter = C_LOGPAIR("SRVParameterLog.txt", "SRVParameter");
inline constexpr c_logpair_t kLogParameters = C_LOGPAIR("SRVParametersLog.txt", "SRVParameters");
inline constexpr c_logpair_t kLogSorting = C_LOGPAIR("SRVSortingThreadLog.txt", "SRVSortingThread");
inline constexpr c_logpair_t kLogStats = C_LOGPAIR("SRVStatsThreadLog.txt", "SRVStatsThread");

// A poll time-out (ms, -1: none) shortened so that a loop whose lines were
// held back wakes up to summarise them once their window ends.
inline int pollTimeoutForHeldLines(int timeout) {
    const uint64_t next = velk::logging::LogLineLimit::nextSummaryMs();
    if (next == UINT64_MAX)
        return timeout;
    const uint64_t now = velk::logging::LogLineLimit::nowMs();
    const int wait = next > now ? static_cast<int>(std::min<uint64_t>(next - now, INT32_MAX)) : 0;
    return timeout < 0 ? wait : std::min(timeout, wait);
}

} // namespace srv

// SRV_LOG(srv::kLogServer, C_LOG_INFO, "Using Commands port %u.", port);
#define SRV_LOG(pair, level, ...) c_lprintf(&(pair), (level), __LINE__, __VA_ARGS__)

// The line limit of one call site, for lines a peer causes at will (one a
// connection): its summary is `summary`, a format of the count of lines held
// back (%llu).
#define SRV_LINE_LIMIT(pair, level, summary)                                                       \
    ([]() -> velk::logging::LogLineLimit & {                                                       \
        static velk::logging::LogLineLimit &limit =                                                \
            *new velk::logging::LogLineLimit([](uint64_t heldBack) {                               \
                c_lprintf(&(pair), (level), __LINE__, summary,                                     \
                          static_cast<unsigned long long>(heldBack));                              \
            });                                                                                    \
        return limit;                                                                              \
    }())

// SRV_LOG under the line limit of its call site.
#define SRV_LOG_LIMITED(pair, level, summary, ...)                                                 \
    do {                                                                                           \
        if (SRV_LINE_LIMIT(pair, level, summary).admit())                                          \
            SRV_LOG(pair, level, __VA_ARGS__);                                                     \
    } while (0)
