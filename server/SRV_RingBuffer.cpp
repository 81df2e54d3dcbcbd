#include "SRV_RingBuffer.h"

#include <algorithm>

#include "velk_sys.h"

namespace {

// Longest a writer waits for the dispatcher to make room before the packet
// is counted as lost (in all, over every partial release); a stuck consumer
// must not hold a readout thread for ever.
constexpr int32_t kSpaceWaitMs = 10000;
// How long a closing board's last packets (its end-of-run markers) may take
// to leave before its rings are freed.
constexpr uint64_t kDrainWaitMs = 2000;

RingBuffer g_channelRings[kRingBoards][kRingChannels];
RingBuffer g_statisticsRings[kRingBoards];
RingBuffer g_sortedRing;

c_semaphore_t g_dataSemaphore;
c_semaphore_t g_boardSpace[kRingBoards]; // one per board for its channel rings
c_semaphore_t g_statisticsSpace;
c_semaphore_t g_sortedSpace;

c_mutex_t g_packing[3];

std::atomic<uint32_t> g_writersWaiting{0};
std::atomic<uint64_t> g_waitsBegun{0};

bool initRing(RingBuffer *ring, c_semaphore_t *space) {
    ring->storage = nullptr;
    ring->readPosition = ring->writePosition = ring->capacity = 0;
    ring->writerWaiting = ring->readerHolding = ring->dataSignalled = 0;
    ring->dataSemaphore = &g_dataSemaphore;
    ring->spaceSemaphore = space;
    ring->lostEvents = 0;
    return c_mutex_init(&ring->ringLock) == 0 && c_mutex_init(&ring->signalLock) == 0;
}

// Pieces for n bytes from writePosition; ringLock held, room checked.
RingPieces piecesAt(const RingBuffer *ring, uint32_t n) {
    RingPieces p;
    p.first = ring->storage + ring->writePosition;
    p.firstLength = std::min(n, ring->capacity - ring->writePosition);
    if (p.firstLength < n) {
        p.second = ring->storage;
        p.secondLength = n - p.firstLength;
    }
    return p;
}

// Position after the pieces, wrapping at the end of storage.
uint32_t endOf(const RingBuffer *ring, const RingPieces &p) {
    const uint8_t *end = p.second != nullptr ? p.second + p.secondLength : p.first + p.firstLength;
    const auto position = static_cast<uint32_t>(end - ring->storage);
    return position == ring->capacity ? 0 : position;
}

uint32_t roomOf(const RingBuffer *ring) {
    return ringFreeRoom(ring->capacity, ring->readPosition, ring->writePosition);
}

} // namespace

uint32_t ringFreeRoom(uint32_t capacity, uint32_t readPosition, uint32_t writePosition) {
    if (capacity == 0)
        return 0;
    if (readPosition == writePosition)
        return capacity - 1;
    if (writePosition < readPosition)
        return readPosition - writePosition - 1;
    return capacity - writePosition + readPosition - 1;
}

bool initRings() {
    if (c_semaphore_init(&g_dataSemaphore, 0) != 0 ||
        c_semaphore_init(&g_statisticsSpace, 0) != 0 || c_semaphore_init(&g_sortedSpace, 0) != 0)
        return false;
    for (c_mutex_t &m : g_packing)
        if (c_mutex_init(&m) != 0)
            return false;
    for (int b = 0; b < kRingBoards; ++b) {
        if (c_semaphore_init(&g_boardSpace[b], 0) != 0 ||
            !initRing(&g_statisticsRings[b], &g_statisticsSpace))
            return false;
        for (RingBuffer &ring : g_channelRings[b])
            if (!initRing(&ring, &g_boardSpace[b]))
                return false;
    }
    return initRing(&g_sortedRing, &g_sortedSpace);
}

RingBuffer *channelRing(int board, int channel) {
    return &g_channelRings[board][channel];
}
RingBuffer *statisticsRing(int board) {
    return &g_statisticsRings[board];
}
RingBuffer *sortedRing() {
    return &g_sortedRing;
}
c_semaphore_t *ringDataSemaphore() {
    return &g_dataSemaphore;
}
c_mutex_t *packingMutex(PacketKind kind) {
    return &g_packing[static_cast<int>(kind)];
}

void ringFree(RingBuffer *ring, PacketKind kind) {
    // Writers hold the packing mutex while they hold pieces; the consumer
    // marks its own.
    c_mutex_lock(packingMutex(kind));
    c_mutex_lock(&ring->ringLock);
    while (ring->readerHolding != 0) {
        c_mutex_unlock(&ring->ringLock);
        c_sleep(1);
        c_mutex_lock(&ring->ringLock);
    }
    c_free(ring->storage);
    ring->storage = nullptr;
    ring->readPosition = ring->writePosition = ring->capacity = 0;
    ring->writerWaiting = 0;
    c_mutex_unlock(&ring->ringLock);
    c_mutex_unlock(packingMutex(kind));
}

bool ringAllocate(RingBuffer *ring, PacketKind kind, uint32_t capacity) {
    ringFree(ring, kind);
    if (capacity == 0)
        return false;
    auto *storage = static_cast<uint8_t *>(c_calloc(capacity, 1));
    if (storage == nullptr)
        return false;
    c_mutex_lock(&ring->ringLock);
    ring->storage = storage;
    ring->capacity = capacity;
    c_mutex_unlock(&ring->ringLock);
    return true;
}

uint32_t ringMaxPacket(const RingBuffer *ring) {
    return ring->capacity == 0 ? 0 : ring->capacity - 1;
}

