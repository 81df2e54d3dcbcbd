// Reading one readout buffer: block transfers from a live board or the next
// record of a replay file, the copy into the dump being written, the
// end-of-run marks after every read and the readout buffer itself.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "CBoard_Ostra.h"
#include "CBoard_Varnok.h"
#include "Internal.h"
#include "VELKBoard_GENERIC.h"
#include "VELKComm.h"
#include "VELKReadout.h"

namespace {

// Fills ROBuf with one buffer per GENERIC_ReadData call and leaves its byte count in ROSize, where
// 0 means no data. Live boards are read by block transfer or by their own driver, replay boards
// record by record from the file; data read successfully also goes through dumpStep. When a replay
// file ends, its enabled channels move from EndOfRunState 0 to 1, and GENERIC_MarkEndOfRun then
// marks their last event and moves them to 2. The buffer must exist before the first read, and
// ROBufLibraryOwned records which allocator has to release it.
constexpr VELKLogSource kLog = VELK_LOG_GENERIC;
// 0x200000 words are 8 MiB, the most asked for in one transfer; a larger buffer is filled over
// several rounds.
constexpr uint32_t kMaxBlockWords = 0x200000;
constexpr uint32_t kIrqWaitMs = 100;
// Contains the kLastEventFlag bit, so a placeholder event also counts as the channel's last one.
constexpr uint32_t kEndMarkerFlags = 0x2008;
constexpr uint32_t kLastEventFlag = 0x2000;

// Appends the buffer just read to the dump being written; never fails the
// read. After a failed write (a full disk) nothing more is appended: the
// file ends at or inside that record, and the stop reports it.
void dumpStep(DigitizerContext *ctx) {
    DumpFile &dump = ctx->DumpWriter;
    if (ctx->DumpEnabled == 0 || dump.Opened == 0 || dump.File == nullptr || ctx->ROSize == 0 ||
        dump.WriteFailed != 0)
        return;
    auto *file = static_cast<std::FILE *>(dump.File);
    const uint32_t size = ctx->ROSize;
    // The length is written byte by byte, lowest first, whatever the host's byte order: 0x00012345
    // becomes 45 23 01 00. readReplayRecord puts it together in the same order.
    const uint8_t length[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    if (std::fwrite(length, sizeof length, 1, file) != 1) {
        dump.WriteFailed = 1;
        VELK_BLOG(VELK_LOG_ROBUFFDUMPER, ctx, DPPL_LOG_ERROR, "Can't write buffer size to file %s.",
                  dump.FileName);
        return;
    }
    // Counting in elements of one byte makes a partly written buffer show up as a short count.
    if (std::fwrite(ctx->ROBuf, 1, size, file) != size) {
        dump.WriteFailed = 1;
        VELK_BLOG(VELK_LOG_ROBUFFDUMPER, ctx, DPPL_LOG_ERROR, "Can't write buffer to file %s.",
                  dump.FileName);
    }
}

bool headerPasses(const DigitizerContext *ctx, uint32_t word) {
    // The top twelve bits must match exactly: 0xB5D00010 passes.
    if (GENERIC_IsSecondGeneration(ctx))
        return word >> 20 == 0xB5D;
    // Bits 31 and 29 must both be set and the others are free, so words starting with hex A, B, E
    // or F pass.
    return (word & 0xA0000000u) == 0xA0000000u;
}

// The end of the file is a normal outcome: the read succeeds with ROSize 0, and the channel states
// carry the news.
int endOfReplay(DigitizerContext *ctx) {
    ctx->ROSize = 0;
    return GENERIC_EndReplayChannels(ctx);
}

// A recording that stopped inside a record (a crash, a full disk) replays
// up to its last whole record.
void warnCutShort(DigitizerContext *ctx) {
    VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING,
              "Dump file %s ends inside a record: the replay ends at the last whole record.",
              ctx->ReplayFile.FileName);
}

// True when fewer than size bytes follow in the file: its last record was
// cut, whatever its declared size.
bool endsBefore(std::FILE *file, uint32_t size) {
    struct stat st {};
    const long at = std::ftell(file);
    // If the position or the file size cannot be had, the answer is false and the caller reports
    // an error rather than a cut recording. The difference is taken in 64 bits, as size may use
    // all 32.
    return at >= 0 && ::fstat(::fileno(file), &st) == 0 && st.st_size - at < int64_t{size};
}

int readReplayRecord(DigitizerContext *ctx) {
    auto *file = static_cast<std::FILE *>(ctx->ReplayFile.File);
    if (file == nullptr)
        return DPPL_NULL_ARGUMENT;
    uint8_t length[4];
    const size_t got = std::fread(length, 1, sizeof length, file);
    if (got != sizeof length) {
        // A short read without a stream error is the end of the file. No bytes at all is a regular
        // end; one to three mean the length itself was cut.
        if (std::ferror(file) == 0) { // the file ended: the run has ended
            if (got != 0)
                warnCutShort(ctx);
            return endOfReplay(ctx);
        }
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't read buffer size from file.");
        return DPPL_READ_DATA;
    }
    const uint32_t size = length[0] | uint32_t{length[1]} << 8 | uint32_t{length[2]} << 16 |
                          uint32_t{length[3]} << 24;
    if (size > ctx->ROAllocSize || ctx->ROBuf == nullptr) {
        // The replay buffer is sized from the whole records of the file, so a larger length can
        // come from a last record that was cut. That ends the run; if the bytes are all there, it
        // is an error.
        if (ctx->ROBuf != nullptr && endsBefore(file, size)) {
            warnCutShort(ctx);
            return endOfReplay(ctx);
        }
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "Not enough space on Readout buffer: avail=%u, required=%u.", ctx->ROAllocSize,
                  size);
        return DPPL_READ_DATA;
    }
    const size_t read = std::fread(ctx->ROBuf, 1, size, file);
    // The buffer may hold part of the cut record by now; endOfReplay sets ROSize to 0, so those
    // bytes do not count as data.
    if (read != size && std::ferror(file) == 0) {
        warnCutShort(ctx);
        return endOfReplay(ctx);
    }
    if (read != size) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Buffersize read (%u) differs than expected (%u).",
                  static_cast<uint32_t>(read), size);
        return DPPL_READ_DATA;
    }
    uint32_t first = 0;
    if (size >= sizeof first)
        std::memcpy(&first, ctx->ROBuf, sizeof first);
    // A record shorter than one header word, an empty one included, is refused as corrupted.
    if (size < sizeof first || !headerPasses(ctx, first)) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Buffer Header failed check. Data seems corrupted.");
        return DPPL_READ_DATA;
    }
    // Set after all checks have passed and before dumpStep, which takes its length from it. A
    // replay can thus be recorded into a new dump.
    ctx->ROSize = size;
    dumpStep(ctx);
    return DPPL_SUCCESS;
}

