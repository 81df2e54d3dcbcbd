#include "SRVSortingThread.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "SRVCounters.h"
#include "SRVLog.h"
#include "SRVReport.h"
#include "SRV_Common.h"
#include "SRV_Packets.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPServer.h"
#include "velk_sys.h"

#define SLOG(level, ...) SRV_LOG(srv::kLogSorting, level, __VA_ARGS__)

namespace {

constexpr uint16_t kFreeTimeoutEntry = 0xFFFF;
constexpr uint32_t kFlagLate = 0x1000;
constexpr uint32_t kMaxBatchEvents = 0xFFFF; // the batch count is 16 bits
// A channel may hold the merge back this long without an emission, as long
// as enough events wait elsewhere; then it leaves the merge (time-out).
constexpr uint64_t kSilenceMs = 1000;
constexpr uint64_t kMinWaitingEvents = 10;
constexpr int32_t kWaitSliceMs = 100;
// SRV_EndSorting lets the sorter empty its queues this long before aborting it.
constexpr int32_t kDrainWaitMs = 10000;
// Emitted packets go into one reservation of the sorted ring for many
// one-event packets, committed when it is full and whenever the merge
// would wait, so the stream never lags behind a pause. Each commit wakes
// the dispatcher: a wake-up per few thousand events. The sorted packing
// mutex is held from reservation to commit, so other writers of sorted
// packets (alarms) wait at most one window.
constexpr uint32_t kWindowBytes = 256 * 1024;

// ---- batch blocks -------------------------------------------------------

// Blocks of used batches wait in free lists, one per power-of-two size from
// 4 kB, for the next reads to reuse: a copy per read and channel would
// otherwise cost an allocation, and its release page faults and unmapping
// in the readout thread's arena. What the lists hold is bounded.
constexpr unsigned kMinBlockShift = 12;
constexpr unsigned kBlockClasses = 16; // up to 128 MB
constexpr uint8_t kUnpooled = 0xFF;
constexpr size_t kPooledBytesLimit = size_t{16} << 20;

struct FreeBlocks {
    std::mutex lock;
    EventBatch *head[kBlockClasses] = {};
    size_t bytes = 0;
};
FreeBlocks g_freeBlocks;

constexpr size_t blockBytes(uint8_t sizeClass) {
    return size_t{1} << (sizeClass + kMinBlockShift);
}

// A block of at least bytes; its size class (kUnpooled past the largest) in
// *sizeClass. Null when memory runs out.
uint8_t *takeBlock(size_t bytes, uint8_t *sizeClass) {
    const unsigned shift = std::bit_width(std::max(bytes, size_t{1} << kMinBlockShift) - 1);
    if (shift - kMinBlockShift >= kBlockClasses) {
        *sizeClass = kUnpooled;
        return static_cast<uint8_t *>(c_malloc(bytes));
    }
    *sizeClass = static_cast<uint8_t>(shift - kMinBlockShift);
    {
        const std::lock_guard<std::mutex> hold(g_freeBlocks.lock);
        if (EventBatch *&head = g_freeBlocks.head[*sizeClass]; head != nullptr) {
            EventBatch *reused = head;
            head = reused->next;
            g_freeBlocks.bytes -= blockBytes(*sizeClass);
            return reinterpret_cast<uint8_t *>(reused);
        }
    }
    return static_cast<uint8_t *>(c_malloc(blockBytes(*sizeClass)));
}

void releaseBatch(EventBatch *batch) {
    if (batch == nullptr)
        return;
    if (batch->sizeClass != kUnpooled) {
        const std::lock_guard<std::mutex> hold(g_freeBlocks.lock);
        const size_t bytes = blockBytes(batch->sizeClass);
        if (g_freeBlocks.bytes + bytes <= kPooledBytesLimit) {
            batch->next = g_freeBlocks.head[batch->sizeClass];
            g_freeBlocks.head[batch->sizeClass] = batch;
            g_freeBlocks.bytes += bytes;
            return;
        }
    }
    c_free(batch);
}

// ---- batch copies -------------------------------------------------------

constexpr size_t align8(size_t n) {
    return (n + 7) & ~size_t{7};
}

// Counted bytes of one event copy: 48, and with a waveform record 224 plus
// 2N per analog and N per digital trace in use.
int64_t countedEventBytes(const DppEvent &e) {
    int64_t bytes = kSortEventBytes;
    if (const EventWaveforms *w = e.WaveRecord) {
        bytes += kSortWaveRecordBytes;
        for (const TraceRecord &t : w->Analog)
            if (t.ProbeId != 0)
                bytes += 2 * int64_t{w->NSamples};
        for (const TraceRecord &t : w->Digital)
            if (t.ProbeId != 0)
                bytes += int64_t{w->NSamples};
    }
    return bytes;
}

// An end-of-run marker is plain, like every event without waveform record.
uint32_t sortedPacketSize(const DppEvent &e) {
    return e.WaveRecord == nullptr ? kPlainEventPacketSize
                                   : packetSize(&e, 1, kMaskEventsAndWaves, SizeMode::Content);
}

// A packet of this size (the length field saturated) fits no ring: such an
// event could never be sent, so it is left out of the copy (and counted
// lost by the caller) rather than merged.
bool unsendable(uint32_t packetSize) {
    return packetSize == UINT32_MAX;
}

// One block: the batch, the waveform counts when an event has a record,
// then the sendable events' sorted packets. counted: the bytes the
// accounting charges (batch, events, records, queue node); left: how many
// events were unsendable. Null when memory runs out, or when no event is
// left to copy (left == count).
EventBatch *copyBatch(uint8_t board, uint8_t channel, const DppEvent *events, uint32_t count,
                      int64_t *counted, uint32_t *left) {
    size_t packetBytes = 0;
    bool waves = false, lastEvent = false;
    *left = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = sortedPacketSize(events[i]);
        if (unsendable(size)) {
            ++*left;
            continue;
        }
        packetBytes += size;
        waves = waves || events[i].WaveRecord != nullptr;
        lastEvent = lastEvent || (events[i].Flags & kFlagLastEvent) != 0;
    }
    if (*left == count)
        return nullptr;
    const size_t head = align8(sizeof(EventBatch));
    const size_t waveCounts = waves ? count * sizeof(uint64_t) : 0;
    uint8_t sizeClass = kUnpooled;
    uint8_t *block = takeBlock(head + waveCounts + packetBytes, &sizeClass);
    if (block == nullptr)
        return nullptr;
    auto *batch = reinterpret_cast<EventBatch *>(block);
    *batch = EventBatch{nullptr,
                        block + head + waveCounts,
                        waves ? reinterpret_cast<uint64_t *>(block + head) : nullptr,
                        static_cast<uint16_t>(count - *left),
                        0,
                        !waves && !lastEvent,
                        sizeClass};
    uint8_t *at = batch->packets;
    int64_t bytes = kSortBatchBytes + kSortQueueNodeBytes;
    if (!waves && *left == 0) { // the common case: every event plain
        for (uint32_t i = 0; i < count; ++i, at += kPlainEventPacketSize)
            encodePlainEventPacket(at, kPacketSortedEvents, board, channel, events[i]);
        *counted = bytes + int64_t{count} * kSortEventBytes;
        return batch;
    }
    for (uint32_t i = 0, copied = 0; i < count; ++i) {
        const DppEvent &e = events[i];
        const uint32_t size = sortedPacketSize(e);
        if (unsendable(size))
            continue;
        if (e.WaveRecord == nullptr)
            encodePlainEventPacket(at, kPacketSortedEvents, board, channel, e);
        else
            encodeEventPacket(RingPieces{at, size, nullptr, 0}, kPacketSortedEvents, board, channel,
                              kMaskEventsAndWaves, &e, 1, size);
        at += size;
        const int64_t eventBytes = countedEventBytes(e);
        if (waves)
            batch->waveBytes[copied] = static_cast<uint64_t>(eventBytes - kSortEventBytes);
        ++copied;
        bytes += eventBytes;
    }
    *counted = bytes;
    return batch;
}