namespace {

// A writer counted as waiting for room while it lives.
class WaitingWriter {
public:
    WaitingWriter() {
        g_waitsBegun.fetch_add(1, std::memory_order_relaxed);
        g_writersWaiting.fetch_add(1, std::memory_order_relaxed);
    }
    ~WaitingWriter() { g_writersWaiting.fetch_sub(1, std::memory_order_relaxed); }
    WaitingWriter(const WaitingWriter &) = delete;
    WaitingWriter &operator=(const WaitingWriter &) = delete;
};

// Waits until the ring has room for n bytes; ringLock held on entry and on
// return. False when the bound ran out or a wake freed nothing.
bool waitForRoom(RingBuffer *ring, uint32_t n) {
    const WaitingWriter waiting;
    const uint64_t deadline = c_get_time() + kSpaceWaitMs;
    for (uint32_t room = roomOf(ring); room < n;) {
        // Releases post only to a writer they see waiting: what is left
        // from an earlier wait that ended without it is stale.
        while (c_semaphore_wait(ring->spaceSemaphore, 0) == C_SYNC_OK) {
        }
        ring->writerWaiting = 1;
        c_mutex_unlock(&ring->ringLock);
        // Wake the dispatcher so that it empties the rings, then wait.
        c_semaphore_post(ring->dataSemaphore);
        const uint64_t now = c_get_time();
        const bool woken =
            now < deadline && c_semaphore_wait(ring->spaceSemaphore,
                                               static_cast<int32_t>(deadline - now)) == C_SYNC_OK;
        c_mutex_lock(&ring->ringLock);
        // A release of pieces taken before the ring filled may free less
        // than n: that wake waits again, within the same bound. A wake that
        // freed nothing (a closing board) or the bound ends the wait.
        const uint32_t freed = roomOf(ring);
        if (freed < n && (!woken || freed <= room)) {
            ring->writerWaiting = 0;
            return false;
        }
        room = freed;
    }
    return true;
}

} // namespace

ReserveResult ringReserve(RingBuffer *ring, uint32_t n, RingPieces *pieces) {
    c_mutex_lock(&ring->ringLock);
    if (n == 0 || n > ringMaxPacket(ring)) {
        c_mutex_unlock(&ring->ringLock);
        return ReserveResult::TooLarge;
    }
    if (roomOf(ring) < n && !waitForRoom(ring, n)) {
        c_mutex_unlock(&ring->ringLock);
        return ReserveResult::NoRoom;
    }
    *pieces = piecesAt(ring, n);
    c_mutex_unlock(&ring->ringLock);
    return ReserveResult::Reserved;
}

uint32_t ringWritersWaiting() {
    return g_writersWaiting.load(std::memory_order_relaxed);
}

uint64_t ringWaitsBegun() {
    return g_waitsBegun.load(std::memory_order_relaxed);
}

void ringCommit(RingBuffer *ring, const RingPieces &pieces) {
    c_mutex_lock(&ring->ringLock);
    ring->writePosition = endOf(ring, pieces);
    c_mutex_unlock(&ring->ringLock);
    c_mutex_lock(&ring->signalLock);
    // One post per batch of commits until the consumer takes.
    const bool post = ring->dataSignalled == 0;
    ring->dataSignalled = 1;
    c_mutex_unlock(&ring->signalLock);
    if (post)
        c_semaphore_post(ring->dataSemaphore);
}

bool ringSignalled(RingBuffer *ring) {
    c_mutex_lock(&ring->signalLock);
    const bool signalled = ring->dataSignalled != 0;
    c_mutex_unlock(&ring->signalLock);
    return signalled;
}

RingPieces ringTake(RingBuffer *ring) {
    // Cleared before the positions are read, so a commit that lands in
    // between signals again instead of being missed.
    c_mutex_lock(&ring->signalLock);
    ring->dataSignalled = 0;
    c_mutex_unlock(&ring->signalLock);
    RingPieces p;
    c_mutex_lock(&ring->ringLock);
    const uint32_t read = ring->readPosition, write = ring->writePosition;
    if (ring->storage != nullptr && read != write) {
        p.first = ring->storage + read;
        if (read < write) {
            p.firstLength = write - read;
        } else {
            p.firstLength = ring->capacity - read;
            if (write > 0) {
                p.second = ring->storage;
                p.secondLength = write;
            }
        }
        ring->readerHolding = 1;
    }
    c_mutex_unlock(&ring->ringLock);
    return p;
}

void ringRelease(RingBuffer *ring, const RingPieces &pieces) {
    if (pieces.first == nullptr)
        return;
    c_mutex_lock(&ring->ringLock);
    ring->readPosition = endOf(ring, pieces);
    ring->readerHolding = 0;
    const bool wake = ring->writerWaiting != 0;
    ring->writerWaiting = 0;
    c_mutex_unlock(&ring->ringLock);
    if (wake)
        c_semaphore_post(ring->spaceSemaphore);
}

void ringWakeBoardWriters(int board) {
    c_semaphore_post(&g_boardSpace[board]);
}

namespace {

bool ringEmpty(RingBuffer *ring) {
    c_mutex_lock(&ring->ringLock);
    const bool empty = ring->readPosition == ring->writePosition;
    c_mutex_unlock(&ring->ringLock);
    return empty;
}

} // namespace

void releaseBoardRings(int board) {
    const uint64_t deadline = c_get_time() + kDrainWaitMs;
    const auto drainThenFree = [deadline](RingBuffer *ring, PacketKind kind) {
        while (!ringEmpty(ring) && c_get_time() < deadline)
            c_sleep(1);
        ringFree(ring, kind);
    };
    for (RingBuffer &ring : g_channelRings[board])
        drainThenFree(&ring, PacketKind::Channel);
    drainThenFree(&g_statisticsRings[board], PacketKind::Statistics);
}
