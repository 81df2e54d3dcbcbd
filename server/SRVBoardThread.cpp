#include "SRVBoardThread.h"

#include "SRVLog.h"
#include "SRV_Common.h"

namespace {

constexpr int32_t kIdleSliceMs = 100;

bool quitRequested(BoardSlot *slot) {
    c_mutex_lock(&slot->context.Mutex);
    const bool quit = slot->quit != 0;
    c_mutex_unlock(&slot->context.Mutex);
    return quit;
}

} // namespace

void *readoutFcn(void *arg) {
    auto *slot = static_cast<BoardSlot *>(arg);
    c_semaphore_post(&slot->started);
    while (!quitRequested(slot))
        c_semaphore_wait(&slot->acquisition, kIdleSliceMs);
    slot->exitCode = 0;
    return nullptr;
}
