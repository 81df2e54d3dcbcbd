// The sorter: merge order and ties, waveform copies, end markers and the
// end of the run, time-outs with late events, and its memory accounting.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <random>
#include <thread>

#include "SortingFixture.h"

using namespace sorttest;

namespace {

class SortingThread : public ServerState {};

bool isEndOfRunMarker(const SortedEvent &e) {
    return e.flags == 0x2008 && e.timeTag == 0;
}

std::vector<SortedEvent> withoutMarkers(const std::vector<SortedEvent> &all) {
    std::vector<SortedEvent> out;
    for (const SortedEvent &e : all)
        if (!isEndOfRunMarker(e))
            out.push_back(e);
    return out;
}

// Waits (bounded) until the sorter has taken n ordinary events.
bool sortedReaches(uint64_t n) {
    for (int i = 0; i < 500; ++i) {
        if (counterLoad(serverGlobals()->sortedEvents) >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST_F(SortingThread, MergesByTimeTagAndLaterInsertionWinsTies) {
    addBoards({2, 2});
    queueRead(0, 1, {event(10, 1), event(30, 2)});
    queueRead(1, 0, {event(20, 3), event(30, 4)});
    const std::vector<SortedEvent> out = runToEnd();
    ASSERT_EQ(out.size(), 4u + 4u);
    // 10, 20, then the two 30s: the one that entered the merge last first.
    const std::array<std::array<unsigned, 4>, 4> expected{
        {{0, 1, 10, 1}, {1, 0, 20, 3}, {1, 0, 30, 4}, {0, 1, 30, 2}}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(out[i].board, expected[i][0]) << i;
        EXPECT_EQ(out[i].channel, expected[i][1]) << i;
        EXPECT_EQ(out[i].timeTag, expected[i][2]) << i;
        EXPECT_EQ(out[i].energy, expected[i][3]) << i;
        EXPECT_EQ(out[i].flags, 0u) << i;
    }
    // Then one end-of-run marker per channel of every board, in order.
    for (size_t i = 4; i < out.size(); ++i) {
        EXPECT_TRUE(isEndOfRunMarker(out[i]));
        EXPECT_EQ(out[i].board, (i - 4) / 2);
        EXPECT_EQ(out[i].channel, (i - 4) % 2);
    }
    EXPECT_EQ(counterLoad(serverGlobals()->sortedEvents), 4u);
    EXPECT_EQ(heldBytes(), 0);
    EXPECT_FALSE(sortingThreadRunning());
}

// An event below the last one sent, in the middle of a channel's read, is
// sent where the merge reaches it, with the error logged, and the rest of
// the read follows.
TEST_F(SortingThread, AnEventBelowTheLastSentIsSentWithAnErrorAndTheReadGoesOn) {
    const LogWatch watch("SRVSortingThreadLog.txt");
    addBoards({2});
    queueRead(0, 0, {event(10), event(5), event(20), event(30)});
    queueRead(0, 1, {event(7)});
    const std::vector<SortedEvent> out = withoutMarkers(runToEnd());
    std::vector<uint64_t> tags;
    for (const SortedEvent &e : out)
        tags.push_back(e.timeTag);
    EXPECT_EQ(tags, (std::vector<uint64_t>{7, 10, 5, 20, 30}));
    EXPECT_NE(watch.added().find("Sorting error: 0x5 ch0 sent after 0xa"), std::string::npos)
        << watch.added();
    EXPECT_EQ(heldBytes(), 0);
}

TEST_F(SortingThread, WaveformsAreCopiedAndCountedUntilReleased) {
    addBoards({1});
    std::array<uint16_t, 4> analog0{0x0102, 0x0304, 0x0506, 0x0708};
    std::array<uint16_t, 4> analog2{7, 7, 7, 7};
    std::array<uint8_t, 4> digital0{1, 0, 1, 1};
    EventWaveforms record{};
    record.NSamples = 4;
    record.Analog[0] = {5, analog0.data(), 4};
    record.Analog[2] = {6, analog2.data(), 4}; // behind an empty slot: copied, not sent
    record.Digital[0] = {9, digital0.data(), 4};
    DppEvent withWave = event(100, 11);
    withWave.WaveRecord = &record;
    queueRead(0, 0, {withWave, event(200, 12)});
    // The copy is the readout thread's to reuse at once.
    analog0.fill(0);
    digital0.fill(0);
    // batch 16 + node 16 + two events 48 + record 224 + analog 2 x 2N + digital N
    EXPECT_EQ(serverGlobals()->slots[0].sortingAllocatedBytes, 16u + 16 + 96 + 224 + 16 + 4);
    EXPECT_EQ(heldBytes(), 372);

    const std::vector<SortedEvent> out = withoutMarkers(runToEnd());
    ASSERT_EQ(out.size(), 2u);
    const std::vector<uint8_t> wave{0x11, 0, 0, 0, 4, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0, 1, 1};
    EXPECT_EQ(out[0].wave, wave);
    EXPECT_TRUE(out[1].wave.empty());
    EXPECT_EQ(heldBytes(), 0);
}

TEST_F(SortingThread, EndOfRunIsPrintedOncePerRun) {
    addBoards({2});
    testing::internal::CaptureStdout();
    ASSERT_EQ(startSortingThread(1 << 20) == -1, false);
    queueRead(0, 0, {event(10), event(20, 1, 0x2000)});
    queueRead(0, 1, {event(15), event(25, 1, 0x2000)});
    ASSERT_TRUE(sortedReaches(2));
    // Events taken after every channel ended print nothing more.
    queueRead(0, 0, {event(30)});
    queueRead(0, 1, {event(35)});
    const std::vector<SortedEvent> out = finish();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "END_OF_RUN\n");
    EXPECT_EQ(withoutMarkers(out).size(), 6u);
    EXPECT_EQ(serverGlobals()->endOfRunChannels, 2u);
}

TEST_F(SortingThread, SilentChannelTimesOutAndItsLateEventsAreFlaggedOrDropped) {
    const LogWatch watch("SRVSortingThreadLog.txt");
    addBoards({2});
    ASSERT_EQ(startSortingThread(1 << 20) == -1, false);
    std::vector<DppEvent> busy;
    for (uint64_t t = 100; t <= 5000; t += 100)
        busy.push_back(event(t));
    queueRead(0, 1, busy);
    // Channel 0 says nothing for over a second while 50 events wait.
    ASSERT_TRUE(sortedReaches(50));

    std::array<uint16_t, 2> samples{1, 2};
    EventWaveforms record{};
    record.NSamples = 2;
    record.Analog[0] = {3, samples.data(), 2};
    DppEvent lateWithWave = event(200, 7);
    lateWithWave.WaveRecord = &record;
    queueRead(0, 0, {lateWithWave, event(300, 8), event(9000, 9)});
    queueRead(0, 1, {event(7000), event(8000)});
    const std::vector<SortedEvent> out = withoutMarkers(finish());

    ASSERT_EQ(out.size(), 50u + 4u);
    EXPECT_EQ(out[50].timeTag, 7000u);
    EXPECT_EQ(out[51].timeTag, 200u);
    EXPECT_EQ(out[51].flags, 0x1000u);
    EXPECT_EQ(out[51].channel, 0u);
    EXPECT_EQ(out[52].timeTag, 8000u);
    EXPECT_EQ(out[53].timeTag, 9000u);
    uint64_t last = 0;
    for (const SortedEvent &e : out) {
        if ((e.flags & 0x1000) != 0)
            continue;
        EXPECT_GE(e.timeTag, last);
        last = e.timeTag;
    }
    ServerGlobals *g = serverGlobals();
    EXPECT_EQ(g->flaggedEvents, 1u);
    EXPECT_EQ(g->oldEvents, 1u);
    EXPECT_EQ(heldBytes(), 0);
    const std::string log = watch.added();
    EXPECT_NE(log.find("TIMEOUT channel 0 - total number of channels in timeout is 1"),
              std::string::npos);
    EXPECT_NE(log.find("RESTORED channel 0 - total number of channels in timeout is 0"),
              std::string::npos);
}

TEST_F(SortingThread, EndMarkersCloseTheQueuesUntilTheNextRun) {
    addBoards({1});
    queueEndMarkers();
    queueRead(0, 0, {event(10)}); // after the end marker: refused, not counted
    EXPECT_EQ(serverGlobals()->slots[0].sortingAllocatedBytes, 0u);
    queueEndMarkers(); // one marker per channel, however often stopped
    EXPECT_EQ(serverGlobals()->sortingQueues[0].count, 1u);
    ASSERT_EQ(SRV_InitSorting(), 0);
    EXPECT_EQ(serverGlobals()->sortingQueues[0].count, 0u);
    queueRead(0, 0, {event(10)});
    EXPECT_EQ(serverGlobals()->sortingQueues[0].count, 1u);
}

TEST_F(SortingThread, ANewStartEndsThePreviousSorterFirst) {
    addBoards({1});
    ASSERT_EQ(startSortingThread(1 << 20) == -1, false);
    queueRead(0, 0, {event(10), event(20)});
    // Without a stop: the next start drains and ends the running sorter
    // before its ring goes, so there is never more than one.
    ASSERT_EQ(SRV_InitSorting(), 0);
    EXPECT_FALSE(sortingThreadRunning());
    const std::vector<SortedEvent> out = sortedEvents(packets(drain(sortedRing())));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].timeTag, 20u);
    EXPECT_TRUE(isEndOfRunMarker(out[2]));
}

TEST_F(SortingThread, ABoardAddedDuringASortedRunLeavesTheSorterAlone) {
    addBoards({1});
    ASSERT_EQ(startSortingThread(1 << 20) == -1, false);
    queueRead(0, 0, {event(10)});
    // The queues never move: adding a board while the sorter runs is safe.
    ServerGlobals *g = serverGlobals();
    SortingQueue *queues = g->sortingQueues;
    BoardSlot &added = g->slots[1];
    added.index = 1;
    added.inUse = 1;
    added.firstChannel = 1;
    added.context.BrdDescr.ChannelCount = 1;
    g->channelTotal = 2;
    g->boardCount = 2;
    ASSERT_EQ(renewSortingStructures(1), 0);
    EXPECT_EQ(g->sortingQueues, queues);
    queueRead(0, 0, {event(20)});
    queueRead(1, 0, {event(15)}); // not part of this run's merge
    EXPECT_GT(heldBytes(), 0);
    const std::vector<SortedEvent> out = withoutMarkers(finish());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].timeTag, 20u);
    EXPECT_EQ(heldBytes(), 0); // what was left in a queue counts as released
}

