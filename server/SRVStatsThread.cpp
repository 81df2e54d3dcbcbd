/*
 * Turns counters held in the server globals and board slots into rates and statistics packets, and
 * throttles data intake by the memory the sorter holds. The thread loop calls statsPass, which
 * takes a snapshot of the global counters, settles back-pressure, looks for a running board,
 * copies the boards' counters into the work area and writes the reports from that copy. The work
 * area keeps the previous report's values beside the current ones, so a rate is the difference
 * between two reports. Atomics carry the back-pressure state across threads, and SRV_InitStats
 * prepares counters and rings before a run.
 */
#include "SRVStatsThread.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "SRVCounters.h"
#include "SRVLog.h"
#include "SRV_Common.h"
#include "SRV_Packets.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "velk_sys.h"

#define TLOG(level, ...) SRV_LOG(srv::kLogStats, level, __VA_ARGS__)

namespace {

constexpr uint32_t kCheckPeriodMs = 100;
constexpr uint64_t kReportPeriodMs = 1000;
constexpr int kSortingMemoryCode = DPPL_NOT_OPENED; // the sorting-memory alarm's code

std::atomic<bool> g_backPressure{false};
// Remembers which side of the hysteresis applies. Between the two thresholds it keeps its value,
// so the log line and the flag change come once per crossing and not on each pass.
std::atomic<bool> g_paused{false};
// Taken by the first pause of a run, even when a replay board keeps the alarm from being sent.
std::atomic<bool> g_noticeSent{false};

// A lock call of the thread; false after its error line.
bool locked(int err, const char *from) {
    // LockDigitizer and UnlockDigitizer log the lock's error number themselves; this line adds
    // which step of the thread failed.
    if (err != 0)
        TLOG(C_LOG_ERROR, "Error in statsThread() from %s()", from);
    return err == 0;
}

// The alarm goes where the run's events go: the sorted ring while sorting.
void sendSortingMemoryAlarm() {
    // The alarm belongs to no particular channel, so it travels as board 0, channel 0, with flags
    // 0x400008 and all other event fields zero.
    const DppEvent alarm = serverEvent(alarmFlags(kSortingMemoryCode));
    if (counterLoad(serverGlobals()->sortingOn) != 0)
        writeSortedPacket(0, 0, alarm, kMaskEvents);
    else
        writeChannelPacket(0, 0, &alarm, 1, kMaskEvents);
}

// Stops at the first running board. False has two meanings, so the caller must look at err: 0
// means that no board runs, another value is the code of the failed lock or unlock.
bool anyBoardRunning(uint8_t boards, int *err) {
    ServerGlobals *g = serverGlobals();
    for (uint8_t b = 0; b < boards; ++b) {
        BoardSlot &slot = g->slots[b];
        if (!locked(*err = LockDigitizer(&slot), "LockDigitizer"))
            return false;
        // Copied to a local so that the board is unlocked before the result is acted on; returning
        // straight from here would leave the lock held.
        const bool running = slot.context.AcqStatus == ACQ_RUNNING;
        if (!locked(*err = UnlockDigitizer(&slot), "UnlockDigitizer"))
            return false;
        if (running)
            return true;
    }
    return false;
}

// Events and time tags start again with each run (SRV_InitStats resets the
// channel counters); bytes keep counting across runs.
void forgetChannels(StatsWork *work) {
    // The previous values are cleared along with the current ones, so the first report of the next
    // run counts from zero and not from the old run's totals.
    for (StatsBoardWork &board : work->board)
        std::memset(board.channel, 0, sizeof board.channel);
}

// Step "now" of every board under its lock; the held sorting total.
int readBoards(StatsWork *work, uint8_t boards) {
    ServerGlobals *g = serverGlobals();
    for (uint8_t b = 0; b < boards; ++b) {
        BoardSlot &slot = g->slots[b];
        StatsBoardWork &w = work->board[b];
        if (!locked(LockDigitizer(&slot), "LockDigitizer"))
            return -13;
        w.bytes = slot.bytesRead;
        // The work area has 64 channel entries per board; the clamp keeps the loops here and in
        // the report inside that array.
        w.channels = std::min<uint32_t>(slot.context.BrdDescr.ChannelCount, 64);
        for (uint32_t c = 0; c < w.channels; ++c) {
            const ChannelRecord &rec = slot.context.Channels[c];
            // Markers are counted in TotalEvents but are not detector data: 1003 events with 3
            // markers are reported as 1000.
            w.channel[c].events = rec.TotalEvents - rec.MarkerEvents;
            w.channel[c].timeTag = rec.LastTimeStamp;
        }
        if (!locked(UnlockDigitizer(&slot), "UnlockDigitizer"))
            return -14;
    }
    return 0;
}

// Yields 0 when the counter stood still or went back, as after a reset at run start, where the
// unsigned difference would wrap to a huge rate. The result is per unit of the third argument, so
// passing milliseconds gives kHz.
double perSecond(uint64_t now, uint64_t previous, double seconds) {
    return now > previous && seconds > 0 ? static_cast<double>(now - previous) / seconds : 0.0;
}

void writeBoardReport(const StatsBoardWork &w, uint8_t board, double nowSeconds,
                      double previousSeconds) {
    // One board record plus up to 64 channel records, matching the clamp in readBoards.
    StatisticsRecord records[65];
    records[0] = {w.bytes, w.previousBytes, nowSeconds, previousSeconds};
    for (uint32_t c = 0; c < w.channels; ++c) {
        const StatsChannelWork &ch = w.channel[c];
        // Channel throughput is measured on the digitizer's time tags, not on the server clock.
        // Going from 500 to 1500 events while the tag advances by 2e12 ps spans 2 s and gives 500
        // events per second.
        const double span = static_cast<double>(ch.timeTag - ch.previousTimeTag) * 1e-12;
        const double throughput =
            ch.timeTag != ch.previousTimeTag ? perSecond(ch.events, ch.previousEvents, span) : 0.0;
        TLOG(C_LOG_DETAIL, "STAT:%u:%u:throughput = %g", unsigned{board}, c, throughput);
        records[c + 1] = {ch.events, ch.previousEvents, static_cast<double>(ch.timeTag) * 1e-12,
                          static_cast<double>(ch.previousTimeTag) * 1e-12};
    }
    TLOG(C_LOG_DETAIL, "STAT:%u::readoutRate = %g", unsigned{board},
         perSecond(w.bytes, w.previousBytes, nowSeconds - previousSeconds));
    writeStatisticsPacket(board, records, w.channels);
}

void *statsThread(void *) {
    TLOG(C_LOG_INFO, "Stats thread created");
    auto *work = static_cast<StatsWork *>(c_calloc(1, sizeof(StatsWork)));
    if (work == nullptr) {
        TLOG(C_LOG_ERROR, "Error in statsThread() from c_calloc()");
        return nullptr;
    }
    // Without this start value the zeroed work area would make the first check look overdue and
    // report over the clock's whole reading.
    work->previousMs = c_get_time();
    for (;;) {
        c_sleep(kCheckPeriodMs);
        if (statsPass(work, c_get_time()) < 0)
            break;
    }
    c_free(work);
    return nullptr;
}

} // namespace

