// The utility library's own log pair, for failures of its services.
#pragma once

#include "velk_log.h"

namespace velk::utility {

inline constexpr c_logpair_t kUtilityLog = C_LOGPAIR("VELKUtilityLog.txt", "VELKUtility");

} // namespace velk::utility
