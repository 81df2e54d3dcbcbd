/*
 * Gives processes that use the same link one shared mutex, kept in a named shared-memory object.
 * createLinkLock builds the name from the record, maps the object and, if this process created it,
 * sets up the mutex; the object's mode then tells other openers that it is usable. lockLink and
 * unlockLink reach that mapping through record.lock, so they fail until createLinkLock has
 * succeeded and again after closeLinkLock.
 */
#include "LinkLock.h"

#include "Settings.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace velkvme {
namespace {

// Fixed object size that every process maps; the assertion stops a build whose mutex would not
// fit.
constexpr size_t kLockSize = 40;
static_assert(sizeof(pthread_mutex_t) <= kLockSize);

// The creator marks a set-up lock by giving it mode 0666; until then it has
// 0600 and openers wait.
constexpr mode_t kCreatingMode = 0600;
constexpr mode_t kReadyMode = 0666;
constexpr auto kReadyWait = std::chrono::seconds(1);

int report(const char *step, int error) {
    std::fprintf(stderr, "%s: %s\n", step, std::strerror(error));
    return error;
}

// Kinds 4 and 5 add the node, so each node has its own lock: kind 5, link 2, node 1 gives
// VELKV_LCK_5_2_1, while kind 7, link 2 gives VELKV_LCK_7_2 for all its nodes.
bool formatName(const VMELinkRecord &r, char *name) {
    constexpr size_t kNameRoom = 30;
    int n;
    if (r.linkKind == 4 || r.linkKind == 5)
        n = std::snprintf(name, kNameRoom, "VELKV_LCK_%d_%u_%d", r.linkKind, unsigned(r.linkNumber), r.node);
    else
        n = std::snprintf(name, kNameRoom, "VELKV_LCK_%d_%u", r.linkKind, unsigned(r.linkNumber));
    return n > 0;
}

// Waits for the creator's mode mark; false when it does not come in time.
bool waitUntilReady(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
    for (;;) {
        struct stat st {};
        // The size is checked too, since touching a mapping of a still empty object would raise
        // SIGBUS.
        if (fstat(fd, &st) == 0 && (st.st_mode & 0777) == kReadyMode && size_t(st.st_size) >= kLockSize)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int initialiseMutex(pthread_mutex_t *mutex) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
        return report("pthread_mutexattr_init", rc);
    if ((rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED)) != 0)
        rc = report("pthread_mutexattr_setpshared", rc);
    else if ((rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST)) != 0)
        rc = report("pthread_mutexattr_setrobust", rc);
    else if ((rc = pthread_mutex_init(mutex, &attr)) != 0)
        rc = report("pthread_mutex_init", rc);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int mapLock(SharedLinkLock &lock) {
    char object[sizeof lock.name + 1];
    std::snprintf(object, sizeof object, "/%s", lock.name);
    // O_EXCL lets exactly one process become the creator; the others get EEXIST and open the
    // existing object.
    int fd = shm_open(object, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kCreatingMode);
    const bool creator = fd >= 0;
    if (!creator && errno == EEXIST)
        fd = shm_open(object, O_RDWR | O_CLOEXEC, kReadyMode);
    if (fd < 0)
        return report("shm_open", errno);
    int rc = 0;
    if (creator && ftruncate(fd, kLockSize) != 0)
        rc = report("ftruncate", errno);
    else if (!creator && !waitUntilReady(fd))
        rc = report("shm_open", ETIMEDOUT);
    void *map = MAP_FAILED;
    if (rc == 0) {
        map = mmap(nullptr, kLockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED)
            rc = report("mmap", errno);
    }
    if (rc == 0 && creator) {
        // The mutex comes first and the mode second, because openers go on to use the mutex as
        // soon as they see 0666.
        rc = initialiseMutex(static_cast<pthread_mutex_t *>(map));
        // The process umask must not narrow the mode, so it is set here.
        if (rc == 0 && fchmod(fd, kReadyMode) != 0)
            rc = report("fchmod", errno);
    }
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (rc != 0) {
        if (map != MAP_FAILED)
            munmap(map, kLockSize);
        return rc;
    }
    lock.mutex = static_cast<pthread_mutex_t *>(map);
    return 0;
}

} // namespace

int createLinkLock(VMELinkRecord &record) {
    if (record.linkKind < 0 || record.linkKind > 7)
        return EINVAL;
    auto *lock = new (std::nothrow) SharedLinkLock{};
    if (lock == nullptr)
        return ENOMEM;
    if (!formatName(record, lock->name)) {
        delete lock;
        return EINVAL;
    }
    const int rc = mapLock(*lock);
    if (rc != 0) {
        delete lock;
        return rc;
    }
    record.lock = lock;
    return 0;
}

bool lockLink(VMELinkRecord &record) {
    if (record.lock == nullptr)
        return false;
    int rc = pthread_mutex_lock(record.lock->mutex);
    // The previous owner died holding the lock. This thread now owns it, but must mark it
    // consistent, or the mutex becomes unusable for everyone after the unlock.
    if (rc == EOWNERDEAD)
        rc = pthread_mutex_consistent(record.lock->mutex);
    if (rc != 0)
        std::fprintf(stderr, "shared_mutex_lock failed with error %d\n", rc);
    return rc == 0;
}

bool unlockLink(VMELinkRecord &record) {
    if (record.lock == nullptr)
        return false;
    const int rc = pthread_mutex_unlock(record.lock->mutex);
    // Gives a waiter the chance to run before this thread can lock again.
    sched_yield();
    if (rc != 0)
        std::fprintf(stderr, "shared_mutex_unlock failed with error %d\n", rc);
    return rc == 0;
}

void closeLinkLock(VMELinkRecord &record) {
    if (record.lock == nullptr)
        return;
    // The mutex is not destroyed here, because other processes may still be using it.
    if (munmap(record.lock->mutex, kLockSize) != 0) {
        const int error = report("munmap", errno);
        std::fprintf(stderr, "shared_mutex_close failed with error %d\n", error);
    }
    delete record.lock;
    record.lock = nullptr;
}

} // namespace velkvme