EventBatch *endMarkerBatch() {
    auto *batch = static_cast<EventBatch *>(c_malloc(sizeof(EventBatch)));
    if (batch != nullptr)
        *batch = EventBatch{nullptr, nullptr, nullptr, 1, 1, 0, kUnpooled};
    return batch;
}

// ---- queues -------------------------------------------------------------

SortingQueue &queueOf(uint16_t channel) {
    return serverGlobals()->sortingQueues[channel];
}

// Appends unless the channel's end marker is already queued (or this is it
// and one is); false when the batch was refused.
bool enqueue(SortingQueue &q, EventBatch *batch) {
    c_mutex_lock(&q.mutex);
    const bool open = q.endMarkerQueued == 0;
    if (open) {
        if (q.tail != nullptr)
            q.tail->next = batch;
        else
            q.head = batch;
        q.tail = batch;
        ++q.count;
        if (batch->endMarker != 0)
            q.endMarkerQueued = 1;
    }
    c_mutex_unlock(&q.mutex);
    if (open)
        c_semaphore_post(&q.semaphore);
    return open;
}

// The head batch; its semaphore count has been taken.
EventBatch *dequeue(SortingQueue &q) {
    c_mutex_lock(&q.mutex);
    EventBatch *batch = q.head;
    if (batch != nullptr) {
        q.head = batch->next;
        if (q.head == nullptr)
            q.tail = nullptr;
        --q.count;
    }
    c_mutex_unlock(&q.mutex);
    if (batch != nullptr)
        counterAdd(serverGlobals()->sortingReleasedBytes, kSortQueueNodeBytes);
    return batch;
}

