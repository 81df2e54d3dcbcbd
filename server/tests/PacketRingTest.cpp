// Packet bytes and ring behaviour of the dispatcher data stream.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "RingTestSupport.h"
#include "SRV_Packets.h"
#include "SRV_RingBuffer.h"

namespace {

// The rings belong to the process, not to a test, so they are initialised once for the suite and
// tests share their positions, counters and storage.
class DispatcherRing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(initRings()); }
    // Gives the storage of these four rings back, whether or not the test allocated it, so that
    // the next test can allocate the same ring with a capacity of its own.
    void TearDown() override {
        ringFree(channelRing(0, 0), PacketKind::Channel);
        ringFree(channelRing(3, 7), PacketKind::Channel);
        ringFree(sortedRing(), PacketKind::Sorted);
        ringFree(statisticsRing(0), PacketKind::Statistics);
    }
};

// Builds the expected packet in one contiguous piece (no second piece), so the bytes do not depend
// on where a ring wraps. Board 3 and channel 7 are fixed and land in header bytes 2 and 3: a test
// that compares ring output with this must write to channel 7 of board 3.
std::vector<uint8_t> encode(const DppEvent *events, uint32_t count, uint16_t mask,
                            uint8_t kind = kPacketChannelEvents) {
    const uint32_t size = packetSize(events, count, mask, SizeMode::Content);
    std::vector<uint8_t> bytes(size);
    encodeEventPacket({bytes.data(), size, nullptr, 0}, kind, 3, 7, mask, events, count, size);
    return bytes;
}

// Reads a big-endian 32-bit field; the caller sees to it that at + 3 is still inside the vector.
uint32_t be32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Sample arrays and an empty record for them. Each test fills the trace slots it needs with
// pointers into these arrays, so the object must stay alive until the event is encoded.
struct Waves {
    std::array<uint16_t, 4> analog0{0x0102, 0x0304, 0x0506, 0x0708};
    std::array<uint16_t, 4> analog2{9, 9, 9, 9};
    std::array<uint8_t, 4> digital0{1, 0, 1, 0};
    std::array<uint8_t, 4> digital1{0, 1, 1, 0};
    EventWaveforms record{};
};

} // namespace

TEST(DispatcherPacketFormat, FreeRoomKeepsOneByteFree) {
    struct Case {
        uint32_t capacity, read, write, room;
    };
    // Room is capacity minus bytes held minus one, so that equal positions can only mean an empty
    // ring. Read 29 and write 70 hold 41 bytes: 100 - 41 - 1 = 58. Read 70 and write 29 wrap and
    // hold 59: room 40. Without storage the room is 0, not an underflow to a huge number.
    for (const Case c : {Case{100, 0, 0, 99}, Case{100, 50, 50, 99}, Case{100, 29, 70, 58},
                         Case{100, 70, 29, 40}, Case{100, 30, 29, 0}, Case{0, 0, 0, 0}})
        EXPECT_EQ(ringFreeRoom(c.capacity, c.read, c.write), c.room)
            << c.capacity << " " << c.read << " " << c.write;
    // 60 bytes written from 70 round to 29: room 39.
    EXPECT_EQ(ringFreeRoom(100, 70, 30), 39u);
}

TEST(DispatcherPacketFormat, TenEventsWithoutWavesAreOneHeaderAndSixteenBytesEach) {
    std::array<DppEvent, 10> events{};
    for (uint32_t i = 0; i < events.size(); ++i) {
        events[i].TimeTag = 0x0102030405060708ull + i;
        events[i].Energy = static_cast<uint16_t>(0xA0B0 + i);
        events[i].Flags = 0x8000u + i;
        events[i].ShortEnergy = static_cast<uint16_t>(0x0C0D + i);
    }
    const auto bytes = encode(events.data(), 10, kMaskEvents);
    ASSERT_EQ(bytes.size(), 174u);
    // After the board and channel come the mask (2 bytes), the length of the whole packet
    // including this header (4 bytes, 14 + 10 * 16 = 174) and the event count (4 bytes).
    const std::vector<uint8_t> header{0xB5, 0xD1, 3, 7, 0x00, 0x0F, 0, 0, 0, 174, 0, 0, 0, 10};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 14), header);
    // Big-endian and without padding: time tag in 8 bytes, energy in 2, flags in 4, short energy
    // in 2.
    const std::vector<uint8_t> first{1, 2, 3, 4, 5, 6, 7, 8, 0xA0, 0xB0, 0, 0, 0x80, 0, 0x0C, 0x0D};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 14, bytes.begin() + 30), first);
    EXPECT_EQ(bytes[14 + 9 * 16 + 7], 0x08 + 9); // last event's time tag low byte
}

