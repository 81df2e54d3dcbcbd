// Commands-port framing: header, typed values, whole-message receive.
#include "velk_packet.h"
#include "velk_socket.h"
#include "velk_sys.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <type_traits>

namespace {

// Big-endian store and load of any 1-, 2-, 4- or 8-byte scalar.
template <typename T> void storeBE(uint8_t *p, T value) {
    using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>, int64_t, T>>;
    // Working on an unsigned integer of the same width makes the shifts bring in zeros, and lets a
    // double travel as its plain 64-bit pattern.
    auto bits = std::bit_cast<U>(value);
    // Fills from the last byte back: for the uint16_t 0x1234, p[1] gets 0x34, then p[0] gets 0x12.
    // The host's own byte order plays no part.
    for (size_t i = sizeof(T); i-- > 0;) {
        p[i] = static_cast<uint8_t>(bits & 0xFFu);
        bits = static_cast<U>(bits >> 8);
    }
}

// Reads byte by byte, so p needs no alignment: 0x12 then 0x34 gives (0x12 << 8) | 0x34 = 0x1234.
template <typename T> T loadBE(const uint8_t *p) {
    using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>, int64_t, T>>;
    U bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        bits = static_cast<U>((bits << 8) | p[i]);
    }
    return std::bit_cast<T>(bits);
}

// A null or reversed pair counts as no room. Since writers and readers return null on failure,
// calls can be chained: after one failure each later one fails too, and only the last result needs
// a test.
size_t room(const uint8_t *cursor, const uint8_t *end) {
    return cursor != nullptr && end != nullptr && end >= cursor ? static_cast<size_t>(end - cursor)
                                                                : 0;
}

// The choice is made at compile time from the exact type; a type outside this list stops the build
// at the static_assert.
template <typename T> constexpr uint8_t tagOf() {
    if constexpr (std::is_same_v<T, int8_t>) {
        return C_TAG_INT8;
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        return C_TAG_UINT8;
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return C_TAG_INT16;
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return C_TAG_UINT16;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return C_TAG_INT32;
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return C_TAG_UINT32;
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return C_TAG_INT64;
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return C_TAG_UINT64;
    } else {
        static_assert(std::is_same_v<T, double>);
        return C_TAG_DOUBLE;
    }
}

template <typename T> uint8_t *put(uint8_t *cursor, uint8_t *end, T value) {
    // The room for tag and value is tested before the first write, so a refused value leaves the
    // buffer as it was. An int32_t needs 1 + 4 = 5 bytes.
    if (room(cursor, end) < 1 + sizeof(T)) {
        return nullptr;
    }
    cursor[0] = tagOf<T>();
    storeBE(cursor + 1, value);
    return cursor + 1 + sizeof(T);
}

template <typename T>
uint8_t *putArray(uint8_t *cursor, uint8_t *end, const T *values, uint32_t count) {
    // An array is one tag byte, a four-byte count, then the bare elements. Dividing the room
    // instead of multiplying the count rules out overflow: with 25 bytes left, (25 - 5) / 8 = 2
    // doubles fit and a third is refused. The test for 5 bytes must come first, or the subtraction
    // would wrap.
    if ((values == nullptr && count > 0) || room(cursor, end) < 5 ||
        (room(cursor, end) - 5) / sizeof(T) < count) {
        return nullptr;
    }
    cursor[0] = static_cast<uint8_t>(C_TAG_ARRAY | tagOf<T>());
    storeBE(cursor + 1, count);
    cursor += 5;
    for (uint32_t i = 0; i < count; ++i, cursor += sizeof(T)) {
        storeBE(cursor, values[i]);
    }
    return cursor;
}

template <typename T> const uint8_t *get(const uint8_t *cursor, const uint8_t *end, T *value) {
    // The tag must match exactly, with no conversion between widths: an int16 value is refused by
    // the int32 reader. On refusal *value is left untouched.
    if (value == nullptr || room(cursor, end) < 1 + sizeof(T) || cursor[0] != tagOf<T>()) {
        return nullptr;
    }
    *value = loadBE<T>(cursor + 1);
    return cursor + 1 + sizeof(T);
}

template <typename T>
const uint8_t *getArray(const uint8_t *cursor, const uint8_t *end, T *values, uint32_t maxCount,
                        uint32_t *count) {
    if (count == nullptr || room(cursor, end) < 5 ||
        cursor[0] != static_cast<uint8_t>(C_TAG_ARRAY | tagOf<T>())) {
        return nullptr;
    }
    // The count comes from the message, so it is held against the caller's capacity and against
    // the bytes really present before an element is copied. *count is written on success only.
    const auto n = loadBE<uint32_t>(cursor + 1);
    if (n > maxCount || (values == nullptr && n > 0) || (room(cursor, end) - 5) / sizeof(T) < n) {
        return nullptr;
    }
    cursor += 5;
    for (uint32_t i = 0; i < n; ++i, cursor += sizeof(T)) {
        values[i] = loadBE<T>(cursor);
    }
    *count = n;
    return cursor;
}

