#include "SRVSortingThread.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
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
// Emitted packets are staged and written to the sorted ring together: one
// reservation for many one-event packets. Flushed whenever the merge would
// wait, so the stream never lags behind a pause.
// Each flush wakes the dispatcher: a wake-up per few thousand events.
constexpr uint32_t kStagingBytes = 256 * 1024;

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
    auto *block = static_cast<uint8_t *>(c_malloc(head + waveCounts + packetBytes));
    if (block == nullptr)
        return nullptr;
    auto *batch = reinterpret_cast<EventBatch *>(block);
    *batch = EventBatch{nullptr,
                        block + head + waveCounts,
                        waves ? reinterpret_cast<uint64_t *>(block + head) : nullptr,
                        0,
                        0,
                        static_cast<uint16_t>(count - *left),
                        0,
                        !waves && !lastEvent};
    uint8_t *at = batch->packets;
    int64_t bytes = kSortBatchBytes + kSortQueueNodeBytes;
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
        *batch = EventBatch{nullptr, nullptr, nullptr, 0, 0, 1, 1, 0};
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
        c_free(batch);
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

// One event taken from its channel's current batch.
struct Taken {
    uint8_t *packet; // its sorted packet, inside the batch
    uint32_t size;
    uint64_t timeTag;
    int64_t counted; // bytes released with it
    EventBatch *batch;
    bool last;            // the batch's last event
    uint64_t nextTimeTag; // of the batch's next event, unless last
};

enum class Take { Event, EndMarker };

// The merge orders pending events by time tag, and among equal tags the
// one inserted last first: the key is the tag above the complement of an
// insertion sequence that starts at 1, so no pending key is kAbsent.
using MergeKey = unsigned __int128;
constexpr MergeKey kAbsent = ~MergeKey{0};
constexpr unsigned kMergeLeaves = 2048; // a power of two, at least kMaxSortedChannels
static_assert(kMergeLeaves >= kMaxSortedChannels);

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
    Take takeFromCurrent(uint16_t channel, Taken *taken);
    bool nextEventOfChannel(uint16_t channel, Taken *taken);
    void countForEndOfRun(uint32_t flags);
    MergeKey nextKey(uint64_t timeTag) { return MergeKey{timeTag} << 64 | ~order_++; }
    void resetMerge();
    uint16_t place(uint16_t channel, MergeKey key);
    uint16_t first() const { return winners_[1]; }
    bool pendingEmpty() const { return keys_[winners_[1]] == kAbsent; }
    void insertPending(uint16_t channel, const Taken &taken);
    bool insertPendingIfNotLate(uint16_t channel, const Taken &taken);
    void releaseEvent(uint16_t channel, const Taken &taken);
    void emitPending(uint16_t channel);
    void removeFirst();
    void mergeWhileNoneTimedOut();
    int saveFirstEvent();
    void saveFlaggedEvent(uint16_t channel, const Taken &taken);
    void restoreTimedOutChannels();
    void writeEndOfRunMarkers();
    void releaseAll();
    void emit(const uint8_t *packet, uint32_t size);
    uint16_t mergePlainRun(uint16_t channel);
    void flush();

    ServerGlobals *g_ = serverGlobals();
    uint16_t total_ = 0;
    uint8_t boardOf_[kMaxSortedChannels] = {};
    uint8_t relativeOf_[kMaxSortedChannels] = {};
    EventBatch *current_[kMaxSortedChannels] = {};
    bool ended_[kMaxSortedChannels] = {}; // its last event of the run (0x2000) was taken
    // The pending list: at most one event per channel, in a winner tree
    // with one leaf per channel (leaves_ of them, a power of two): node
    // leaves_ + c is channel c's leaf, winners_[node] the channel of the
    // least key below the node, winners_[1] the first pending event. One
    // comparison per level when a channel's key changes.
    Taken entries_[kMaxSortedChannels] = {};
    MergeKey keys_[kMergeLeaves];
    uint16_t winners_[2 * kMergeLeaves];
    unsigned leaves_ = 1;
    uint64_t order_ = 1;
    uint64_t lastTimeTag_ = 0;
    uint64_t lastEmissionMs_ = 0;
    bool endOfRunPrinted_ = false;
    uint32_t stagingLimit_ = 0; // at most half the ring, so a flush always fits
    uint32_t staged_ = 0;
    uint32_t stagedEvents_ = 0;
    // Counts shared with the statistics thread, published at each flush.
    uint64_t unpublishedSorted_ = 0;
    int64_t unpublishedReleased_ = 0;
    uint8_t staging_[kStagingBytes];
};