// Drops every queued batch and semaphore count. A closed queue refuses
// batches (as after its end marker) until a run start opens it.
void emptyQueue(SortingQueue &q, bool closed) {
    c_mutex_lock(&q.mutex);
    EventBatch *batch = q.head;
    q.head = q.tail = nullptr;
    q.count = 0;
    q.endMarkerQueued = closed ? 1 : 0;
    c_mutex_unlock(&q.mutex);
    while (batch != nullptr) {
        EventBatch *next = batch->next;
        releaseBatch(batch);
        batch = next;
    }
    while (c_semaphore_wait(&q.semaphore, 0) == 0) {
    }
}

void emptyAllQueues(bool closed) {
    ServerGlobals *g = serverGlobals();
    if (g->sortingQueues == nullptr)
        return;
    for (uint16_t c = 0; c < kMaxSortedChannels; ++c)
        emptyQueue(g->sortingQueues[c], closed);
}

void destroyQueues(SortingQueue *queues, uint16_t count) {
    for (uint16_t c = 0; c < count; ++c) {
        c_mutex_destroy(&queues[c].mutex);
        c_semaphore_destroy(&queues[c].semaphore);
    }
    c_free(queues);
}

void resetTimeoutList() {
    ServerGlobals *g = serverGlobals();
    if (g->timeoutList != nullptr)
        std::fill_n(g->timeoutList, kMaxSortedChannels, kFreeTimeoutEntry);
    g->timeoutCount = 0;
}

void printEndOfRun() {
    reportLine("END_OF_RUN");
    SLOG(C_LOG_INFO, "tx END_OF_RUN");
}

// ---- the sorter ---------------------------------------------------------

// A channel in the sorter: its current batch with the position of the next
// event to take, and the event taken last (its pending event while the
// channel is in the merge). One cache line, so that the merge's next
// channel costs one load.
struct alignas(64) Lane {
    uint8_t *packet;      // the taken event's sorted packet, inside the batch
    uint64_t timeTag;
    uint64_t nextTimeTag; // of the batch's next event, unless last
    int64_t counted;      // bytes released with the taken event
    EventBatch *batch;    // the current batch, none at the start of a run
    uint8_t *next;        // the packet of the batch's next event
    uint32_t size;
    uint16_t index;       // of the batch's next event
    uint16_t count;       // events of the batch
    bool last;            // the taken event is the batch's last
    bool plain;           // the batch is plain (EventBatch::plain)
};

enum class Take { Event, EndMarker };

// The merge orders pending events by time tag, and among equal tags the
// one inserted last first: each channel's insertion number (from 1; 0 for
// a channel with nothing pending, whose key is kAbsent) decides ties, in
// a branch taken only on equal tags.
constexpr uint64_t kAbsent = ~uint64_t{0};
constexpr unsigned kMergeLeaves = 2048; // a power of two, at least kMaxSortedChannels
static_assert(kMergeLeaves >= kMaxSortedChannels);

// A node of the merge tree: the least key below it and its channel, side
// by side, so a match loads one node.
struct alignas(16) MergeNode {
    uint64_t key;
    uint64_t channel;
};

// How far past a channel's next packet the sorter asks for its bytes: the
// channel comes up again only after the other channels had their turn.
constexpr uint32_t kPrefetchAhead = 128;

std::atomic<bool> g_abort{false};
std::atomic<bool> g_running{false};
bool g_joinable = false; // main thread only
c_thread_t g_thread;

class Sorter {
public:
    // Board layout and channel total under the global-flags mutex; false
    // after a lock failure (logged).
    bool prepare();
    void run();

private:
    bool silent() const;
    void enterTimeout(uint16_t channel);
    EventBatch *nextChannelBatch(uint16_t channel);
    void setBatch(uint16_t channel, EventBatch *batch);
    Take takeFromCurrent(uint16_t channel);
    bool nextEventOfChannel(uint16_t channel);
    void countForEndOfRun(uint32_t flags);
    void resetMerge();
    uint16_t place(uint16_t channel, uint64_t key, uint64_t order);
    uint16_t insert(uint16_t channel, uint64_t key) { return place(channel, key, order_++); }
    uint16_t first() const { return static_cast<uint16_t>(nodes_[1].channel); }
    bool pending(uint16_t channel) const { return order_of_[channel] != 0; }
    bool pendingEmpty() const { return !pending(first()); }
    void insertPending(uint16_t channel) { insert(channel, lanes_[channel].timeTag); }
    bool insertPendingIfNotLate(uint16_t channel);
    void releaseEvent(uint16_t channel);
    void emitPending(uint16_t channel);
    void removeFirst();
    void mergeWhileNoneTimedOut();
    int saveFirstEvent();
    void saveFlaggedEvent(uint16_t channel);
    void restoreTimedOutChannels();
    void writeEndOfRunMarkers();
    void releaseAll();
    void emit(const uint8_t *packet, uint32_t size);
    uint16_t mergePlainRun(uint16_t channel);
    void openWindow() { openSortedWindow(&window_, windowLimit_, scratch_); }
    void flush();

