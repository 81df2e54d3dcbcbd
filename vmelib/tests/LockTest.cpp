// The cross-process link lock: robust against dying holders, serialising
// every transaction across processes, shared by concurrent openers.
#include "VmeFixture.h"

#include "ChildProcess.h"

#include "DeviceFile.h"
#include "LinkAccess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

std::string lockName(int32_t link) { return "/VELKV_LCK_0_" + std::to_string(link); }
std::string lockObject(int32_t link) { return "/dev/shm" + lockName(link); }

int readsOfRegister2(int32_t link, int count) {
    int32_t h = -1;
    if (VELKVME_Init2(0, &link, 0, &h) != 0)
        return 10;
    for (int i = 0; i < count; ++i) {
        uint32_t value = 0;
        if (VELKVME_ReadRegister(h, 2, &value) != 0 || value != 0x0312)
            return 11;
    }
    return VELKVME_End(h) == 0 ? 0 : 12;
}

} // namespace

using vmetest::reap;
using vmetest::spawn;

// Tests on links whose locks no other test (or earlier run) has used; the
// lock objects, which the library never removes, go when the test ends.
class LockTest : public VmeTest {
protected:
    void TearDown() override {
        VmeTest::TearDown();
        for (int32_t link : links_)
            shm_unlink(lockName(link).c_str());
    }
    int32_t freshLink() {
        static int32_t next = 0;
        const int32_t link = 20000 + (getpid() % 20000) * 8 + next++;
        shm_unlink(lockName(link).c_str());
        links_.push_back(link);
        return link;
    }

private:
    std::vector<int32_t> links_;
};

TEST_F(LockTest, HolderKilledMidTransactionDoesNotBlockTheNext) {
    const int32_t link = freshLink();
    const int32_t h = open(0, link);
    const pid_t holder = spawn([&] {
        velkvme::VMELinkRecord &r = *velkvme::openRecord(h);
        static const uint8_t readCommand[2] = {0x82, 0x40};
        if (!velkvme::beginLinkAccess(r) || !velkvme::writeDevice(r, readCommand, 2))
            return 1;
        raise(SIGKILL);
        return 2;
    });
    EXPECT_EQ(reap(holder), 128 + SIGKILL);
    const pid_t next = spawn([&] {
        uint32_t value = 0;
        return VELKVME_ReadRegister(h, 2, &value) == 0 && value == 0x0312 ? 0 : 1;
    });
    EXPECT_EQ(reap(next, std::chrono::seconds(5)), 0);
}

TEST_F(LockTest, TransactionsOfManyProcessesNeverOverlap) {
    for (int processes : {2, 8}) {
        const int32_t link = freshLink();
        std::vector<pid_t> children;
        for (int i = 0; i < processes; ++i)
            children.push_back(spawn([&] { return readsOfRegister2(link, 200); }));
        for (pid_t child : children)
            EXPECT_EQ(reap(child), 0) << processes << " processes";
        EXPECT_EQ(usb(link).overlaps, 0u) << processes << " processes";
        EXPECT_EQ(usb(link).writeCalls, uint32_t(processes) * 202);
    }
}

TEST_F(VmeTest, OverlapDetectorSeesUnlockedWriters) {
    const std::string path = tree.root() + "/dev/usb/pelkor_77";
    const int a = ::open(path.c_str(), O_RDWR), b = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const uint8_t command[2] = {0x82, 0x40};
    EXPECT_EQ(::write(a, command, 2), 2);
    EXPECT_EQ(::write(b, command, 2), 2);
    ::close(a);
    ::close(b);
    EXPECT_EQ(usb(77).overlaps, 1u);
}

TEST_F(LockTest, ConcurrentOpenersOfANewLinkShareOneLock) {
    const int32_t link = freshLink();
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i)
        children.push_back(spawn([&] {
            ::close(gate[1]);
            char c;
            (void)!::read(gate[0], &c, 1); // all start together when the gate closes
            return readsOfRegister2(link, 20);
        }));
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children)
        EXPECT_EQ(reap(child), 0);
    EXPECT_EQ(usb(link).overlaps, 0u);
}

TEST_F(LockTest, LockObjectIsFortyBytesOpenToAllWhateverTheUmask) {
    const int32_t link = freshLink();
    const mode_t old = umask(077);
    open(0, link);
    EXPECT_EQ(umask(old), mode_t(077));
    struct stat st {};
    ASSERT_EQ(stat(lockObject(link).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 40);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(VmeTest, OpticalLockNamesCarryTheNode) {
    tree.listCounted({0});
    open(1, 0, 3);
    struct stat st {};
    EXPECT_EQ(stat("/dev/shm/VELKV_LCK_5_0_3", &st), 0);
}

TEST_F(LockTest, OpenerWaitsForTheCreatorsSetUp) {
    const int32_t link = freshLink();
    const std::string name = lockName(link);
    // A creator that is still setting the lock up (mode 0600) ...
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 40), 0);
    auto *mutex = static_cast<pthread_mutex_t *>(mmap(nullptr, 40, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(mutex, MAP_FAILED);
    std::thread creator([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(mutex, &attr);
        fchmod(fd, 0666);
    });
    // ... is waited for.
    int32_t h = -1;
    EXPECT_EQ(VELKVME_Init2(0, &link, 0, &h), 0);
    creator.join();
    munmap(mutex, 40);
    ::close(fd);

    // One that never finishes gives up with a generic error.
    const int32_t stuck = freshLink();
    const std::string stuckName = lockName(stuck);
    const int stuckFd = shm_open(stuckName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(stuckFd, 0);
    EXPECT_EQ(VELKVME_Init2(0, &stuck, 0, &h), -3);
    ::close(stuckFd);
}

TEST_F(LockTest, UnrecoverableLockFailsTheOperation) {
    const int32_t link = freshLink();
    const int32_t h = open(0, link);
    pthread_mutex_t *mutex = velkvme::openRecord(h)->lock->mutex;
    const pid_t holder = spawn([&] { return pthread_mutex_lock(mutex) == 0 ? (raise(SIGKILL), 1) : 2; });
    ASSERT_EQ(reap(holder), 128 + SIGKILL);
    // Released without being made consistent: the mutex cannot be used again.
    ASSERT_EQ(pthread_mutex_lock(mutex), EOWNERDEAD);
    ASSERT_EQ(pthread_mutex_unlock(mutex), 0);
    uint32_t value = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(VELKVME_ReadRegister(h, 2, &value), -2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("shared_mutex_lock failed with error 131"),
              std::string::npos);
}
