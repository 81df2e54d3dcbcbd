/*
 * Checks the packet format, from the exact bytes the writers produce to receiving whole messages
 * from a socket. A message is a 10-byte header followed by tagged big-endian values;
 * c_createheader, the serialize calls and c_closepacket build it by passing a cursor along, and
 * the deserialize calls walk it the same way. A null cursor reports failure in readers and
 * writers, C_PACKET_FAILED in the receive. The socket tests share a fixture with a connected pair
 * and one packet that is reused between receives.
 */
#include "velk_packet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A message built with the writers, cut to its final size.
template <typename Fill> Bytes build(uint16_t command, Fill fill) {
    // Ample room for the messages built here: the longest takes 73 bytes, 10 of header and 63 of
    // values.
    Bytes buffer(4096);
    uint8_t *end = buffer.data() + buffer.size();
    uint8_t *cursor = c_createheader(buffer.data(), end, command);
    cursor = fill(cursor, end);
    // The ASSERT macros return without a value and so need a void function; a helper that returns
    // bytes has to use EXPECT.
    EXPECT_NE(cursor, nullptr);
    // The returned size includes the header, unlike the length field inside it: one int32 gives a
    // size of 15 and a length of 5.
    const int64_t size = c_closepacket(buffer.data(), cursor);
    EXPECT_GT(size, 0);
    buffer.resize(static_cast<size_t>(size));
    return buffer;
}

TEST(VelkPacketGolden, RequestOfDesignExample) {
    const Bytes msg = build(6, [](uint8_t *c, uint8_t *e) { return serialize_int32(c, e, 2); });
    EXPECT_EQ(msg, (Bytes{0xB5, 0xC0, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x05, 0x05, 0x00,
                          0x00, 0x00, 0x02}));
}

TEST(VelkPacketGolden, ReplyOfDesignExample) {
    // -11 in 16-bit two's complement is 0xFFF5, sent high byte first behind the tag 0x03.
    const Bytes msg = build(6, [](uint8_t *c, uint8_t *e) { return serialize_int16(c, e, -11); });
    EXPECT_EQ(
        msg, (Bytes{0xB5, 0xC0, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x03, 0x03, 0xFF, 0xF5}));
}

TEST(VelkPacketGolden, RequestWithEveryValueType) {
    const uint16_t array[] = {1, 0x0203};
    const Bytes msg = build(0x1234, [&](uint8_t *c, uint8_t *e) {
        c = serialize_int8(c, e, -2);
        c = serialize_uint8(c, e, 0xAB);
        c = serialize_int16(c, e, -2);
        c = serialize_uint16(c, e, 0x1234);
        c = serialize_int32(c, e, -2);
        c = serialize_uint32(c, e, 0xDEADBEEF);
        c = serialize_int64(c, e, -2);
        c = serialize_uint64(c, e, 0x0102030405060708ull);
        c = serialize_double(c, e, 1.5);
        c = serialize_char(c, e, "ab", 4);
        return serialize_uint16_array(c, e, array, 2);
    });
    // A scalar costs a tag plus its width, char[n] a tag, a 16-bit count and n bytes, an array a
    // tag, a 32-bit count and its elements. Here 2+2+3+3+5+5+9+9+9+7+9 = 63, the length 0x3F. An
    // array's tag is the scalar's plus 0x80, so 0x04 becomes 0x84.
    const Bytes expected = {
        0xB5, 0xC0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x3F, // header, 63 bytes
        0x01, 0xFE,                                                 // i8 -2
        0x02, 0xAB,                                                 // u8
        0x03, 0xFF, 0xFE,                                           // i16 -2
        0x04, 0x12, 0x34,                                           // u16
        0x05, 0xFF, 0xFF, 0xFF, 0xFE,                               // i32 -2
        0x06, 0xDE, 0xAD, 0xBE, 0xEF,                               // u32
        0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,       // i64 -2
        0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,       // u64
        0x09, 0x3F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       // f64 1.5
        0x0A, 0x00, 0x04, 'a',  'b',  0x00, 0x00,                   // char[4]
        0x84, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x02, 0x03,       // u16[2]
    };
    EXPECT_EQ(msg, expected);
}