    ServerGlobals *g_ = serverGlobals();
    uint16_t total_ = 0;
    uint8_t boardOf_[kMaxSortedChannels] = {};
    uint8_t relativeOf_[kMaxSortedChannels] = {};
    bool ended_[kMaxSortedChannels] = {}; // its last event of the run (0x2000) was taken
    Lane lanes_[kMaxSortedChannels] = {};
    // The pending list: at most one event per channel, in a winner tree
    // with one leaf per channel (leaves_ of them, a power of two): node
    // leaves_ + c is channel c's leaf, nodes_[1] the first pending event.
    // One match per level when a channel's key changes.
    MergeNode nodes_[2 * kMergeLeaves];
    uint64_t order_of_[kMergeLeaves] = {}; // insertion number, 0: nothing pending
    unsigned leaves_ = 1;
    uint64_t order_ = 1;
    uint64_t lastTimeTag_ = 0;
    uint64_t lastEmissionMs_ = 0;
    bool endOfRunPrinted_ = false;
    // Emitted packets are written straight into room reserved in the sorted
    // ring, committed together at each flush.
    PacketWindow window_;
    uint32_t windowLimit_ = 0; // at most half the ring, so a window always fits
    // Counts shared with the statistics thread, published at each flush.
    uint64_t unpublishedSorted_ = 0;
    int64_t unpublishedReleased_ = 0;
    uint8_t scratch_[kWindowBytes]; // where packets go when the ring has no room
};

// The hot path, emitPending and takeFromCurrent in their common case:
// while the first event is plain and not its batch's last, and in order,
// and the window has room for it in one piece, it is written and the next
// event of its batch (time tag read ahead) takes its place. The counts
// stay in registers and are added once. Answers the new first channel.
uint16_t Sorter::mergePlainRun(uint16_t channel) {
    if (!pending(channel))
        return channel;
    if (!window_.open)
        openWindow();
    uint8_t *const from = window_.at();
    uint8_t *at = from;
    uint8_t *const end = from + window_.contiguousRoom();
    uint64_t lastTimeTag = lastTimeTag_;
    uint32_t events = 0;
    while (pending(channel)) {
        Lane &lane = lanes_[channel];
        if (!lane.plain || lane.last || at + kPlainEventPacketSize > end ||
            lane.timeTag < lastTimeTag)
            break;
        std::memcpy(at, lane.packet, kPlainEventPacketSize);
        at += kPlainEventPacketSize;
        ++events;
        lastTimeTag = lane.timeTag;
        const uint16_t next = insert(channel, lane.nextTimeTag);
        uint8_t *packet = lane.next;
        lane.next = packet + kPlainEventPacketSize;
        __builtin_prefetch(lane.next + kPrefetchAhead);
        lane.packet = packet;
        lane.timeTag = lane.nextTimeTag;
        lane.last = ++lane.index == lane.count;
        if (!lane.last)
            lane.nextTimeTag = encodedEventTimeTag(lane.next);
        channel = next;
    }
    window_.written += static_cast<uint32_t>(at - from);
    window_.events += events;
    lastTimeTag_ = lastTimeTag;
    unpublishedSorted_ += events;
    unpublishedReleased_ += int64_t{events} * kSortEventBytes;
    return channel;
}

void Sorter::emit(const uint8_t *packet, uint32_t size) {
    if (size > windowLimit_) {
        flush();
        writeSortedPackets(packet, size, 1);
        lastEmissionMs_ = c_get_time();
        return;
    }
    if (window_.open && window_.left() < size)
        flush();
    if (!window_.open)
        openWindow();
    window_.put(packet, size);
}

void Sorter::flush() {
    if (unpublishedSorted_ != 0)
        counterAdd(g_->sortedEvents, std::exchange(unpublishedSorted_, 0));
    if (unpublishedReleased_ != 0)
        counterAdd(g_->sortingReleasedBytes, std::exchange(unpublishedReleased_, 0));
    if (!window_.open)
        return;
    const bool emitted = window_.events > 0;
    closeSortedWindow(&window_);
    if (emitted)
        lastEmissionMs_ = c_get_time();
}

bool Sorter::prepare() {
    if (LockGlobalFlags() != 0) {
        SLOG(C_LOG_ERROR, "Error in sortingThread() from LockGlobalFlags()");
        return false;
    }
    total_ = std::min(g_->channelTotal, kMaxSortedChannels);
    resetMerge();
    windowLimit_ = std::min(kWindowBytes, ringMaxPacket(sortedRing()) / 2);
    for (uint8_t b = 0; b < g_->boardCount; ++b) {
        const BoardSlot &slot = g_->slots[b];
        const unsigned channels = slot.context.BrdDescr.ChannelCount;
        for (unsigned c = 0; c < channels && slot.firstChannel + c < total_; ++c) {
            boardOf_[slot.firstChannel + c] = b;
            relativeOf_[slot.firstChannel + c] = static_cast<uint8_t>(c);
        }
    }
    if (UnlockGlobalFlags() != 0) {
        SLOG(C_LOG_ERROR, "Error in sortingThread() from UnlockGlobalFlags()");
        return false;
    }
    return true;
}

