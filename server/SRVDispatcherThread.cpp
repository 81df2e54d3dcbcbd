#include "SRVDispatcherThread.h"

namespace {

constexpr int32_t kDataWaitMs = 10000;

c_semaphore_t g_dataReady;
c_semaphore_t g_serverWork;

void *dispatcherFcn(void *) {
    for (;;)
        c_semaphore_wait(&g_dataReady, kDataWaitMs);
    return nullptr;
}

void *dispatcherServerFcn(void *) {
    for (;;)
        c_semaphore_wait(&g_serverWork, -1);
    return nullptr;
}

} // namespace

c_semaphore_t *dispatcherDataSemaphore() { return &g_dataReady; }

int startDispatcherThread(c_thread_t *thread) {
    if (c_semaphore_init(&g_dataReady, 0) != 0)
        return -1;
    return c_thread_create(thread, dispatcherFcn, nullptr) == 0 ? 0 : -1;
}

int startDispatcherServerThread(c_thread_t *thread) {
    if (c_semaphore_init(&g_serverWork, 0) != 0)
        return -1;
    return c_thread_create(thread, dispatcherServerFcn, nullptr) == 0 ? 0 : -1;
}
