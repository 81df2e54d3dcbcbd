/* Commands-port framing, shared by the server and the test controller.
 *
 * Message: a 10-byte big-endian header
 *     u16 magic 0xB5C0, u16 kind 0, u16 command code, u32 payload length
 * then the payload, a run of typed values. A typed value is a 1-byte tag and
 * its big-endian payload:
 *     0x01 i8   0x02 u8   0x03 i16  0x04 u16  0x05 i32
 *     0x06 u32  0x07 i64  0x08 u64  0x09 f64 (IEEE-754 bits)
 *     0x0A char[n]: u16 n, then n bytes, NUL-padded
 * An array is 0x80|tag, u32 count, then the elements back to back without
 * tags. A reply carries the request's command code; its payload starts with
 * the result as an i16 value.
 *
 * Example: command 6 with the i32 handle 2 is
 *     B5 C0 00 00 00 06 00 00 00 05 05 00 00 00 02
 *
 * Writing: c_createheader starts a message in a caller's buffer, serialize_*
 * append values (each returns the new cursor, or null when the value does
 * not fit before end), c_closepacket fills in the payload length, c_send
 * sends the message.
 *
 * Reading: c_recv_packet receives one whole message; deserialize_* read
 * values from a cursor (each returns the next cursor, or null when the
 * value is truncated, has another tag or does not fit the caller's room).
 * No reader ever touches a byte at or beyond end.
 */
#ifndef VELK_PACKET_H
#define VELK_PACKET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define C_PACKET_MAGIC 0xB5C0u
#define C_PACKET_KIND 0u
#define C_PACKET_HEADER_SIZE 10u
/* Largest payloads a receiver accepts. */
#define C_PACKET_REQUEST_MAX (64u * 1024u)
#define C_PACKET_REPLY_MAX (64u * 1024u * 1024u)
/* Command code reported by a failed receive. A message may carry 0xFFFF as
 * well: packet->size is 0 after a failure and at least 10 after a message. */
#define C_PACKET_FAILED 0xFFFFu
/* Time a message has to arrive whole once its first byte came. */
#define C_PACKET_COMPLETE_MS 10000u

enum {
    C_TAG_INT8 = 0x01,
    C_TAG_UINT8 = 0x02,
    C_TAG_INT16 = 0x03,
    C_TAG_UINT16 = 0x04,
    C_TAG_INT32 = 0x05,
    C_TAG_UINT32 = 0x06,
    C_TAG_INT64 = 0x07,
    C_TAG_UINT64 = 0x08,
    C_TAG_DOUBLE = 0x09,
    C_TAG_TEXT = 0x0A,
    C_TAG_ARRAY = 0x80, /* or-ed with an element tag (not C_TAG_TEXT) */
};

/* One received message. Zero-initialise it, pass it to every c_recv_packet
 * of a connection (its buffer is reused), release it with c_freepacket. */
typedef struct c_packet_t {
    uint8_t *data;         /* header, then payload */
    uint32_t capacity;     /* bytes allocated at data */
    uint32_t size;         /* bytes of the last message */
    uint16_t command;      /* its command code */
    const uint8_t *values; /* its first typed value */
    const uint8_t *end;    /* one past its payload */
    uint32_t received;     /* bytes so far of a message c_recv_packet_step reads */
} c_packet_t;

/* Receive one message of at most maxPayload payload bytes (use
 * C_PACKET_REQUEST_MAX or C_PACKET_REPLY_MAX). The first byte may take any
 * time; the rest of the message must follow within C_PACKET_COMPLETE_MS.
 * Its command code, or C_PACKET_FAILED (0xFFFF) when the peer closed, the
 * message is truncated or incomplete in time, its magic or kind is wrong,
 * its length is over the limit, or memory ran out; packet->size == 0 and
 * packet->values == packet->end then. */
uint16_t c_recv_packet(int sock, uint32_t maxPayload, c_packet_t *packet);
/* The same with the time the rest of a begun message may take. */
uint16_t c_recv_packet_within(int sock, uint32_t maxPayload, uint32_t completeMs,
                              c_packet_t *packet);
/* Without waiting: reads what has arrived of one message. C_PACKET_WHOLE
 * when the message is complete (packet as after c_recv_packet),
 * C_PACKET_INCOMPLETE when more is to come (call again once the socket is
 * readable), C_PACKET_BROKEN for what c_recv_packet reports as a failure.
 * The caller bounds the time a message may take. */
enum { C_PACKET_BROKEN = -1, C_PACKET_INCOMPLETE = 0, C_PACKET_WHOLE = 1 };
int c_recv_packet_step(int sock, uint32_t maxPayload, c_packet_t *packet);
void c_freepacket(c_packet_t *packet);

/* Start a message for command in buffer: the cursor after the header, or
 * null when fewer than 10 bytes are free. */
uint8_t *c_createheader(uint8_t *buffer, uint8_t *end, uint16_t command);
/* The command code in a message's header, or 0xFFFF when size is below 10
 * or the magic or kind is wrong. */
uint16_t c_getcmd(const uint8_t *message, size_t size);
/* Write the payload length (cursor - payload start) into the header of the
 * message started at buffer. The whole message's size, or -1 when cursor is
 * null or before the payload. */
int64_t c_closepacket(uint8_t *buffer, const uint8_t *cursor);

