// Adding a board into the first free slot, from a connection record or from
// a raw-buffer dump file (a replay board).
#include "SRVBoardAdd.h"

#include <algorithm>
#include <cstdio>

#include "SRVBoardClose.h"
#include "SRVBoardThread.h"
#include "SRVErrors.h"
#include "SRVLog.h"
#include "SRVSortingThread.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "VELKROBuffDumper.h"

#define ALOG(level, ...) SRV_LOG(srv::kLogServer, level, __VA_ARGS__)
// Passes the slot's context along with the message, so it is used here only after the board is
// open in the slot; ALOG serves the steps that have no open board yet.
#define ABLOG(slot, level, ...)                                                                    \
    c_extendedLogMsg(&srv::kLogServer, &(slot)->context, (level), __LINE__, __VA_ARGS__)

namespace {

// Range argument for tables that describe a whole entity; only the HV range tables pass a real
// range number.
constexpr int kNoRange = -1;
constexpr size_t kDumpBaseNameMax = 200;

// Takes the lowest free index, or gives null when every slot is in use. The caller must hold the
// global flags until inUse is set, or two adds could pick the same slot.
BoardSlot *firstFreeSlot() {
    for (BoardSlot &slot : serverGlobals()->slots)
        if (slot.inUse == 0)
            return &slot;
    return nullptr;
}

// One table per entity; false after the table's own failure line.
bool buildTables(BoardSlot *slot, ParameterCollection **tables, uint32_t count,
                 const char *category, const char *failure) {
    // The loop index doubles as the entity index of the table. After a failure the tables already
    // made stay in the slot, and completeAdd releases them through freeSlotParameters.
    for (uint32_t i = 0; i < count; ++i) {
        tables[i] = createParameterCollection(&slot->context, category, static_cast<int>(i), kNoRange);
        if (tables[i] == nullptr) {
            ALOG(C_LOG_ERROR, "%s", failure);
            return false;
        }
    }
    return true;
}

// Each count from the descriptor is capped at the size of the slot's array, so a board reporting
// more entities gets tables only for the first ones. On false the slot may be partly filled.
bool buildServerParameters(BoardSlot *slot) {
    DigitizerContext *ctx = &slot->context;
    const c_BoardDescriptor_t &d = ctx->BrdDescr;
    slot->boardParameters =
        createParameterCollection(ctx, kSRVBoardCategory, VELK_NO_ENTITY_INDEX, kNoRange);
    if (slot->boardParameters == nullptr) {
        ALOG(C_LOG_ERROR, "Can't create server board parameters.");
        return false;
    }
    // The || chain stops at the first failing set, so one failure line is logged and no later
    // table is tried.
    if (!buildTables(slot, slot->groupParameters, std::min<uint32_t>(d.GroupCount, VELK_MAX_GROUPS),
                     kSRVGroupCategory, "Can't create server group parameters.") ||
        !buildTables(slot, slot->channelParameters,
                     std::min<uint32_t>(d.ChannelCount, VELK_MAX_CHANNELS), kSRVChannelCategory,
                     "Can't create server channel parameters.") ||
        !buildTables(slot, slot->lvdsGroupParameters,
                     std::min<uint32_t>(d.LVDSGroupCount, VELK_MAX_LVDS_GROUPS),
                     kSRVLVDSGroupCategory, "Can't create server LVDS Group parameters.") ||
        !buildTables(slot, slot->traceParameters,
                     std::min<uint32_t>(d.AnalogTraceCount + d.DigitalTraceCount, VELK_MAX_TRACES),
                     kSRVTraceCategory, "Can't create server Virtual Trace parameters."))
        return false;
    // HV tables are nested: one per channel, then one per range of that channel. A channel with 2
    // ranges gets three tables, the last two with r = 0 and 1.
    const uint32_t hvCount = std::min<uint32_t>(d.HVChannelCount, VELK_MAX_HV_CHANNELS);
    for (uint32_t hv = 0; hv < hvCount; ++hv) {
        HVParameterTables &tables = slot->hvParameters[hv];
        tables.channel =
            createParameterCollection(ctx, kSRVHVChannelCategory, static_cast<int>(hv), kNoRange);
        if (tables.channel == nullptr) {
            ALOG(C_LOG_ERROR, "Can't create server HV channel parameters.");
            return false;
        }
        const int ranges = std::min(ctx->HVChannels[hv].HVRangeCount, VELK_MAX_HV_RANGES);
        for (int r = 0; r < ranges; ++r) {
            tables.ranges[r] =
                createParameterCollection(ctx, kSRVHVRangeCategory, static_cast<int>(hv), r);
            if (tables.ranges[r] == nullptr) {
                ALOG(C_LOG_ERROR, "Can't create server HV range parameters.");
                return false;
            }
        }
    }
    return buildTables(slot, slot->vgaParameters, std::min<uint32_t>(d.VGACount, VELK_MAX_VGAS),
                       kSRVVGACategory, "Can't create server VGA parameters.");
}

// The name goes through a local copy because its source lies inside the very writer that c_bdsetbf
// is given. The precision cuts it to 200 characters, and the extra byte holds the terminator.
void reapplyDumpBaseName(DigitizerContext *ctx) {
    char baseName[kDumpBaseNameMax + 1];
    std::snprintf(baseName, sizeof baseName, "%.*s", static_cast<int>(kDumpBaseNameMax),
                  ctx->DumpWriter.BaseName);
    c_bdsetbf(&ctx->DumpWriter, baseName);
}

// Lock, semaphores and the readout thread; false when one cannot be made
// (everything made is released again).
bool startBoardThread(BoardSlot *slot) {
    // Each level undoes only what was made before it: if the thread cannot be created, ack,
    // acquisition and started are destroyed in that order, then the lock. The caller therefore has
    // only the tables and the context to release.
    if (c_ticket_init(&slot->boardLock) != 0)
        return false;
    if (c_semaphore_init(&slot->started, 0) == 0) {
        if (c_semaphore_init(&slot->acquisition, 0) == 0) {
            if (c_semaphore_init(&slot->mailbox.ack, 0) == 0) {
                // Both must be reset before the thread exists, since it reads them at once. The
                // new acquisition semaphore starts at 0, so wakes must too: with a count left from
                // an earlier board, takeWake would swallow the post meant to start reading.
                slot->quit = 0;
                slot->wakes = 0;
                if (c_thread_create(&slot->readoutThread, readoutFcn, slot) == 0) {
                    // readoutFcn posts this after setting idle, so the thread is known to be
                    // running and idle before the add goes on.
                    c_semaphore_wait(&slot->started, -1);
                    const int cpu = startNextCPU();
                    // Affinity is only a preference: a failure is logged and the board is still
                    // added.
                    if (c_thread_setaffinity(&slot->readoutThread, cpu) == 0)
                        ABLOG(slot, C_LOG_INFO, "Thread affinity set to CPU %d", cpu);
                    else
                        ABLOG(slot, C_LOG_WARNING, "Can't set thread affinity to CPU %d", cpu);
                    return true;
                }
                c_semaphore_destroy(&slot->mailbox.ack);
            }
            c_semaphore_destroy(&slot->acquisition);
        }
        c_semaphore_destroy(&slot->started);
    }
    c_ticket_destroy(&slot->boardLock);
    return false;
}

// Called with the board lock held, as the readout thread is already running. A board without the
// parameter is passed over silently.
void disableAutoAllocation(BoardSlot *slot) {
    ParameterRecord *autoAlloc = c_pfind(&slot->context, DPPL_PARAM_AUTOALLOC_BUFFERS);
    if (autoAlloc != nullptr && c_pset(&slot->context, autoAlloc, 0.0) != 0)
        ABLOG(slot, C_LOG_ERROR,
              "Cannot set parameter DPPL_PARAM_AUTOALLOC_BUFFERS to FALSE. Going on anyway with "
              "legacy behaviour.");
}

// Steps after the board is open in the slot; global flags held.
int16_t completeAdd(BoardSlot *slot, uint16_t *handle) {
    ServerGlobals *g = serverGlobals();
    DigitizerContext *ctx = &slot->context;
    // Until inUse is set, a failure releases the tables and the context and leaves the slot free
    // for the next add.
    if (!buildServerParameters(slot)) {
        freeSlotParameters(slot);
        ALOG(C_LOG_ERROR, "Can't initialize server parameters.");
        c_freeDgtz(ctx);
        return SRV_INVALID_PARAMETER;
    }
    reapplyDumpBaseName(ctx);
    if (!startBoardThread(slot)) {
        ALOG(C_LOG_ERROR, "Can't start the acquisition thread of the board.");
        freeSlotParameters(slot);
        c_freeDgtz(ctx);
        return SRV_ALLOCATION;
    }
    const c_BoardDescriptor_t &d = ctx->BrdDescr;
    // The new board's channels follow those already counted, so this must be read before the total
    // grows. With channelTotal at 24, a board of 8 channels gets firstChannel 24 and raises the
    // total to 32.
    slot->firstChannel = g->channelTotal;
    slot->inUse = 1;
    slot->idle = 1;
    slot->failed = 0;
    *handle = slot->index;
    // The board lock is taken inside the global flags, the same order as in
    // SRV_WriteFinalEOREvents; the reverse order elsewhere could deadlock. It keeps the running
    // readout thread out of the context during the steps below.
    int16_t err = static_cast<int16_t>(LockDigitizer(slot));
    if (err != 0)
        return err;
    disableAutoAllocation(slot);
    const uint16_t oldTotal = g->channelTotal;
    // The counts must rise before renewSortingStructures, which walks boardCount slots and would
    // otherwise leave out the new board.
    g->boardCount = static_cast<uint8_t>(g->boardCount + 1);
    g->groupTotal = static_cast<uint8_t>(g->groupTotal + d.GroupCount);
    g->channelTotal = static_cast<uint16_t>(g->channelTotal + d.ChannelCount);
    if (renewSortingStructures(oldTotal) != 0) {
        UnlockDigitizer(slot);
        return SRV_ALLOCATION;
    }
    ABLOG(slot, C_LOG_INFO, "Sorting structures initialized for board %s_%u.",
          d.BoardInfo.ModelName, d.BoardInfo.SerialNumber);
    ABLOG(slot, C_LOG_INFO, "Connected to board %s_%u with %s (NCH=%u, SI=%u).",
          d.BoardInfo.ModelName, d.BoardInfo.SerialNumber, d.DppName,
          static_cast<unsigned>(d.ChannelCount), static_cast<unsigned>(slot->firstChannel));
    return static_cast<int16_t>(UnlockDigitizer(slot));
}

// Opens the board with open(ctx) under the global flags and completes it.
template <typename Open> int16_t addWith(Open open, uint16_t *handle) {
    // The flags stay held from the slot search to the end of completeAdd, so opening a slow board
    // holds up everyone else who needs them.
    int16_t err = static_cast<int16_t>(LockGlobalFlags());
    if (err != 0)
        return err;
    BoardSlot *slot = firstFreeSlot();
    // With no free slot, open is never called and the error passes straight to the unlock.
    if (slot == nullptr)
        err = SRV_NO_FREE_SLOT;
    else
        err = open(&slot->context);
    if (err == 0)
        err = completeAdd(slot, handle);
    const int16_t unlock = static_cast<int16_t>(UnlockGlobalFlags());
    // An error of the add outranks one from the unlock. The handle is written in completeAdd only,
    // so callers must look at the result before using it.
    return err != 0 ? err : unlock;
}

} // namespace

