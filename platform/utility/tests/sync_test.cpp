/*
 * Checks the locks, semaphore and thread helpers with real threads. Waits and joins take a time
 * limit, where 0 polls and -1 waits without end, and answer C_SYNC_OK, C_SYNC_TIMEOUT or
 * C_SYNC_ERROR. The tests order their threads by a held lock, a posted semaphore or a flag, and
 * join them before the objects they use go out of scope.
 */
#include "velk_sync.h"
#include "velk_sys.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(VelkSync, MutexExcludes) {
    c_mutex_t m;
    ASSERT_EQ(c_mutex_init(&m), 0);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                c_mutex_lock(&m);
                // A plain int on purpose: the increment reads, adds and writes, so two threads
                // inside the lock at once could lose a count and miss 4 * 10000 = 40000.
                ++counter;
                c_mutex_unlock(&m);
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(c_mutex_destroy(&m), 0);
    EXPECT_EQ(c_mutex_lock(nullptr), C_SYNC_ERROR);
}

// Waiters queue up one at a time while the lock is held; they must get it
// in the order they asked.
TEST(VelkSync, TicketLockServesInArrivalOrder) {
    c_ticket_t t;
    ASSERT_EQ(c_ticket_init(&t), 0);
    // The test takes the first ticket itself, which keeps the later threads waiting until the
    // whole queue stands.
    ASSERT_EQ(c_ticket_lock(&t), 0);
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    constexpr int kWaiters = 6;
    for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&, i] {
            c_ticket_lock(&t);
            {
                // A lock of its own for the vector, so that recording the order does not depend on
                // the lock under test.
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(i);
            }
            c_ticket_unlock(&t);
        });
        // Wait until this thread has drawn its ticket before starting the next.
        while (true) {
            // The ticket counter is read under the lock's inner mutex, which a waiting thread must
            // therefore give up while it waits.
            pthread_mutex_lock(&t.mutex);
            const uint64_t drawn = t.nextTicket;
            pthread_mutex_unlock(&t.mutex);
            // The test drew one ticket and threads 0 to i one each, so thread 0 has drawn once the
            // counter is 2, and thread 5 once it is 7.
            if (drawn == static_cast<uint64_t>(i) + 2) {
                break;
            }
            std::this_thread::yield();
        }
    }
    ASSERT_EQ(c_ticket_unlock(&t), 0);
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(c_ticket_unlock(&t), C_SYNC_ERROR); // not held
    EXPECT_EQ(c_ticket_destroy(&t), 0);
}

TEST(VelkSync, SemaphoreWaitsTimesOutAndTakes) {
    c_semaphore_t s;
    ASSERT_EQ(c_semaphore_init(&s, 1), 0);
    // The starting count of 1 is taken here, so the next poll finds nothing and times out.
    EXPECT_EQ(c_semaphore_wait(&s, 0), C_SYNC_OK);
    EXPECT_EQ(c_semaphore_wait(&s, 0), C_SYNC_TIMEOUT);
    const uint64_t before = c_get_time();
    EXPECT_EQ(c_semaphore_wait(&s, 50), C_SYNC_TIMEOUT);
    // One less than the 50 waited for, as whole units of the clock can round the difference down.
    EXPECT_GE(c_get_time() - before, 49u);
    std::thread poster([&] {
        c_sleep(20);
        c_semaphore_post(&s);
    });
    EXPECT_EQ(c_semaphore_wait(&s, -1), C_SYNC_OK);
    poster.join();
    // A post with nobody waiting is kept, and the next wait takes it at once.
    EXPECT_EQ(c_semaphore_post(&s), 0);
    EXPECT_EQ(c_semaphore_wait(&s, 1000), C_SYNC_OK);
    // -1 is the one negative value tried that means no limit; -5 is refused.
    EXPECT_EQ(c_semaphore_wait(&s, -5), C_SYNC_ERROR);
    EXPECT_EQ(c_semaphore_wait(nullptr, 0), C_SYNC_ERROR);
    EXPECT_EQ(c_semaphore_destroy(&s), 0);
}

TEST(VelkSync, ThreadTimedJoin) {
    std::atomic<bool> release{false};
    c_thread_t t;
    // The plus sign turns the lambda, which captures nothing, into the plain function pointer that
    // the C call takes. The flag travels through the argument instead.
    auto body = +[](void *arg) -> void * {
        auto *flag = static_cast<std::atomic<bool> *>(arg);
        while (!flag->load()) {
            c_sleep(1);
        }
        return arg;
    };
    ASSERT_EQ(c_thread_create(&t, body, &release), 0);
    // A join that times out leaves the thread joinable, so it can be tried again.
    EXPECT_EQ(c_thread_timedjoin(&t, 0, nullptr), C_SYNC_TIMEOUT);
    EXPECT_EQ(c_thread_timedjoin(&t, 30, nullptr), C_SYNC_TIMEOUT);
    // Must come before the join without a limit, as the thread loops until it sees the flag.
    release = true;
    void *result = nullptr;
    EXPECT_EQ(c_thread_timedjoin(&t, -1, &result), C_SYNC_OK);
    EXPECT_EQ(result, &release);
    EXPECT_EQ(c_thread_create(&t, nullptr, nullptr), C_SYNC_ERROR);
}

// CPU numbers count the allowed CPUs, whatever their system numbers are.
TEST(VelkSync, AffinityMapsOntoTheAllowedCpus) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int n = c_getNCPU();
    ASSERT_EQ(n, CPU_COUNT(&allowed));
    std::vector<int> systemCpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            systemCpus.push_back(cpu);
        }
    }
    // A request wraps around the number of allowed CPUs. With CPUs 2 and 5 allowed, n is 2, and
    // request 2 * n + 1 = 5 gives 5 % 2 = 1, the second allowed one, CPU 5.
    for (int request : {0, n - 1, n, 2 * n + 1}) {
        c_thread_t t;
        // The nap keeps the thread alive while its affinity is set and read back.
        auto nap = +[](void *) -> void * {
            c_sleep(30);
            return nullptr;
        };
        ASSERT_EQ(c_thread_create(&t, nap, nullptr), 0);
        ASSERT_EQ(c_thread_setaffinity(&t, request), 0) << request;
        cpu_set_t pinned;
        ASSERT_EQ(pthread_getaffinity_np(t.thread, sizeof pinned, &pinned), 0);
        EXPECT_EQ(CPU_COUNT(&pinned), 1);
        EXPECT_TRUE(CPU_ISSET(systemCpus[static_cast<size_t>(request % n)], &pinned)) << request;
        ASSERT_EQ(c_thread_timedjoin(&t, -1, nullptr), 0);
    }
    EXPECT_EQ(c_thread_setaffinity(nullptr, 0), -1);
}

} // namespace
