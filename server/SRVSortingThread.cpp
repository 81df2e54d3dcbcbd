#include "SRVSortingThread.h"

#include <algorithm>
#include <atomic>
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

constexpr uint64_t kEndMarkerTimeTag = ~uint64_t{0};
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
constexpr uint32_t kStagingBytes = 64 * 1024;

// ---- batch copies -------------------------------------------------------

constexpr size_t align8(size_t n) {
    return (n + 7) & ~size_t{7};
}

// Samples of a trace that the copy holds (what the packet writer sends).
uint32_t samplesHeld(const TraceRecord &t, uint32_t n) {
    return t.Data != nullptr ? std::min(n, t.Length) : 0;
}

// Block bytes of the copy of a waveform record, samples only.
size_t waveSampleBytes(const EventWaveforms &w) {
    size_t bytes = 0;
    for (const TraceRecord &t : w.Analog)
        if (t.ProbeId != 0)
            bytes += align8(samplesHeld(t, w.NSamples) * sizeof(uint16_t));
    for (const TraceRecord &t : w.Digital)
        if (t.ProbeId != 0)
            bytes += align8(samplesHeld(t, w.NSamples));
    return bytes;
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

uint8_t *copyTrace(TraceRecord &to, const TraceRecord &from, uint32_t n, size_t sampleSize,
                   uint8_t *at) {
    to.ProbeId = from.ProbeId;
    if (from.ProbeId == 0)
        return at;
    to.Length = samplesHeld(from, n);
    to.Data = to.Length > 0 ? at : nullptr;
    std::memcpy(at, from.Data, to.Length * sampleSize);
    return at + align8(to.Length * sampleSize);
}

// One block: the batch, its events, their waveform records, the samples.
// counted: the bytes the accounting charges (batch, events, records, queue
// node). Null when memory runs out.
EventBatch *copyBatch(const DppEvent *events, uint32_t count, int64_t *counted) {
    size_t waves = 0, samples = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (events[i].WaveRecord != nullptr) {
            ++waves;
            samples += waveSampleBytes(*events[i].WaveRecord);
        }
    const size_t head = align8(sizeof(EventBatch));
    const size_t eventBytes = align8(count * sizeof(DppEvent));
    auto *block = static_cast<uint8_t *>(
        c_malloc(head + eventBytes + waves * sizeof(EventWaveforms) + samples));
    if (block == nullptr)
        return nullptr;
    auto *batch = reinterpret_cast<EventBatch *>(block);
    *batch = EventBatch{nullptr, reinterpret_cast<DppEvent *>(block + head), 0,
                        static_cast<uint16_t>(count), 0};
    auto *record = reinterpret_cast<EventWaveforms *>(block + head + eventBytes);
    uint8_t *at = reinterpret_cast<uint8_t *>(record + waves);
    int64_t bytes = kSortBatchBytes + kSortQueueNodeBytes;
    for (uint32_t i = 0; i < count; ++i) {
        const DppEvent &from = events[i];
        DppEvent &to = batch->events[i];
        to = DppEvent{};
        to.Energy = from.Energy;
        to.ShortEnergy = from.ShortEnergy;
        to.TimeTag = from.TimeTag;
        to.Flags = from.Flags;
        if (const EventWaveforms *w = from.WaveRecord) {
            *record = EventWaveforms{};
            record->NSamples = w->NSamples;
            for (int a = 0; a < 3; ++a)
                at = copyTrace(record->Analog[a], w->Analog[a], w->NSamples, 2, at);
            for (int d = 0; d < 6; ++d)
                at = copyTrace(record->Digital[d], w->Digital[d], w->NSamples, 1, at);
            to.WaveRecord = record++;
        }
        bytes += countedEventBytes(to);
    }
    *counted = bytes;
    return batch;
}

EventBatch *endMarkerBatch() {
    const size_t head = align8(sizeof(EventBatch));
    auto *block = static_cast<uint8_t *>(c_malloc(head + sizeof(DppEvent)));
    if (block == nullptr)
        return nullptr;
    auto *batch = reinterpret_cast<EventBatch *>(block);
    *batch = EventBatch{nullptr, reinterpret_cast<DppEvent *>(block + head), 0, 1, 1};
    batch->events[0] = DppEvent{};
    batch->events[0].TimeTag = kEndMarkerTimeTag;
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

struct PendingEntry {
    uint64_t timeTag;
    uint64_t order; // insertion sequence: among equal tags the later one goes first
    DppEvent *event;
    EventBatch *batch;
    bool last; // the batch's last event
};

struct Taken {
    DppEvent *event;
    EventBatch *batch;
    bool last;
};

enum class Take { Event, EndMarker };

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
    void countForEndOfRun(const DppEvent &event);
    bool before(uint16_t a, uint16_t b) const;
    void siftUp(uint16_t at);
    void siftDown(uint16_t at);
    void insertPending(uint16_t channel, const Taken &taken);
    bool insertPendingIfNotLate(uint16_t channel, const Taken &taken);
    void releaseEvent(uint16_t channel, const Taken &taken);
    int saveFirstEvent();
    void saveFlaggedEvent(uint16_t channel, const Taken &taken);
    void restoreTimedOutChannels();
    void writeEndOfRunMarkers();
    void releaseAll();
    void emit(uint16_t channel, const DppEvent &event, uint16_t mask);
    void flush();

    ServerGlobals *g_ = serverGlobals();
    uint16_t total_ = 0;
    uint8_t boardOf_[kMaxSortedChannels] = {};
    uint8_t relativeOf_[kMaxSortedChannels] = {};
    EventBatch *current_[kMaxSortedChannels] = {};
    bool ended_[kMaxSortedChannels] = {}; // its last event of the run (0x2000) was taken
    PendingEntry entries_[kMaxSortedChannels] = {};
    uint16_t heap_[kMaxSortedChannels] = {};
    uint16_t heapSize_ = 0;
    uint64_t order_ = 0;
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

void Sorter::emit(uint16_t channel, const DppEvent &event, uint16_t mask) {
    const uint32_t size = packetSize(&event, 1, mask, SizeMode::Content);
    if (size > stagingLimit_) {
        flush();
        writeSortedPacket(boardOf_[channel], relativeOf_[channel], event, mask);
        lastEmissionMs_ = c_get_time();
        return;
    }
    if (staged_ + size > stagingLimit_)
        flush();
    encodeEventPacket(RingPieces{staging_ + staged_, size, nullptr, 0}, kPacketSortedEvents,
                      boardOf_[channel], relativeOf_[channel], mask, &event, 1, size);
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

void Sorter::countForEndOfRun(const DppEvent &event) {
    if ((event.Flags & kFlagLastEvent) == 0) {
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
    DppEvent *event = &batch->events[batch->readPosition++];
    if (batch->endMarker != 0) {
        c_free(batch); // never counted but for its queue node
        current_[channel] = nullptr;
        return Take::EndMarker;
    }
    countForEndOfRun(*event);
    ended_[channel] = ended_[channel] || (event->Flags & kFlagLastEvent) != 0;
    *taken = Taken{event, batch, batch->readPosition == batch->count};
    return Take::Event;
}

bool Sorter::nextEventOfChannel(uint16_t channel, Taken *taken) {
    if (current_[channel] == nullptr)
        current_[channel] = nextChannelBatch(channel);
    if (current_[channel] == nullptr)
        return false;
    return takeFromCurrent(channel, taken) == Take::Event;
}

bool Sorter::before(uint16_t a, uint16_t b) const {
    const PendingEntry &x = entries_[a], &y = entries_[b];
    return x.timeTag < y.timeTag || (x.timeTag == y.timeTag && x.order > y.order);
}

void Sorter::siftUp(uint16_t at) {
    while (at > 0) {
        const uint16_t parent = static_cast<uint16_t>((at - 1) / 2);
        if (!before(heap_[at], heap_[parent]))
            return;
        std::swap(heap_[at], heap_[parent]);
        at = parent;
    }
}

void Sorter::siftDown(uint16_t at) {
    for (;;) {
        const unsigned left = 2u * at + 1, right = left + 1;
        unsigned best = at;
        if (left < heapSize_ && before(heap_[left], heap_[best]))
            best = left;
        if (right < heapSize_ && before(heap_[right], heap_[best]))
            best = right;
        if (best == at)
            return;
        std::swap(heap_[at], heap_[best]);
        at = static_cast<uint16_t>(best);
    }
}

void Sorter::insertPending(uint16_t channel, const Taken &taken) {
    entries_[channel] =
        PendingEntry{taken.event->TimeTag, order_++, taken.event, taken.batch, taken.last};
    heap_[heapSize_] = channel;
    siftUp(heapSize_++);
}

bool Sorter::insertPendingIfNotLate(uint16_t channel, const Taken &taken) {
    // It would be first when nothing pends or its tag is not above the
    // first's (the later insertion wins ties).
    const bool first = heapSize_ == 0 || taken.event->TimeTag <= entries_[heap_[0]].timeTag;
    if (first && taken.event->TimeTag < lastTimeTag_)
        return false;
    insertPending(channel, taken);
    return true;
}

void Sorter::releaseEvent(uint16_t channel, const Taken &taken) {
    int64_t released = countedEventBytes(*taken.event);
    if (taken.last) {
        c_free(taken.batch);
        current_[channel] = nullptr;
        released += kSortBatchBytes;
    }
    unpublishedReleased_ += released;
}

int Sorter::saveFirstEvent() {
    if (heapSize_ == 0)
        return -1;
    const uint16_t channel = heap_[0];
    heap_[0] = heap_[--heapSize_];
    siftDown(0);
    const PendingEntry &e = entries_[channel];
    const DppEvent &event = *e.event;
    if (event.TimeTag < lastTimeTag_)
        SLOG(C_LOG_ERROR, "Sorting error: 0x%lx ch%u sent after 0x%lx",
             static_cast<unsigned long>(event.TimeTag), unsigned{channel},
             static_cast<unsigned long>(lastTimeTag_));
    emit(channel, event, eventPacketMask(event));
    lastTimeTag_ = event.TimeTag;
    releaseEvent(channel, Taken{e.event, e.batch, e.last});
    return channel;
}

void Sorter::saveFlaggedEvent(uint16_t channel, const Taken &taken) {
    DppEvent &event = *taken.event;
    if (event.WaveRecord != nullptr) {
        event.Flags |= kFlagLate;
        emit(channel, event, kMaskEventsAndWaves);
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
    for (uint16_t c = 0; c < total_; ++c)
        emit(c, marker, kMaskEvents);
    flush();
}

void Sorter::releaseAll() {
    for (uint16_t c = 0; c < total_; ++c) {
        c_free(current_[c]);
        current_[c] = nullptr;
    }
    heapSize_ = 0;
}

void Sorter::run() {
    lastEmissionMs_ = c_get_time();
    for (uint16_t c = 0; c < total_ && !g_abort.load(); ++c) {
        Taken taken{};
        if (nextEventOfChannel(c, &taken))
            insertPending(c, taken);
    }
    while (!g_abort.load()) {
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
        } else if (heapSize_ == 0) {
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
            int64_t counted = 0;
            EventBatch *batch = copyBatch(rec.Events + from,
                                          std::min(rec.NEvents - from, kMaxBatchEvents), &counted);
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