int readReplay(DigitizerContext *ctx) {
    const int err = readReplayRecord(ctx);
    if (err != DPPL_SUCCESS) {
        ctx->ROSize = 0;
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "GENERIC_ReadData_File exits with error %i", err);
    }
    return err;
}

// Nothing read: the status check says whether that is a clean "no data".
int nothingRead(DigitizerContext *ctx) {
    ctx->ROSize = 0;
    return GENERIC_CheckStatus(ctx);
}

// Bytes that arrived before the failure stay counted in ROSize, but the read still fails and
// nothing is dumped. With no bytes at all the status check runs too; its result does not change
// the returned error.
int transferFailed(DigitizerContext *ctx, uint32_t total) {
    if (total == 0)
        GENERIC_CheckStatus(ctx);
    ctx->ROSize = total;
    return DPPL_READ_DATA;
}

int readLive(DigitizerContext *ctx) {
    if (ostra::isFrontEnd(ctx)) {
        const int err = Ostra_ReadData(ctx);
        if (err == DPPL_SUCCESS)
            dumpStep(ctx);
        return err;
    }
    if (velk::isVarnok(ctx)) {
        const int err = XVAR_DGTZ_ReadData(ctx);
        if (err != 0) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error (%i) in XVAR_DGTZ_ReadData()", err);
            return DPPL_READ_DATA;
        }
        // An empty read is not yet a success: the status check decides what is returned.
        if (ctx->ROSize == 0)
            return nothingRead(ctx);
        dumpStep(ctx);
        return DPPL_SUCCESS;
    }
    if (ctx->ROBuf == nullptr)
        return DPPL_NULL_ARGUMENT;
    const int comm = ctx->BrdDescr.BoardInfo.CommHandle;
    // In this mode the board is given up to 100 ms to signal data; running out of time counts as
    // an empty read, not as an error.
    if (ctx->ReadWaitFlag != 0) {
        const int rc = VELKComm_IRQWait(comm, kIrqWaitMs);
        if (rc == VELKComm_Timeout)
            return nothingRead(ctx);
        if (rc != 0) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error (%i) in VELKComm_IRQWait()", rc);
            GENERIC_CheckStatus(ctx);
            ctx->ROSize = 0;
            return DPPL_READ_DATA;
        }
    }
    uint32_t total = 0;
    for (;;) {
        const uint32_t remaining = ctx->ROAllocSize - total;
        // For a buffer of 10,000,000 bytes the first request is capped at 2,097,152 words; if that
        // fills, 1,611,392 bytes remain and the second asks for 402,848 words.
        const uint32_t words = std::min(remaining / 4, kMaxBlockWords);
        int got = 0;
        const int rc = words == 0 ? 0
                                  : VELKComm_MBLTRead(comm, 0, ctx->ROBuf + total,
                                                      static_cast<int>(words), &got);
        // Never trust the count beyond what was asked for.
        total += static_cast<uint32_t>(std::clamp(got, 0, static_cast<int>(words))) * 4;
        // Termination by the board is the regular end of the loop. It is tested after the count
        // was added, so words delivered with it are kept, and before the full-buffer test, so data
        // that exactly fills the buffer is accepted.
        if (rc == VELKComm_Terminated) {
            if (total == 0)
                return nothingRead(ctx);
            ctx->ROSize = total;
            break;
        }
        if (rc != 0) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error (%i) in VELKComm_MBLTRead(). handle=%i", rc,
                      ctx->Handle);
            return transferFailed(ctx, total);
        }
        // No room for another word and the board has not ended the transfer: the data does not
        // fit. A buffer under four bytes ends here in the first round, without any transfer.
        if (ctx->ROAllocSize - total < 4) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "VELKComm_MBLTRead() attempted to read too much data for the given buffer "
                      "(MaxSize=%uB)",
                      ctx->ROAllocSize);
            return transferFailed(ctx, total);
        }
    }
    dumpStep(ctx);
    return DPPL_SUCCESS;
}

