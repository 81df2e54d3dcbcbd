/*
 * Closes one board or all of them, and renews the per-board references into the sorting queues
 * after a board is added or closed. closeBoard ends sorting first, then takes the global flags,
 * ends the readout thread and releases what that thread used. Only after the counts have dropped
 * and the references are renewed does it free the context, whose descriptor supplies the numbers
 * to subtract.
 */
#include "SRVBoardClose.h"

#include "SRVBoardThread.h"
#include "SRVSortingThread.h"
#include "SRV_Common.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "velk_sys.h"

namespace {

template <typename T> bool resizeArray(T **array, size_t count) {
    if (count == 0) {
        // Zero is handled apart because realloc to size 0 may return null, which would look like a
        // failure.
        c_free(*array);
        *array = nullptr;
        return true;
    }
    void *grown = c_realloc(*array, count * sizeof(T));
    // The old array is still valid and still owned by the caller's pointer.
    if (grown == nullptr)
        return false;
    *array = static_cast<T *>(grown);
    return true;
}

// Frees the context and marks the slot free; its index, auto-trigger flag
// and byte count stay with the slot.
void releaseSlot(BoardSlot *slot) {
    c_freeDgtz(&slot->context);
    slot->firstChannel = 0;
    slot->exitCode = 0;
    slot->mailbox = BoardMailbox{};
    slot->inUse = slot->quit = slot->locked = slot->idle = slot->failed = 0;
    slot->sortingQueues = nullptr;
    slot->sortingAllocatedBytes = 0;
}

} // namespace

int renewSortingStructures(uint16_t) {
    // The queues and the time-out list are never resized: readout threads
    // and a running sorter may be using them.
    ServerGlobals *g = serverGlobals();
    if (reserveSortingStructures() != 0 || !resizeArray(&g->firstChannels, g->boardCount))
        return -17;
    for (uint8_t b = 0; b < g->boardCount; ++b) {
        BoardSlot &slot = g->slots[b];
        g->firstChannels[b] = slot.firstChannel;
        // firstChannel is an index into the shared queues: a board starting at channel 8 uses
        // sortingQueues[8] onwards.
        slot.sortingQueues = &g->sortingQueues[slot.firstChannel];
    }
    return 0;
}

int closeBoard(BoardSlot *slot) {
    // The sorter uses every board's queues; it ends before any board goes.
    if (slot->inUse != 0)
        SRV_EndSorting();
    int err = LockGlobalFlags();
    if (err != 0)
        return err;
    ServerGlobals *g = serverGlobals();
    int result = 0;
    // Tested again, since the first test ran without the global flags and another close may have
    // come between.
    if (slot->inUse != 0) {
        // Joins the thread, so it must precede destroying the semaphores and the lock the thread
        // waits on.
        endReadoutThread(slot);
        releaseBoardRings(slot->index);
        c_semaphore_destroy(&slot->mailbox.ack);
        c_semaphore_destroy(&slot->acquisition);
        c_semaphore_destroy(&slot->started);
        c_ticket_destroy(&slot->boardLock);
        freeSlotParameters(slot);
        const uint16_t oldTotal = g->channelTotal;
        const c_BoardDescriptor_t &d = slot->context.BrdDescr;
        g->boardCount = static_cast<uint8_t>(g->boardCount - 1);
        g->groupTotal = static_cast<uint8_t>(g->groupTotal - d.GroupCount);
        g->channelTotal = static_cast<uint16_t>(g->channelTotal - d.ChannelCount);
        slot->inUse = 0;
        // Once no channels remain, a failed renewal has no board to affect and is ignored.
        if (renewSortingStructures(oldTotal) != 0 && g->channelTotal > 0)
            result = -17;
        releaseSlot(slot);
    }
    err = UnlockGlobalFlags();
    return result != 0 ? result : err;
}

int closeAllBoards() {
    int first = 0;
    // Going from the top keeps the remaining boards in the lowest slots, which
    // renewSortingStructures walks. An error does not stop the loop.
    for (int i = kMaxBoards - 1; i >= 0; --i) {
        const int err = closeBoard(&serverGlobals()->slots[i]);
        if (first == 0)
            first = err;
    }
    return first;
}