// Two encoders produce the same format, and a change to one must be made in the other. The first
// event gives its flag bytes different values so that a swapped order shows, the second is a
// marker made by the server, and the third sets the time tag and both energies to all ones.
TEST(DispatcherPacketFormat, PlainEventPacketIsTheGeneralEncodersBytes) {
    std::array<DppEvent, 3> events{};
    events[0].TimeTag = 0x0102030405060708ull;
    events[0].Energy = 0xA0B0;
    events[0].Flags = 0x80402010u;
    events[0].ShortEnergy = 0x0C0D;
    events[1] = serverEvent(kFlagEndOfRun);
    events[2].TimeTag = ~0ull;
    events[2].Energy = events[2].ShortEnergy = 0xFFFF;
    for (const DppEvent &e : events) {
        std::vector<uint8_t> plain(kPlainEventPacketSize);
        encodePlainEventPacket(plain.data(), kPacketSortedEvents, 3, 7, e);
        EXPECT_EQ(plain, encode(&e, 1, kMaskEvents, kPacketSortedEvents)) << e.TimeTag;
    }
}

// Counting stops at the first empty slot of each kind. Analog slot 1 is empty, so slot 2 is left
// out although it holds samples, and the size must leave it out too.
TEST(DispatcherPacketFormat, WaveformBlockSendsOnlyLeadingFilledTraces) {
    Waves w;
    w.record.NSamples = 4;
    w.record.Analog[0] = {5, w.analog0.data(), 4};
    w.record.Analog[2] = {6, w.analog2.data(), 4}; // behind an empty slot: not sent
    w.record.Digital[0] = {0x21, w.digital0.data(), 4};
    w.record.Digital[1] = {0x22, w.digital1.data(), 4};
    DppEvent ev{};
    ev.WaveRecord = &w.record;
    ASSERT_EQ(eventPacketMask(ev), kMaskEventsAndWaves);
    EXPECT_EQ(sentAnalogTraces(ev), 1);
    EXPECT_EQ(sentDigitalTraces(ev), 2);
    const auto bytes = encode(&ev, 1, kMaskEventsAndWaves);
    // header + 16 fixed + descriptor/N + (1 + 8) + 2 * (1 + 4)
    ASSERT_EQ(bytes.size(), 14u + 16 + 5 + 9 + 10);
    EXPECT_EQ(be32(bytes, 6), bytes.size());
    // The descriptor 0x12 has the analog count in its high four bits and the digital count in its
    // low four. Then come N in 4 bytes and, for each trace, its type byte and N samples, 2 bytes
    // each for analog and 1 for digital.
    const std::vector<uint8_t> wave{0x12, 0, 0,    0, 4, 5, 1, 2,    3, 4, 5, 6,
                                    7,    8, 0x21, 1, 0, 1, 0, 0x22, 0, 1, 1, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 30, bytes.end()), wave);
}

TEST(DispatcherPacketFormat, DigitalOnlySortedEventAndEventWithoutRecord) {
    Waves w;
    w.record.NSamples = 4;
    w.record.Digital[0] = {1, w.digital0.data(), 4};
    w.record.Digital[1] = {2, w.digital1.data(), 4};
    std::array<DppEvent, 2> events{};
    events[0].WaveRecord = &w.record;
    const auto sorted = encode(events.data(), 1, kMaskEventsAndWaves, kPacketSortedEvents);
    EXPECT_EQ(sorted[1], 0xD2);
    // Offset 30 is the descriptor, behind 14 header and 16 fixed event bytes: no analog trace, two
    // digital ones.
    EXPECT_EQ(sorted[30], 0x02);
    EXPECT_EQ(sorted.size(), 14u + 16 + 5 + 2 * 5);
    // A batch whose second event has no record: descriptor 0 and N 0.
    const auto batch = encode(events.data(), 2, kMaskEventsAndWaves);
    // With the wave mask each event takes at least 21 bytes, record or not: 16 fixed and 5 for
    // descriptor and N. Only the first adds its two traces of 1 + 4 bytes, so the packet has 66
    // bytes.
    EXPECT_EQ(batch.size(), 14u + 2 * 21 + 2 * 5);
    EXPECT_EQ(std::vector<uint8_t>(batch.end() - 5, batch.end()), std::vector<uint8_t>(5, 0));
}

