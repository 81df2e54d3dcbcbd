// Sorted runs of the default simulated bench (an 8-channel PSD board and a
// 16-channel PHA board) through the real server to loopback subscribers:
// one time order, one end-of-run marker per channel, statistics once a
// second, and subscribers that stall or vanish do not hold the others.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "ServerProcess.h"
#include "StreamPackets.h"
#include "TestSubscriber.h"
#include "TestValues.h"

using namespace srvtest;
using sorttest::Packet;
using sorttest::SortedEvent;

namespace {

constexpr unsigned kBoardChannels[] = {8, 16};
constexpr size_t kChannelTotal = 24;
constexpr uint32_t kFlagLate = 0x1000;

bool isMarker(const SortedEvent &e) {
    return e.flags == 0x2008 && e.timeTag == 0;
}

struct Stream {
    std::vector<SortedEvent> events; // without end-of-run markers
    std::map<std::pair<int, int>, int> markers;
    std::map<int, std::vector<Packet>> statistics; // by board
};

Stream split(const std::vector<uint8_t> &bytes, bool tailAllowed = false) {
    Stream s;
    std::vector<Packet> sorted;
    for (const Packet &p : sorttest::packets(bytes, tailAllowed)) {
        if (p.kind == 0xD3)
            s.statistics[p.board].push_back(p);
        else
            sorted.push_back(p);
    }
    for (const SortedEvent &e : sorttest::sortedEvents(sorted)) {
        if (isMarker(e))
            ++s.markers[{e.board, e.channel}];
        else
            s.events.push_back(e);
    }
    return s;
}

size_t markerTotal(const std::vector<uint8_t> &bytes) {
    size_t n = 0;
    for (const auto &[where, count] : split(bytes, true).markers)
        n += static_cast<size_t>(count);
    return n;
}

// The run's events in one time order (late events excepted), each once,
// and one end-of-run marker per channel of both boards.
void expectSortedRun(const Stream &s) {
    ASSERT_FALSE(s.events.empty());
    uint64_t last = 0;
    size_t disorders = 0;
    std::set<std::tuple<int, int, uint64_t, uint16_t>> seen;
    for (const SortedEvent &e : s.events) {
        EXPECT_TRUE(seen.insert({e.board, e.channel, e.timeTag, e.energy}).second)
            << "duplicate event board " << int{e.board} << " channel " << int{e.channel};
        if ((e.flags & kFlagLate) != 0)
            continue;
        disorders += e.timeTag < last ? 1 : 0;
        last = std::max(last, e.timeTag);
    }
    EXPECT_EQ(disorders, 0u);
    EXPECT_EQ(s.markers.size(), kChannelTotal);
    for (int b = 0; b < 2; ++b)
        for (unsigned c = 0; c < kBoardChannels[b]; ++c) {
            const auto it = s.markers.find({b, static_cast<int>(c)});
            EXPECT_TRUE(it != s.markers.end() && it->second == 1) << b << ":" << c;
        }
}

// Whole events of a stream that ended early are the first of the full one.
void expectPrefix(const Stream &part, const Stream &whole) {
    ASSERT_LE(part.events.size(), whole.events.size());
    for (size_t i = 0; i < part.events.size(); ++i) {
        EXPECT_EQ(part.events[i].timeTag, whole.events[i].timeTag) << i;
        EXPECT_EQ(part.events[i].channel, whole.events[i].channel) << i;
        if (part.events[i].timeTag != whole.events[i].timeTag)
            return;
    }
}

// Every event the boards read reached the subscriber: per channel, the
// count of the "STAT:%u:%u:totNevt:%lu" lines the server printed at stop.
void expectEveryEvent(const Stream &s, const std::string &output) {
    std::map<std::pair<int, int>, uint64_t> received;
    for (const SortedEvent &e : s.events)
        ++received[{e.board, e.channel}];
    size_t lines = 0;
    for (size_t at = output.find("STAT:"); at != std::string::npos;
         at = output.find("STAT:", at + 1)) {
        unsigned board = 0, channel = 0;
        unsigned long total = 0;
        if (std::sscanf(output.c_str() + at, "STAT:%u:%u:totNevt:%lu", &board, &channel, &total) !=
            3)
            continue;
        ++lines;
        EXPECT_EQ((received[{static_cast<int>(board), static_cast<int>(channel)}]), total)
            << board << ":" << channel;
    }
    EXPECT_EQ(lines, kChannelTotal);
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class SortedRun : public ::testing::Test {
protected:
    void SetUp() override {
        const uint16_t commands = freePort();
        dispatcherPort_ = freePort();
        ASSERT_TRUE(server_.start({std::to_string(commands), std::to_string(dispatcherPort_)}));
        ASSERT_TRUE(server_.waitReady());
        ASSERT_TRUE(client_.connect("127.0.0.1", commands, std::chrono::seconds(10)));
        ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
        ASSERT_EQ(call(client_, 4, connection(0, 1)).result, 0);
        ASSERT_EQ(call(client_, 29, {int8_t{1}}).result, 0);
    }

    void run(std::chrono::milliseconds length, const std::function<void()> &midRun = {}) {
        ASSERT_EQ(call(client_, 9, {int32_t{-1}, uint32_t{0}, int8_t{1}, int8_t{0}}).result, 0);
        std::this_thread::sleep_for(length / 2);
        if (midRun)
            midRun();
        std::this_thread::sleep_for(length / 2);
        ASSERT_EQ(call(client_, 10, {int32_t{-1}, uint32_t{0}}).result, 0);
    }

    ServerProcess server_;
    velk::controller::Client client_;
    uint16_t dispatcherPort_ = 0;
};

} // namespace

TEST_F(SortedRun, TwoBoardsGiveOneTimeOrderedStreamWithStatistics) {
    e2e::TestSubscriber subscriber;
    ASSERT_TRUE(subscriber.subscribe(dispatcherPort_));
    subscriber.startReading();
    run(std::chrono::milliseconds(3000));
    ASSERT_TRUE(subscriber.waitUntil(
        [](const std::vector<uint8_t> &b) { return markerTotal(b) >= kChannelTotal; },
        std::chrono::seconds(30)));
    Stream s = split(subscriber.bytes());
    expectSortedRun(s);
    expectEveryEvent(s, server_.output());

    // About once a second per board, with the packet layout of its size. A
    // late check on a loaded machine stretches a gap; the period itself is
    // pinned on a fake clock (StatsTest).
    for (int b = 0; b < 2; ++b) {
        const std::vector<Packet> &stats = s.statistics[b];
        ASSERT_GE(stats.size(), 2u) << b;
        double previous = -1;
        for (const Packet &p : stats) {
            EXPECT_EQ(p.channel, 0x40);
            EXPECT_EQ(p.mask, 0);
            EXPECT_EQ(p.count, 1u);
            EXPECT_EQ(p.length, 32 * kBoardChannels[b] + 46);
            const double now = std::bit_cast<double>(sorttest::be(p.body, 16, 8));
            if (previous >= 0) {
                EXPECT_GT(now - previous, 0.9);
                EXPECT_LT(now - previous, 2.5);
            }
            EXPECT_DOUBLE_EQ(std::bit_cast<double>(sorttest::be(p.body, 24, 8)),
                             previous >= 0 ? previous
                                           : std::bit_cast<double>(sorttest::be(p.body, 24, 8)));
            previous = now;
        }
    }
    // Live boards deliver no last event at a stop: the run ends by its markers.
    EXPECT_EQ(count(server_.output(), "END_OF_RUN"), 0u);
}

TEST_F(SortedRun, StalledAndVanishingSubscribersDoNotHoldTheOthers) {
    e2e::TestSubscriber healthy, stalled, leaving;
    ASSERT_TRUE(healthy.subscribe(dispatcherPort_));
    ASSERT_TRUE(stalled.subscribe(dispatcherPort_, true));
    ASSERT_TRUE(leaving.subscribe(dispatcherPort_));
    healthy.startReading();
    leaving.startReading();
    const auto started = std::chrono::steady_clock::now();
    run(std::chrono::milliseconds(4000), [&] { leaving.disconnect(); });
    ASSERT_TRUE(healthy.waitUntil(
        [](const std::vector<uint8_t> &b) { return markerTotal(b) >= kChannelTotal; },
        std::chrono::seconds(40)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
    const Stream whole = split(healthy.bytes());
    expectSortedRun(whole);
    expectEveryEvent(whole, server_.output());
    expectPrefix(split(leaving.bytes(), true), whole);
    // What the stalled client had taken when it was dropped, read now.
    stalled.startReading();
    ASSERT_TRUE(
        stalled.waitUntil([&](const std::vector<uint8_t> &) { return stalled.closedByServer(); },
                          std::chrono::seconds(20)));
    expectPrefix(split(stalled.bytes(), true), whole);
    // The server still serves its controller.
    EXPECT_EQ(call(client_, 6, {int32_t{0}}).result, 0);
}

TEST_F(SortedRun, AReplayedRunEndsOnceWhenEveryChannelDeliveredItsLastEvent) {
    const std::string path = server_.dir().file("sortedrun");
    const std::vector<int8_t> pathBytes(path.begin(), path.end());
    ASSERT_EQ(call(client_, 21, {int8_t{1}, pathBytes}).result, 0);
    run(std::chrono::milliseconds(1000));
    ASSERT_EQ(call(client_, 19).result, 0);
    const Reply loaded = call(client_, 22, {pathBytes});
    ASSERT_EQ(loaded.result, 0);
    ASSERT_EQ(as<std::vector<uint16_t>>(loaded, 0).size(), 2u);

    e2e::TestSubscriber subscriber;
    ASSERT_TRUE(subscriber.subscribe(dispatcherPort_));
    subscriber.startReading();
    ASSERT_EQ(call(client_, 9, {int32_t{-1}, uint32_t{0}, int8_t{1}, int8_t{0}}).result, 0);
    // The replay ends by itself: every channel's last event carries 0x2000.
    // The sorter does not wait for channels that ended, so it comes before
    // any stop.
    for (int i = 0; i < 200 && count(server_.output(), "END_OF_RUN") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count(server_.output(), "END_OF_RUN"), 1u);
    ASSERT_EQ(call(client_, 10, {int32_t{-1}, uint32_t{0}}).result, 0);
    ASSERT_TRUE(subscriber.waitUntil(
        [](const std::vector<uint8_t> &b) { return markerTotal(b) >= kChannelTotal; },
        std::chrono::seconds(30)));
    const Stream s = split(subscriber.bytes());
    expectSortedRun(s);
    size_t lastEvents = 0;
    for (const SortedEvent &e : s.events)
        lastEvents += (e.flags & 0x2000) != 0 ? 1 : 0;
    EXPECT_EQ(lastEvents, kChannelTotal);
    EXPECT_EQ(count(server_.output(), "END_OF_RUN"), 1u);
}

TEST_F(SortedRun, EightStalledSubscribersOfTenCostTheHealthyOnesNoEvent) {
    std::array<e2e::TestSubscriber, 8> stalled;
    e2e::TestSubscriber first, second;
    for (e2e::TestSubscriber &s : stalled)
        ASSERT_TRUE(s.subscribe(dispatcherPort_, true));
    ASSERT_TRUE(first.subscribe(dispatcherPort_));
    ASSERT_TRUE(second.subscribe(dispatcherPort_));
    first.startReading();
    second.startReading();
    run(std::chrono::milliseconds(4000));
    for (e2e::TestSubscriber *healthy : {&first, &second}) {
        ASSERT_TRUE(healthy->waitUntil(
            [](const std::vector<uint8_t> &b) { return markerTotal(b) >= kChannelTotal; },
            std::chrono::seconds(40)));
        const Stream s = split(healthy->bytes());
        expectSortedRun(s);
        expectEveryEvent(s, server_.output());
    }
    for (e2e::TestSubscriber &s : stalled) {
        s.startReading();
        EXPECT_TRUE(s.waitUntil([&](const std::vector<uint8_t> &) { return s.closedByServer(); },
                                std::chrono::seconds(20)));
    }
}
