/*
 * Passes numbered events through an EventBuffer from a producer to a consumer thread and checks
 * that none is lost, doubled or reordered. The producer fills one half at a time and hands it over
 * with a tag of its event count and a flag for the last half; the consumer reads that many events,
 * releases the half and stops at the flag. Because the time stamps are the event numbers, the
 * consumer needs no other reference. Each replay must end with exactly one flagged half, or the
 * consumer would wait for ever.
 */
#include "acquisition/EventBuffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The producer contract of the list readers, for events 0 .. n-1.
void produce(EventBuffer &buffer, std::uint64_t n) {
    std::vector<DPPData> *half = &buffer.begin_writing();
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        // A full half is handed over only when another event needs room. After exactly 100 events
        // the final call therefore passes a half of 100 with the flag, not an additional empty
        // one.
        if (count == buffer.size()) {
            buffer.end_writing({count, false});
            half = &buffer.begin_writing();
            count = 0;
        }
        (*half)[count++].timeStamp = i;
    }
    buffer.end_writing({count, true});
}

struct Consumed {
    std::vector<EventBufferTag> tags;
    std::uint64_t events = 0;
    std::uint64_t outOfOrder = 0;
};

// The running count is also the expected time stamp: it grows with each event read, whether or not
// the comparison fails, so one missing event puts all later ones out of order too. The half may be
// read only until end_reading().
Consumed consume(EventBuffer &buffer) {
    Consumed out;
    for (bool last = false; !last;) {
        EventBufferTag tag;
        const std::vector<DPPData> &half = buffer.begin_reading(tag);
        for (std::uint64_t i = 0; i < tag.first; ++i)
            out.outOfOrder += half[i].timeStamp != out.events++;
        buffer.end_reading();
        out.tags.push_back(tag);
        last = tag.second;
    }
    return out;
}

} // namespace

TEST(PingPongBuffer, HalvesStartAsPlaceholders) {
    EventBuffer buffer(3, kEventBufferDurationMs, placeholderEvent());
    EXPECT_EQ(buffer.size(), 3u);
    EXPECT_EQ(buffer.duration(), 100);
    const std::vector<DPPData> &half = buffer.begin_writing();
    ASSERT_EQ(half.size(), 3u);
    EXPECT_EQ(half[2].board, 0xFFFF);
    EXPECT_EQ(half[2].channel, 0xFFFF);
    EXPECT_EQ(half[2].timeStamp, ~std::uint64_t{0});
    EXPECT_FALSE(half[2].hasWaveforms);
}

TEST(PingPongBuffer, AMillionEventsCrossTwoThreadsNoneLostOrReordered) {
    EventBuffer buffer(kEventBufferHalfSize, kEventBufferDurationMs, placeholderEvent());
    // Twice: a complete replay leaves both halves free for the next one.
    for (int replay = 0; replay < 2; ++replay) {
        Consumed consumed;
        std::thread consumer([&] { consumed = consume(buffer); });
        produce(buffer, 1000000);
        consumer.join();
        EXPECT_EQ(consumed.events, 1000000u);
        EXPECT_EQ(consumed.outOfOrder, 0u);
        EXPECT_EQ(consumed.tags.size(), 10000u);
        EXPECT_EQ(consumed.tags.back(), EventBufferTag(100, true));
    }
}

// The producer's loop never runs, so the flag arrives with a count of 0. Without that half the
// consumer could not finish.
TEST(PingPongBuffer, AnEmptyReplayHandsOverOneLastHalf) {
    EventBuffer buffer(kEventBufferHalfSize, kEventBufferDurationMs, placeholderEvent());
    Consumed consumed;
    std::thread consumer([&] { consumed = consume(buffer); });
    produce(buffer, 0);
    consumer.join();
    EXPECT_EQ(consumed.tags, (std::vector<EventBufferTag>{{0, true}}));
}

TEST(PingPongBuffer, AWaitingConsumerGetsEveryFewHalvesAndTheLastAtOnce) {
    // Replays of every length on one buffer, the consumer waiting first:
    // none waits for a half that never comes.
    EventBuffer buffer(kEventBufferHalfSize, kEventBufferDurationMs, placeholderEvent());
    // The lengths cover a single event, a partly filled last half, an exact multiple and many
    // halves: 3301 events make 34 halves, the last with one event.
    for (std::uint64_t n : {1u, 250u, 1000u, 3301u}) {
        Consumed consumed;
        std::thread consumer([&] { consumed = consume(buffer); });
        produce(buffer, n);
        consumer.join();
        EXPECT_EQ(consumed.events, n);
        EXPECT_EQ(consumed.outOfOrder, 0u);
        EXPECT_EQ(consumed.tags.size(), (n + kEventBufferHalfSize - 1) / kEventBufferHalfSize);
        EXPECT_EQ(consumed.tags.back(), EventBufferTag(n % 100 == 0 ? 100 : n % 100, true));
    }
}
