// Requests and replies of the commands port, on the utility library's
// framing: a reader over a request's typed values, and a reply that grows up
// to the reply limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velk_packet.h"

// Reads a request's values in order; after the first failed read every
// later read fails too.
class RequestReader {
public:
    RequestReader(const uint8_t *cursor, const uint8_t *end) : cursor_(cursor), end_(end) {}

    bool i8(int8_t &v) { return step(deserialize_int8(cursor_, end_, &v)); }
    bool i16(int16_t &v) { return step(deserialize_int16(cursor_, end_, &v)); }
    bool u16(uint16_t &v) { return step(deserialize_uint16(cursor_, end_, &v)); }
    bool i32(int32_t &v) { return step(deserialize_int32(cursor_, end_, &v)); }
    bool u32(uint32_t &v) { return step(deserialize_uint32(cursor_, end_, &v)); }
    bool f64(double &v) { return step(deserialize_double(cursor_, end_, &v)); }
    // A char[n] value with n <= size into text[size].
    bool text(char *text, uint16_t size) {
        return step(deserialize_char(cursor_, end_, text, size));
    }
    bool i8Array(int8_t *values, uint32_t maxCount, uint32_t &count) {
        return step(deserialize_int8_array(cursor_, end_, values, maxCount, &count));
    }
    bool good() const { return cursor_ != nullptr; }

private:
    bool step(const uint8_t *next) {
        if (cursor_ == nullptr)
            return false;
        cursor_ = next;
        return next != nullptr;
    }
    const uint8_t *cursor_;
    const uint8_t *end_;
};

// The reply's values, written after room for the header and the result.
class ReplyWriter {
public:
    ReplyWriter();

    void i8(int8_t v) { put(2, [v](uint8_t *c, uint8_t *e) { return serialize_int8(c, e, v); }); }
    void u16(uint16_t v) {
        put(3, [v](uint8_t *c, uint8_t *e) { return serialize_uint16(c, e, v); });
    }
    void i16(int16_t v) {
        put(3, [v](uint8_t *c, uint8_t *e) { return serialize_int16(c, e, v); });
    }
    void i32(int32_t v) {
        put(5, [v](uint8_t *c, uint8_t *e) { return serialize_int32(c, e, v); });
    }
    void u32(uint32_t v) {
        put(5, [v](uint8_t *c, uint8_t *e) { return serialize_uint32(c, e, v); });
    }
    void f64(double v) {
        put(9, [v](uint8_t *c, uint8_t *e) { return serialize_double(c, e, v); });
    }
    void text(const char *t, uint16_t size) {
        put(3u + size, [t, size](uint8_t *c, uint8_t *e) { return serialize_char(c, e, t, size); });
    }
    void u16Array(const uint16_t *v, uint32_t n) {
        put(5u + 2u * n, [v, n](uint8_t *c, uint8_t *e) { return serialize_uint16_array(c, e, v, n); });
    }
    void i16Array(const int16_t *v, uint32_t n) {
        put(5u + 2u * n, [v, n](uint8_t *c, uint8_t *e) { return serialize_int16_array(c, e, v, n); });
    }
    void u8Array(const uint8_t *v, uint32_t n) {
        put(5u + n, [v, n](uint8_t *c, uint8_t *e) { return serialize_uint8_array(c, e, v, n); });
    }
    void f64Array(const double *v, uint32_t n) {
        put(5u + 8u * n, [v, n](uint8_t *c, uint8_t *e) { return serialize_double_array(c, e, v, n); });
    }

    // False once a value did not fit the reply limit.
    bool ok() const { return ok_; }
    // Drops the values written so far.
    void discard() { used_ = kValuesStart; }

    // The whole message: header, result, then the values when withValues.
    // A reply that cannot be built is still answered with -5 alone.
    const std::vector<uint8_t> &finish(uint16_t command, int16_t result, bool withValues);

private:
    static constexpr size_t kValuesStart = C_PACKET_HEADER_SIZE + 3;

    template <typename F> void put(size_t maxBytes, F write) {
        if (!ok_ || !reserve(maxBytes)) {
            ok_ = false;
            return;
        }
        uint8_t *cursor = buffer_.data() + used_;
        uint8_t *next = write(cursor, buffer_.data() + buffer_.size());
        if (next == nullptr) {
            ok_ = false;
            return;
        }
        used_ = static_cast<size_t>(next - buffer_.data());
    }
    bool reserve(size_t bytes);

    std::vector<uint8_t> buffer_;
    size_t used_ = kValuesStart;
    bool ok_ = true;
};
