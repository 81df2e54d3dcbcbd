// In-process server state for the sorter and statistics tests: the global
// block, the rings and boards in slots without a library context behind
// them, and a decoder of the data packets the rings hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RingTestSupport.h"
#include "SRVCounters.h"
#include "SRVSortingThread.h"
#include "SRV_Common.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPServer.h"

namespace sorttest {

struct Packet {
    uint8_t kind = 0, board = 0, channel = 0;
    uint16_t mask = 0;
    uint32_t length = 0, count = 0;
    std::vector<uint8_t> body; // the bytes after the header
};

struct SortedEvent {
    uint8_t board, channel;
    uint64_t timeTag;
    uint16_t energy;
    uint32_t flags;
    std::vector<uint8_t> wave; // the waveform block, when the mask has one
};

inline uint64_t be(const std::vector<uint8_t> &b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | b.at(at + i);
    return v;
}

inline std::vector<Packet> packets(const std::vector<uint8_t> &bytes) {
    std::vector<Packet> out;
    for (size_t at = 0; at + 14 <= bytes.size();) {
        Packet p;
        p.kind = bytes[at + 1];
        p.board = bytes[at + 2];
        p.channel = bytes[at + 3];
        p.mask = static_cast<uint16_t>(be(bytes, at + 4, 2));
        p.length = static_cast<uint32_t>(be(bytes, at + 6, 4));
        p.count = static_cast<uint32_t>(be(bytes, at + 10, 4));
        EXPECT_EQ(bytes[at], 0xB5);
        EXPECT_GE(p.length, 14u);
        if (p.length < 14 || at + p.length > bytes.size()) {
            ADD_FAILURE() << "truncated packet at " << at;
            break;
        }
        p.body.assign(bytes.begin() + static_cast<long>(at) + 14,
                      bytes.begin() + static_cast<long>(at + p.length));
        out.push_back(p);
        at += p.length;
    }
    return out;
}

// One event per 0xD2 packet.
inline std::vector<SortedEvent> sortedEvents(const std::vector<Packet> &ps) {
    std::vector<SortedEvent> out;
    for (const Packet &p : ps) {
        EXPECT_EQ(p.kind, 0xD2);
        EXPECT_EQ(p.count, 1u);
        SortedEvent e{p.board,
                      p.channel,
                      be(p.body, 0, 8),
                      static_cast<uint16_t>(be(p.body, 8, 2)),
                      static_cast<uint32_t>(be(p.body, 10, 4)),
                      {}};
        if (p.mask == 0x1F)
            e.wave.assign(p.body.begin() + 16, p.body.end());
        out.push_back(e);
    }
    return out;
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