/* Writers. */
uint8_t *serialize_int8(uint8_t *cursor, uint8_t *end, int8_t value);
uint8_t *serialize_uint8(uint8_t *cursor, uint8_t *end, uint8_t value);
uint8_t *serialize_int16(uint8_t *cursor, uint8_t *end, int16_t value);
uint8_t *serialize_uint16(uint8_t *cursor, uint8_t *end, uint16_t value);
uint8_t *serialize_int32(uint8_t *cursor, uint8_t *end, int32_t value);
uint8_t *serialize_uint32(uint8_t *cursor, uint8_t *end, uint32_t value);
uint8_t *serialize_int64(uint8_t *cursor, uint8_t *end, int64_t value);
uint8_t *serialize_uint64(uint8_t *cursor, uint8_t *end, uint64_t value);
uint8_t *serialize_double(uint8_t *cursor, uint8_t *end, double value);
/* char[size]: the text's first bytes up to its NUL (at most size), then NUL
 * padding up to size. */
uint8_t *serialize_char(uint8_t *cursor, uint8_t *end, const char *text, uint16_t size);
uint8_t *serialize_int8_array(uint8_t *cursor, uint8_t *end, const int8_t *values, uint32_t count);
uint8_t *serialize_uint8_array(uint8_t *cursor, uint8_t *end, const uint8_t *values,
                               uint32_t count);
uint8_t *serialize_int16_array(uint8_t *cursor, uint8_t *end, const int16_t *values,
                               uint32_t count);
uint8_t *serialize_uint16_array(uint8_t *cursor, uint8_t *end, const uint16_t *values,
                                uint32_t count);
uint8_t *serialize_int32_array(uint8_t *cursor, uint8_t *end, const int32_t *values,
                               uint32_t count);
uint8_t *serialize_uint32_array(uint8_t *cursor, uint8_t *end, const uint32_t *values,
                                uint32_t count);
uint8_t *serialize_int64_array(uint8_t *cursor, uint8_t *end, const int64_t *values,
                               uint32_t count);
uint8_t *serialize_uint64_array(uint8_t *cursor, uint8_t *end, const uint64_t *values,
                                uint32_t count);
uint8_t *serialize_double_array(uint8_t *cursor, uint8_t *end, const double *values,
                                uint32_t count);

/* Readers. */
const uint8_t *deserialize_int8(const uint8_t *cursor, const uint8_t *end, int8_t *value);
const uint8_t *deserialize_uint8(const uint8_t *cursor, const uint8_t *end, uint8_t *value);
const uint8_t *deserialize_int16(const uint8_t *cursor, const uint8_t *end, int16_t *value);
const uint8_t *deserialize_uint16(const uint8_t *cursor, const uint8_t *end, uint16_t *value);
const uint8_t *deserialize_int32(const uint8_t *cursor, const uint8_t *end, int32_t *value);
const uint8_t *deserialize_uint32(const uint8_t *cursor, const uint8_t *end, uint32_t *value);
const uint8_t *deserialize_int64(const uint8_t *cursor, const uint8_t *end, int64_t *value);
const uint8_t *deserialize_uint64(const uint8_t *cursor, const uint8_t *end, uint64_t *value);
const uint8_t *deserialize_double(const uint8_t *cursor, const uint8_t *end, double *value);
/* A char[n] value into text[size]: n must not exceed size; the n bytes are
 * copied and the rest of text is zeroed. The text is not NUL-terminated
 * when n == size and the value has no NUL. */
const uint8_t *deserialize_char(const uint8_t *cursor, const uint8_t *end, char *text,
                                uint16_t size);
/* An array of at most maxCount elements into values; *count gets its count. */
const uint8_t *deserialize_int8_array(const uint8_t *cursor, const uint8_t *end, int8_t *values,
                                      uint32_t maxCount, uint32_t *count);
const uint8_t *deserialize_uint8_array(const uint8_t *cursor, const uint8_t *end, uint8_t *values,
                                       uint32_t maxCount, uint32_t *count);
const uint8_t *deserialize_int16_array(const uint8_t *cursor, const uint8_t *end, int16_t *values,
                                       uint32_t maxCount, uint32_t *count);
const uint8_t *deserialize_uint16_array(const uint8_t *cursor, const uint8_t *end, uint16_t *values,
                                        uint32_t maxCount, uint32_t *count);
const uint8_t *deserialize_int32_array(const uint8_t *cursor, const uint8_t *end, int32_t *values,
                                       uint32_t maxCount, uint32_t *count);
const uint8_t *deserialize_uint32_array(const uint8_t *cursor, const uint8_t *end, uint32_t *values,
                                        uint32_t maxCount, uint32_t *count);
const uint8_t *deserialize_int64_array(const uint8_t *cursor, const uint8_t *end, int64_t *values,
                                       uint32_t maxCount, uint32_t *count);
const uint8_t *deserialize_uint64_array(const uint8_t *cursor, const uint8_t *end, uint64_t *values,
                                        uint32_t maxCount, uint32_t *count);
const uint8_t *deserialize_double_array(const uint8_t *cursor, const uint8_t *end, double *values,
                                        uint32_t maxCount, uint32_t *count);

/* Look ahead without reading: the tag of the next value, or -1 when no
 * value starts at cursor. */
int c_peektag(const uint8_t *cursor, const uint8_t *end);
/* The element count of the next array value, or the size n of the next
 * char[n] value, when all its bytes are present before end; else -1. */
int64_t c_peekcount(const uint8_t *cursor, const uint8_t *end);

#ifdef __cplusplus
}
#endif

#endif
