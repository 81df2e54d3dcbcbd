// Log pairs of the server's source modules, and its shorthand log call.
#pragma once

#include "velk_log.h"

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

} // namespace srv

// SRV_LOG(srv::kLogServer, C_LOG_INFO, "Using Commands port %u.", port);
#define SRV_LOG(pair, level, ...) c_lprintf(&(pair), (level), __LINE__, __VA_ARGS__)