// The size follows the announced NSamples, not the trace's Length: one type byte and 3 * 2 sample
// bytes make 7. The encoder may read only the two samples that exist and must still fill the third
// one's place, or the packet would not match its length field.
TEST(DispatcherPacketFormat, SamplesBeyondTheRecordAreZeroFilled) {
    std::array<uint16_t, 2> samples{0xFFFF, 0xFFFF};
    EventWaveforms record{};
    record.NSamples = 3;
    record.Analog[0] = {1, samples.data(), 2}; // holds fewer samples than announced
    DppEvent ev{};
    ev.WaveRecord = &record;
    const auto bytes = encode(&ev, 1, kMaskEventsAndWaves);
    ASSERT_EQ(bytes.size(), 14u + 16 + 5 + 7);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 6, bytes.end()),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
}

// Sizing goes by each slot's Length even while the record holds no samples: 3 analog slots of 1 +
// 200 bytes and 6 digital ones of 1 + 100. Content counts what would be sent now, which with
// NSamples 0 and no filled trace is just the 21 bytes of each event.
TEST(DispatcherPacketFormat, SizingCountsEverySlotAtItsAllocatedLength) {
    std::array<DppEvent, 8> events{};
    EXPECT_EQ(packetSize(events.data(), 8, kMaskEvents, SizeMode::Sizing), 14u + 16 * 8);
    EventWaveforms record{};
    for (TraceRecord &t : record.Analog)
        t.Length = 100;
    for (TraceRecord &t : record.Digital)
        t.Length = 100;
    events[0].WaveRecord = &record; // one of eight events carries a record
    EXPECT_EQ(packetSize(events.data(), 8, kMaskEventsAndWaves, SizeMode::Sizing),
              14u + 8 * 21 + 3 * 201 + 6 * 101);
    EXPECT_EQ(packetSize(events.data(), 8, kMaskEventsAndWaves, SizeMode::Content), 14u + 8 * 21);
}

TEST(DispatcherPacketFormat, StatisticsPacketOfSixteenChannels) {
    // A packet for 16 channels carries 17 records of 32 bytes, 14 + 17 * 32 = 558, so the array
    // passed in must hold one record more than the channel count.
    std::array<StatisticsRecord, 17> records{};
    records[0] = {1000, 400, 2.5, 1.5};
    records[16] = {7, 3, 1e-6, 0.0};
    ASSERT_EQ(statisticsPacketSize(16), 558u);
    std::vector<uint8_t> bytes(558);
    encodeStatisticsPacket({bytes.data(), 558, nullptr, 0}, 2, records.data(), 16);
    const std::vector<uint8_t> header{0xB5, 0xD3, 2, 0x40, 0, 0, 0, 0, 0x02, 0x2E, 0, 0, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 14), header);
    // The counts are 8 bytes wide and big-endian; the low half, 4 bytes in, holds these small
    // values.
    EXPECT_EQ(be32(bytes, 14 + 4), 1000u);
    // 2.5 is 0x4004000000000000.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 30, bytes.begin() + 38),
              (std::vector<uint8_t>{0x40, 0x04, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(be32(bytes, 14 + 16 * 32 + 4), 7u);
}

TEST(DispatcherPacketFormat, ServerEvents) {
    // The values on both sides of a limit: -50 and -49 already differ. Each alarm also carries bit
    // 0x8, which the end-of-run marker below has too (flags 0x2008), while -1 raises no flags at
    // all.
    EXPECT_EQ(alarmFlags(-50), 0x80008u);
    EXPECT_EQ(alarmFlags(-49), 0x100008u);
    EXPECT_EQ(alarmFlags(-36), 0x200008u);
    EXPECT_EQ(alarmFlags(-3), 0x400008u);
    EXPECT_EQ(alarmFlags(-1), 0u);
    const DppEvent marker = serverEvent(kFlagEndOfRun);
    const auto bytes = encode(&marker, 1, kMaskEvents);
    const std::vector<uint8_t> record{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x08, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 14, bytes.end()), record);
}

