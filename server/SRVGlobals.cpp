/*
 * Keeps the one zeroed ServerGlobals block, checks board handles against it and deals out CPU
 * numbers for pinned threads. allocateServerGlobals must succeed before the lock and handle
 * functions run, because they use the pointer without a test.
 */
#include "VELKDPPServer.h"

#include <cstdlib>

#include "SRVLog.h"
#include "velk_socket.h"
#include "velk_sys.h"

// The handle checks log where the board slots do.
#define CLOG(level, ...) SRV_LOG(srv::kLogCommon, level, __VA_ARGS__)

namespace {

ServerGlobals *g_globals = nullptr;

int g_cpuCount = 0;
int g_cpu = -1;

int cpuCount() {
    if (g_cpuCount == 0)
        g_cpuCount = c_getNCPU();
    return g_cpuCount;
}

// Pinned threads start at CPU 2, leaving 0 and 1 to the system and the
// commands port.
int baseCPU() { return 2 % cpuCount(); }

// The slot's lock is held only for the read; an unlock failure also counts as not in use, with the
// reason in *err.
bool slotInUse(BoardSlot *slot, int *err) {
    *err = LockDigitizer(slot);
    if (*err != 0)
        return false;
    const bool inUse = slot->inUse != 0;
    *err = UnlockDigitizer(slot);
    return inUse && *err == 0;
}

} // namespace

ServerGlobals *serverGlobals() { return g_globals; }

const char *serverListenAddress() {
    const char *address = std::getenv("DPPSERVER_LISTEN_ADDRESS");
    return address != nullptr && *address != '\0' ? address : C_SOCKET_DEFAULT_ADDRESS;
}

bool allocateServerGlobals() {
    g_globals = static_cast<ServerGlobals *>(c_calloc(1, sizeof(ServerGlobals)));
    return g_globals != nullptr;
}

int LockGlobalFlags() { return c_mutex_lock(&g_globals->globalFlagsLock) == 0 ? 0 : -13; }

int UnlockGlobalFlags() { return c_mutex_unlock(&g_globals->globalFlagsLock) == 0 ? 0 : -14; }

BoardSlot *slotOf(int32_t handle) {
    return handle >= 0 && handle < kMaxBoards ? &serverGlobals()->slots[handle] : nullptr;
}

// The global-flags lock is released before the slot's lock is taken, so this check never holds
// both.
int checkHandle(int32_t handle) {
    int err = LockGlobalFlags();
    if (err != 0)
        return err;
    const bool counted = handle >= 0 && handle < serverGlobals()->boardCount;
    err = UnlockGlobalFlags();
    if (err != 0)
        return err;
    if (counted && slotInUse(slotOf(handle), &err))
        return 0;
    if (err != 0)
        return err;
    CLOG(C_LOG_ERROR, "Invalid Handle %d", handle);
    return -11;
}

// On 0 the caller holds the board's lock and must release it.
int checkAndLockBoard(int32_t handle) {
    const int err = checkHandle(handle);
    return err != 0 ? err : LockDigitizer(slotOf(handle));
}

int firstCPU() {
    if (g_cpu < 0)
        g_cpu = baseCPU();
    return g_cpu;
}

// Steps on first, then wraps to the base: with 4 CPUs the calls give 3, 2, 3, 2.
int startNextCPU() {
    if (g_cpu < 0)
        g_cpu = baseCPU();
    ++g_cpu;
    if (g_cpu >= cpuCount())
        g_cpu = baseCPU();
    return g_cpu;
}
