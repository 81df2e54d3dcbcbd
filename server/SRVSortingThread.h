// Time sorting: one queue per server-wide channel, merged by the sorting
// thread of a sorted run. This file holds the queues' records and their
// set-up, which board adding and closing renew; the merge comes with the
// acquisition data path.
//
// Locks: each queue's mutex is a leaf (nothing is taken while it is held).
#pragma once

#include <cstdint>

#include "SRVList.h"
#include "velk_sync.h"

struct SortingQueue {
    c_semaphore_t semaphore;
    c_mutex_t mutex;
    List_t *events;  // queued event copies, oldest first
    uint32_t count;  // events queued
    uint8_t endSeen; // the channel's end marker is queued
    uint8_t ready;   // semaphore and mutex are initialised
};

// Empty queue with its semaphore and mutex; 0 or -1.
int initSortingQueue(SortingQueue *queue);
// Releases what initSortingQueue made (a queue never initialised is skipped).
void destroySortingQueue(SortingQueue *queue);
