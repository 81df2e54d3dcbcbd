// The dispatcher stream decoder on hand-made bytes: whole and split packets,
// and streams that lie about their lengths.
#include <gtest/gtest.h>

#include "StreamDecoder.h"
#include "Subscription.h"

namespace {

using namespace velk::sub;

// Channel packet of board 1 channel 2, mask 0x0F, one event.
const std::vector<uint8_t> kOneEvent{0xB5, 0xD1, 1,    2,    0, 0x0F, 0, 0, 0, 30,  0, 0,
                                     0,    1,    0,    0,    0, 0,    0, 0, 0, 100, // time tag 100
                                     0x01, 0x02,                                    // energy 258
                                     0,    0,    0x20, 0x08,                        // flags 0x2008
                                     0,    7}; // short energy 7

// Takes packets until next() returns false, which means either "more bytes needed" or "broken", so
// callers check failed() afterwards.
std::vector<Packet> decodeAll(StreamDecoder &d) {
    std::vector<Packet> out;
    Packet p;
    while (d.next(&p))
        out.push_back(p);
    return out;
}

} // namespace

// Tries to decode after every byte, so the decoder meets each possible split of the packet. It has
// to hold back 29 times and deliver on byte 30, leaving nothing pending.
TEST(VelksubStreamDecoder, DecodesAPacketFedOneByteAtATime) {
    StreamDecoder d;
    std::vector<Packet> got;
    for (uint8_t b : kOneEvent) {
        d.feed(&b, 1);
        for (Packet &p : decodeAll(d))
            got.push_back(p);
    }
    ASSERT_FALSE(d.failed()) << d.error();
    ASSERT_EQ(got.size(), 1u);
    const Packet &p = got[0];
    EXPECT_EQ(p.board, 1);
    EXPECT_EQ(p.channel, 2);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0].timeTag, 100u);
    EXPECT_EQ(p.events[0].energy, 258);
    // 0x2008 is kFlagLastEvent (0x2000) plus kFlagMarker (0x8).
    EXPECT_EQ(p.events[0].flags, 0x2008u);
    EXPECT_EQ(p.events[0].shortEnergy, 7);
    // The record is printed as time tag, energy, short energy, flags, with the short energy ahead
    // of the flags although it follows them in the bytes.
    EXPECT_EQ(formatPacket(p),
              "D1 board=1 channel=2 mask=0x000F length=30 count=1 | 100 258 7 0x2008");
    EXPECT_EQ(d.pending(), 0u);
}

TEST(VelksubStreamDecoder, WaveformsAndStatistics) {
    std::vector<uint8_t> waves{0xB5, 0xD2, 0, 5, 0, 0x1F, 0, 0, 0, 0, 0, 0, 0, 1};
    // Mask bits 0x0F stand for these 16 bytes: 8 of time tag, 2 of energy, 4 of flags and 2 of
    // short energy. Bit 0x10 adds the waveform block after them.
    waves.insert(waves.end(), 16, 0);              // fixed fields
    waves.insert(waves.end(), {0x11, 0, 0, 0, 2}); // 1 analog, 1 digital, N = 2
    waves.insert(waves.end(), {9, 0, 1, 0, 2, 4, 1, 0});
    // Filled in once the packet is complete: 14 header + 16 fixed + 5 block header + 8 sample
    // bytes = 43, which fits the lowest length byte.
    waves[9] = static_cast<uint8_t>(waves.size());
    std::vector<uint8_t> stats{0xB5, 0xD3, 0, 0x40, 0, 0, 0, 0, 0, 110, 0, 0, 0, 1};
    // 14 header bytes and three records of 32 (two 8-byte counts, two 8-byte times): 14 + 3 * 32 =
    // 110. The count field says 1, so the number of records has to come from the length.
    stats.resize(110);      // a board of two channels
    // Offset 7 is the lowest byte of a record's big-endian 8-byte count, so 42 here reads as the
    // count 42.
    stats[14 + 7] = 42;     // board readout bytes
    stats[14 + 32 + 7] = 3; // channel 0 events
    stats[14 + 64 + 7] = 4; // channel 1 events
    StreamDecoder d;
    d.feed(waves.data(), waves.size());
    // Both packets are in the buffer before the first is taken, so the decoder must find the
    // boundary between them by the length field.
    d.feed(stats.data(), stats.size());
    const auto got = decodeAll(d);
    ASSERT_FALSE(d.failed()) << d.error();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].events[0].analogTraces, 1);
    EXPECT_EQ(got[0].events[0].digitalTraces, 1);
    EXPECT_EQ(got[0].events[0].samples, 2u);
    ASSERT_EQ(got[1].statistics.size(), 3u);
    EXPECT_EQ(got[1].statistics[0].count, 42u);
    EXPECT_EQ(got[1].statistics[2].count, 4u);
}