TEST_F(SortingThread, AnEventWhosePacketFitsNoRingIsCountedLostAndTheOthersGoOn) {
    addBoards({1});
    // Three analog traces of 2^31 samples: the packet's length cannot be told
    // in 32 bits, so no ring can ever take it.
    std::array<uint16_t, 1> sample{1};
    EventWaveforms record{};
    record.NSamples = 0x80000000u;
    for (TraceRecord &t : record.Analog)
        t = {1, sample.data(), 1};
    DppEvent tooLarge = event(20, 2);
    tooLarge.WaveRecord = &record;
    const uint64_t lostBefore = sortedRing()->lostEvents.load();
    queueRead(0, 0, {event(10, 1), tooLarge, event(30, 3)});
    EXPECT_EQ(sortedRing()->lostEvents.load() - lostBefore, 1u);
    const std::vector<SortedEvent> out = withoutMarkers(runToEnd());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].timeTag, 10u);
    EXPECT_EQ(out[1].timeTag, 30u);
    EXPECT_EQ(heldBytes(), 0);
}

TEST_F(SortingThread, ManyChannelsWithTiedTagsComeOutAsThePendingListRuleSays) {
    // 37 channels (a merge tree with unused leaves), several reads each,
    // tags advancing by 0 to 3 so that ties across channels are common.
    addBoards({16, 21});
    constexpr unsigned kChannels = 37;
    std::mt19937 rng(7);
    std::vector<std::vector<DppEvent>> byChannel(kChannels);
    uint16_t id = 0;
    for (unsigned c = 0; c < kChannels; ++c) {
        uint64_t t = rng() % 8;
        for (int read = 0; read < 3; ++read) {
            std::vector<DppEvent> events;
            for (unsigned n = 5 + rng() % 20; n > 0; --n, t += rng() % 4)
                events.push_back(event(t, ++id));
            queueRead(c < 16 ? 0 : 1, c < 16 ? c : c - 16, events);
            byChannel[c].insert(byChannel[c].end(), events.begin(), events.end());
        }
    }
    // The rule itself: a list by time tag, each channel's next event going
    // before the first entry whose tag is not below its own.
    std::vector<uint16_t> expected;
    std::vector<std::pair<uint64_t, unsigned>> pending; // tag, channel
    std::vector<size_t> next(kChannels, 0);
    const auto insert = [&](unsigned c) {
        if (next[c] == byChannel[c].size())
            return;
        const uint64_t tag = byChannel[c][next[c]].TimeTag;
        auto at = std::find_if(pending.begin(), pending.end(),
                               [&](const auto &entry) { return entry.first >= tag; });
        pending.insert(at, {tag, c});
    };
    for (unsigned c = 0; c < kChannels; ++c)
        insert(c);
    while (!pending.empty()) {
        const unsigned c = pending.front().second;
        pending.erase(pending.begin());
        expected.push_back(byChannel[c][next[c]++].Energy);
        insert(c);
    }
    const std::vector<SortedEvent> out = withoutMarkers(runToEnd());
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i].energy, expected[i]) << i;
    EXPECT_EQ(heldBytes(), 0);
}