// Bytes of the element of an array tag, 0 for a tag that is no array of scalars.
size_t elementSize(uint8_t tag) {
    // Masks out the array flag to get at the element's own tag. Callers must test for 0 before
    // dividing by the result.
    switch (tag & ~C_TAG_ARRAY) {
    case C_TAG_INT8:
    case C_TAG_UINT8:
        return 1;
    case C_TAG_INT16:
    case C_TAG_UINT16:
        return 2;
    case C_TAG_INT32:
    case C_TAG_UINT32:
        return 4;
    case C_TAG_INT64:
    case C_TAG_UINT64:
    case C_TAG_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// Keeps data and capacity, so the next message reuses the buffer. With values equal to end,
// readers find no room and fail. The received count is left to the caller.
void emptyPacket(c_packet_t *packet) {
    packet->size = 0;
    packet->command = C_PACKET_FAILED;
    packet->values = packet->data;
    packet->end = packet->data;
}

bool headerValid(const uint8_t *header) {
    return loadBE<uint16_t>(header) == C_PACKET_MAGIC &&
           loadBE<uint16_t>(header + 2) == C_PACKET_KIND;
}

// Waits until sock has bytes to read or the deadline (c_get_time) passes;
// false on the deadline or a failed poll.
bool readableBefore(int sock, uint64_t deadline) {
    for (;;) {
        // The remaining time is worked out anew on each round, so a poll cut short by signals
        // cannot stretch the deadline.
        const int wait = c_ms_left(deadline);
        if (wait == 0) {
            return false;
        }
        pollfd p{sock, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready > 0) {
            // poll also reports a hang-up or socket error as ready; the recv that follows tells
            // those from data.
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Makes room for total bytes of message, keeping what was received.
bool reserve(c_packet_t *packet, uint32_t total) {
    if (total <= packet->capacity) {
        return true;
    }
    auto *grown = static_cast<uint8_t *>(c_realloc(packet->data, total));
    // The result is tested before the packet is changed, so a failed growth leaves its pointer and
    // capacity as they were. Growth may move the buffer, so pointers into the old one must not be
    // used afterwards.
    if (grown == nullptr) {
        return false;
    }
    packet->data = grown;
    packet->capacity = total;
    return true;
}

} // namespace

extern "C" {

uint8_t *c_createheader(uint8_t *buffer, uint8_t *end, uint16_t command) {
    if (room(buffer, end) < C_PACKET_HEADER_SIZE) {
        return nullptr;
    }
    storeBE<uint16_t>(buffer, C_PACKET_MAGIC);
    storeBE<uint16_t>(buffer + 2, C_PACKET_KIND);
    storeBE<uint16_t>(buffer + 4, command);
    // The payload length at offset 6 is not known yet; c_closepacket fills it in once the values
    // are written.
    storeBE<uint32_t>(buffer + 6, 0);
    return buffer + C_PACKET_HEADER_SIZE;
}

// C_PACKET_FAILED doubles as the answer for a short or foreign header, so a message using that
// number as its command cannot be told from a failure.
uint16_t c_getcmd(const uint8_t *message, size_t size) {
    if (message == nullptr || size < C_PACKET_HEADER_SIZE ||
        loadBE<uint16_t>(message) != C_PACKET_MAGIC ||
        loadBE<uint16_t>(message + 2) != C_PACKET_KIND) {
        return C_PACKET_FAILED;
    }
    return loadBE<uint16_t>(message + 4);
}

int64_t c_closepacket(uint8_t *buffer, const uint8_t *cursor) {
    // A null cursor is what a writer that ran out of room hands on, so an overflow anywhere in the
    // chain surfaces here as -1.
    if (buffer == nullptr || cursor == nullptr || cursor < buffer + C_PACKET_HEADER_SIZE ||
        static_cast<uint64_t>(cursor - buffer - C_PACKET_HEADER_SIZE) > UINT32_MAX) {
        return -1;
    }
    // The length covers the values without the header, while the result covers both: after one
    // int32 value the field holds 5 and the result is 5 plus the header size, the number of bytes
    // to send.
    const auto payload = static_cast<uint32_t>(cursor - buffer - C_PACKET_HEADER_SIZE);
    storeBE<uint32_t>(buffer + 6, payload);
    return static_cast<int64_t>(payload) + C_PACKET_HEADER_SIZE;
}

uint16_t c_recv_packet(int sock, uint32_t maxPayload, c_packet_t *packet) {
    return c_recv_packet_within(sock, maxPayload, C_PACKET_COMPLETE_MS, packet);
}

uint16_t c_recv_packet_within(int sock, uint32_t maxPayload, uint32_t completeMs,
                              c_packet_t *packet) {
    if (packet == nullptr) {
        return C_PACKET_FAILED;
    }
    emptyPacket(packet);
    // Zero tells c_recv_packet_step that no message is under way, so leftovers of an earlier one
    // are dropped.
    packet->received = 0;
    // The peer may stay idle between messages (a blocking receive, within
    // the socket's own receive time-out), but once a message has begun the
    // rest must come in time: a stalled half message cannot hold the
    // receiver for ever.
    if (!reserve(packet, C_PACKET_HEADER_SIZE) || c_recv(sock, packet->data, 1) != 1) {
        return C_PACKET_FAILED;
    }
    // The first byte already lies in data[0]; the step function must go on from offset 1.
    packet->received = 1;
    // The clock starts at the first byte, not at the call, so idle time before the message does
    // not count.
    const uint64_t deadline = c_get_time() + completeMs;
    for (;;) {
        const int step = c_recv_packet_step(sock, maxPayload, packet);
        if (step != C_PACKET_INCOMPLETE) {
            // Holds for both outcomes: a whole message has set its command, and a broken one went
            // through emptyPacket, which set C_PACKET_FAILED.
            return packet->command;
        }
        // The bytes taken so far are dropped on a time-out, so the stream no longer stands at a
        // message boundary.
        if (!readableBefore(sock, deadline)) {
            packet->received = 0;
            emptyPacket(packet);
            return C_PACKET_FAILED;
        }
    }
}

// Takes what the socket has now and returns. Progress lives in the packet's data and received
// fields, so pass the same packet, unchanged, until the answer is no longer C_PACKET_INCOMPLETE.
int c_recv_packet_step(int sock, uint32_t maxPayload, c_packet_t *packet) {
    if (packet == nullptr) {
        return C_PACKET_BROKEN;
    }
    if (packet->received == 0) {
        emptyPacket(packet);
    }
    if (!reserve(packet, C_PACKET_HEADER_SIZE)) {
        emptyPacket(packet);
        return C_PACKET_BROKEN;
    }
    for (;;) {
        const bool header = packet->received >= C_PACKET_HEADER_SIZE;
        // The goal is first the header alone, then header plus payload. Asking for no more than
        // that leaves the next message's bytes in the socket. The sum cannot wrap, as the length
        // was checked when the header became complete. With an empty payload the goal is reached
        // right after the header.
        const uint32_t total =
            header ? loadBE<uint32_t>(packet->data + 6) + C_PACKET_HEADER_SIZE : C_PACKET_HEADER_SIZE;
        if (packet->received == total) {
            break;
        }
        // MSG_DONTWAIT keeps this one call from blocking even on a blocking socket; waiting is
        // left to the caller.
        const ssize_t n =
            recv(sock, packet->data + packet->received, total - packet->received, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return C_PACKET_INCOMPLETE;
        }
        // A result of 0 means the peer closed the connection, which ends the exchange even between
        // two messages.
        if (n <= 0) {
            packet->received = 0;
            emptyPacket(packet);
            return C_PACKET_BROKEN;
        }
        packet->received += static_cast<uint32_t>(n);
        // Goes on to the checks just once per message, in the round that completed the header.
        if (header || packet->received < C_PACKET_HEADER_SIZE) {
            continue;
        }
        // The length is checked before anything is allocated for it.
        const auto payload = loadBE<uint32_t>(packet->data + 6);
        // The UINT32_MAX test matters when maxPayload is itself near that limit: payload plus
        // header would wrap to a small total, and reserve would accept a buffer that is too short.
        if (!headerValid(packet->data) || payload > maxPayload ||
            payload > UINT32_MAX - C_PACKET_HEADER_SIZE ||
            !reserve(packet, payload + C_PACKET_HEADER_SIZE)) {
            packet->received = 0;
            emptyPacket(packet);
            return C_PACKET_BROKEN;
        }
    }
    packet->size = packet->received;
    // The next step call thus begins a new message and writes over this one, so the values must be
    // read before then.
    packet->received = 0;
    packet->command = loadBE<uint16_t>(packet->data + 4);
    // These pointers are set only now because reserve may have moved the buffer while the message
    // came in.
    packet->values = packet->data + C_PACKET_HEADER_SIZE;
    packet->end = packet->data + packet->size;
    return C_PACKET_WHOLE;
}

void c_freepacket(c_packet_t *packet) {
    if (packet == nullptr) {
        return;
    }
    c_free(packet->data);
    *packet = c_packet_t{};
}

// The exported readers and writers of each scalar type are thin shells
// around the templates above.
#define VELK_SCALAR_CODEC(name, T)                                                                 \
    uint8_t *serialize_##name(uint8_t *c, uint8_t *e, T v) {                                       \
        return put(c, e, v);                                                                       \
    }                                                                                              \
    const uint8_t *deserialize_##name(const uint8_t *c, const uint8_t *e, T *v) {                  \
        return get(c, e, v);                                                                       \
    }                                                                                              \
    uint8_t *serialize_##name##_array(uint8_t *c, uint8_t *e, const T *v, uint32_t n) {            \
        return putArray(c, e, v, n);                                                               \
    }                                                                                              \
    const uint8_t *deserialize_##name##_array(const uint8_t *c, const uint8_t *e, T *v,            \
                                              uint32_t m, uint32_t *n) {                           \
        return getArray(c, e, v, m, n);                                                            \
    }

// Each line defines four functions, for int8 serialize_int8, deserialize_int8 and the two ending
// in _array. The type must be one that tagOf knows.
VELK_SCALAR_CODEC(int8, int8_t)
VELK_SCALAR_CODEC(uint8, uint8_t)
VELK_SCALAR_CODEC(int16, int16_t)
VELK_SCALAR_CODEC(uint16, uint16_t)
VELK_SCALAR_CODEC(int32, int32_t)
VELK_SCALAR_CODEC(uint32, uint32_t)
VELK_SCALAR_CODEC(int64, int64_t)
VELK_SCALAR_CODEC(uint64, uint64_t)
VELK_SCALAR_CODEC(double, double)

#undef VELK_SCALAR_CODEC

uint8_t *serialize_char(uint8_t *cursor, uint8_t *end, const char *text, uint16_t size) {
    // Text is one tag byte, a two-byte size and then exactly that many bytes, however short the
    // string is.
    if (text == nullptr || room(cursor, end) < 3u + size) {
        return nullptr;
    }
    cursor[0] = C_TAG_TEXT;
    storeBE(cursor + 1, size);
    // strnlen stops at size, so text that fills the field needs no terminator. The rest is zeroed,
    // so no stale buffer bytes are sent: "abc" with size 5 goes out as a, b, c, 0, 0, in 8 bytes
    // with tag and size.
    const size_t used = strnlen(text, size);
    std::memcpy(cursor + 3, text, used);
    std::memset(cursor + 3 + used, 0, size - used);
    return cursor + 3 + size;
}

const uint8_t *deserialize_char(const uint8_t *cursor, const uint8_t *end, char *text,
                                uint16_t size) {
    if (text == nullptr || room(cursor, end) < 3 || cursor[0] != C_TAG_TEXT) {
        return nullptr;
    }
    const auto n = loadBE<uint16_t>(cursor + 1);
    if (n > size || room(cursor, end) - 3 < n) {
        return nullptr;
    }
    std::memcpy(text, cursor + 3, n);
    // Clears the unused tail of the caller's buffer. When n equals size there is no tail, and a
    // terminator is present only if the sender's bytes had one.
    std::memset(text + n, 0, size - n);
    return cursor + 3 + n;
}

int c_peektag(const uint8_t *cursor, const uint8_t *end) {
    // The byte widens to 0 to 255, so -1 cannot be mistaken for a tag.
    return room(cursor, end) > 0 ? cursor[0] : -1;
}

// Lets a caller size its buffer before reading, without moving the cursor. The count is given only
// if the whole item is present.
int64_t c_peekcount(const uint8_t *cursor, const uint8_t *end) {
    const size_t left = room(cursor, end);
    if (left >= 3 && cursor[0] == C_TAG_TEXT) {
        const auto n = loadBE<uint16_t>(cursor + 1);
        return left - 3 >= n ? n : -1;
    }
    if (left < 5 || (cursor[0] & C_TAG_ARRAY) == 0) {
        return -1;
    }
    const size_t size = elementSize(cursor[0]);
    const auto n = loadBE<uint32_t>(cursor + 1);
    // The size test guards the division. With 13 bytes left, an int32 array has room for (13 - 5)
    // / 4 = 2 elements, so a stated count of 3 gives -1, while an empty array gives 0.
    return size != 0 && (left - 5) / size >= n ? static_cast<int64_t>(n) : -1;
}

} // extern "C"
