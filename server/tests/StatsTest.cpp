// The statistics thread's reports and the back-pressure on sorting memory.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "SRVStatsThread.h"
#include "SortingFixture.h"
#include "velk_sys.h"

using namespace sorttest;

namespace {

// Calls statsPass directly with made-up millisecond times, so that a second passes without
// waiting. work_ carries the state from one pass to the next. Back-pressure outlives a single
// test, so it is cleared before each one and lifted after it.
class StatisticsThread : public ServerState {
protected:
    void SetUp() override {
        std::memset(&work_, 0, sizeof work_);
        clearBackPressure();
    }
    void TearDown() override {
        // Zero held bytes is below the restore mark, so this ends any pause a test left on. It
        // runs before the base class takes the server state down.
        applyBackPressure(0, false);
        ServerState::TearDown();
    }

    // Boards added with statistics rings, as a run start leaves them.
    void startRun(std::initializer_list<unsigned> channelCounts, uint32_t eventsCapacity = 1000) {
        addBoards(channelCounts);
        ServerGlobals *g = serverGlobals();
        for (uint8_t b = 0; b < g->boardCount; ++b)
            for (ChannelRecord &rec : g->slots[b].context.Channels)
                rec.EventsCapacity = eventsCapacity;
        // The capacities must be set before this call, because the size of the statistics rings is
        // worked out from them.
        ASSERT_EQ(SRV_InitStats(), 0);
        // The made-up clock starts at 5000 ms, so the first report is due at 6000.
        work_.previousMs = 5000;
    }

    // Draining empties the ring, so each call returns just the packets sent since the previous
    // one.
    static std::vector<Packet> statisticsOf(uint8_t board) {
        return packets(drain(statisticsRing(board)));
    }

    // Takes eight big-endian bytes as the bit pattern of a double, without a numeric conversion.
    static double f64(const Packet &p, size_t at) {
        return std::bit_cast<double>(be(p.body, at, 8));
    }

    StatsWork work_;
};

} // namespace

TEST_F(StatisticsThread, EveryAddedBoardReportsOnceASecondWhileOneRuns) {
    startRun({4, 16, 2});
    ServerGlobals *g = serverGlobals();
    // Board 1 alone runs, yet all three boards must report.
    g->slots[1].context.AcqStatus = ACQ_RUNNING;
    g->slots[1].bytesRead = 4096;
    ChannelRecord &rec = g->slots[1].context.Channels[3];
    // Marker events are not counted as events: 3010 - 10 gives the 3000 that the next report
    // carries as its previous value.
    rec.TotalEvents = 3010;
    rec.MarkerEvents = 10;
    rec.LastTimeStamp = 500'000'000'000; // 0.5 s in ps

    EXPECT_EQ(statsPass(&work_, 5999), 0); // not a second yet
    EXPECT_EQ(statsPass(&work_, 6000), 1);
    const unsigned channels[] = {4, 16, 2};
    for (uint8_t b = 0; b < 3; ++b) {
        const std::vector<Packet> ps = statisticsOf(b);
        ASSERT_EQ(ps.size(), 1u) << int{b};
        EXPECT_EQ(ps[0].kind, 0xD3);
        EXPECT_EQ(ps[0].channel, 0x40);
        EXPECT_EQ(ps[0].mask, 0);
        EXPECT_EQ(ps[0].count, 1u);
        // 46 is the 14-byte header plus a 32-byte board record, followed by 32 bytes per channel.
        // Four channels give 32 * 4 + 46 = 174.
        EXPECT_EQ(ps[0].length, 32 * channels[b] + 46);
    }
    // Board 1 again a second later: the previous report's values come along.
    rec.TotalEvents = 6010;
    rec.LastTimeStamp = 1'000'000'000'000;
    g->slots[1].bytesRead = 8192;
    EXPECT_EQ(statsPass(&work_, 7000), 1);
    const Packet p = statisticsOf(1).at(0);
    EXPECT_EQ(be(p.body, 0, 8), 8192u);
    EXPECT_EQ(be(p.body, 8, 8), 4096u);
    // Times are sent in seconds: this pass at 7000 ms, then the previous one at 6000 ms.
    EXPECT_DOUBLE_EQ(f64(p, 16), 7.0);
    EXPECT_DOUBLE_EQ(f64(p, 24), 6.0);
    // The board record comes first, so channel 3 is the fifth record and starts at byte 128.
    const size_t ch3 = 32 * 4; // record 1 + channel
    EXPECT_EQ(be(p.body, ch3, 8), 6000u);
    EXPECT_EQ(be(p.body, ch3 + 8, 8), 3000u);
    EXPECT_DOUBLE_EQ(f64(p, ch3 + 16), 1.0);
    EXPECT_DOUBLE_EQ(f64(p, ch3 + 24), 0.5);
}

