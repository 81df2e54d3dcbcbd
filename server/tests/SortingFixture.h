// In-process server state for the sorter and statistics tests: the global
// block, the rings and boards in slots without a library context behind
// them, and a decoder of the data packets the rings hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "LogWatch.h"
#include "RingTestSupport.h"
#include "StreamPackets.h"
#include "SRVBoardClose.h"
#include "SRVCounters.h"
#include "SRVSortingThread.h"
#include "SRV_Common.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPServer.h"

namespace sorttest {

using servertest::LogWatch;

// Boards of the given channel counts in slots 0.., with their queues.
class ServerState : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (serverGlobals() == nullptr) {
            ASSERT_TRUE(allocateServerGlobals());
            ASSERT_EQ(c_mutex_init(&serverGlobals()->globalFlagsLock), 0);
            ASSERT_TRUE(initRings());
            for (int b = 0; b < kMaxBoards; ++b)
                ASSERT_EQ(c_ticket_init(&serverGlobals()->slots[b].boardLock), 0);
        }
    }

    void addBoards(std::initializer_list<unsigned> channelCounts) {
        ServerGlobals *g = serverGlobals();
        uint8_t b = 0;
        for (unsigned n : channelCounts) {
            BoardSlot &slot = g->slots[b];
            slot.index = b;
            slot.inUse = 1;
            slot.firstChannel = g->channelTotal;
            slot.context.BrdDescr.ChannelCount = static_cast<uint8_t>(n);
            g->channelTotal = static_cast<uint16_t>(g->channelTotal + n);
            g->boardCount = ++b;
        }
        ASSERT_EQ(renewSortingStructures(0), 0);
        ASSERT_EQ(SRV_InitSorting(), 0);
    }

    void TearDown() override {
        SRV_EndSorting();
        ServerGlobals *g = serverGlobals();
        for (int b = 0; b < kMaxBoards; ++b) {
            BoardSlot &slot = g->slots[b];
            slot.inUse = 0;
            slot.sortingAllocatedBytes = 0;
            slot.context.AcqStatus = 0;
            slot.context.IsFileDigitizer = 0;
            for (ChannelRecord &rec : slot.context.Channels)
                rec = ChannelRecord{};
            ringFree(statisticsRing(b), PacketKind::Statistics);
        }
        g->boardCount = 0;
        g->channelTotal = 0;
        g->sortingOn = 0;
        g->acquiredEvents = 0;
        g->endOfRunChannels = 0;
        ringFree(sortedRing(), PacketKind::Sorted);
    }

    // One read of a board's channel, as the readout thread passes it on.
    static void queueRead(uint8_t board, unsigned channel, std::vector<DppEvent> events) {
        BoardSlot &slot = serverGlobals()->slots[board];
        ChannelRecord &rec = slot.context.Channels[channel];
        rec.Events = events.data();
        rec.NEvents = static_cast<uint32_t>(events.size());
        counterAdd(serverGlobals()->acquiredEvents, static_cast<uint64_t>(events.size()));
        ASSERT_EQ(queueEventsForSorting(&slot), 0);
        rec.Events = nullptr;
        rec.NEvents = 0;
    }

    static DppEvent event(uint64_t timeTag, uint16_t energy = 1, uint32_t flags = 0) {
        DppEvent e{};
        e.TimeTag = timeTag;
        e.Energy = energy;
        e.Flags = flags;
        return e;
    }

    // Runs the sorter to its end (end markers queued first when asked)
    // and returns the events of the sorted ring.
    static std::vector<SortedEvent> runToEnd() {
        const int started = startSortingThread(1 << 20);
        EXPECT_TRUE(started == 0 || started == -2) << started; // -2: not pinned, runs
        return finish();
    }

    static std::vector<SortedEvent> finish() {
        queueEndMarkers();
        SRV_EndSorting();
        return sortedEvents(packets(drain(sortedRing())));
    }

    static int64_t heldBytes() {
        ServerGlobals *g = serverGlobals();
        int64_t held = -counterLoad(g->sortingReleasedBytes);
        for (uint8_t b = 0; b < g->boardCount; ++b)
            held += static_cast<int64_t>(counterLoad(g->slots[b].sortingAllocatedBytes));
        return held;
    }
};

} // namespace sorttest
