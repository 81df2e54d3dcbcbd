// Time sorting: with sorting on, readout threads copy each read's events,
// already encoded as the one-event packets they become, into one queue per
// server-wide channel, and the sorting thread of the run merges every
// channel of every board by time tag into the sorted ring, one event per
// packet: per event it replays one path of its merge tree and copies bytes.
//
// Sorting thread: started at the end of a sorted start, ends once every
// channel delivered its end marker and none is in time-out (then it writes
// one end-of-run marker per channel), or when SRV_EndSorting aborts it.
// It owns the pending list, each channel's current batch and the time-out
// list; it waits on the queues' semaphores. It takes no global-flags mutex
// while it writes packets (only the sorted packing mutex and the sorted
// ring's locks, in the server's lock order, see SRV_Common.h): the board
// layout is copied when it starts, and the counters it shares with the
// statistics thread are updated atomically.
//
// Locks: each queue's mutex is a leaf (nothing is taken while it is held).
// The queues and the time-out list are allocated once for every possible
// channel and never resized or released, so readout threads and the sorter
// can use them while boards are added.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VELKTypes.h"
#include "velk_sync.h"

struct BoardSlot;

inline constexpr uint16_t kMaxSortedChannels = 20 * 64;

// A copy of one channel's events of one read, in one block: each event as
// the sorted packet it becomes (exactly the bytes sent), back to back, so
// the sorter only merges and copies bytes. The sorter keeps its position
// in the batch.
struct EventBatch {
    EventBatch *next; // queue link (free-list link once used)
    uint8_t *packets;
    uint64_t *waveBytes; // per event, what its waveform copy counts; null without any
    uint16_t count;
    uint8_t endMarker; // the channel has no more data in this run
    // Every event is plain (no waveform record) and none is the channel's
    // last of the run: the merge takes them without looking inside.
    uint8_t plain;
    uint8_t sizeClass; // of its block, for reuse
};

struct SortingQueue {
    c_semaphore_t semaphore; // one post per queued batch
    c_mutex_t mutex;         // over the fields below
    EventBatch *head;        // oldest batch
    EventBatch *tail;
    uint32_t count;          // batches queued
    uint8_t endMarkerQueued; // the channel's end marker is queued (or the run is over)
};

// Nominal sizes counted by the memory accounting (stats back-pressure).
inline constexpr int64_t kSortBatchBytes = 16;
inline constexpr int64_t kSortEventBytes = 48;
inline constexpr int64_t kSortWaveRecordBytes = 224;
inline constexpr int64_t kSortQueueNodeBytes = 16;

// Allocates ServerGlobals' sorting queues and time-out list for every
// possible channel, once; later calls do nothing. 0 or -17.
int reserveSortingStructures();

// Copies the board's events of the last read into its channels' queues;
// 0, or -3 when a copy cannot be allocated. Called by the readout thread
// under its board lock.
int queueEventsForSorting(BoardSlot *slot);

// At run start: counters, time-out list and queues emptied; 0 or -13/-14.
int SRV_InitSorting();

// At stop with sorting on: one end marker for every channel that has none.
void queueEndMarkers();

// Allocates the sorted ring (capacity from ring sizing) and starts the
// sorting thread pinned to the next CPU; it merges the channels added by
// then. 0; -2 when it cannot be pinned (it runs); -37 when the ring cannot
// be allocated; -13/-14 when the global flags cannot be locked; -1 when
// the thread cannot be started.
int startSortingThread(uint32_t sortedRingCapacity);

// Ends the sorter of the previous run, if any: queues the end markers and
// waits until it has emitted what it holds; aborts it (dropping what is
// left) when that takes too long. Call before the sorted ring is released
// and before boards are closed, without holding the global-flags mutex.
void SRV_EndSorting();

// True while a sorting thread runs.
bool sortingThreadRunning();
