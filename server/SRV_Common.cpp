#include "SRV_Common.h"

#include <cstring>

#include "SRVLog.h"
#include "SRVSortingThread.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "VELKParameters.h"
#include "velk_sys.h"

#define CLOG(level, ...) SRV_LOG(srv::kLogCommon, level, __VA_ARGS__)

namespace {

bool slotInUse(BoardSlot *slot, int *err) {
    *err = LockDigitizer(slot);
    if (*err != 0)
        return false;
    const bool inUse = slot->inUse != 0;
    *err = UnlockDigitizer(slot);
    return inUse && *err == 0;
}

template <typename T> bool resizeArray(T **array, size_t count) {
    if (count == 0) {
        c_free(*array);
        *array = nullptr;
        return true;
    }
    void *grown = c_realloc(*array, count * sizeof(T));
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

BoardSlot *slotOf(int32_t handle) {
    return handle >= 0 && handle < kMaxBoards ? &serverGlobals()->slots[handle] : nullptr;
}

int LockDigitizer(BoardSlot *slot) {
    const int err = c_ticket_lock(&slot->boardLock);
    if (err != 0) {
        CLOG(C_LOG_ERROR, "Cannot lock Mutex (lock ERR %d)", err);
        return -13;
    }
    slot->locked = 1;
    return 0;
}

int UnlockDigitizer(BoardSlot *slot) {
    slot->locked = 0;
    const int err = c_ticket_unlock(&slot->boardLock);
    if (err != 0) {
        CLOG(C_LOG_ERROR, "Cannot unlock Mutex (lock ERR %d)", err);
        return -14;
    }
    return 0;
}

int checkHandle(int32_t handle) {
    int err = LockGlobalFlags();
    if (err != 0)
        return err;
    const bool counted = handle >= 0 && handle < serverGlobals()->boardCount;
    err = UnlockGlobalFlags();
    if (err != 0)
        return err;
    if (counted && slotInUse(slotOf(handle), &err))
        return 0;
    if (err != 0)
        return err;
    CLOG(C_LOG_ERROR, "Invalid Handle %d", handle);
    return -11;
}

int checkAndLockBoard(int32_t handle) {
    const int err = checkHandle(handle);
    return err != 0 ? err : LockDigitizer(slotOf(handle));
}

SRVParameter_t *findEntityParameter(BoardSlot *slot, SRVEntityKind kind, int index,
                                    int rangeIndex, int code) {
    if (slot == nullptr) {
        CLOG(C_LOG_ERROR, "NULL digitizer pointer. Can't find parameter '%d'.", code);
        return nullptr;
    }
    const c_BoardDescriptor_t &d = slot->context.BrdDescr;
    ParameterCollection *collection = nullptr;
    const auto inRange = [index](uint32_t count) {
        return index >= 0 && static_cast<uint32_t>(index) < count;
    };
    switch (kind) {
    case SRV_ENTITY_BOARD:
        collection = slot->boardParameters;
        break;
    case SRV_ENTITY_GROUP:
        if (!inRange(d.GroupCount)) {
            CLOG(C_LOG_ERROR, "Invalid group '%d'. Can't find parameter '%d'.", index, code);
            return nullptr;
        }
        collection = slot->groupParameters[index];
        break;
    case SRV_ENTITY_CHANNEL:
        if (!inRange(d.ChannelCount)) {
            CLOG(C_LOG_ERROR, "Invalid channel '%d'. Can't find parameter '%d'.", index, code);
            return nullptr;
        }
        collection = slot->channelParameters[index];
        break;
    case SRV_ENTITY_LVDS_GROUP:
        if (!inRange(d.LVDSGroupCount)) {
            CLOG(C_LOG_ERROR, "Invalid LVDS Group '%d'. Can't find parameter '%d'.", index, code);
            return nullptr;
        }
        collection = slot->lvdsGroupParameters[index];
        break;
    case SRV_ENTITY_TRACE:
        if (!inRange(d.AnalogTraceCount + d.DigitalTraceCount)) {
            CLOG(C_LOG_ERROR, "Invalid Virtual Trace '%d'. Can't find parameter '%d'.", index,
                 code);
            return nullptr;
        }
        collection = slot->traceParameters[index];
        break;
    case SRV_ENTITY_HV_CHANNEL:
        if (!inRange(d.HVChannelCount)) {
            CLOG(C_LOG_ERROR, "Invalid HV channel '%d'. Can't find parameter '%d'.", index, code);
            return nullptr;
        }
        collection = slot->hvParameters[index].channel;
        break;
    case SRV_ENTITY_HV_RANGE:
        if (!inRange(d.HVChannelCount) || rangeIndex < 0 ||
            rangeIndex >= slot->context.HVChannels[index].HVRangeCount ||
            rangeIndex >= VELK_MAX_HV_RANGES) {
            CLOG(C_LOG_ERROR, "Invalid HV range '%d'. Can't find parameter '%d'.", rangeIndex,
                 code);
            return nullptr;
        }
        collection = slot->hvParameters[index].ranges[rangeIndex];
        break;
    case SRV_ENTITY_VGA:
        if (!inRange(d.VGACount)) {
            CLOG(C_LOG_ERROR, "Invalid VGA '%d'. Can't find parameter '%d'.", index, code);
            return nullptr;
        }
        collection = slot->vgaParameters[index];
        break;
    }
    return reinterpret_cast<SRVParameter_t *>(_pretrieve(collection, code));
}

void freeSlotParameters(BoardSlot *slot) {
    freeParameterCollection(slot->boardParameters);
    slot->boardParameters = nullptr;
    const auto freeAll = [](auto &tables) {
        for (ParameterCollection *&c : tables) {
            freeParameterCollection(c);
            c = nullptr;
        }
    };
    freeAll(slot->groupParameters);
    freeAll(slot->channelParameters);
    freeAll(slot->lvdsGroupParameters);
    freeAll(slot->traceParameters);
    for (HVParameterTables &hv : slot->hvParameters) {
        freeParameterCollection(hv.channel);
        hv.channel = nullptr;
        freeAll(hv.ranges);
    }
    freeAll(slot->vgaParameters);
}

int renewSortingStructures(uint16_t) {
    // The queues and the time-out list are never resized: readout threads
    // and a running sorter may be using them.
    ServerGlobals *g = serverGlobals();
    if (reserveSortingStructures() != 0 || !resizeArray(&g->firstChannels, g->boardCount))
        return -17;
    for (uint8_t b = 0; b < g->boardCount; ++b) {
        BoardSlot &slot = g->slots[b];
        g->firstChannels[b] = slot.firstChannel;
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
    if (slot->inUse != 0) {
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
        if (renewSortingStructures(oldTotal) != 0 && g->channelTotal > 0)
            result = -17;
        releaseSlot(slot);
    }
    err = UnlockGlobalFlags();
    return result != 0 ? result : err;
}

int closeAllBoards() {
    int first = 0;
    for (int i = kMaxBoards - 1; i >= 0; --i) {
        const int err = closeBoard(&serverGlobals()->slots[i]);
        if (first == 0)
            first = err;
    }
    return first;
}