bool Sorter::silent() const {
    const uint64_t acquired = counterLoad(g_->acquiredEvents);
    const uint64_t sorted = counterLoad(g_->sortedEvents);
    return c_get_time() - lastEmissionMs_ >= kSilenceMs && acquired > sorted &&
           acquired - sorted >= kMinWaitingEvents;
}

void Sorter::enterTimeout(uint16_t channel) {
    g_->timeoutList[g_->timeoutCount++] = channel;
    SLOG(C_LOG_INFO, "TIMEOUT channel %u - total number of channels in timeout is %u",
         unsigned{channel}, unsigned{g_->timeoutCount});
}

EventBatch *Sorter::nextChannelBatch(uint16_t channel) {
    SortingQueue &q = queueOf(channel);
    if (c_semaphore_wait(&q.semaphore, 0) == C_SYNC_OK)
        return dequeue(q);
    flush(); // what is written goes out before the merge waits
    // A channel that delivered its last event sends nothing more: waiting
    // for it would hold the others' last events (and the run's end) back.
    const bool waitForData = !ended_[channel] && !silent();
    for (;;) {
        const int got = c_semaphore_wait(&q.semaphore, waitForData ? kWaitSliceMs : 0);
        if (got == C_SYNC_OK)
            return dequeue(q);
        if (got != C_SYNC_TIMEOUT) {
            SLOG(C_LOG_ERROR, "Error accessing semaphore on channel %u", unsigned{channel});
            break;
        }
        if (g_abort.load())
            return nullptr;
        if (!waitForData || silent())
            break;
    }
    enterTimeout(channel);
    return nullptr;
}

void Sorter::setBatch(uint16_t channel, EventBatch *batch) {
    Lane &lane = lanes_[channel];
    lane.batch = batch;
    if (batch == nullptr)
        return;
    lane.next = batch->packets;
    lane.index = 0;
    lane.count = batch->count;
    lane.plain = batch->plain != 0;
}

void Sorter::countForEndOfRun(uint32_t flags) {
    if ((flags & kFlagLastEvent) == 0) {
        ++unpublishedSorted_;
        return;
    }
    const uint16_t ended = counterAdd(g_->endOfRunChannels, uint16_t{1});
    // Once per run: events taken after the last channel ended print nothing.
    if (ended == total_ && !endOfRunPrinted_) {
        endOfRunPrinted_ = true;
        printEndOfRun();
    }
}

// Takes the next event of the channel's current batch into its lane.
Take Sorter::takeFromCurrent(uint16_t channel) {
    Lane &lane = lanes_[channel];
    EventBatch *batch = lane.batch;
    if (batch->endMarker != 0) {
        releaseBatch(batch); // never counted but for its queue node
        lane.batch = nullptr;
        return Take::EndMarker;
    }
    uint8_t *packet = lane.next;
    const uint32_t size = encodedPacketLength(packet);
    const uint16_t index = lane.index++;
    lane.next = packet + size;
    __builtin_prefetch(lane.next + kPrefetchAhead);
    const uint32_t flags = encodedEventFlags(packet);
    countForEndOfRun(flags);
    ended_[channel] = ended_[channel] || (flags & kFlagLastEvent) != 0;
    const int64_t waves =
        batch->waveBytes != nullptr ? static_cast<int64_t>(batch->waveBytes[index]) : 0;
    lane.packet = packet;
    lane.size = size;
    lane.timeTag = encodedEventTimeTag(packet);
    lane.counted = kSortEventBytes + waves;
    lane.last = lane.index == lane.count;
    lane.nextTimeTag = lane.last ? 0 : encodedEventTimeTag(lane.next);
    return Take::Event;
}

bool Sorter::nextEventOfChannel(uint16_t channel) {
    if (lanes_[channel].batch == nullptr)
        setBatch(channel, nextChannelBatch(channel));
    if (lanes_[channel].batch == nullptr)
        return false;
    return takeFromCurrent(channel) == Take::Event;
}

void Sorter::resetMerge() {
    leaves_ = std::bit_ceil(std::max<unsigned>(total_, 1));
    std::fill_n(order_of_, leaves_, uint64_t{0});
    for (unsigned c = 0; c < leaves_; ++c)
        nodes_[leaves_ + c] = MergeNode{kAbsent, c};
    for (unsigned node = leaves_ - 1; node > 0; --node)
        nodes_[node] = nodes_[2 * node];
}