TEST_F(SortingThread, ARunManyTimesItsRingComesOutWholeAndInOrderWhileTheRingIsDrained) {
    // A 4 kB ring wraps about ten times over these 1500 events: the sorter's
    // flushes wait for the room the drain makes, and split at its end.
    addBoards({3});
    std::vector<DppEvent> reads[3];
    for (uint16_t n = 0; n < 1500; ++n)
        reads[n % 3].push_back(event(n, n));
    for (unsigned c = 0; c < 3; ++c)
        queueRead(0, c, reads[c]);
    const uint64_t lostBefore = sortedRing()->lostEvents.load();
    const int started = startSortingThread(4096);
    ASSERT_TRUE(started == 0 || started == -2) << started;
    std::vector<uint8_t> bytes;
    std::atomic<bool> sorterDone{false};
    std::thread drainer([&] {
        for (bool last = false; !last;) {
            last = sorterDone.load();
            const std::vector<uint8_t> more = drain(sortedRing());
            bytes.insert(bytes.end(), more.begin(), more.end());
            std::this_thread::yield();
        }
    });
    queueEndMarkers();
    SRV_EndSorting();
    sorterDone.store(true);
    drainer.join();
    EXPECT_EQ(sortedRing()->lostEvents.load() - lostBefore, 0u);
    const std::vector<SortedEvent> out = withoutMarkers(sortedEvents(packets(bytes)));
    ASSERT_EQ(out.size(), 1500u);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i].energy, i) << i;
    EXPECT_EQ(heldBytes(), 0);
}