TEST(VelkPacketGolden, ReplyWithResultAndArrays) {
    const uint16_t handles[] = {0, 1};
    const double pairs[] = {-1.0};
    const uint8_t piece[] = {'<', '>'};
    const Bytes msg = build(22, [&](uint8_t *c, uint8_t *e) {
        c = serialize_int16(c, e, 0);
        c = serialize_uint16_array(c, e, handles, 2);
        c = serialize_double_array(c, e, pairs, 1);
        c = serialize_uint8_array(c, e, piece, 2);
        return serialize_uint8_array(c, e, nullptr, 0);
    });
    // The values take 3+9+13+7+5 = 37 bytes, 0x25. The empty array still sends its tag and a zero
    // count, and its source pointer may be null.
    const Bytes expected = {
        0xB5, 0xC0, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x25, 0x03, 0x00, 0x00, // result 0
        0x84, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,                         // u16[2]
        0x89, 0x00, 0x00, 0x00, 0x01, 0xBF, 0xF0, 0,    0,    0,    0,    0,    0,    // f64[1]
        0x82, 0x00, 0x00, 0x00, 0x02, '<',  '>',                                      // u8[2]
        0x82, 0x00, 0x00, 0x00, 0x00,                                                 // u8[0]
    };
    EXPECT_EQ(msg, expected);
}

TEST(VelkPacketValues, ReadBackEveryType) {
    const int32_t ints[] = {-5, 7, INT32_MIN};
    const Bytes msg = build(1, [&](uint8_t *c, uint8_t *e) {
        c = serialize_int8(c, e, INT8_MIN);
        c = serialize_uint64(c, e, UINT64_MAX);
        c = serialize_double(c, e, -0.125);
        c = serialize_char(c, e, "long text", 4); // cut to its size
        return serialize_int32_array(c, e, ints, 3);
    });
    const uint8_t *c = msg.data() + C_PACKET_HEADER_SIZE;
    const uint8_t *end = msg.data() + msg.size();
    int8_t i8 = 0;
    uint64_t u64 = 0;
    double d = 0;
    // The X filling shows whether the reader clears the bytes behind the four it receives; the
    // message carries no terminator for them.
    char text[6] = "XXXXX";
    int32_t back[3] = {};
    uint32_t count = 0;
    c = deserialize_int8(c, end, &i8);
    c = deserialize_uint64(c, end, &u64);
    c = deserialize_double(c, end, &d);
    c = deserialize_char(c, end, text, sizeof text);
    // Peeking gives the element count without moving the cursor, so a caller can make room before
    // reading the array.
    EXPECT_EQ(c_peekcount(c, end), 3);
    c = deserialize_int32_array(c, end, back, 3, &count);
    // Landing exactly on the end shows that the readers took as many bytes as the writers
    // produced.
    ASSERT_EQ(c, end);
    EXPECT_EQ(i8, INT8_MIN);
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_EQ(d, -0.125);
    EXPECT_EQ(std::memcmp(text, "long\0\0", 6), 0); // the rest zeroed
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(back[2], INT32_MIN);
    EXPECT_EQ(c_peektag(c, end), -1);
}

TEST(VelkPacketValues, WritersStopWhenFull) {
    // Room for the header and 4 bytes of values. An int32 needs 5, the uint8 array 1+4+2 = 7 and
    // char[2] 1+2+2 = 5, while an int16 fits with 3. The cursor is not advanced between these
    // tries, so they start from the same place.
    Bytes buffer(C_PACKET_HEADER_SIZE + 4);
    uint8_t *end = buffer.data() + buffer.size();
    uint8_t *c = c_createheader(buffer.data(), end, 1);
    EXPECT_EQ(serialize_int32(c, end, 1), nullptr); // needs 5
    EXPECT_NE(serialize_int16(c, end, 1), nullptr);
    const uint8_t two[] = {1, 2};
    EXPECT_EQ(serialize_uint8_array(c, end, two, 2), nullptr);
    EXPECT_EQ(serialize_char(c, end, "", 2), nullptr);
    EXPECT_EQ(serialize_int8(nullptr, end, 1), nullptr); // a failed write chains safely
    // Nine bytes are one short of a header, for opening a message and for closing one.
    EXPECT_EQ(c_createheader(buffer.data(), buffer.data() + 9, 1), nullptr);
    EXPECT_EQ(c_closepacket(buffer.data(), buffer.data() + 9), -1);
}