TEST_F(DispatcherRing, PacketsSplitAtTheEndOfStorageArriveWhole) {
    DppEvent ev{};
    ev.TimeTag = 0x1122334455667788ull;
    ev.Energy = 0x99AA;
    const auto expected = encode(&ev, 1, kMaskEvents);
    const auto size = static_cast<uint32_t>(expected.size()); // 30
    RingBuffer *ring = channelRing(3, 7);
    ASSERT_TRUE(ringAllocate(ring, PacketKind::Channel, 64));
    // Every split point of the 30 bytes across the end of storage.
    for (uint32_t round = 0; round < 64; ++round) {
        ASSERT_TRUE(writeChannelPacket(3, 7, &ev, 1, kMaskEvents));
        const auto got = drain(ring);
        ASSERT_EQ(got.size(), size) << round;
        EXPECT_EQ(got, expected) << round;
        // Shift the positions by 1 + 30 bytes in all: 31 and 64 are coprime.
        RingPieces p;
        ASSERT_EQ(ringReserve(ring, 1, &p), ReserveResult::Reserved);
        ringCommit(ring, p);
        drain(ring);
    }
    EXPECT_EQ(ring->lostEvents.load(), 0u);
}

TEST_F(DispatcherRing, PacketLargerThanTheRingIsRefusedAtOnceAndCounted) {
    std::array<DppEvent, 4> events{};
    RingBuffer *ring = channelRing(0, 0);
    ASSERT_TRUE(ringAllocate(ring, PacketKind::Channel, 64)); // 4 events take 78 bytes
    // Waiting could never make room for 78 bytes in a ring of 64, so the call must return at once.
    // The loss is counted in events, not packets, and the ring is not signalled, as there is
    // nothing to fetch.
    EXPECT_FALSE(writeChannelPacket(0, 0, events.data(), 4, kMaskEvents));
    EXPECT_EQ(ring->lostEvents.load(), 4u);
    EXPECT_FALSE(ringSignalled(ring));
    // A ring without storage (a board that was not started) refuses too.
    EXPECT_FALSE(writeSortedPacket(0, 0, events[0], kMaskEvents));
    EXPECT_EQ(sortedRing()->lostEvents.load(), 1u);
    // The counters live as long as the process, so the losses caused on purpose are cleared by
    // hand.
    ring->lostEvents = 0;
    sortedRing()->lostEvents = 0;
}

TEST_F(DispatcherRing, FullRingWaitsForTheConsumerThenTakesThePacket) {
    RingBuffer *ring = statisticsRing(0);
    ASSERT_TRUE(ringAllocate(ring, PacketKind::Statistics, 100));
    // 60 bytes held from 70 round to 29.
    RingPieces p;
    // Moves both positions to 70 with the ring empty. The next 60 bytes then wrap, 30 up to the
    // end and 30 at the front, and leave room for 39.
    ASSERT_EQ(ringReserve(ring, 70, &p), ReserveResult::Reserved);
    ringCommit(ring, p);
    ringRelease(ring, ringTake(ring));
    ASSERT_EQ(ringReserve(ring, 60, &p), ReserveResult::Reserved);
    ASSERT_NE(p.second, nullptr);
    EXPECT_EQ(p.firstLength, 30u);
    ringCommit(ring, p);
    std::thread consumer([ring] {
        // Releases only once the writer waits; otherwise the reservation of 40, one byte more than
        // the room, might find space at once and the wait would go untested.
        while (ring->writerWaiting == 0)
            std::this_thread::yield();
        ringRelease(ring, ringTake(ring));
    });
    ASSERT_EQ(ringReserve(ring, 40, &p), ReserveResult::Reserved);
    consumer.join();
    EXPECT_EQ(p.first, ring->storage + 30);
    EXPECT_EQ(p.total(), 40u);
    EXPECT_EQ(ring->writerWaiting, 0);
}

