// Waveform blocks are mappings of their own: their pages stay the system's zero
// pages until a run fills them, whatever their size, and under the address
// sanitizer only their guards reach the shadow (a heap block's shadow is written
// whole on allocation and again on release). Poisoning the guards still touches
// the shadow once per event; a released block keeps its guards and its address
// range, and gives its pages back, so that a board of the same kind opening
// again (a replay reopened) takes it as it is.
#include "VELKWaveBlocks.h"

#include <cstring>
#include <deque>
#include <mutex>

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

namespace velk {
namespace {

// Before each block: its shape, poisoned.
constexpr size_t kHeaderBytes = 32;
static_assert(sizeof(WaveBlockShape) <= kHeaderBytes && kHeaderBytes % 16 == 0);

// Blocks kept: one per channel of the largest board, and no more address space
// than a few of the largest blocks (under the sanitizer, an eighth of it may be
// shadow in use).
constexpr size_t kMaxKeptBlocks = 64;
constexpr size_t kMaxKeptBytes = size_t{2} << 30;

bool sameShape(const WaveBlockShape &a, const WaveBlockShape &b) {
    return a.bytes == b.bytes && a.records == b.records && a.stride == b.stride &&
           a.used == b.used;
}

size_t mappedBytes(const WaveBlockShape &shape) {
    return shape.bytes + kHeaderBytes;
}

void unmap(uint8_t *base, const WaveBlockShape &shape) {
    // Its addresses may come back in any later mapping: no guard stays poisoned.
    ASAN_UNPOISON_MEMORY_REGION(base, mappedBytes(shape));
    ::munmap(base, mappedBytes(shape));
}

uint8_t *startBlock(uint8_t *base, const WaveBlockShape &shape) {
    // Every record is written next, event by event: their pages are made in one go
    // rather than on one fault each. Where the system cannot, the faults make them.
    (void)::madvise(base, kHeaderBytes + shape.records, MADV_POPULATE_WRITE);
    std::memcpy(base, &shape, sizeof shape);
    ASAN_POISON_MEMORY_REGION(base, kHeaderBytes);
    return base + kHeaderBytes;
}

struct KeptBlock {
    uint8_t *base;
    WaveBlockShape shape;
};

class Shelf {
  public:
    uint8_t *take(const WaveBlockShape &shape) {
        std::lock_guard lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (sameShape(it->shape, shape)) {
                uint8_t *base = it->base;
                keptBytes_ -= mappedBytes(shape);
                kept_.erase(it);
                return base;
            }
        return nullptr;
    }

    // The oldest blocks make room; a block beyond the bound on its own is unmapped.
    void put(uint8_t *base, const WaveBlockShape &shape) {
        const size_t bytes = mappedBytes(shape);
        if (bytes > kMaxKeptBytes) {
            unmap(base, shape);
            return;
        }
        std::lock_guard lock(mutex_);
        while (!kept_.empty() &&
               (kept_.size() >= kMaxKeptBlocks || keptBytes_ + bytes > kMaxKeptBytes)) {
            unmap(kept_.front().base, kept_.front().shape);
            keptBytes_ -= mappedBytes(kept_.front().shape);
            kept_.pop_front();
        }
        kept_.push_back({base, shape});
        keptBytes_ += bytes;
    }

  private:
    std::mutex mutex_;
    std::deque<KeptBlock> kept_;
    size_t keptBytes_ = 0;
};

// Never destroyed: boards may be released while the program ends.
Shelf &shelf() {
    static Shelf *const kept = new Shelf;
    return *kept;
}

} // namespace

uint8_t *takeWaveBlock(const WaveBlockShape &shape, bool *guarded) {
    size_t length = 0;
    if (__builtin_add_overflow(shape.bytes, kHeaderBytes, &length))
        return nullptr;
    if (uint8_t *base = shelf().take(shape)) {
        *guarded = true;
        return startBlock(base, shape);
    }
    void *mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    *guarded = false;
    return startBlock(static_cast<uint8_t *>(mapped), shape);
}

void releaseWaveBlock(void *block) {
    uint8_t *base = static_cast<uint8_t *>(block) - kHeaderBytes;
    ASAN_UNPOISON_MEMORY_REGION(base, kHeaderBytes);
    WaveBlockShape shape{};
    std::memcpy(&shape, base, sizeof shape);
    // The pages go back to the system and come back zeroed; the guards' poison,
    // which lives outside them, stays.
    if (::madvise(base, mappedBytes(shape), MADV_DONTNEED) == 0)
        shelf().put(base, shape);
    else
        unmap(base, shape);
}

} // namespace velk
