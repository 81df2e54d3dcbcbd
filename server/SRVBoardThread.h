// Board readout thread: one per added board, started when the board is added
// and ended by closeBoard through the slot's quit flag.
//
// It owns all acquisition work on its board. Until the acquisition data path
// is in place it announces itself (started semaphore), then idles: it waits
// on its acquisition semaphore in short slices and tests the quit flag under
// the board context's mutex (a leaf lock).
#pragma once

#include <cstdint>

#include "velk_sync.h"

struct BoardSlot;

// Command cell from the commands port to the readout thread.
struct BoardMailbox {
    uint32_t command; // 0 start, 1 stop
    uint8_t pending;
    int32_t result;
    c_semaphore_t ack;
};

// Thread body; arg is the BoardSlot.
void *readoutFcn(void *arg);