// Flags the channel's last event, or builds a placeholder when it has none, so that a reader of
// the events still meets the end of the run. A channel with no events and no event storage is left
// unmarked.
void markEnd(DigitizerContext *ctx, ChannelRecord &ch) {
    if (ch.NEvents > 0) {
        ch.Events[ch.NEvents - 1].Flags |= kLastEventFlag;
        return;
    }
    if (ch.Events == nullptr || ch.EventsCapacity == 0)
        return;
    DppEvent &ev = ch.Events[0];
    ev.Energy = ev.ShortEnergy = 0;
    ev.Flags = kEndMarkerFlags;
    // One past the largest time tag, which places the placeholder after the recorded events.
    ev.TimeTag = ctx->MaxTimeTag + 1;
    ch.NEvents = 1;
    EventWaveforms *waves = ev.WaveRecord;
    if (waves == nullptr)
        return;
    uint32_t longest = 0;
    auto clear = [&](TraceRecord &trace, size_t sampleBytes) {
        if (trace.Data != nullptr)
            std::memset(trace.Data, 0, trace.Length * sampleBytes);
        // Lengths count in samples, not bytes, so traces of 16-bit and 8-bit samples can be
        // compared; the longest becomes NSamples below.
        longest = std::max(longest, trace.Length);
    };
    clear(waves->Analog[0], sizeof(uint16_t));
    clear(waves->Analog[1], sizeof(uint16_t));
    for (int d = 0; d < 5; ++d) // digital slots 3 to 7
        clear(waves->Digital[d], sizeof(uint8_t));
    waves->NSamples = longest;
}

} // namespace

