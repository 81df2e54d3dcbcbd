/*
 * Turns a relative wait into an absolute time on the monotonic clock.
 */
#include "deadline.h"

namespace velk::utility {

timespec deadlineAfter(int32_t milliseconds) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += milliseconds / 1000;
    t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // One carry is enough, since both addends are below a second.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

} // namespace velk::utility