// The hot path, emitPending and takeFromCurrent in their common case:
// while the first event is plain and not its batch's last, and in order,
// and the staging has room, it is staged and the next event of its batch
// (time tag read ahead) takes its place. The counts stay in registers and
// are added once. Answers the new first channel.
uint16_t Sorter::mergePlainRun(uint16_t channel) {
    uint32_t staged = staged_;
    uint64_t lastTimeTag = lastTimeTag_;
    uint32_t events = 0;
    while (keys_[channel] != kAbsent) {
        Taken &entry = entries_[channel];
        EventBatch *batch = entry.batch;
        if (batch->plain == 0 || entry.last || staged + kPlainEventPacketSize > stagingLimit_ ||
            entry.timeTag < lastTimeTag)
            break;
        std::memcpy(staging_ + staged, entry.packet, kPlainEventPacketSize);
        staged += kPlainEventPacketSize;
        ++events;
        lastTimeTag = entry.timeTag;
        const uint16_t next = place(channel, nextKey(entry.nextTimeTag));
        uint8_t *packet = entry.packet + kPlainEventPacketSize;
        __builtin_prefetch(packet + kPlainEventPacketSize + kPrefetchAhead);
        batch->readOffset += kPlainEventPacketSize;
        entry.packet = packet;
        entry.timeTag = entry.nextTimeTag;
        entry.last = ++batch->readPosition == batch->count;
        if (!entry.last)
            entry.nextTimeTag = encodedEventTimeTag(packet + kPlainEventPacketSize);
        channel = next;
    }
    staged_ = staged;
    stagedEvents_ += events;
    lastTimeTag_ = lastTimeTag;
    unpublishedSorted_ += events;
    unpublishedReleased_ += int64_t{events} * kSortEventBytes;
    return channel;
}

void Sorter::emit(const uint8_t *packet, uint32_t size) {
    if (size > stagingLimit_) {
        flush();
        writeSortedPackets(packet, size, 1);
        lastEmissionMs_ = c_get_time();
        return;
    }
    if (staged_ + size > stagingLimit_)
        flush();
    // Most packets are of one size: a copy of known length is inlined.
    if (size == kPlainEventPacketSize)
        std::memcpy(staging_ + staged_, packet, kPlainEventPacketSize);
    else
        std::memcpy(staging_ + staged_, packet, size);
    staged_ += size;
    ++stagedEvents_;
}

void Sorter::flush() {
    if (unpublishedSorted_ != 0)
        counterAdd(g_->sortedEvents, std::exchange(unpublishedSorted_, 0));
    if (unpublishedReleased_ != 0)
        counterAdd(g_->sortingReleasedBytes, std::exchange(unpublishedReleased_, 0));
    if (staged_ == 0)
        return;
    writeSortedPackets(staging_, staged_, stagedEvents_);
    lastEmissionMs_ = c_get_time();
    staged_ = stagedEvents_ = 0;
}