// A run of three boards as their readout threads pass it on: a 4 ns clock,
// hits that reach several channels of several boards at the same time tag
// (and now and then one channel twice at one tag), reads of 0 to 40 events
// queued board after board, some events with waveforms, and each channel's
// last event flagged. The stream must be the order of a plain stable merge
// of the channels (least tag first; on equal tags the entry that joined
// last, each channel joining again right after its event left), byte for
// byte in every field.
TEST_F(SortingThread, ARecordedMultiBoardRunComesOutInTheOrderOfAPlainStableMerge) {
    const std::array<unsigned, 3> boards{8, 16, 4};
    addBoards({boards[0], boards[1], boards[2]});
    struct Source {
        uint8_t board, channel;
        std::vector<DppEvent> events;
    };
    std::vector<Source> sources; // by the sorter's channel order
    for (uint8_t b = 0; b < boards.size(); ++b)
        for (uint8_t c = 0; c < boards[b]; ++c)
            sources.push_back({b, c, {}});
    std::array<uint16_t, 8> samples{1, 2, 3, 4, 5, 6, 7, 8};
    EventWaveforms record{};
    record.NSamples = 8;
    record.Analog[0] = {3, samples.data(), 8};
    std::mt19937 rng(45);
    constexpr uint64_t kTick = 4000; // ps
    uint64_t t = 0;
    uint16_t id = 0;
    while (id < 20000) {
        t += kTick * (rng() % 4);
        for (Source &s : sources) {
            if (rng() % 4 != 0)
                continue;
            for (unsigned n = rng() % 16 == 0 ? 2 : 1; n > 0; --n) {
                DppEvent e = event(t, ++id);
                if (id % 50 == 0)
                    e.WaveRecord = &record;
                s.events.push_back(e);
            }
        }
    }
    for (Source &s : sources)
        s.events.back().Flags = 0x2000;
    // Reads, round after round, each board's channels in turn.
    std::vector<size_t> queued(sources.size(), 0);
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::vector<DppEvent> &all = sources[i].events;
            const size_t n = std::min<size_t>(rng() % 41, all.size() - queued[i]);
            if (n > 0)
                queueRead(sources[i].board, sources[i].channel,
                          {all.begin() + queued[i], all.begin() + queued[i] + n});
            queued[i] += n;
            more = more || queued[i] < all.size();
        }
    }

    // The reference: every pending channel with its tag and when it joined.
    struct Entry {
        uint64_t tag;
        uint64_t joined;
    };
    std::vector<std::optional<Entry>> pendingOf(sources.size());
    std::vector<size_t> next(sources.size(), 0);
    uint64_t joins = 0;
    const auto join = [&](size_t i) {
        if (next[i] < sources[i].events.size())
            pendingOf[i] = Entry{sources[i].events[next[i]].TimeTag, ++joins};
        else
            pendingOf[i].reset();
    };
    for (size_t i = 0; i < sources.size(); ++i)
        join(i);
    std::vector<std::pair<size_t, DppEvent>> expected;
    for (;;) {
        std::optional<size_t> first;
        for (size_t i = 0; i < sources.size(); ++i) {
            if (!pendingOf[i])
                continue;
            const Entry &e = *pendingOf[i], *f = first ? &*pendingOf[*first] : nullptr;
            if (f == nullptr || e.tag < f->tag || (e.tag == f->tag && e.joined > f->joined))
                first = i;
        }
        if (!first)
            break;
        expected.emplace_back(*first, sources[*first].events[next[*first]++]);
        join(*first);
    }

    const std::vector<SortedEvent> out = withoutMarkers(runToEnd());
    ASSERT_EQ(out.size(), expected.size());
    size_t ties = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        const auto &[source, e] = expected[k];
        ASSERT_EQ(out[k].energy, e.Energy) << k;
        EXPECT_EQ(out[k].board, sources[source].board) << k;
        EXPECT_EQ(out[k].channel, sources[source].channel) << k;
        EXPECT_EQ(out[k].timeTag, e.TimeTag) << k;
        EXPECT_EQ(out[k].flags, e.Flags) << k;
        EXPECT_EQ(out[k].wave.size(), e.WaveRecord != nullptr ? 5u + 1 + 16 : 0u) << k;
        ties += k > 0 && out[k].timeTag == out[k - 1].timeTag ? 1 : 0;
    }
    EXPECT_GT(ties, out.size() / 2) << "the run must be rich in equal tags";
    EXPECT_EQ(heldBytes(), 0);
}