void setBackPressure() {
    g_backPressure.store(true);
}
void clearBackPressure() {
    g_backPressure.store(false);
}
bool backPressureActive() {
    return g_backPressure.load();
}

void applyBackPressure(int64_t held, bool replayBoard) {
    // With the limit at 2147483648 and the restore level at 1932735283, 2.2e9 bytes held pauses, a
    // fall to 2.0e9 changes nothing, and 1.9e9 resumes.
    if (held > kSortingMemoryLimit && !g_paused.load()) {
        g_paused.store(true);
        TLOG(C_LOG_WARNING, "Sorting MAXALLOC %li > %li: pausing source filling",
             static_cast<long>(held), static_cast<long>(kSortingMemoryLimit));
        if (!g_noticeSent.exchange(true) && !replayBoard)
            sendSortingMemoryAlarm();
        setBackPressure();
    } else if (held <= kSortingMemoryRestore && g_paused.load()) {
        g_paused.store(false);
        TLOG(C_LOG_INFO, "Restoring source filling");
        clearBackPressure();
    }
}

int statsPass(StatsWork *work, uint64_t nowMs) {
    const uint64_t dt = nowMs - work->previousMs;
    if (dt < kReportPeriodMs)
        return 0;
    ServerGlobals *g = serverGlobals();
    if (!locked(LockGlobalFlags(), "LockGlobalFlags"))
        return -13;
    // The count is copied under the mutex and used for the rest of the pass, so each loop below
    // covers the same boards.
    const uint8_t boards = g->boardCount;
    const uint64_t acquired = counterLoad(g->acquiredEvents);
    const uint64_t sorted = counterLoad(g->sortedEvents);
    const uint64_t old = counterLoad(g->oldEvents);
    const uint64_t flagged = counterLoad(g->flaggedEvents);
    // Allocations are counted per board but releases in one global counter, so the held total
    // starts negative and the boards are added to it: 3 GiB allocated and 1 GiB released leave 2
    // GiB held.
    int64_t held = -counterLoad(g->sortingReleasedBytes);
    bool replay = false;
    for (uint8_t b = 0; b < boards; ++b) {
        held += static_cast<int64_t>(counterLoad(g->slots[b].sortingAllocatedBytes));
        replay = replay || g->slots[b].context.IsFileDigitizer != 0;
    }
    if (!locked(UnlockGlobalFlags(), "UnlockGlobalFlags"))
        return -14;
    // Decided before any board lock: a readout thread waits for this flag
    // while it holds its own.
    applyBackPressure(held, replay);

    int err = 0;
    if (!anyBoardRunning(boards, &err)) {
        if (err != 0)
            return err;
        // The previous report time stays: the search repeats every check.
        forgetChannels(work);
        return 0;
    }
    // All boards are copied before the first packet is written, so no board lock is held during
    // the ring writes.
    if ((err = readBoards(work, boards)) != 0)
        return err;
    // dt is in milliseconds, so 5000 new events in 1000 ms print as 5.00 kHz.
    TLOG(C_LOG_DETAIL, "Acquired = %lu \tAcquisitionRate = %.2f kHz",
         static_cast<unsigned long>(acquired),
         perSecond(acquired, work->previousAcquired, static_cast<double>(dt)));
    TLOG(C_LOG_DETAIL, "Sorted = %lu (Old=%lu,Flagged=%lu) \t SortingRate=%.2f kHz",
         static_cast<unsigned long>(sorted), static_cast<unsigned long>(old),
         static_cast<unsigned long>(flagged),
         perSecond(sorted, work->previousSorted, static_cast<double>(dt)));
    TLOG(C_LOG_DETAIL, "Waiting = %li", static_cast<long>(acquired - sorted));
    TLOG(C_LOG_DETAIL, "Allocated = %li", static_cast<long>(held));

    const double nowSeconds = static_cast<double>(nowMs) * 0.001;
    const double previousSeconds = static_cast<double>(work->previousMs) * 0.001;
    for (uint8_t b = 0; b < boards; ++b) {
        StatsBoardWork &w = work->board[b];
        writeBoardReport(w, b, nowSeconds, previousSeconds);
        w.previousBytes = w.bytes;
        for (uint32_t c = 0; c < w.channels; ++c) {
            w.channel[c].previousEvents = w.channel[c].events;
            w.channel[c].previousTimeTag = w.channel[c].timeTag;
        }
    }
    // Moves on only after a full report. After an idle spell the first report therefore spans the
    // time since the last one written.
    work->previousMs = nowMs;
    work->previousAcquired = acquired;
    work->previousSorted = sorted;
    return 1;
}