// Each reader on bytes that are not its value: null, and no read past the
// exact-size heap copy (ASan watches the bytes after it).
TEST(VelkPacketBadInput, ReadersRefuseWrongOrShortValues) {
    struct Case {
        const char *what;
        Bytes bytes;
    };
    // The wrong tag 0x06 is an unsigned 32-bit value with the right number of bytes behind it: the
    // type has to match, not just the width. 0x85 is the array form of 0x05.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"wrong tag", {0x06, 0, 0, 0, 2}},
        {"truncated i32", {0x05, 0, 0, 0}},
        {"tag only", {0x05}},
        {"array tag for scalar", {0x85, 0, 0, 0, 1, 0, 0, 0, 2}},
    };
    for (const auto &tc : cases) {
        // The empty case allocates zero bytes, which C++ allows: the pointer can be compared and
        // deleted but not read through.
        auto *data = new uint8_t[tc.bytes.size()];
        std::copy(tc.bytes.begin(), tc.bytes.end(), data);
        const uint8_t *end = data + tc.bytes.size();
        int32_t v = 0;
        EXPECT_EQ(deserialize_int32(data, end, &v), nullptr) << tc.what;
        delete[] data;
    }
}

TEST(VelkPacketBadInput, ArrayCountsAreCheckedAgainstRoomAndBytes) {
    int16_t out[4] = {};
    uint32_t count = 0;
    // Claims 0xFFFFFFFF elements but carries one.
    const Bytes huge = {0x83, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01};
    // With UINT32_MAX as the caller's room, only the bytes present can refuse this count:
    // 4294967295 elements of 2 bytes need 8589934590, a product that does not fit in 32 bits, and
    // 2 are there.
    EXPECT_EQ(
        deserialize_int16_array(huge.data(), huge.data() + huge.size(), out, UINT32_MAX, &count),
        nullptr);
    // The peek applies the same check, so a caller who sizes a buffer from it does not get the
    // claimed count.
    EXPECT_EQ(c_peekcount(huge.data(), huge.data() + huge.size()), -1);
    // Five elements present, room for four.
    Bytes five = {0x83, 0, 0, 0, 5};
    // Five elements of 2 bytes take 10, so the value is whole and the room for four is the one
    // ground for refusal.
    five.resize(five.size() + 10, 0);
    EXPECT_EQ(deserialize_int16_array(five.data(), five.data() + five.size(), out, 4, &count),
              nullptr);
    // An int8 array is no int16 array.
    const Bytes bytes = {0x81, 0, 0, 0, 1, 7};
    EXPECT_EQ(deserialize_int16_array(bytes.data(), bytes.data() + bytes.size(), out, 4, &count),
              nullptr);
    // char[n] longer than the caller's room, and char[n] with missing bytes.
    char text[2];
    const Bytes long3 = {0x0A, 0, 3, 'a', 'b', 'c'};
    EXPECT_EQ(deserialize_char(long3.data(), long3.data() + long3.size(), text, 2), nullptr);
    const Bytes cut = {0x0A, 0, 2, 'a'};
    EXPECT_EQ(deserialize_char(cut.data(), cut.data() + cut.size(), text, 2), nullptr);
    EXPECT_EQ(c_peekcount(cut.data(), cut.data() + cut.size()), -1);
}

// Tests receive on fds_[0] while fds_[1] plays the peer. TearDown frees packet_ after the test
// body, so a test may receive into it repeatedly without freeing it in between.
class VelkPacketReceive : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override {
        close(fds_[0]);
        if (fds_[1] >= 0) {
            close(fds_[1]);
        }
        c_freepacket(&packet_);
    }
    // Send bytes, then end the stream.
    void feed(const Bytes &bytes) {
        // The write has to fit in the socket's buffer: nothing reads until feed returns, so a
        // larger one would block here. The longest message fed is 65547 bytes.
        ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fds_[1]);
        // Marks the end as closed, so that TearDown does not close the same number again.
        fds_[1] = -1;
    }
    int fds_[2] = {-1, -1};
    c_packet_t packet_{};
};

TEST_F(VelkPacketReceive, WholeMessageGivesCommandAndValues) {
    feed(
        {0xB5, 0xC0, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x05, 0x05, 0x00, 0x00, 0x00, 0x02});
    ASSERT_EQ(c_recv_packet(fds_[0], C_PACKET_REQUEST_MAX, &packet_), 6);
    int32_t handle = -1;
    // A returned cursor equal to packet_.end means that the message held this one value and
    // nothing behind it.
    EXPECT_EQ(deserialize_int32(packet_.values, packet_.end, &handle), packet_.end);
    EXPECT_EQ(handle, 2);
    EXPECT_EQ(c_getcmd(packet_.data, packet_.size), 6);
    // The stream has ended: the next receive fails.
    EXPECT_EQ(c_recv_packet(fds_[0], C_PACKET_REQUEST_MAX, &packet_), C_PACKET_FAILED);
    // A failed receive leaves an empty value range, so the handle of the earlier message cannot be
    // read again by mistake.
    EXPECT_EQ(packet_.values, packet_.end);
}

