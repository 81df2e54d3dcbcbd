// Absolute time-outs for the timed waits.
#pragma once

#include <stdint.h>
#include <time.h>

namespace velk::utility {

// CLOCK_MONOTONIC time milliseconds from now.
timespec deadlineAfter(int32_t milliseconds);

} // namespace velk::utility
