// Threads: creation, pinning onto the allowed CPU set, timed join.
#include "cpuset.h"
#include "deadline.h"
#include "utility_log.h"
#include "velk_sync.h"

#include <cerrno>
#include <cstring>

using velk::utility::kUtilityLog;

extern "C" {

// The pthread calls return their error code instead of setting errno, so the log text comes from
// rc. t->thread may be used only after C_SYNC_OK.
int c_thread_create(c_thread_t *t, c_thread_function_t function, void *arg) {
    if (t == nullptr || function == nullptr) {
        return C_SYNC_ERROR;
    }
    const int rc = pthread_create(&t->thread, nullptr, function, arg);
    if (rc != 0) {
        c_lprintf(&kUtilityLog, C_LOG_ERROR, __LINE__, "pthread_create failed: %s",
                  std::strerror(rc));
        return C_SYNC_ERROR;
    }
    return C_SYNC_OK;
}

// The caller's cpu goes through allowedCpu first, and the mask holds just the CPU that this
// returns.
int c_thread_setaffinity(c_thread_t *t, int cpu) {
    if (t == nullptr) {
        return -1;
    }
    const int systemCpu = velk::utility::allowedCpu(cpu);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(systemCpu, &set);
    const int rc = pthread_setaffinity_np(t->thread, sizeof set, &set);
    if (rc != 0) {
        c_lprintf(&kUtilityLog, C_LOG_ERROR, __LINE__,
                  "pthread_setaffinity_np to CPU %d (allowed CPU %d) failed: %s", systemCpu, cpu,
                  std::strerror(rc));
        return -1;
    }
    return 0;
}

// Waits without limit for -1, polls once for 0, and otherwise waits up to the given time. After
// C_SYNC_TIMEOUT the thread is still joinable and the call may be repeated; after C_SYNC_OK it
// must not be joined again.
int c_thread_timedjoin(c_thread_t *t, int32_t milliseconds, void **result) {
    if (t == nullptr || milliseconds < -1) {
        return C_SYNC_ERROR;
    }
    void *ignored = nullptr;
    // Lets callers pass a null result when they don't need the thread's return value.
    void **out = result != nullptr ? result : &ignored;
    int rc = 0;
    if (milliseconds == -1) {
        rc = pthread_join(t->thread, out);
    } else if (milliseconds == 0) {
        rc = pthread_tryjoin_np(t->thread, out);
        if (rc == EBUSY) {
            return C_SYNC_TIMEOUT;
        }
    } else {
        // The join takes an absolute time, so the deadline must be on the same monotonic clock
        // that is named in the call.
        const timespec deadline = velk::utility::deadlineAfter(milliseconds);
        rc = pthread_clockjoin_np(t->thread, out, CLOCK_MONOTONIC, &deadline);
        if (rc == ETIMEDOUT) {
            return C_SYNC_TIMEOUT;
        }
    }
    return rc == 0 ? C_SYNC_OK : C_SYNC_ERROR;
}

} // extern "C"
