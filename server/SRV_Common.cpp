/*
 * Guards a board slot with its ticket lock and finds or frees the parameter tables hanging from
 * it. A lookup picks the table by entity kind, checks the index against the counts in the board
 * descriptor, and then searches that table by code. Lookup and release take no lock themselves, so
 * the caller must keep the two from overlapping on one slot.
 */
#include "SRV_Common.h"

#include <cstring>

#include "SRVLog.h"
#include "VELKDPPLayer.h"
#include "VELKParameters.h"
#include "velk_sys.h"

#define CLOG(level, ...) SRV_LOG(srv::kLogCommon, level, __VA_ARGS__)

int LockDigitizer(BoardSlot *slot) {
    const int err = c_ticket_lock(&slot->boardLock);
    if (err != 0) {
        CLOG(C_LOG_ERROR, "Cannot lock Mutex (lock ERR %d)", err);
        return -13;
    }
    // Written after the lock is gained and cleared before it is given up, so the flag changes only
    // while the caller owns the board.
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

// Nothing is indexed before its check has passed. For the board itself, index is ignored, and
// rangeIndex matters for HV ranges alone.
SRVParameter_t *findEntityParameter(BoardSlot *slot, SRVEntityKind kind, int index,
                                    int rangeIndex, int code) {
    if (slot == nullptr) {
        CLOG(C_LOG_ERROR, "NULL digitizer pointer. Can't find parameter '%d'.", code);
        return nullptr;
    }
    const c_BoardDescriptor_t &d = slot->context.BrdDescr;
    ParameterCollection *collection = nullptr;
    // The sign is tested before the cast; otherwise -1 would turn into a large unsigned number and
    // the log would depend on that wrap.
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
        // Analog and digital traces share one index space: with 3 analog and 6 digital traces, 0
        // to 8 are valid.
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
        // The channel is checked first because its HVRangeCount is read next. The range must fit
        // both that count and the fixed size of the table array.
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
    // Takes each array by reference, so the loop covers its full declared length and not just the
    // entities the board reports. Pointers are nulled so that no slot keeps the address of a freed
    // table.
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
