// Statistics thread: lives for the process, unpinned. Every 100 ms it
// checks whether a second has passed since its last report; then, while at
// least one board runs, it writes one statistics packet per added board
// (running or not) into that board's statistics ring. It also applies the
// back-pressure on the sorting memory: above 2 GiB held it sets the flag
// the readout threads wait on (and sends the sorting-memory alarm once per
// run), at or below 90 % of that it clears the flag.
//
// Locks: the global-flags mutex and one board lock at a time, never nested;
// under a board lock only the statistics packing mutex and ring locks (the
// server's lock order, SRV_Common.h). Back-pressure is decided from
// counters read without board locks, so a readout thread that holds its
// board lock while it waits for the flag to clear cannot stall it.
#pragma once

#include <cstdint>

#include "velk_sync.h"

inline constexpr int64_t kSortingMemoryLimit = 0x80000000;   // 2 GiB
inline constexpr int64_t kSortingMemoryRestore = 0x73333333; // 90 % of the limit

// 0, or -1 when the thread cannot be started.
int startStatsThread(c_thread_t *thread);

// At run start: back-pressure state, run counters, each board's channel
// counters and sorting bytes; allocates every added board's statistics
// ring. 0, or the failing lock's code.
int SRV_InitStats();

// The flag readout threads poll before queueing a read for the sorter.
void setBackPressure();
void clearBackPressure();
bool backPressureActive();

// The thread's working area: what the previous report sent.
struct StatsChannelWork {
    uint64_t events, previousEvents;
    uint64_t timeTag, previousTimeTag; // ps
};
struct StatsBoardWork {
    uint64_t bytes, previousBytes;
    uint32_t channels;
    StatsChannelWork channel[64];
};
struct StatsWork {
    StatsBoardWork board[20];
    uint64_t previousMs; // the utility library's clock
    uint64_t previousAcquired, previousSorted;
};

// One check of the thread at nowMs: 1 when the boards' packets were
// written, 0 when it was not yet time or no board runs, negative after a
// lock failure (logged; the thread then ends).
int statsPass(StatsWork *work, uint64_t nowMs);

// Back-pressure decision for held sorting bytes (hysteresis; the alarm
// once per run, never with a replay board present).
void applyBackPressure(int64_t heldBytes, bool replayBoard);