namespace {

// Waits (bounded) until a writer waits for room in the ring.
bool writerWaits(RingBuffer *ring) {
    // Gives up after about 10 seconds, so a writer that never waits fails the test instead of
    // hanging it. The lock is let go before each sleep, so that the writer can get on.
    for (int i = 0; i < 2000; ++i) {
        c_mutex_lock(&ring->ringLock);
        const bool waiting = ring->writerWaiting != 0;
        c_mutex_unlock(&ring->ringLock);
        if (waiting)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

// A channel writer that waits for ring room is counted as waiting while it
// does, and its board as held back; one that finds room is neither.
TEST_F(DispatcherRing, AChannelWriterWaitingForRoomHoldsItsBoardBack) {
    DppEvent ev{};
    RingBuffer *ring = channelRing(2, 0);
    ASSERT_TRUE(ringAllocate(ring, PacketKind::Channel, 64)); // two 30-byte packets fit
    clearBoardHeldBack(2);
    ASSERT_TRUE(writeChannelPacket(2, 0, &ev, 1, kMaskEvents));
    ASSERT_TRUE(writeChannelPacket(2, 0, &ev, 1, kMaskEvents));
    EXPECT_EQ(boardHeldBackUs(2), 0u);
    EXPECT_EQ(ringWritersWaiting(), 0u);
    // The two packets hold 60 of the 63 usable bytes, so this third one has to wait until the
    // drain below; joining before the drain would never return.
    std::thread writer([&] { EXPECT_TRUE(writeChannelPacket(2, 0, &ev, 1, kMaskEvents)); });
    ASSERT_TRUE(writerWaits(ring));
    EXPECT_EQ(ringWritersWaiting(), 1u);
    drain(ring);
    writer.join();
    EXPECT_EQ(ringWritersWaiting(), 0u);
    EXPECT_GT(boardHeldBackUs(2), 0u);
    EXPECT_EQ(boardHeldBackUs(3), 0u);
    drain(ring);
    EXPECT_EQ(ring->lostEvents.load(), 0u);
}

TEST_F(DispatcherRing, AReleaseThatFreesTooLittleKeepsTheWriterWaiting) {
    RingBuffer *ring = statisticsRing(0);
    ASSERT_TRUE(ringAllocate(ring, PacketKind::Statistics, 100));
    // The consumer holds 20 bytes it took before the ring filled up.
    RingPieces p;
    ASSERT_EQ(ringReserve(ring, 20, &p), ReserveResult::Reserved);
    ringCommit(ring, p);
    // Taking bytes does not free them: these 20 count as held until their release, so the 79 that
    // follow fill the ring to its limit of 99.
    const RingPieces held = ringTake(ring);
    ASSERT_EQ(ringReserve(ring, 79, &p), ReserveResult::Reserved);
    ringCommit(ring, p);
    // Starts with a value other than the expected one, so that Reserved can only come from the
    // writer's call.
    ReserveResult result = ReserveResult::TooLarge;
    RingPieces got;
    std::thread writer([&] { result = ringReserve(ring, 50, &got); });
    EXPECT_TRUE(writerWaits(ring));
    ringRelease(ring, held);
    EXPECT_TRUE(writerWaits(ring)) << "20 bytes freed of the 50 needed: the writer waits on";
    ringRelease(ring, ringTake(ring));
    writer.join();
    EXPECT_EQ(result, ReserveResult::Reserved);
    EXPECT_EQ(got.total(), 50u);
    EXPECT_EQ(ring->lostEvents.load(), 0u);
}

TEST_F(DispatcherRing, CommitsSignalOncePerBatch) {
    RingBuffer *ring = statisticsRing(0);
    ASSERT_TRUE(ringAllocate(ring, PacketKind::Statistics, 1000));
    // The semaphore is shared by the rings, so signals left by earlier tests are used up first;
    // otherwise the second wait below could succeed on one of them.
    while (c_semaphore_wait(ringDataSemaphore(), 0) == 0) {
    }
    std::array<StatisticsRecord, 3> records{};
    ASSERT_TRUE(writeStatisticsPacket(0, records.data(), 2));
    ASSERT_TRUE(writeStatisticsPacket(0, records.data(), 2));
    EXPECT_EQ(c_semaphore_wait(ringDataSemaphore(), 0), 0);
    // The second commit found the ring already signalled and did not post again. One wake-up
    // therefore has to fetch everything in the ring; draining clears the mark.
    EXPECT_NE(c_semaphore_wait(ringDataSemaphore(), 0), 0);
    EXPECT_TRUE(ringSignalled(ring));
    EXPECT_EQ(drain(ring).size(), 2u * statisticsPacketSize(2));
    EXPECT_FALSE(ringSignalled(ring));
}
