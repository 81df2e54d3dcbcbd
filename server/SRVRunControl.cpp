/*
 * Carries out the run commands over the board slots of serverGlobals(). A start has a fixed order:
 * old rings and sorter go, statistics and sorting are reset, buffers are allocated, an armed run
 * file is written and rings are sized; only then do the readout threads, the boards and the sorter
 * start, and the first failing step ends it with its code. setRunRecording and recordRun meet in
 * runFilePath: a path there makes the next start record, and a completed run file empties it.
 * Replay boards take part in the ring and readout thread steps but are skipped where a live
 * board's buffers, dumps or start and stop signals are handled.
 */
#include "SRVRunControl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "SRVBoardAdd.h"
#include "SRVBoardThread.h"
#include "SRVErrors.h"
#include "SRVLog.h"
#include "SRVSortingThread.h"
#include "SRVStatsThread.h"
#include "SRV_Packets.h"
#include "SRV_RingBuffer.h"
#include "VELKAcquisition.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "VELKEvents.h"
#include "VELKROBuffDumper.h"
#include "velk_sys.h"

#define RLOG(level, ...) SRV_LOG(srv::kLogServer, level, __VA_ARGS__)

namespace {

// Multiple of a read's packet size tried first for each channel ring; allocateChannelRings counts
// down from it and stops after 2.
constexpr uint32_t kFirstCoefficient = 10;
constexpr int16_t kRingAllocation = -37;
constexpr int16_t kStartFailed = -52;
constexpr int16_t kStopFailed = -54;
constexpr int16_t kDumpNextFailed = -26;
constexpr int16_t kRunFileMissing = -28;
constexpr int16_t kFolderNotWritable = -30;
constexpr int kDumpSequenceStep = 1;

using FilePtr = std::unique_ptr<FILE, decltype(&std::fclose)>;

// The boards a command addresses, in slot order; -11 for an invalid handle.
int16_t boardList(int32_t handle, bool all, std::vector<BoardSlot *> &boards) {
    ServerGlobals *g = serverGlobals();
    // Handle -1 means every board even without all. Any other handle must pass checkHandle before
    // slotOf turns it into a slot.
    if (!all && handle != -1) {
        const int16_t err = static_cast<int16_t>(checkHandle(handle));
        if (err != 0)
            return err;
        boards.push_back(slotOf(handle));
        return 0;
    }
    for (uint8_t b = 0; b < g->boardCount; ++b)
        boards.push_back(&g->slots[b]);
    return 0;
}

bool isReplay(const BoardSlot *slot) {
    return slot->context.IsFileDigitizer != 0;
}

// Runs work(slot) under the board lock; the lock failure or work's result.
template <typename Work> int16_t underLock(BoardSlot *slot, Work work) {
    int16_t err = static_cast<int16_t>(LockDigitizer(slot));
    if (err != 0)
        return err;
    const int16_t result = work(slot);
    // The unlock happens whatever work answered, and work's own failure wins: -26 from work stays
    // -26 even if the unlock fails as well. No guard object holds the lock, so work has to return
    // normally.
    err = static_cast<int16_t>(UnlockDigitizer(slot));
    return result != 0 ? result : err;
}

void releaseRings(const std::vector<BoardSlot *> &boards) {
    for (const BoardSlot *slot : boards) {
        for (int c = 0; c < kRingChannels; ++c)
            ringFree(channelRing(slot->index, c), PacketKind::Channel);
        ringFree(statisticsRing(slot->index), PacketKind::Statistics);
    }
    // The sorter writes into the sorted ring until it is joined, so it is ended before that ring
    // is freed. The ring is shared, so it goes even when only one board is addressed.
    SRV_EndSorting();
    ringFree(sortedRing(), PacketKind::Sorted);
}

int16_t reallocateBuffers(const std::vector<BoardSlot *> &boards) {
    for (BoardSlot *slot : boards) {
        if (isReplay(slot))
            continue;
        RLOG(C_LOG_INFO, "Allocating buffers before starting acquisition");
        // The lock is taken board by board, so no board waits on another's allocation.
        const int16_t err = underLock(slot, [](BoardSlot *s) -> int16_t {
            if (c_brealloc(&s->context) != 0) {
                RLOG(C_LOG_ERROR, "Cannot allocate buffers.");
                return kRingAllocation;
            }
            RLOG(C_LOG_INFO, "RO Buffer Size=%u B", s->context.ROAllocSize);
            return 0;
        });
        if (err != 0)
            return err;
    }
    return 0;
}

// Opens every live board's next dump file and writes the run file.
int16_t recordRun() {
    ServerGlobals *g = serverGlobals();
    const char *path = g->runFilePath;
    // Only regular files: a FIFO would block the commands port in the open.
    if (c_checkFileExists(path) != 0) {
        FilePtr probe(c_fopen_regular(path, "r"), std::fclose);
        if (probe == nullptr) {
            RLOG(C_LOG_ERROR, "Can't delete run file %s.", path);
            return SRV_ALLOCATION;
        }
    }
    // Opening with "w" empties an earlier run file of the same name.
    FilePtr file(c_fopen_regular(path, "w"), std::fclose);
    if (file == nullptr) {
        RLOG(C_LOG_ERROR, "Can't open run file %s for writing.", path);
        return SRV_ALLOCATION;
    }
    // Covers every live board of the server, not only those the start command addresses, because
    // no board list is passed in.
    for (uint8_t b = 0; b < g->boardCount; ++b) {
        BoardSlot *slot = &g->slots[b];
        if (isReplay(slot))
            continue;
        const int16_t err = underLock(slot, [](BoardSlot *s) -> int16_t {
            DigitizerContext *ctx = &s->context;
            // A writer left open by an earlier run is closed before the next file is opened on it.
            if (c_bdopened(&ctx->DumpWriter) != 0)
                c_bdclose(&ctx->DumpWriter);
            if (c_bdnext(ctx, &ctx->DumpWriter, kDumpSequenceStep) != 0) {
                RLOG(C_LOG_ERROR, "Can't open next buffer dumper.");
                return kDumpNextFailed;
            }
            // Set only once the new dump file is open, so a failed open does not switch dumping on
            // here.
            ctx->DumpEnabled = 1;
            return 0;
        });
        if (err != 0)
            return err;
        const VELK_DGTZ_BoardInfo_t &info = slot->context.BrdDescr.BoardInfo;
        // A blank in the model name would split the label when the run is loaded.
        char model[sizeof info.ModelName + 1] = {};
        // The array is zeroed and one byte longer than ModelName, so the text ends properly even
        // when the name fills its whole field.
        std::memcpy(model, info.ModelName, sizeof info.ModelName);
        c_filename_safe(model);
        std::fprintf(file.get(), "%s_%u %s\n", model, static_cast<unsigned>(info.SerialNumber),
                     slot->context.DumpWriter.FileName);
    }
    // Closed by hand rather than by FilePtr, because buffered text may be written only now and a
    // failure shows only in fclose's result. release() keeps FilePtr from closing it a second
    // time.
    if (std::fclose(file.release()) != 0) {
        RLOG(C_LOG_ERROR, "Can't open run file %s for writing.", path);
        return SRV_ALLOCATION;
    }
    // Cleared last: one arming records one run, while a failure above leaves the path armed for
    // the next start.
    g->runFilePath[0] = '\0';
    return 0;
}

// Event mask a live board's rings are sized for, from its acquisition
// parameters; false, after a log line, when one is missing or unreadable.
bool sizingMask(BoardSlot *slot, uint16_t *mask) {
    struct Field {
        int code;
        uint16_t bits;
        const char *readFailure;
    };
    static const Field kFields[] = {
        {DPPL_PARAM_WAVEFORMS, kFieldWaveforms, "Can't get waveform enablement."},
        {DPPL_PARAM_TIMETAG, kFieldTimeTag, "Can't get timetag enablement."},
        {DPPL_PARAM_ENERGY, kFieldEnergy | kFieldShortEnergy, "Can't get waveform mode enablement."},
        {DPPL_PARAM_EXTRAS, kFieldFlags, "Can't get waveform mode enablement."},
    };
    *mask = 0;
    // Each parameter that reads non-zero adds its bits. With time tag and energy on and the other
    // two off, the mask is kFieldTimeTag | kFieldEnergy | kFieldShortEnergy.
    for (const Field &field : kFields) {
        ParameterRecord *p = c_pfind(&slot->context, field.code);
        if (p == nullptr) {
            RLOG(C_LOG_ERROR, "Can't get acquistion mode parameter.");
            return false;
        }
        double on = 0;
        if (c_pget(&slot->context, p, &on) != 0) {
            RLOG(C_LOG_ERROR, "%s", field.readFailure);
            return false;
        }
        if (on != 0)
            *mask = static_cast<uint16_t>(*mask | field.bits);
    }
    return true;
}

// Byte size of every channel ring of a board at coefficient k; false, after
// a log line, when a parameter the size depends on cannot be read.
bool channelRingSizes(int board, uint32_t k, uint32_t (&sizes)[64]) {
    BoardSlot *slot = &serverGlobals()->slots[board];
    const DigitizerContext &ctx = slot->context;
    const bool replay = isReplay(slot);
    // A replay board's parameters are not read; it keeps this full mask, so its minimum size
    // allows for waveforms.
    uint16_t mask = kMaskEventsAndWaves;
    if (!replay && !sizingMask(slot, &mask))
        return false;
    // The bound of 64 keeps the index inside sizes; entries for channels the board does not have
    // keep the caller's value.
    for (uint8_t c = 0; c < ctx.BrdDescr.ChannelCount && c < 64; ++c) {
        const ChannelRecord &ch = ctx.Channels[c];
        // Without an event buffer the channel counts as zero events, and ch.Events[0] is not
        // looked at below.
        const uint32_t events = ch.Events != nullptr ? ch.EventsCapacity : 0;
        // One full read of the channel as its packet is written (every
        // event field, and waveform blocks when the board records them):
        // a ring smaller than that would lose the read's events, so the
        // parameters' size is never taken below it.
        const bool waves = (mask & kFieldWaveforms) != 0 ||
                           (events != 0 && ch.Events[0].WaveRecord != nullptr);
        const uint64_t read = packetSize(ch.Events, events,
                                         waves ? kMaskEventsAndWaves : kMaskEvents,
                                         SizeMode::Sizing);
        // Replay rings follow the readout buffer, three times its size, and ignore k. Both
        // products are made in 64 bits so that they cannot wrap before the cap below.
        const uint64_t size = replay ? 3ull * ctx.ROAllocSize
                                     : k * uint64_t{packetSize(ch.Events, events, mask,
                                                                SizeMode::Sizing)};
        // With k = 2, a masked packet of 1000 bytes and a full read of 4000, max(2000, 4001) gives
        // 4001; with k = 10 the 10000 wins. The result is capped because ring sizes are 32 bits.
        sizes[c] = static_cast<uint32_t>(std::min<uint64_t>(std::max(size, read + 1), UINT32_MAX));
    }
    return true;
}

// Sizes and allocates the channel rings of the listed boards; 0, -1 or -37.
int16_t allocateChannelRings(const std::vector<BoardSlot *> &boards, uint32_t *total) {
    // With sorting on, sizes are only added up: no channel ring is allocated, the first
    // coefficient succeeds, and the total serves as the sorted ring's capacity in runStart.
    const bool sorting = serverGlobals()->sortingOn != 0;
    for (uint32_t k = kFirstCoefficient; k > 1; --k) {
        bool allocated = true;
        *total = 0;
        for (const BoardSlot *slot : boards) {
            uint32_t sizes[64] = {};
            if (!channelRingSizes(slot->index, k, sizes)) {
                RLOG(C_LOG_ERROR, "Can't calculate ringbuffer size.");
                // An unreadable parameter ends the search at once, since a smaller coefficient
                // would not make it readable.
                return SRV_GENERIC;
            }
            for (uint8_t c = 0; c < slot->context.BrdDescr.ChannelCount; ++c) {
                *total += sizes[c];
                // After one failure the remaining rings of this round are not tried, as the round
                // is given up as a whole.
                if (!sorting && allocated)
                    allocated =
                        ringAllocate(channelRing(slot->index, c), PacketKind::Channel, sizes[c]);
            }
        }
        if (allocated) {
            RLOG(C_LOG_INFO, "Successfully allocated all channel ringBuffers with coefficient %u.",
                 k);
            return 0;
        }
        // Everything from the failed round is freed before a smaller coefficient is tried, which
        // returns its memory and keeps all rings of a start on the same coefficient.
        for (const BoardSlot *slot : boards)
            for (int c = 0; c < kRingChannels; ++c)
                ringFree(channelRing(slot->index, c), PacketKind::Channel);
    }
    RLOG(C_LOG_ERROR, "Unable to allocate channel ringBuffers, aborting acquisition.");
    return kRingAllocation;
}

int16_t softwareStart(const std::vector<BoardSlot *> &boards) {
    for (BoardSlot *slot : boards) {
        if (isReplay(slot))
            continue;
        const int16_t err = underLock(slot, [](BoardSlot *s) -> int16_t {
            return c_sendswstart(&s->context) == 0 ? int16_t{0} : kStartFailed;
        });
        // A lock failure is reported as -52 too, not with its own code.
        if (err != 0)
            return kStartFailed;
    }
    return 0;
}

// The folder part of path (before the last '/'), "" without one.
std::string folderOf(const std::string &path) {
    // "/data/run" gives "/data". Both "run" and "/run" give "", so a caller cannot tell a missing
    // folder from the root.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A relative path is anchored to the current folder before the server
// changes into the path's folder, so that it still names the same file.
std::string absolutePath(const std::string &path) {
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[kWorkingFolderSize];
    // When the current folder cannot be read, the path comes back still relative. Otherwise
    // "r1/a.b5d" in "/data" becomes "/data/r1/a.b5d".
    if (c_getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

// Dump names of a run file are taken relative to its folder: an absolute
// name, or one that climbs out through "..", is refused.
bool insideRunFolder(const char *dump) {
    if (dump[0] == '/')
        return false;
    for (const char *part = dump; *part != '\0';) {
        const char *end = std::strchr(part, '/');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
        // Only a part that is exactly ".." is refused: "a/../b" fails, while "a..b/c" passes.
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return false;
        part += length;
        // Repeated slashes count as one separator, so "a//../b" is refused like "a/../b".
        while (*part == '/')
            ++part;
    }
    return true;
}

} // namespace

int16_t runStart(int32_t handle, bool allBoards, bool realTimeReplay) {
    ServerGlobals *g = serverGlobals();
    std::vector<BoardSlot *> boards;
    if (const int16_t err = boardList(handle, allBoards, boards); err != 0)
        return err;
    // Published before any readout thread is asked to start, so the mode is settled by the time
    // the run begins.
    __atomic_store_n(&g->realTimeReplay, realTimeReplay ? 1 : 0, __ATOMIC_RELEASE);
    releaseRings(boards);
    // A failure of either reset is answered as SRV_LOCK, whatever code it returned.
    if (SRV_InitStats() != 0 || SRV_InitSorting() != 0)
        return SRV_LOCK;
    if (const int16_t err = reallocateBuffers(boards); err != 0)
        return err;
    if (g->runFilePath[0] != '\0')
        if (const int16_t err = recordRun(); err != 0)
            return err;
    uint32_t total = 0;
    if (const int16_t err = allocateChannelRings(boards, &total); err != 0)
        return err;
    // All readout threads have answered the start request before the first board gets its software
    // start.
    for (BoardSlot *slot : boards)
        if (const int err = askReadoutThread(slot, MAILBOX_START); err != 0)
            return static_cast<int16_t>(err);
    if (const int16_t err = softwareStart(boards); err != 0)
        return err;
    // Replay boards are posted as well, although softwareStart skipped them.
    for (BoardSlot *slot : boards)
        if (c_semaphore_post(&slot->acquisition) != 0)
            return kStartFailed;
    if (g->sortingOn != 0) {
        // total is the sum over all channels of the listed boards: 16 channels of 4001 bytes ask
        // for a sorted ring of 64016.
        const int err = startSortingThread(total);
        if (err != 0) {
            RLOG(C_LOG_ERROR, "Error creating sorting thread: %d", err);
            return static_cast<int16_t>(err);
        }
    }
    return 0;
}

int16_t runStop(int32_t handle) {
    std::vector<BoardSlot *> boards;
    if (const int16_t err = boardList(handle, false, boards); err != 0)
        return err;
    int16_t result = 0;
    // A failure does not end the loop: every live board is still sent its stop, and the first
    // error is the one reported.
    for (BoardSlot *slot : boards) {
        if (isReplay(slot))
            continue;
        const int16_t err = underLock(slot, [](BoardSlot *s) -> int16_t {
            const int code = c_sendswstop(&s->context);
            if (code == 0)
                return 0;
            const int16_t mapped = serverResultFromLibrary(code);
            // Only the generic code is replaced by -54; a more specific one reaches the client as
            // it is.
            return mapped == SRV_GENERIC ? kStopFailed : mapped;
        });
        if (result == 0)
            result = err;
    }
    // Readout threads are asked only when every board accepted its stop. Replay boards are
    // included, and one thread's failure does not spare the others the request.
    if (result == 0)
        for (BoardSlot *slot : boards) {
            const int err = askReadoutThread(slot, MAILBOX_STOP);
            if (result == 0)
                result = static_cast<int16_t>(err);
        }
    // Done even after a failure, so that the end of the run is still announced. queueEndMarkers
    // addresses every channel, also when one board was named; a channel whose marker is already
    // queued refuses a second.
    if (serverGlobals()->sortingOn != 0)
        queueEndMarkers();
    else
        SRV_WriteFinalEOREvents();
    return result;
}

int16_t setRunRecording(bool on, const char *path) {
    ServerGlobals *g = serverGlobals();
    if (!on) {
        // If the return to the working folder fails, recording stays armed.
        if (c_chdir(g->workingFolder) != 0) {
            RLOG(C_LOG_ERROR, "Can't 'cd' to folder '%s'.", g->workingFolder);
            return SRV_FOLDER_CHANGE;
        }
        g->runFilePath[0] = '\0';
        return 0;
    }
    const std::string file = std::string(path) + ".b5d";
    const std::string folder = folderOf(file);
    // A run file needs a name, and its line-wise contents a path without
    // line ends.
    const bool named = file.size() > folder.size() + 1 + std::strlen(".b5d");
    // "/data/.b5d" has 10 characters, exactly folder 5 + slash 1 + suffix 4, so it counts as
    // unnamed; "/data/a.b5d" with 11 passes.
    if (!named || file.find_first_of("\r\n") != std::string::npos) {
        RLOG(C_LOG_ERROR, "Can't record run '%s': its name is empty or holds a line end.",
             file.c_str());
        return kFolderNotWritable;
    }
    // A bare name is refused rather than placed in the current folder, and so is a file directly
    // under "/", whose folder part is also empty.
    if (folder.empty() || c_access(folder.c_str()) != 0) {
        RLOG(C_LOG_ERROR, "Can't record run '%s': its folder is missing or not writable.",
             file.c_str());
        return kFolderNotWritable;
    }
    const std::string full = absolutePath(file);
    // The equal case is refused too, which leaves room for the final zero byte: the snprintf below
    // never shortens the path.
    if (full.size() >= sizeof g->runFilePath) {
        RLOG(C_LOG_ERROR, "Run path '%s' is too long.", full.c_str());
        return SRV_INVALID_PARAMETER;
    }
    RLOG(C_LOG_DETAIL, "Will save run at path '%s'", full.c_str());
    if (c_chdir(folder.c_str()) != 0) {
        RLOG(C_LOG_ERROR, "Can't 'cd' to folder '%s'.", folder.c_str());
        return SRV_FOLDER_CHANGE;
    }
    // Stored last, so a refusal above leaves an earlier arming unchanged.
    std::snprintf(g->runFilePath, sizeof g->runFilePath, "%s", full.c_str());
    return 0;
}

int16_t loadRun(const char *path, std::vector<uint16_t> &handles) {
    const std::string file = absolutePath(std::string(path) + ".b5d");
    const std::string folder = folderOf(file);
    // The dump names are opened relative to the run file's folder, so the change comes before any
    // board is added. The process stays in that folder afterwards.
    if (!folder.empty() && c_chdir(folder.c_str()) != 0) {
        RLOG(C_LOG_ERROR, "Can't 'cd' to folder '%s'.", folder.c_str());
        return SRV_FOLDER_CHANGE;
    }
    RLOG(C_LOG_DETAIL, "Will load run from path '%s'", file.c_str());
    if (c_checkFileExists(file.c_str()) == 0) {
        RLOG(C_LOG_ERROR, "File %s doesn't exist.", file.c_str());
        return kRunFileMissing;
    }
    FilePtr run(c_fopen_regular(file.c_str(), "r"), std::fclose);
    if (run == nullptr) {
        RLOG(C_LOG_ERROR, "Can't open run file %s for reading.", file.c_str());
        return SRV_ALLOCATION;
    }
    char label[50], dump[220];
    // The widths leave one byte for the terminator in label[50] and dump[220]. Reading stops at
    // the first incomplete pair, so an empty file succeeds with no handles; the label is read only
    // to get past it.
    while (std::fscanf(run.get(), "%49s %219s", label, dump) == 2) {
        if (!insideRunFolder(dump)) {
            RLOG(C_LOG_ERROR, "Dump file %s of run file %s is outside the run's folder.", dump,
                 file.c_str());
            return SRV_INVALID_PARAMETER;
        }
        uint16_t handle = 0;
        // On failure, boards added from earlier lines stay, and handles already lists them.
        if (const int16_t err = addBoardFromFile(dump, &handle); err != 0)
            return err;
        handles.push_back(handle);
    }
    return 0;
}