int SRV_InitStats() {
    g_paused.store(false);
    g_noticeSent.store(false);
    ServerGlobals *g = serverGlobals();
    if (LockGlobalFlags() != 0) {
        TLOG(C_LOG_ERROR, "Error in SRV_InitStats() from LockGlobalFlags()");
        return -13;
    }
    counterStore(g->endOfRunChannels, uint16_t{0});
    counterStore(g->acquiredEvents, uint64_t{0});
    const uint8_t boards = g->boardCount;
    if (UnlockGlobalFlags() != 0) {
        TLOG(C_LOG_ERROR, "Error in SRV_InitStats() from UnlockGlobalFlags()");
        return -14;
    }
    for (uint8_t b = 0; b < boards; ++b) {
        BoardSlot &slot = g->slots[b];
        if (LockDigitizer(&slot) != 0) {
            TLOG(C_LOG_ERROR, "Error in SRV_InitStats() from LockDigitizer()");
            return -13;
        }
        const uint32_t channels = slot.context.BrdDescr.ChannelCount;
        uint32_t largest = 0;
        for (uint32_t c = 0; c < channels; ++c)
            largest = std::max(largest, slot.context.Channels[c].EventsCapacity);
        // Room for at least two reports, so one waiting in the ring never
        // holds up the next (a ring below one packet could never take it).
        const uint64_t packet = statisticsPacketSize(channels);
        // With 16 channels a packet is 558 bytes: a capacity of 1000 gives 5580 bytes, while a
        // capacity of 100 gives 558 and is raised to 1117.
        const uint64_t sized = largest == 0 ? packet : packet * largest / 100;
        // A failed allocation is logged and the loop goes on; it does not change the return value.
        if (!ringAllocate(statisticsRing(b), PacketKind::Statistics,
                          static_cast<uint32_t>(std::max(sized, 2 * packet + 1))))
            TLOG(C_LOG_ERROR, "Can't allocate the statistics ring of board %u.", unsigned{b});
        if (slot.inUse != 0) {
            counterStore(slot.sortingAllocatedBytes, uint64_t{0});
            for (ChannelRecord &rec : slot.context.Channels)
                rec.TotalEvents = rec.MarkerEvents = rec.LastTimeStamp = 0;
        }
        if (UnlockDigitizer(&slot) != 0) {
            TLOG(C_LOG_ERROR, "Error in SRV_InitStats() from UnlockDigitizer()");
            return -14;
        }
    }
    return 0;
}

int startStatsThread(c_thread_t *thread) {
    return c_thread_create(thread, statsThread, nullptr) == 0 ? 0 : -1;
}