TEST_F(VelkPacketReceive, BadMessagesFail) {
    struct Case {
        const char *what;
        Bytes bytes;
        // Cases that leave this out use the request limit. The last case raises it, so that its
        // length is not already refused by the limit.
        uint32_t limit = C_PACKET_REQUEST_MAX;
    };
    // 0x00010001 is 65537, one above 64 KiB. 0xFFFFFFFF plus the 10-byte header is 4294967305,
    // which in 32 bits would wrap to 9 and look like a tiny message.
    const std::vector<Case> cases = {
        {"truncated header", {0xB5, 0xC0, 0x00, 0x00, 0x00}},
        {"truncated payload", {0xB5, 0xC0, 0, 0, 0, 6, 0, 0, 0, 5, 0x05, 0x00}},
        {"bad magic", {0xB5, 0xC1, 0, 0, 0, 6, 0, 0, 0, 0}},
        {"wrong kind", {0xB5, 0xC0, 0, 1, 0, 6, 0, 0, 0, 0}},
        {"over-limit length", {0xB5, 0xC0, 0, 0, 0, 6, 0x00, 0x01, 0x00, 0x01}},
        {"huge length", {0xB5, 0xC0, 0, 0, 0, 6, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"length that overflows with its header",
         {0xB5, 0xC0, 0, 0, 0, 6, 0xFF, 0xFF, 0xFF, 0xFF},
         UINT32_MAX},
    };
    for (const auto &tc : cases) {
        // A fresh pair for each case, because closing the sending end is what makes the truncated
        // messages end early. packet_ is carried over from case to case.
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_EQ(write(fds[1], tc.bytes.data(), tc.bytes.size()),
                  static_cast<ssize_t>(tc.bytes.size()));
        close(fds[1]);
        EXPECT_EQ(c_recv_packet(fds[0], tc.limit, &packet_), C_PACKET_FAILED) << tc.what;
        EXPECT_EQ(packet_.values, packet_.end) << tc.what;
        close(fds[0]);
    }
}

TEST_F(VelkPacketReceive, CommandFFFFIsAMessageNotAFailure) {
    feed({0xB5, 0xC0, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00});
    // 0xFFFF is an ordinary command, so the failure value has to lie outside the 16 bits that a
    // command fills.
    EXPECT_EQ(c_recv_packet(fds_[0], C_PACKET_REQUEST_MAX, &packet_), 0xFFFF);
    // A length of zero is valid: the message is then its header alone, and size counts that
    // header.
    EXPECT_EQ(packet_.size, C_PACKET_HEADER_SIZE);
    EXPECT_EQ(c_recv_packet(fds_[0], C_PACKET_REQUEST_MAX, &packet_), C_PACKET_FAILED);
    EXPECT_EQ(packet_.size, 0u);
}

TEST_F(VelkPacketReceive, ABegunMessageMustCompleteInTime) {
    // The peer stays connected but sends only part of the header or payload.
    for (const Bytes &part : {Bytes{0xB5}, Bytes{0xB5, 0xC0, 0, 0, 0, 6, 0, 0, 0, 5, 0x05}}) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_EQ(write(fds[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
        // The sending end stays open until afterwards, so the time limit, not the end of the
        // stream, must end the wait. The first part stops inside the header, the second after 1 of
        // 5 payload bytes.
        EXPECT_EQ(c_recv_packet_within(fds[0], C_PACKET_REQUEST_MAX, 100, &packet_),
                  C_PACKET_FAILED);
        EXPECT_EQ(packet_.size, 0u);
        close(fds[0]);
        close(fds[1]);
    }
}

TEST_F(VelkPacketReceive, ReplyLimitAcceptsWhatRequestLimitRefuses) {
    Bytes msg = {0xB5, 0xC0, 0, 0, 0, 25, 0x00, 0x01, 0x00, 0x01}; // 64 KiB + 1
    // The zeros are not well-formed values. Receiving checks the header and the length and leaves
    // the payload to the readers.
    msg.resize(msg.size() + 0x10001, 0);
    feed(msg);
    EXPECT_EQ(c_recv_packet(fds_[0], C_PACKET_REPLY_MAX, &packet_), 25);
    EXPECT_EQ(packet_.end - packet_.values, 0x10001);
}

} // namespace