int16_t addBoardFromConnection(const ConnectionRecord &record, uint16_t *handle) {
    if (!describeConnection(record, "Adding"))
        return SRV_INVALID_CONNECTION;
    // The lambda captures this by reference, which works because addWith calls it before
    // returning.
    const ConnectionParameters params = toConnectionParameters(record);
    return addWith(
        [&](DigitizerContext *ctx) -> int16_t {
            // An analyser link opens with null in place of connection parameters.
            const int err = c_newDigitizer(ctx, isAnalyserLink(record) ? nullptr : &params);
            if (err == 0)
                return 0;
            // The log keeps the library's own code, while the caller gets the server result it is
            // translated into.
            ALOG(C_LOG_ERROR, "Error %d opening digitizer with parameters T=%i, L=%i, C=%i, A=0x%X.",
                 err, record.linkType, record.linkNumber, record.chainNode, record.vmeBaseAddress);
            return serverResultFromLibrary(err);
        },
        handle);
}

int16_t addBoardFromFile(const char *path, uint16_t *handle) {
    ALOG(C_LOG_INFO, "Adding board from file %s.", path);
    return addWith(
        [&](DigitizerContext *ctx) -> int16_t {
            const int err = c_newFileDigitizer(ctx, path);
            if (err == 0)
                return 0;
            // Unlike a connection, a dump file gives one server result for every open failure; the
            // library code is found only in the log.
            ALOG(C_LOG_ERROR, "Error %d opening digitizer from file %s.", err, path);
            return SRV_OPEN_DIGITIZER;
        },
        handle);
}
