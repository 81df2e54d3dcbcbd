// Bytes a subscriber's data connection has not taken yet, in stream order.
//
// The dispatcher thread alone uses a client's buffer. Its storage is mapped
// when bytes first arrive and kept until release(): a busy stream spills
// into it again and again, and fresh storage would cost a page fault per
// page each time. Used as a ring, so taking bytes from the front never
// moves the rest. Plain data: a copy takes the storage with it (the client
// list moves its entries when a client leaves).
#pragma once

#include <cstdint>

#include "SRV_RingBuffer.h"

class BacklogBuffer {
public:
    static constexpr uint32_t kDefaultCapacity = 32u << 20;

    BacklogBuffer() = default;
    explicit BacklogBuffer(uint32_t capacity) : capacity_(capacity) {}

    uint32_t size() const { return size_; }
    bool holdsStorage() const { return storage_ != nullptr; }

    // Appends the bytes of p from offset from on, behind those queued; false
    // (nothing appended) when they do not fit or no storage can be mapped.
    bool append(const RingPieces &p, uint32_t from);
    // The queued bytes, oldest first: a second piece where they wrap.
    RingPieces pieces() const;
    // Drops the n oldest bytes (n at most size()).
    void take(uint32_t n);
    // Unmaps the storage and drops what it holds.
    void release();

private:
    void put(const uint8_t *from, uint32_t n);

    uint8_t *storage_ = nullptr;
    uint32_t capacity_ = kDefaultCapacity;
    uint32_t head_ = 0;
    uint32_t size_ = 0;
};