extern "C" {

// Decides by the family code alone, so the board information must be filled in first. It selects
// the header check here and the driver kind of a replay board.
bool GENERIC_IsSecondGeneration(const DigitizerContext *ctx) {
    switch (ctx->BrdDescr.BoardInfo.FamilyCode) {
    case 4113:
    case 4260:
    case 4391:
    case 4507:
        return true;
    default:
        return false;
    }
}

int GENERIC_ReadData(DigitizerContext *ctx) {
    if (ctx == nullptr)
        return DPPL_NULL_ARGUMENT;
    return ctx->IsFileDigitizer != 0 ? readReplay(ctx) : readLive(ctx);
}

int GENERIC_EndReplayChannels(DigitizerContext *ctx) {
    for (uint32_t c = 0; c < velk::channelCount(ctx); ++c) {
        // A missing parameter stops the loop with an error; channels handled before it keep their
        // new state.
        const ParameterRecord *enabled = c_pfindc(ctx, static_cast<int>(c), DPPL_PARAM_CH_ENABLED);
        if (enabled == nullptr) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't get Channel Enable parameter.");
            return DPPL_NULL_ARGUMENT;
        }
        ChannelRecord &ch = ctx->Channels[c];
        // Moves on from state 0 alone, so reading again at the end of the file does not mark a
        // channel twice. Disabled channels get no end mark.
        if (enabled->Value != 0 && ch.EndOfRunState == 0)
            ch.EndOfRunState = 1;
    }
    return DPPL_SUCCESS;
}

// Has to run once the events of the read are in the channels, because NEvents decides between
// flagging an event and adding a placeholder. State 2 keeps later calls from repeating the mark.
void GENERIC_MarkEndOfRun(DigitizerContext *ctx) {
    for (uint32_t c = 0; c < velk::channelCount(ctx); ++c) {
        ChannelRecord &ch = ctx->Channels[c];
        if (ch.EndOfRunState != 1)
            continue;
        markEnd(ctx, ch);
        ch.EndOfRunState = 2;
    }
}

int GENERIC_MallocReadoutBuffer(DigitizerContext *ctx) {
    if (ostra::isFrontEnd(ctx))
        return Ostra_MallocReadoutBuffer(ctx);
    if (velk::isVarnok(ctx)) {
        if (XVAR_DGTZ_MallocReadoutBuffer(ctx, ctx->BrdDescr.BoardInfo.Channels) != 0) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error calling function %s(%s).",
                      "XVAR_DGTZ_MallocReadoutBuffer", "dig->BrdDescr.BoardInfo.Channels, buf");
            return DPPL_DIGITIZER_API;
        }
        return DPPL_SUCCESS;
    }
    char *buffer = nullptr;
    uint32_t size = 0;
    const int err = VELK_DGTZ_MallocReadoutBuffer(ctx->Handle, &buffer, &size);
    if (err != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error calling function %s(%s).",
                  "VELK_DGTZ_MallocReadoutBuffer", "&(buf->ROBuf), &(buf->ROAllocSize)");
        return DPPL_DIGITIZER_API;
    }
    ctx->ROBuf = reinterpret_cast<uint8_t *>(buffer);
    ctx->ROAllocSize = size;
    // 0 sends the release to VELK_DGTZ_FreeReadoutBuffer. Replay boards, whose buffer comes from
    // calloc, set 1 instead and get std::free.
    ctx->ROBufLibraryOwned = 0;
    return DPPL_SUCCESS;
}

int GENERIC_FreeReadoutBuffer(DigitizerContext *ctx) {
    // A size of 0 stands for no buffer, so a repeated release does nothing and succeeds.
    if (ctx->ROAllocSize == 0)
        return DPPL_SUCCESS;
    ctx->ROAllocSize = 0;
    ctx->ROSize = 0;
    int result = DPPL_SUCCESS;
    // A front-end replay board is excluded because its buffer was not made by the Ostra driver; it
    // falls to the ownership flag below.
    if (ostra::isFrontEnd(ctx) && ctx->IsFileDigitizer == 0) {
        result = Ostra_FreeReadoutBuffer(ctx);
    } else if (ctx->ROBufLibraryOwned != 0) {
        std::free(ctx->ROBuf);
    } else {
        char *buffer = reinterpret_cast<char *>(ctx->ROBuf);
        const int err = VELK_DGTZ_FreeReadoutBuffer(&buffer);
        if (err != 0) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "Error in GENERIC_FreeReadoutBuffer: VELKDigitizer error %d", err);
            result = DPPL_DIGITIZER_API;
        }
    }
    // The pointer is dropped even if the release failed: the error is reported once and not
    // retried.
    ctx->ROBuf = nullptr;
    ctx->ROBufLibraryOwned = 0;
    return result;
}

} // extern "C"
