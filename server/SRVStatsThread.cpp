#include "SRVStatsThread.h"

#include "SRVLog.h"
#include "velk_sys.h"

namespace {

constexpr uint32_t kCheckPeriodMs = 100;

void *statsFcn(void *) {
    SRV_LOG(srv::kLogStats, C_LOG_INFO, "Stats thread created");
    for (;;)
        c_sleep(kCheckPeriodMs);
    return nullptr;
}

} // namespace

int startStatsThread(c_thread_t *thread) {
    return c_thread_create(thread, statsFcn, nullptr) == 0 ? 0 : -1;
}