TEST_F(StatisticsThread, NoBoardRunningSendsNothingAndKeepsLooking) {
    startRun({4});
    EXPECT_EQ(statsPass(&work_, 6000), 0);
    EXPECT_EQ(work_.previousMs, 5000u); // so the next check, 100 ms on, looks again
    EXPECT_TRUE(statisticsOf(0).empty());
    serverGlobals()->slots[0].context.AcqStatus = ACQ_RUNNING;
    // 1100 ms have passed since 5000. Had the idle pass moved previousMs to 6000, this one would
    // come too early and send nothing.
    EXPECT_EQ(statsPass(&work_, 6100), 1);
    EXPECT_EQ(statisticsOf(0).size(), 1u);
}

TEST_F(StatisticsThread, SortingMemoryPausesWithOneAlarmAndRestoresBelowNinetyPercent) {
    const LogWatch watch("SRVStatsThreadLog.txt");
    startRun({1});
    serverGlobals()->sortingOn = 1;
    ASSERT_EQ(startSortingThread(1 << 16) == -1, false); // the sorted ring for the alarm
    // The limit itself is still allowed; one byte more starts the pause.
    applyBackPressure(kSortingMemoryLimit, false);
    EXPECT_FALSE(backPressureActive());
    applyBackPressure(kSortingMemoryLimit + 1, false);
    EXPECT_TRUE(backPressureActive());
    // Between the restore mark and the limit the pause stays on, so that small changes in memory
    // use do not switch it back and forth.
    applyBackPressure(kSortingMemoryRestore + 1, false);
    EXPECT_TRUE(backPressureActive());
    applyBackPressure(kSortingMemoryRestore, false);
    EXPECT_FALSE(backPressureActive());
    applyBackPressure(kSortingMemoryLimit + 1, false); // again: no second alarm this run
    EXPECT_TRUE(backPressureActive());
    const std::vector<SortedEvent> out = finish();
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0].flags, 0x400008u);
    EXPECT_EQ(out[0].board, 0);
    EXPECT_EQ(out[0].channel, 0);
    // A second alarm from the repeated pause would make this three.
    EXPECT_EQ(out.size(), 2u); // the alarm and the channel's end-of-run marker
    const std::string log = watch.added();
    EXPECT_NE(log.find("Sorting MAXALLOC 2147483649 > 2147483648: pausing source filling"),
              std::string::npos);
    EXPECT_NE(log.find("Restoring source filling"), std::string::npos);
}

TEST_F(StatisticsThread, HeldBytesComeFromTheBoardsAndAReplayRunSendsNoAlarm) {
    startRun({1});
    ServerGlobals *g = serverGlobals();
    g->sortingOn = 1;
    ASSERT_EQ(startSortingThread(1 << 16) == -1, false);
    g->slots[0].context.IsFileDigitizer = 1;
    // Held bytes are the allocated ones minus the released ones: limit + 100 - 99 is one byte over
    // the limit. Releasing the full limit further down leaves 100 held, well below the restore
    // mark.
    g->slots[0].sortingAllocatedBytes = static_cast<uint64_t>(kSortingMemoryLimit) + 100;
    counterStore(g->sortingReleasedBytes, int64_t{99});
    EXPECT_EQ(statsPass(&work_, 6000), 0); // no board runs: back-pressure acts anyway
    EXPECT_TRUE(backPressureActive());
    counterStore(g->sortingReleasedBytes, int64_t{kSortingMemoryLimit});
    EXPECT_EQ(statsPass(&work_, 6100), 0);
    EXPECT_FALSE(backPressureActive());
    const std::vector<SortedEvent> out = finish();
    // The pause took effect, but with the board marked as a file digitizer no alarm event was
    // queued.
    ASSERT_EQ(out.size(), 1u); // only the end-of-run marker
    EXPECT_EQ(out[0].flags, 0x2008u);
}

TEST_F(StatisticsThread, StatisticsRingsHoldAtLeastTwoReports) {
    startRun({16}, 1000);
    // One report of 16 channels takes 32 * 16 + 46 = 558 bytes. The ring gets one report for every
    // 100 events of capacity, so 1000 events give 5580 bytes.
    EXPECT_EQ(statisticsRing(0)->capacity, 558u * 1000 / 100);
    ASSERT_EQ(SRV_InitStats(), 0);
    // Ten events would give 558 * 10 / 100 = 55 bytes, too small for one report, so the minimum of
    // two reports plus one byte applies: 1117.
    for (ChannelRecord &rec : serverGlobals()->slots[0].context.Channels)
        rec.EventsCapacity = 10;
    ASSERT_EQ(SRV_InitStats(), 0);
    EXPECT_EQ(statisticsRing(0)->capacity, 2u * 558 + 1);
}