// Takes the other side of a match when its key is below key: winner and
// key move together, by conditional moves (a branch would miss half the
// time where channels interleave at random).
[[gnu::always_inline]] inline void takeLower(uint64_t &key, uint64_t &winner,
                                             const MergeNode &other) {
#if defined(__x86_64__)
    asm("cmp %[otherKey], %[key]\n\t"
        "cmova %[otherChannel], %[winner]\n\t"
        "cmova %[otherKey], %[key]"
        : [key] "+r"(key), [winner] "+r"(winner)
        : [otherKey] "r"(other.key), [otherChannel] "r"(other.channel)
        : "cc");
#else
    // A mask that an empty asm hides from the optimiser, which would turn
    // it back into a branch.
    uint64_t otherFirst = -static_cast<uint64_t>(other.key < key);
    asm("" : "+r"(otherFirst));
    winner ^= (winner ^ other.channel) & otherFirst;
    key ^= (key ^ other.key) & otherFirst;
#endif
}

// Replays the matches on the channel's path to the root; the other side of
// each match is unchanged. Answers the new first channel. Equal keys go
// to the later insertion, in a branch taken only then. Inlined in every
// build type: it is most of the merge's work per event.
[[gnu::always_inline]] inline uint16_t Sorter::place(uint16_t channel, uint64_t key,
                                                     uint64_t order) {
    order_of_[channel] = order;
    nodes_[leaves_ + channel] = MergeNode{key, channel};
    uint64_t winner = channel;
    for (unsigned node = leaves_ + channel; node > 1; node >>= 1) {
        const MergeNode other = nodes_[node ^ 1];
        if (other.key == key) [[unlikely]] {
            if (order_of_[other.channel] > order_of_[winner])
                winner = other.channel;
        } else {
            takeLower(key, winner, other);
        }
        MergeNode &up = nodes_[node >> 1];
        up.key = key;
        up.channel = winner;
    }
    return static_cast<uint16_t>(winner);
}

bool Sorter::insertPendingIfNotLate(uint16_t channel) {
    // It would be first when nothing pends or its tag is not above the
    // first's (the later insertion wins ties).
    const uint64_t timeTag = lanes_[channel].timeTag;
    const bool wouldBeFirst = pendingEmpty() || timeTag <= lanes_[first()].timeTag;
    if (wouldBeFirst && timeTag < lastTimeTag_)
        return false;
    insertPending(channel);
    return true;
}

void Sorter::releaseEvent(uint16_t channel) {
    Lane &lane = lanes_[channel];
    int64_t released = lane.counted;
    if (lane.last) {
        releaseBatch(lane.batch);
        lane.batch = nullptr;
        released += kSortBatchBytes;
    }
    unpublishedReleased_ += released;
}

// Sends the channel's pending event and releases it; it stays in the tree.
void Sorter::emitPending(uint16_t channel) {
    const Lane &lane = lanes_[channel];
    if (lane.timeTag < lastTimeTag_)
        SLOG(C_LOG_ERROR, "Sorting error: 0x%lx ch%u sent after 0x%lx",
             static_cast<unsigned long>(lane.timeTag), unsigned{channel},
             static_cast<unsigned long>(lastTimeTag_));
    emit(lane.packet, lane.size);
    lastTimeTag_ = lane.timeTag;
    releaseEvent(channel);
}

void Sorter::removeFirst() {
    place(first(), kAbsent, 0);
}

int Sorter::saveFirstEvent() {
    if (pendingEmpty())
        return -1;
    const uint16_t channel = first();
    emitPending(channel);
    removeFirst();
    return channel;
}

void Sorter::saveFlaggedEvent(uint16_t channel) {
    const Lane &lane = lanes_[channel];
    if (encodedPacketHasWaveforms(lane.packet)) {
        setEncodedEventFlags(lane.packet, encodedEventFlags(lane.packet) | kFlagLate);
        emit(lane.packet, lane.size);
        counterAdd(g_->flaggedEvents, uint64_t{1});
    } else {
        counterAdd(g_->oldEvents, uint64_t{1});
    }
    releaseEvent(channel);
}

void Sorter::restoreTimedOutChannels() {
    const uint16_t entries = g_->timeoutCount;
    for (uint16_t i = 0; i < entries; ++i) {
        const uint16_t channel = g_->timeoutList[i];
        SortingQueue &q = queueOf(channel);
        bool leaves = false;
        while (!leaves) {
            const int got = c_semaphore_wait(&q.semaphore, 0);
            if (got != C_SYNC_OK) {
                if (got != C_SYNC_TIMEOUT)
                    SLOG(C_LOG_ERROR, "Error accessing semaphore on channel %d", int{channel});
                break;
            }
            setBatch(channel, dequeue(q));
            while (!leaves && lanes_[channel].batch != nullptr) {
                if (takeFromCurrent(channel) == Take::EndMarker) {
                    leaves = true;
                } else if (insertPendingIfNotLate(channel)) {
                    leaves = true;
                    SLOG(C_LOG_INFO,
                         "RESTORED channel %u - total number of channels in timeout is %u",
                         unsigned{channel}, unsigned{g_->timeoutCount - 1u});
                } else {
                    saveFlaggedEvent(channel);
                }
            }
        }
        if (leaves) {
            --g_->timeoutCount;
            g_->timeoutList[i] = kFreeTimeoutEntry;
        }
    }
    // Entries still in use move to the front, in their order.
    uint16_t kept = 0;
    for (uint16_t i = 0; i < entries; ++i)
        if (g_->timeoutList[i] != kFreeTimeoutEntry)
            g_->timeoutList[kept++] = g_->timeoutList[i];
    std::fill(g_->timeoutList + kept, g_->timeoutList + entries, kFreeTimeoutEntry);
}

