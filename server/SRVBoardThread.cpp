#include "SRVBoardThread.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "SRVCalibration.h"
#include "SRVLog.h"
#include "SRVReport.h"
#include "SRV_Common.h"
#include "SRV_Packets.h"
#include "SRV_RingBuffer.h"
#include "SRVSortingThread.h"
#include "SRVStatsThread.h"
#include "VELKAcquisition.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "VELKEvents.h"
#include "VELKParameters.h"
#include "VELKROBuffDumper.h"
#include "velk_sys.h"

#define BLOG(slot, level, ...)                                                                     \
    c_extendedLogMsg(&srv::kLogBoardThread, &(slot)->context, (level), __LINE__, __VA_ARGS__)

namespace {

constexpr int32_t kIdleSliceMs = 100;
constexpr int32_t kMailboxSliceMs = 100;
// Longest wait for a readout thread to run a start or stop (a stop reads
// the board's last data and may flush it).
constexpr uint64_t kMailboxWaitMs = 60000;
constexpr int32_t kJoinSliceMs = 1000;
constexpr uint32_t kPaceSliceMs = 100;
constexpr uint32_t kBackPressurePollMs = 100;
constexpr int kExitLock = -2;
constexpr int kExitParameter = -7;
constexpr int kStartFailed = -52;
constexpr int kStopFailed = -54;
constexpr int kDumpCloseFailed = -27;

// Per-cycle state of one thread.
struct ReadoutState {
    bool holding = false; // this thread holds the board lock
    bool selfEnding = false;
    bool endReported = false;
    std::array<uint64_t, VELK_MAX_CHANNELS> totalBefore{};
    std::array<uint64_t, VELK_MAX_CHANNELS> timeBefore{};
};

uint8_t atomicLoad(const uint8_t &flag) {
    return __atomic_load_n(&flag, __ATOMIC_ACQUIRE);
}
void atomicStore(uint8_t &flag, uint8_t v) {
    __atomic_store_n(&flag, v, __ATOMIC_RELEASE);
}

bool lockBoard(BoardSlot *slot, ReadoutState &st) {
    st.holding = LockDigitizer(slot) == 0;
    return st.holding;
}

bool unlockBoard(BoardSlot *slot, ReadoutState &st) {
    st.holding = false;
    return UnlockDigitizer(slot) == 0;
}

bool quitRequested(BoardSlot *slot) {
    c_mutex_lock(&slot->context.Mutex);
    const bool quit = slot->quit != 0;
    c_mutex_unlock(&slot->context.Mutex);
    return quit;
}

uint8_t channelCount(const BoardSlot *slot) {
    return std::min<uint8_t>(slot->context.BrdDescr.ChannelCount, VELK_MAX_CHANNELS);
}

// A parameter's current value; false (and the caller's log line) when the
// board lacks it or it cannot be read.
enum class ParamRead { Ok, Missing, Failed };
ParamRead readParameter(BoardSlot *slot, int code, double *value) {
    ParameterRecord *p = c_pfind(&slot->context, code);
    if (p == nullptr)
        return ParamRead::Missing;
    return c_pget(&slot->context, p, value) == 0 ? ParamRead::Ok : ParamRead::Failed;
}

void printChannelStatistics(BoardSlot *slot) {
    for (uint8_t c = 0; c < channelCount(slot); ++c) {
        const ChannelRecord &ch = slot->context.Channels[c];
        const auto events = static_cast<unsigned long>(ch.TotalEvents - ch.MarkerEvents);
        BLOG(slot, C_LOG_DETAIL, "tx STAT:%u:%u:totNevt:%lu", slot->index, c, events);
        reportLine("STAT:%u:%u:totNevt:%lu", slot->index, c, events);
    }
}

// Unsorted passing-on of one read: one packet per channel with events.
int packChannelEvents(BoardSlot *slot) {
    ServerGlobals *g = serverGlobals();
    for (uint8_t c = 0; c < channelCount(slot); ++c) {
        const ChannelRecord &ch = slot->context.Channels[c];
        if (ch.NEvents == 0 || ch.Events == nullptr)
            continue;
        writeChannelPacket(slot->index, c, ch.Events, ch.NEvents, eventPacketMask(ch.Events[0]));
        if ((ch.Events[ch.NEvents - 1].Flags & kFlagLastEvent) == 0)
            continue;
        const uint16_t ended = __atomic_add_fetch(&g->endOfRunChannels, 1, __ATOMIC_ACQ_REL);
        if (ended == __atomic_load_n(&g->channelTotal, __ATOMIC_ACQUIRE)) {
            reportLine("END_OF_RUN");
            BLOG(slot, C_LOG_INFO, "tx END_OF_RUN");
        }
    }
    return 0;
}

bool sortingOn() {
    return __atomic_load_n(&serverGlobals()->sortingOn, __ATOMIC_ACQUIRE) != 0;
}

// Events of one read go to the channel rings, or to the sorter's queues
// once the sorting memory is below its limit.
int passEventsOn(BoardSlot *slot) {
    if (!sortingOn())
        return packChannelEvents(slot);
    if (backPressureActive()) {
        const uint64_t from = c_get_time();
        while (backPressureActive())
            c_sleep(kBackPressurePollMs);
        addBoardHeldBack(slot->index, (c_get_time() - from) * 1000);
    }
    return queueEventsForSorting(slot);
}

// The in-band alarm of a library code, where the run's events go.
void sendAlarmEvent(int libraryCode) {
    const uint32_t flags = alarmFlags(libraryCode);
    if (flags == 0)
        return;
    const DppEvent alarm = serverEvent(flags);
    if (sortingOn())
        writeSortedPacket(0, 0, alarm, kMaskEvents);
    else
        writeChannelPacket(0, 0, &alarm, 1, kMaskEvents);
}

// Reads until a read brings nothing, passing each read on (after a flush).
int readAfterFlush(BoardSlot *slot) {
    for (;;) {
        uint32_t bytes = 0;
        if (c_getDPPEvents(&slot->context, &bytes) != 0 || bytes == 0)
            return 0;
        slot->bytesRead += slot->context.ROSize;
        if (passEventsOn(slot) != 0)
            return -1;
    }
}

int stopBoardAcquisition(BoardSlot *slot) {
    DigitizerContext *ctx = &slot->context;
    BLOG(slot, C_LOG_INFO, "Stopping Acquisition.");
    if (c_bstopa(ctx) != 0) {
        BLOG(slot, C_LOG_ERROR, "Error stopping acquisition.");
        return kStopFailed;
    }
    slot->bytesRead += ctx->ROSize;
    if (passEventsOn(slot) != 0) {
        c_bdclear(ctx);
        atomicStore(slot->failed, 1);
        BLOG(slot, C_LOG_ERROR, "Error analyzing events from final read.");
        return kStopFailed;
    }
    if (ctx->FlushAtStop != 0 && ctx->IsFileDigitizer == 0) {
        const int err = c_sendFlush(ctx);
        if (err == DPPL_NOT_SUPPORTED)
            BLOG(slot, C_LOG_WARNING, "Flushing not supported on this digitizer.");
        else if (err != 0)
            BLOG(slot, C_LOG_ERROR, "Error in flushing data.");
        else if (readAfterFlush(slot) != 0) {
            c_bdclear(ctx);
            atomicStore(slot->failed, 1);
            BLOG(slot, C_LOG_ERROR, "Error analyzing events from read after final flush.");
            return kStopFailed;
        }
    }
    ctx->DumpEnabled = 0;
    if (c_bdopened(&ctx->DumpWriter) != 0) {
        // A record that could not be written (a full disk) leaves the
        // recording incomplete: the stop must not answer success.
        const bool incomplete = ctx->DumpWriter.WriteFailed != 0;
        if (c_bdclose(&ctx->DumpWriter) != 0 || incomplete) {
            BLOG(slot, C_LOG_ERROR, "Can't close buffer dumper %s: the recording is incomplete.",
                 ctx->DumpWriter.FileName);
            return kDumpCloseFailed;
        }
    }
    slot->idle = 1;
    return 0;
}

// Every failure ends here: the board is stopped (its last data passed on
// when it was reading), its pending data cleared, the slot marked failed.
void readoutErrorRoutine(BoardSlot *slot, ReadoutState &st) {
    BLOG(slot, C_LOG_WARNING, "Executing ERROR routine.");
    if (!st.holding && !lockBoard(slot, st))
        BLOG(slot, C_LOG_ERROR, "Error routine goes on without the board lock.");
    if (slot->idle == 0)
        stopBoardAcquisition(slot);
    else if (slot->context.AcqStatus != ACQ_STOPPED)
        c_bstopa(&slot->context); // armed by a start but never read
    c_bdclear(&slot->context);
    atomicStore(slot->failed, 1);
}

// An idle readout thread waits on the acquisition semaphore; a mailbox
// command or a close posts it too, counted, so that the thread serves them
// at once and never takes such a post for the start of reading.
void wakeReadoutThread(BoardSlot *slot) {
    __atomic_add_fetch(&slot->wakes, 1, __ATOMIC_ACQ_REL);
    c_semaphore_post(&slot->acquisition);
}

bool takeWake(BoardSlot *slot) {
    uint32_t wakes = __atomic_load_n(&slot->wakes, __ATOMIC_ACQUIRE);
    while (wakes != 0)
        if (__atomic_compare_exchange_n(&slot->wakes, &wakes, wakes - 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return true;
    return false;
}

// How long slow subscribers (through full rings) or the sorter's memory
// held the readout back: the boards lost events meanwhile once their memory
// was full.
void logHeldBack(BoardSlot *slot) {
    const uint64_t ms = boardHeldBackUs(slot->index) / 1000;
    BLOG(slot, ms > 0 ? C_LOG_WARNING : C_LOG_INFO,
         "The readout of board %u was held back %lu.%03lu s in the run.", slot->index,
         static_cast<unsigned long>(ms / 1000), static_cast<unsigned long>(ms % 1000));
}

void serveMailbox(BoardSlot *slot) {
    BoardMailbox &mb = slot->mailbox;
    if (mb.pending == 0)
        return;
    int result = 0;
    switch (mb.command) {
    case MAILBOX_START:
        clearBoardHeldBack(slot->index);
        result = startBoardAcquisition(slot);
        break;
    case MAILBOX_STOP:
        result = stopBoardAcquisition(slot);
        printChannelStatistics(slot);
        logHeldBack(slot);
        break;
    default:
        BLOG(slot, C_LOG_WARNING, "Unknown command %d.", static_cast<int>(mb.command));
        break;
    }
    mb.result = result;
    mb.pending = 0;
    c_semaphore_post(&mb.ack);
}

// Reads the start mode once the acquisition is released; 0 or -7.
int readStartMode(BoardSlot *slot, ReadoutState &st) {
    ParameterRecord *p = c_pfind(&slot->context, DPPL_PARAM_STARTMODE);
    if (p == nullptr) {
        BLOG(slot, C_LOG_ERROR, "Can't find DPPL_PARAM_STARTMODE parameter");
        return kExitParameter;
    }
    double mode = 0;
    if (c_pget(&slot->context, p, &mode) != 0) {
        BLOG(slot, C_LOG_ERROR, "Can't get DPPL_PARAM_STARTMODE parameter value");
        return kExitParameter;
    }
    st.selfEnding = false;
    for (uint16_t i = 0; i < p->NValues && i < VELK_MAX_LIST_VALUES; ++i)
        if (p->Values[i].Value == mode) {
            st.selfEnding = std::string_view(p->Values[i].CodeName) == "START_MODE_S_IN";
            break;
        }
    st.endReported = false;
    return 0;
}

// Software trigger on an empty read, for waveform acquisitions only.
void autoTrigger(BoardSlot *slot) {
    double waveforms = 0;
    if (readParameter(slot, DPPL_PARAM_WAVEFORMS, &waveforms) != ParamRead::Ok) {
        BLOG(slot, C_LOG_ERROR, "Can't get Acquisition Mode.");
    } else if (waveforms == 0) {
        return;
    } else {
        const int err = c_sendswtrigger(&slot->context);
        if (err == 0)
            return;
        BLOG(slot, C_LOG_ERROR, "Cannot send SW Trigger (VELKDigitizer err=%d).", err);
    }
    BLOG(slot, C_LOG_ERROR, "Error managing AutoTrigger. AutoTrigger mode will be disabled.");
    slot->autoTrigger = 0;
}

// One read of a running board; 0 or the thread's exit code (error routine run).
int readCycle(BoardSlot *slot, ReadoutState &st) {
    DigitizerContext *ctx = &slot->context;
    const uint8_t channels = channelCount(slot);
    for (uint8_t c = 0; c < channels; ++c) {
        st.totalBefore[c] = ctx->Channels[c].TotalEvents;
        st.timeBefore[c] = ctx->Channels[c].LastTimeStamp;
    }
    if (ctx->AcqStatus != ACQ_STOPPED) {
        uint32_t bytes = 0;
        const int err = c_getDPPEvents(ctx, &bytes);
        if (err != 0) {
            BLOG(slot, C_LOG_ERROR, "Data Error (%d).", err);
            sendAlarmEvent(err);
            const int code = readErrorExitCode(err);
            BLOG(slot, C_LOG_ERROR, "readoutFcn() error (%d)", code);
            readoutErrorRoutine(slot, st);
            return code;
        }
        if (bytes == 0 && slot->autoTrigger != 0)
            autoTrigger(slot);
        slot->bytesRead += bytes;
    } else {
        for (uint8_t c = 0; c < channels; ++c)
            ctx->Channels[c].NEvents = 0;
    }
    uint64_t grown = 0;
    for (uint8_t c = 0; c < channels; ++c)
        grown += ctx->Channels[c].TotalEvents - st.totalBefore[c];
    ServerGlobals *g = serverGlobals();
    __atomic_add_fetch(&g->acquiredEvents, grown, __ATOMIC_ACQ_REL);
    if (ctx->IsFileDigitizer == 0 && ctx->IrqWait == 0)
        c_sleep(1);
    if (const int err = passEventsOn(slot); err != 0) {
        readoutErrorRoutine(slot, st);
        return err;
    }
    if (st.selfEnding && !st.endReported && grown == 0 &&
        __atomic_load_n(&g->acquiredEvents, __ATOMIC_ACQUIRE) != 0) {
        double running = 0;
        const ParamRead r = readParameter(slot, DPPL_PARAM_ACQRUNNING, &running);
        if (r != ParamRead::Ok) {
            BLOG(slot, C_LOG_ERROR,
                 r == ParamRead::Missing ? "Can't find DPPL_PARAM_ACQRUNNING parameter"
                                         : "Can't get DPPL_PARAM_ACQRUNNING parameter value");
            readoutErrorRoutine(slot, st);
            return kExitParameter;
        }
        if (running == 0) {
            reportLine("END_OF_RUN");
            BLOG(slot, C_LOG_INFO, "tx END_OF_RUN");
            st.endReported = true;
        }
    }
    return 0;
}

// Milliseconds a real-time replay waits: the growth of the largest time tag.
uint64_t replayPause(const BoardSlot *slot, const ReadoutState &st) {
    uint64_t before = 0, after = 0;
    for (uint8_t c = 0; c < channelCount(slot); ++c) {
        before = std::max(before, st.timeBefore[c]);
        after = std::max(after, slot->context.Channels[c].LastTimeStamp);
    }
    return after > before ? (after - before) / 1000000000ull : 0;
}

// Sleeps in slices so that a close is not held up by a long pause.
void pace(BoardSlot *slot, uint64_t ms) {
    while (ms > 0 && !quitRequested(slot)) {
        const uint64_t slice = std::min<uint64_t>(ms, kPaceSliceMs);
        c_sleep(static_cast<uint32_t>(slice));
        ms -= slice;
    }
}

int quitPath(BoardSlot *slot, ReadoutState &st) {
    if (!lockBoard(slot, st))
        return kExitLock;
    if (slot->context.AcqStatus != ACQ_STOPPED)
        c_bstopa(&slot->context);
    c_bdclear(&slot->context);
    return 0;
}

// The cycles of a board until quit or failure; the exit code.
int runBoard(BoardSlot *slot, ReadoutState &st) {
    for (;;) {
        if (quitRequested(slot))
            return quitPath(slot, st);
        if (!lockBoard(slot, st)) {
            readoutErrorRoutine(slot, st);
            return kExitLock;
        }
        if (const uint32_t status = slot->context.StatusFlags; status != 0) {
            BLOG(slot, C_LOG_ERROR, "Failure detected. Status = 0x%X", status);
            readoutErrorRoutine(slot, st);
            return statusExitCode(status);
        }
        serveMailbox(slot);
        if (slot->idle != 0) {
            if (!unlockBoard(slot, st)) {
                readoutErrorRoutine(slot, st);
                return kExitLock;
            }
            if (c_semaphore_wait(&slot->acquisition, kIdleSliceMs) != 0)
                continue;
            if (takeWake(slot))
                continue; // a mailbox command or a close, served at the top
            BLOG(slot, C_LOG_INFO, "Acquisition semaphore acquired");
            if (!lockBoard(slot, st)) {
                readoutErrorRoutine(slot, st);
                return kExitLock;
            }
            if (const int err = readStartMode(slot, st); err != 0) {
                readoutErrorRoutine(slot, st);
                return err;
            }
            slot->idle = 0;
        }
        if (const int err = readCycle(slot, st); err != 0)
            return err;
        if (!unlockBoard(slot, st)) {
            readoutErrorRoutine(slot, st);
            return kExitLock;
        }
        if (slot->context.IsFileDigitizer != 0 &&
            __atomic_load_n(&serverGlobals()->realTimeReplay, __ATOMIC_ACQUIRE) != 0)
            pace(slot, replayPause(slot, st));
    }
}

// A ring without storage belongs to a board that was not part of the run.
void writeBoardMarkers(const BoardSlot *slot) {
    for (uint8_t c = 0; c < channelCount(slot); ++c)
        if (ringMaxPacket(channelRing(slot->index, c)) > 0)
            writeEndOfRunMarker(slot->index, c);
}

} // namespace

int readErrorExitCode(int libraryCode) {
    switch (libraryCode) {
    case DPPL_PLL_LOCK_LOSS:
        return -11;
    case DPPL_TEMPERATURE_FAILURE:
        return -12;
    case DPPL_INVALID_EVENT:
        return -14;
    case DPPL_ADC_SHUTDOWN:
        return -13;
    case DPPL_READ_DATA:
        return -9;
    case DPPL_INVALID_DPP_CODE:
        return -15;
    default:
        return -1;
    }
}

int statusExitCode(uint32_t status) {
    if ((status & 0x01) != 0)
        return -16;
    if ((status & 0x10) != 0)
        return -11; // PLL unlock
    if ((status & 0x20) != 0)
        return -12; // over temperature
    if ((status & 0x40) != 0)
        return -13; // ADC shutdown
    return -1;
}

void *readoutFcn(void *arg) {
    auto *slot = static_cast<BoardSlot *>(arg);
    slot->idle = 1;
    c_semaphore_post(&slot->started);
    ReadoutState st;
    const int code = runBoard(slot, st);
    slot->exitCode = code;
    if (code != 0)
        atomicStore(slot->failed, 1); // every exit but a quit leaves the board failed
    BLOG(slot, C_LOG_INFO, "boardThread exiting.");
    if (st.holding)
        unlockBoard(slot, st);
    return nullptr;
}

int askReadoutThread(BoardSlot *slot, MailboxCommand command) {
    const int refused = command == MAILBOX_START ? kStartFailed : kStopFailed;
    int err = LockDigitizer(slot);
    if (err != 0)
        return err;
    if (atomicLoad(slot->failed) != 0) {
        UnlockDigitizer(slot);
        BLOG(slot, C_LOG_ERROR, "The acquisition thread has ended (code %d): command refused.",
             slot->exitCode);
        return refused;
    }
    while (c_semaphore_wait(&slot->mailbox.ack, 0) == 0) {
    } // a late answer to an earlier, abandoned command
    slot->mailbox.command = command;
    slot->mailbox.result = 0;
    slot->mailbox.pending = 1;
    err = UnlockDigitizer(slot);
    if (err != 0)
        return err;
    wakeReadoutThread(slot);
    const uint64_t deadline = c_get_time() + kMailboxWaitMs;
    while (c_semaphore_wait(&slot->mailbox.ack, kMailboxSliceMs) != 0) {
        if (atomicLoad(slot->failed) != 0 || c_get_time() >= deadline) {
            BLOG(slot, C_LOG_ERROR, "The acquisition thread did not answer command %u.",
                 static_cast<unsigned>(command));
            return refused;
        }
    }
    err = LockDigitizer(slot);
    if (err != 0)
        return err;
    const int result = slot->mailbox.result;
    err = UnlockDigitizer(slot);
    return result != 0 ? result : err;
}

void endReadoutThread(BoardSlot *slot) {
    c_mutex_lock(&slot->context.Mutex);
    BLOG(slot, C_LOG_DETAIL, "setting QUIT flag to TRUE...");
    slot->quit = 1;
    BLOG(slot, C_LOG_DETAIL, "QUIT flag set to TRUE.");
    c_mutex_unlock(&slot->context.Mutex);
    wakeReadoutThread(slot);
    BLOG(slot, C_LOG_INFO, "Waiting acquisition thread to terminate...");
    // The slot and its context outlive the thread: join until it has ended,
    // waking a wait for ring room each time round.
    bool warned = false;
    for (;;) {
        ringWakeBoardWriters(slot->index);
        if (c_thread_timedjoin(&slot->readoutThread, kJoinSliceMs, nullptr) == 0)
            break;
        if (!warned)
            BLOG(slot, C_LOG_ERROR, "acquisition thread does not terminate yet; still waiting.");
        warned = true;
    }
    BLOG(slot, C_LOG_INFO, "acquisition thread correctly terminated with code %d.", slot->exitCode);
    // The quit path stopped a board that was reading (idle 0) without
    // passing its last data on: the markers now close its channels.
    const bool acquiring = slot->idle == 0 && slot->exitCode == 0;
    if (acquiring && !sortingOn())
        writeBoardMarkers(slot);
}

void SRV_WriteFinalEOREvents() {
    if (LockGlobalFlags() != 0) {
        SRV_LOG(srv::kLogBoardThread, C_LOG_ERROR,
                "Error in SRV_WriteFinalEOREvents() from LockGlobalFlags()");
        return;
    }
    ServerGlobals *g = serverGlobals();
    if (__atomic_load_n(&g->endOfRunChannels, __ATOMIC_ACQUIRE) != g->channelTotal)
        for (uint8_t b = 0; b < g->boardCount; ++b) {
            BoardSlot *slot = &g->slots[b];
            if (LockDigitizer(slot) != 0)
                continue;
            const bool stoppedReading = slot->idle != 0 || atomicLoad(slot->failed) != 0;
            UnlockDigitizer(slot);
            if (stoppedReading)
                writeBoardMarkers(slot);
        }
    if (UnlockGlobalFlags() != 0)
        SRV_LOG(srv::kLogBoardThread, C_LOG_ERROR,
                "Error in SRV_WriteFinalEOREvents() from UnlockGlobalFlags()");
}