TEST(VelksubStreamDecoder, RefusesPacketsThatDoNotAddUp) {
    // Each case changes a single byte of the good packet, so a refusal can be traced to that
    // field. Length 13 is one less than the header, 0x4F adds bit 0x40 to the valid mask 0x0F, and
    // channel 64 is one past the highest channel, 63.
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
    };
    for (const Case c :
         {Case{"prologue", 0, 0xB4}, Case{"kind", 1, 0xD7}, Case{"length beyond records", 9, 31},
          Case{"length short", 9, 29}, Case{"length below header", 9, 13}, Case{"count", 13, 2},
          Case{"unknown mask bit", 5, 0x4F}, Case{"channel", 3, 64}}) {
        std::vector<uint8_t> bytes = kOneEvent;
        bytes[c.at] = c.value;
        // Gives the "length beyond records" case the 31 bytes it claims, so that it is judged as a
        // whole packet and not as one still arriving.
        bytes.resize(std::max<size_t>(bytes.size(), 31), 0);
        StreamDecoder d;
        d.feed(bytes.data(), bytes.size());
        Packet p;
        // A short length may decode a valid-looking prefix; what follows must fail.
        while (d.next(&p)) {
        }
        EXPECT_TRUE(d.failed() || d.pending() > 0) << c.what;
    }
    // A waveform block announcing more traces than the format has.
    std::vector<uint8_t> waves{0xB5, 0xD1, 0, 0, 0,    0x10, 0, 0, 0, 19,
                               0,    0,    0, 1, 0x40, 0,    0, 0, 0};
    // The length of 19 is right for 14 header bytes and a 5-byte block, so the trace byte 0x40 is
    // what must be refused. Here failed() itself is required; waiting for more bytes would not do.
    StreamDecoder d;
    d.feed(waves.data(), waves.size());
    Packet p;
    EXPECT_FALSE(d.next(&p));
    EXPECT_TRUE(d.failed());
}

TEST(VelksubControlPackets, RequestAndReplyBytes) {
    // The port goes out big-endian: 57240 = 0xDF * 256 + 0x98. The unsubscribe request carries no
    // parameter and is therefore 10 bytes long, not 16.
    EXPECT_EQ(subscribeRequest(255, 57240), (std::vector<uint8_t>{0xB5, 0xD0, 0xFF, 0, 0, 0, 16, 0,
                                                                  3, 1, 0, 3, 0, 1, 0xDF, 0x98}));
    EXPECT_EQ(unsubscribeRequest(4), (std::vector<uint8_t>{0xB5, 0xD0, 4, 0, 0, 0, 10, 0, 4, 1}));
    uint8_t reply[16] = {0xB5, 0xD1, 7, 0, 0, 0, 16, 0, 3, 1, 0, 2, 0, 1, 0, 0};
    std::string error;
    EXPECT_EQ(checkReply(reply, 3, error), std::optional<uint8_t>(7));
    // The same valid reply is refused when another command was sent, so a reply cannot confirm the
    // wrong request.
    EXPECT_FALSE(checkReply(reply, 4, error));
    // Only the result value changes, so the earlier checks pass and the last one must refuse it.
    reply[15] = 1;
    EXPECT_FALSE(checkReply(reply, 3, error));
    EXPECT_EQ(error, "reply does not confirm");
}