void Sorter::writeEndOfRunMarkers() {
    const DppEvent marker = serverEvent(kFlagEndOfRun);
    uint8_t packet[kPlainEventPacketSize];
    for (uint16_t c = 0; c < total_; ++c) {
        encodePlainEventPacket(packet, kPacketSortedEvents, boardOf_[c], relativeOf_[c], marker);
        emit(packet, kPlainEventPacketSize);
    }
    flush();
}

void Sorter::releaseAll() {
    for (uint16_t c = 0; c < total_; ++c) {
        releaseBatch(lanes_[c].batch);
        lanes_[c].batch = nullptr;
    }
}

// While no channel waits in time-out none can join the merge between an
// emission and the emitted channel's next event, so that event takes the
// emitted entry's place at once. When it is in the same batch its time tag
// is known already: the tree replays with it while the event is taken.
void Sorter::mergeWhileNoneTimedOut() {
    uint16_t channel = first();
    while (pending(channel) && g_->timeoutCount == 0 && !g_abort.load(std::memory_order_relaxed)) {
        channel = mergePlainRun(channel);
        if (!pending(channel))
            break;
        const Lane &lane = lanes_[channel];
        const bool inBatch = !lane.last;
        const uint64_t nextTimeTag = lane.nextTimeTag;
        emitPending(channel);
        if (inBatch) {
            const uint16_t next = insert(channel, nextTimeTag);
            takeFromCurrent(channel);
            channel = next;
        } else if (nextEventOfChannel(channel)) {
            channel = insert(channel, lanes_[channel].timeTag);
        } else {
            channel = place(channel, kAbsent, 0);
        }
    }
}

void Sorter::run() {
    lastEmissionMs_ = c_get_time();
    for (uint16_t c = 0; c < total_ && !g_abort.load(); ++c)
        if (nextEventOfChannel(c))
            insertPending(c);
    while (!g_abort.load()) {
        mergeWhileNoneTimedOut();
        if (g_abort.load())
            break;
        const int emitted = saveFirstEvent();
        if (emitted < 0 && g_->timeoutCount == 0) {
            writeEndOfRunMarkers();
            return;
        }
        restoreTimedOutChannels();
        if (emitted >= 0) {
            if (nextEventOfChannel(static_cast<uint16_t>(emitted)))
                insertPending(static_cast<uint16_t>(emitted));
        } else if (pendingEmpty()) {
            // Only channels in time-out remain: poll them without burning a CPU.
            flush();
            c_sleep(1);
        }
    }
    flush();
    SLOG(C_LOG_WARNING, "Sorting aborted: events still waiting are dropped.");
    releaseAll();
}

void *sortingThread(void *arg) {
    auto *sorter = static_cast<Sorter *>(arg);
    sorter->run();
    delete sorter;
    g_running.store(false);
    return nullptr;
}

} // namespace

int reserveSortingStructures() {
    ServerGlobals *g = serverGlobals();
    if (g->sortingQueues != nullptr)
        return 0;
    auto *queues = static_cast<SortingQueue *>(c_calloc(kMaxSortedChannels, sizeof(SortingQueue)));
    auto *timeouts = static_cast<uint16_t *>(c_calloc(kMaxSortedChannels, sizeof(uint16_t)));
    if (queues == nullptr || timeouts == nullptr) {
        c_free(queues);
        c_free(timeouts);
        return -17;
    }
    for (uint16_t c = 0; c < kMaxSortedChannels; ++c) {
        SortingQueue &q = queues[c];
        if (c_semaphore_init(&q.semaphore, 0) != 0) {
            destroyQueues(queues, c);
            c_free(timeouts);
            return -17;
        }
        if (c_mutex_init(&q.mutex) != 0) {
            c_semaphore_destroy(&q.semaphore);
            destroyQueues(queues, c);
            c_free(timeouts);
            return -17;
        }
    }
    g->sortingQueues = queues;
    g->timeoutList = timeouts;
    resetTimeoutList();
    return 0;
}

