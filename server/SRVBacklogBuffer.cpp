#include "SRVBacklogBuffer.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

// Storage is mapped and unmapped here, not taken from the allocator: freeing
// a block this large would raise the allocator's trim threshold, and the
// readout threads' arenas would then keep what the sorting queues held.
bool BacklogBuffer::append(const RingPieces &p, uint32_t from) {
    const uint32_t n = p.total() - from;
    if (n > capacity_ - size_)
        return false;
    if (storage_ == nullptr) {
        void *mapped = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return false;
        storage_ = static_cast<uint8_t *>(mapped);
    }
    if (from < p.firstLength) {
        put(p.first + from, p.firstLength - from);
        from = p.firstLength;
    }
    if (from < p.total())
        put(p.second + (from - p.firstLength), p.total() - from);
    return true;
}

void BacklogBuffer::put(const uint8_t *from, uint32_t n) {
    const uint32_t tail = (head_ + size_) % capacity_;
    const uint32_t first = std::min(n, capacity_ - tail);
    std::memcpy(storage_ + tail, from, first);
    if (first < n)
        std::memcpy(storage_, from + first, n - first);
    size_ += n;
}

RingPieces BacklogBuffer::pieces() const {
    const uint32_t first = std::min(size_, capacity_ - head_);
    return RingPieces{storage_ + head_, first, first < size_ ? storage_ : nullptr, size_ - first};
}

void BacklogBuffer::take(uint32_t n) {
    size_ -= n;
    // An empty buffer starts over at the front: the next backlog lies in one piece.
    head_ = size_ == 0 ? 0 : (head_ + n) % capacity_;
}

void BacklogBuffer::release() {
    if (storage_ != nullptr)
        ::munmap(storage_, capacity_);
    storage_ = nullptr;
    head_ = size_ = 0;
}