bool Sorter::prepare() {
    if (LockGlobalFlags() != 0) {
        SLOG(C_LOG_ERROR, "Error in sortingThread() from LockGlobalFlags()");
        return false;
    }
    total_ = std::min(g_->channelTotal, kMaxSortedChannels);
    resetMerge();
    stagingLimit_ = std::min(kStagingBytes, ringMaxPacket(sortedRing()) / 2);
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
    flush(); // what is staged goes out before the merge waits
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

Take Sorter::takeFromCurrent(uint16_t channel, Taken *taken) {
    EventBatch *batch = current_[channel];
    if (batch->endMarker != 0) {
        c_free(batch); // never counted but for its queue node
        current_[channel] = nullptr;
        return Take::EndMarker;
    }
    uint8_t *packet = batch->packets + batch->readOffset;
    const uint32_t size = encodedPacketLength(packet);
    const uint16_t index = batch->readPosition++;
    batch->readOffset += size;
    __builtin_prefetch(packet + size + kPrefetchAhead);
    const uint32_t flags = encodedEventFlags(packet);
    countForEndOfRun(flags);
    ended_[channel] = ended_[channel] || (flags & kFlagLastEvent) != 0;
    const int64_t waves =
        batch->waveBytes != nullptr ? static_cast<int64_t>(batch->waveBytes[index]) : 0;
    const bool last = batch->readPosition == batch->count;
    *taken = Taken{packet,
                   size,
                   encodedEventTimeTag(packet),
                   kSortEventBytes + waves,
                   batch,
                   last,
                   last ? 0 : encodedEventTimeTag(packet + size)};
    return Take::Event;
}

bool Sorter::nextEventOfChannel(uint16_t channel, Taken *taken) {
    if (current_[channel] == nullptr)
        current_[channel] = nextChannelBatch(channel);
    if (current_[channel] == nullptr)
        return false;
    return takeFromCurrent(channel, taken) == Take::Event;
}

void Sorter::resetMerge() {
    leaves_ = std::bit_ceil(std::max<unsigned>(total_, 1));
    std::fill_n(keys_, leaves_, kAbsent);
    for (unsigned c = 0; c < leaves_; ++c)
        winners_[leaves_ + c] = static_cast<uint16_t>(c);
    for (unsigned node = leaves_ - 1; node > 0; --node)
        winners_[node] = winners_[2 * node];
}

// b where the mask is all ones, a where it is 0.
uint64_t select(uint64_t a, uint64_t b, uint64_t mask) {
    return a ^ ((a ^ b) & mask);
}

// Replays the matches on the channel's path to the root; the other side of
// each match is unchanged. Answers the new first channel.
//
// Branch-free: merge outcomes are unpredictable (where channels interleave
// at random a branch misses half the time). A match selects the winner by
// a mask that an empty asm hides from the optimiser, which would turn it
// back into a branch, and the key by a minimum (conditional moves). Inlined
// in every build type: it is most of the merge's work per event.
[[gnu::always_inline]] inline uint16_t Sorter::place(uint16_t channel, MergeKey key) {
    keys_[channel] = key;
    unsigned winner = channel;
    for (unsigned node = leaves_ + channel; node > 1; node >>= 1) {
        const unsigned other = winners_[node ^ 1];
        const MergeKey otherKey = keys_[other];
        uint64_t otherFirst = -static_cast<uint64_t>(otherKey < key);
        asm("" : "+r"(otherFirst));
        winner = static_cast<unsigned>(select(winner, other, otherFirst));
        key = std::min(key, otherKey);
        winners_[node >> 1] = static_cast<uint16_t>(winner);
    }
    return static_cast<uint16_t>(winner);
}

void Sorter::insertPending(uint16_t channel, const Taken &taken) {
    entries_[channel] = taken;
    place(channel, nextKey(taken.timeTag));
}

bool Sorter::insertPendingIfNotLate(uint16_t channel, const Taken &taken) {
    // It would be first when nothing pends or its tag is not above the
    // first's (the later insertion wins ties).
    const bool wouldBeFirst = pendingEmpty() || taken.timeTag <= entries_[first()].timeTag;
    if (wouldBeFirst && taken.timeTag < lastTimeTag_)
        return false;
    insertPending(channel, taken);
    return true;
}

void Sorter::releaseEvent(uint16_t channel, const Taken &taken) {
    int64_t released = taken.counted;
    if (taken.last) {
        c_free(taken.batch);
        current_[channel] = nullptr;
        released += kSortBatchBytes;
    }
    unpublishedReleased_ += released;
}

// Sends the channel's pending event and releases it; its entry stays.
void Sorter::emitPending(uint16_t channel) {
    const Taken &taken = entries_[channel];
    if (taken.timeTag < lastTimeTag_)
        SLOG(C_LOG_ERROR, "Sorting error: 0x%lx ch%u sent after 0x%lx",
             static_cast<unsigned long>(taken.timeTag), unsigned{channel},
             static_cast<unsigned long>(lastTimeTag_));
    emit(taken.packet, taken.size);
    lastTimeTag_ = taken.timeTag;
    releaseEvent(channel, taken);
}

void Sorter::removeFirst() {
    place(first(), kAbsent);
}

int Sorter::saveFirstEvent() {
    if (pendingEmpty())
        return -1;
    const uint16_t channel = first();
    emitPending(channel);
    removeFirst();
    return channel;
}

void Sorter::saveFlaggedEvent(uint16_t channel, const Taken &taken) {
    if (encodedPacketHasWaveforms(taken.packet)) {
        setEncodedEventFlags(taken.packet, encodedEventFlags(taken.packet) | kFlagLate);
        emit(taken.packet, taken.size);
        counterAdd(g_->flaggedEvents, uint64_t{1});
    } else {
        counterAdd(g_->oldEvents, uint64_t{1});
    }
    releaseEvent(channel, taken);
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
            current_[channel] = dequeue(q);
            while (!leaves && current_[channel] != nullptr) {
                Taken taken{};
                if (takeFromCurrent(channel, &taken) == Take::EndMarker) {
                    leaves = true;
                } else if (insertPendingIfNotLate(channel, taken)) {
                    leaves = true;
                    SLOG(C_LOG_INFO,
                         "RESTORED channel %u - total number of channels in timeout is %u",
                         unsigned{channel}, unsigned{g_->timeoutCount - 1u});
                } else {
                    saveFlaggedEvent(channel, taken);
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
        c_free(current_[c]);
        current_[c] = nullptr;
    }
}

// While no channel waits in time-out none can join the merge between an
// emission and the emitted channel's next event, so that event takes the
// emitted entry's place at once. When it is in the same batch its time tag
// is known already: the tree replays with it while the event is taken.
void Sorter::mergeWhileNoneTimedOut() {
    uint16_t channel = first();
    while (keys_[channel] != kAbsent && g_->timeoutCount == 0 &&
           !g_abort.load(std::memory_order_relaxed)) {
        channel = mergePlainRun(channel);
        if (keys_[channel] == kAbsent)
            break;
        Taken &entry = entries_[channel];
        const bool inBatch = !entry.last;
        const uint64_t nextTimeTag = entry.nextTimeTag;
        emitPending(channel);
        if (inBatch) {
            const uint16_t next = place(channel, nextKey(nextTimeTag));
            takeFromCurrent(channel, &entry);
            channel = next;
        } else if (nextEventOfChannel(channel, &entry)) {
            channel = place(channel, nextKey(entry.timeTag));
        } else {
            channel = place(channel, kAbsent);
        }
    }
}

void Sorter::run() {
    lastEmissionMs_ = c_get_time();
    for (uint16_t c = 0; c < total_ && !g_abort.load(); ++c) {
        Taken taken{};
        if (nextEventOfChannel(c, &taken))
            insertPending(c, taken);
    }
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
            Taken taken{};
            if (nextEventOfChannel(static_cast<uint16_t>(emitted), &taken))
                insertPending(static_cast<uint16_t>(emitted), taken);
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
                c_free(batch);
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
            c_free(marker);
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