int queueEventsForSorting(BoardSlot *slot) {
    DigitizerContext &ctx = slot->context;
    for (unsigned ch = 0; ch < ctx.BrdDescr.ChannelCount; ++ch) {
        const ChannelRecord &rec = ctx.Channels[ch];
        SortingQueue &q = slot->sortingQueues[ch];
        for (uint32_t from = 0; from < rec.NEvents; from += kMaxBatchEvents) {
            const uint32_t count = std::min(rec.NEvents - from, kMaxBatchEvents);
            int64_t counted = 0;
            uint32_t left = 0;
            EventBatch *batch = copyBatch(slot->index, static_cast<uint8_t>(ch), rec.Events + from,
                                          count, &counted, &left);
            if (left > 0) {
                sortedRing()->lostEvents.fetch_add(left, std::memory_order_relaxed);
                SLOG(C_LOG_ERROR,
                     "Lost %u sorted events of board %u channel %u: their packets fit no ring.",
                     left, unsigned{slot->index}, ch);
            }
            if (batch == nullptr && left == count)
                continue;
            if (batch == nullptr) {
                SLOG(C_LOG_ERROR, "Can't allocate the sorting copy of channel %u.", ch);
                return -3;
            }
            // A channel whose end marker is queued has ended its run.
            if (!enqueue(q, batch)) {
                releaseBatch(batch);
                break;
            }
            counterAdd(slot->sortingAllocatedBytes, static_cast<uint64_t>(counted));
        }
    }
    return 0;
}

int SRV_InitSorting() {
    SRV_EndSorting();
    if (LockGlobalFlags() != 0) {
        SLOG(C_LOG_ERROR, "Error in SRV_InitSorting() from LockGlobalFlags()");
        return -13;
    }
    ServerGlobals *g = serverGlobals();
    counterStore(g->sortedEvents, uint64_t{0});
    counterStore(g->oldEvents, uint64_t{0});
    counterStore(g->flaggedEvents, uint64_t{0});
    counterStore(g->sortingReleasedBytes, int64_t{0});
    emptyAllQueues(false);
    resetTimeoutList();
    if (UnlockGlobalFlags() != 0) {
        SLOG(C_LOG_ERROR, "Error in SRV_InitSorting() from UnlockGlobalFlags()");
        return -14;
    }
    return 0;
}

void queueEndMarkers() {
    ServerGlobals *g = serverGlobals();
    if (g->sortingQueues == nullptr)
        return;
    const uint16_t total = std::min(g->channelTotal, kMaxSortedChannels);
    for (uint16_t c = 0; c < total; ++c) {
        EventBatch *marker = endMarkerBatch();
        if (marker == nullptr) {
            SLOG(C_LOG_ERROR, "Can't allocate the end marker of channel %u.", unsigned{c});
            return;
        }
        if (enqueue(g->sortingQueues[c], marker))
            counterAdd(g->sortingReleasedBytes, -kSortQueueNodeBytes);
        else
            releaseBatch(marker);
    }
}

int startSortingThread(uint32_t sortedRingCapacity) {
    SRV_EndSorting();
    if (!ringAllocate(sortedRing(), PacketKind::Sorted, sortedRingCapacity)) {
        SLOG(C_LOG_ERROR, "Unable to allocate the sorted ringBuffer (%u bytes).",
             sortedRingCapacity);
        return -37;
    }
    auto *sorter = new (std::nothrow) Sorter;
    if (sorter == nullptr)
        return -1;
    // The run's channels are those added when it starts.
    if (!sorter->prepare()) {
        delete sorter;
        return -13;
    }
    g_abort.store(false);
    g_running.store(true);
    if (c_thread_create(&g_thread, sortingThread, sorter) != 0) {
        g_running.store(false);
        delete sorter;
        return -1;
    }
    g_joinable = true;
    const int cpu = startNextCPU();
    if (c_thread_setaffinity(&g_thread, cpu) != 0) {
        SLOG(C_LOG_WARNING, "Can't set thread affinity to CPU %d", cpu);
        return -2;
    }
    SLOG(C_LOG_INFO, "Sorting thread affinity set to CPU %d", cpu);
    return 0;
}

void SRV_EndSorting() {
    if (!g_joinable)
        return;
    if (g_running.load()) {
        queueEndMarkers();
        if (c_thread_timedjoin(&g_thread, kDrainWaitMs, nullptr) == 0) {
            g_joinable = false;
        } else {
            SLOG(C_LOG_WARNING, "The sorting thread does not end: aborting it.");
            g_abort.store(true);
        }
    }
    if (g_joinable)
        c_thread_timedjoin(&g_thread, -1, nullptr);
    g_joinable = false;
    // Readout threads still running add nothing until the next run start.
    emptyAllQueues(true);
    // Nothing is held any more: what an abort or the emptying dropped counts
    // as released, so back-pressure cannot outlive the sorter.
    ServerGlobals *g = serverGlobals();
    int64_t allocated = 0;
    for (uint8_t b = 0; b < counterLoad(g->boardCount); ++b)
        allocated += static_cast<int64_t>(counterLoad(g->slots[b].sortingAllocatedBytes));
    counterStore(g->sortingReleasedBytes, allocated);
}

bool sortingThreadRunning() {
    return g_running.load();
}
