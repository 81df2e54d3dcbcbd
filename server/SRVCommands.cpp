// The command table and the commands that act on the server as a whole.
#include "SRVCommands.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SRVBoardClose.h"
#include "SRVErrors.h"
#include "SRVLog.h"
#include "SRVRunControl.h"
#include "VELKDPPServer.h"
#include "velk_sys.h"

#define SLOG(level, ...) SRV_LOG(srv::kLogServer, level, __VA_ARGS__)

namespace {

constexpr uint32_t kFilePiece = 16383;
constexpr uint32_t kRunPathMax = 500;

// Gives every slot the flag first and the server-wide flag last, stopping at the first lock or
// unlock error. With slots 0 and 1 in use and the lock of slot 1 failing, slot 0 holds the new
// value, slot 1 and the later slots keep the old one, and so does the server-wide flag.
int16_t setAutoTrigger(RequestReader &request, ReplyWriter &) {
    int8_t on = 0;
    if (!request.i8(on))
        return SRV_DESERIALIZE;
    SLOG(C_LOG_DETAIL, "Setting Trigger AUTO Mode to %d.", on);
    ServerGlobals *g = serverGlobals();
    for (BoardSlot &slot : g->slots) {
        // Only the commands-port thread adds and closes boards, so inUse is stable here.
        if (slot.inUse == 0) {
            slot.autoTrigger = on != 0;
            continue;
        }
        int16_t err = static_cast<int16_t>(LockDigitizer(&slot));
        if (err != 0)
            return err;
        slot.autoTrigger = on != 0;
        // The flag is already changed when the unlock reports its error, so a failure result does
        // not mean that this slot kept its old value.
        err = static_cast<int16_t>(UnlockDigitizer(&slot));
        if (err != 0)
            return err;
    }
    g->autoTrigger = on != 0;
    return 0;
}

// Answers from the server-wide flag and not from the slots, so after a setAutoTrigger that stopped
// halfway it still reports the previous mode.
int16_t getAutoTrigger(RequestReader &, ReplyWriter &reply) {
    const uint8_t on = serverGlobals()->autoTrigger;
    SLOG(C_LOG_DETAIL, "Get Trigger AUTO Mode...");
    SLOG(C_LOG_DETAIL, "Trigger AUTO Mode is %s.", on != 0 ? "TRUE" : "FALSE");
    reply.i8(static_cast<int8_t>(on));
    return 0;
}

int16_t closeBoards(RequestReader &, ReplyWriter &) {
    const char *folder = serverGlobals()->workingFolder;
    // The folder change comes before the closing: when it fails, the command returns without
    // having closed a board.
    if (c_chdir(folder) != 0) {
        SLOG(C_LOG_ERROR, "Can't 'cd' to folder '%s'.", folder);
        return SRV_FOLDER_CHANGE;
    }
    return static_cast<int16_t>(closeAllBoards());
}

// The request is read before the flags are locked, so a request that is too short returns with no
// lock to release. An unlock error becomes the result although sortingOn is already set by then.
int16_t setTimeSorting(RequestReader &request, ReplyWriter &) {
    int8_t on = 0;
    if (!request.i8(on))
        return SRV_DESERIALIZE;
    int16_t err = static_cast<int16_t>(LockGlobalFlags());
    if (err != 0)
        return err;
    serverGlobals()->sortingOn = on != 0;
    return static_cast<int16_t>(UnlockGlobalFlags());
}

// The whole file at path as uint8 arrays of at most 16383 bytes.
int16_t sendFile(const char *path, const char *failure, ReplyWriter &reply) {
    // A null path takes the same way out as a file that cannot be opened. The pointer closes the
    // file on every return, and does not call fclose when it holds null.
    std::unique_ptr<FILE, decltype(&std::fclose)> file(
        path != nullptr ? std::fopen(path, "rb") : nullptr, std::fclose);
    if (file == nullptr) {
        // failure is used as the log format, so a caller must pass a text with exactly one %s,
        // which receives the path.
        SLOG(C_LOG_WARNING, failure, path != nullptr ? path : "");
        return SRV_GENERIC;
    }
    uint8_t piece[kFilePiece];
    size_t n = 0;
    // Runs until a piece comes out short, so the last array is always below 16383 bytes. A file of
    // 20000 bytes gives 16383 and 3617; one of exactly 16383 gives a full piece and then an empty
    // one; an empty file gives a single empty array.
    do {
        n = std::fread(piece, 1, sizeof piece, file.get());
        // A short read means either the end of the file or an error, and only ferror tells them
        // apart. Pieces already added to the reply are then dropped, since the table entries of
        // both file commands send no values on failure.
        if (n < sizeof piece && std::ferror(file.get()) != 0)
            return SRV_FILE_READ;
        reply.u8Array(piece, static_cast<uint32_t>(n));
    } while (n == sizeof piece);
    return 0;
}

int16_t getServerDefinitions(RequestReader &, ReplyWriter &reply) {
    return sendFile(c_xml_getpath(serverGlobals()->serverDefinitions),
                    "Can't read server definitions file from '%s'.", reply);
}

int16_t getLibraryDefinitions(RequestReader &, ReplyWriter &reply) {
    return sendFile(c_xml_getpath(serverGlobals()->libraryDefinitions),
                    "Can't read library definitions file from '%s'.", reply);
}

// Start and stop share the beginning of their request: a handle and a second value that is read
// only to move the reader past it. Start has two more flags behind it, so the order of the reads
// must stay as it is.
int16_t runCommand(uint16_t command, RequestReader &request) {
    int32_t handle = 0;
    uint32_t ignored = 0;
    int8_t allBoards = 0, realTime = 0;
    if (!request.i32(handle) || !request.u32(ignored))
        return SRV_DESERIALIZE;
    if (command == CMD_START && (!request.i8(allBoards) || !request.i8(realTime)))
        return SRV_DESERIALIZE;
    return command == CMD_START ? runStart(handle, allBoards != 0, realTime != 0)
                                : runStop(handle);
}

// Both commands carry a path, but only the recording command has a flag in front of it. For a
// load, on keeps its initial 1, which makes the path mandatory.
int16_t runPathCommand(uint16_t command, RequestReader &request, ReplyWriter &reply) {
    int8_t on = 1;
    int8_t path[kRunPathMax];
    uint32_t length = 0;
    if (command == CMD_SET_RUN_RECORDING && !request.i8(on))
        return SRV_DESERIALIZE;
    // Switching recording off reads no path. The buffer then stays unset, and the zero bound given
    // to strnlen below yields an empty text without looking at it.
    if (on != 0 && !request.i8Array(path, kRunPathMax, length))
        return SRV_DESERIALIZE;
    // The path ends at its received length (or an earlier NUL).
    const std::string text(reinterpret_cast<const char *>(path),
                           strnlen(reinterpret_cast<const char *>(path), on != 0 ? length : 0));
    if (command == CMD_SET_RUN_RECORDING)
        return setRunRecording(on != 0, text.c_str());
    std::vector<uint16_t> handles;
    const int16_t err = loadRun(text.c_str(), handles);
    // The handles go into the reply only after a successful load.
    if (err == 0)
        reply.u16Array(handles.data(), static_cast<uint32_t>(handles.size()));
    return err;
}

// Commands 24 and 27 are handled by the loop itself (quit, disconnect).
constexpr CommandEntry kCommands[] = {
    {CMD_SET_AUTOTRIGGER, setAutoTrigger, false},
    {CMD_GET_AUTOTRIGGER, getAutoTrigger, false},
    {CMD_ADD_BOARD, cmdAddBoard, false},
    {CMD_GET_BOARD_INFO, cmdGetBoardInfo, false},
    {CMD_SET_FREE_VALUE, cmdSetFreeValue, false},
    {CMD_GET_FREE_VALUE, cmdGetFreeValue, false},
    {CMD_START, [](RequestReader &r, ReplyWriter &) { return runCommand(CMD_START, r); }, false},
    {CMD_STOP, [](RequestReader &r, ReplyWriter &) { return runCommand(CMD_STOP, r); }, false},
    {CMD_SET_PARAMETER,
     [](RequestReader &r, ReplyWriter &w) { return cmdServerParameter(CMD_SET_PARAMETER, r, w); },
     false},
    {CMD_GET_PARAMETER,
     [](RequestReader &r, ReplyWriter &w) { return cmdServerParameter(CMD_GET_PARAMETER, r, w); },
     false},
    {CMD_GET_PARAMETER_INFO,
     [](RequestReader &r, ReplyWriter &w) {
         // A lambda without captures converts to the plain function pointer of CommandEntry; it
         // passes on the code, which a handler serving several commands could not learn from its
         // two stream arguments.
         return cmdServerParameter(CMD_GET_PARAMETER_INFO, r, w);
     },
     false},
    {CMD_START_AUTO_CALIBRATION,
     [](RequestReader &r, ReplyWriter &w) {
         return cmdAutoCalibration(CMD_START_AUTO_CALIBRATION, r, w);
     },
     false},
    {CMD_GET_AUTO_CALIBRATION_STATUS,
     [](RequestReader &r, ReplyWriter &w) {
         return cmdAutoCalibration(CMD_GET_AUTO_CALIBRATION_STATUS, r, w);
     },
     false},
    {CMD_STOP_AUTO_CALIBRATION,
     [](RequestReader &r, ReplyWriter &w) {
         return cmdAutoCalibration(CMD_STOP_AUTO_CALIBRATION, r, w);
     },
     false},
    {CMD_CLOSE_BOARDS, closeBoards, false},
    {CMD_ADD_REPLAY_BOARD, cmdAddReplayBoard, false},
    {CMD_SET_RUN_RECORDING,
     [](RequestReader &r, ReplyWriter &w) { return runPathCommand(CMD_SET_RUN_RECORDING, r, w); },
     false},
    {CMD_LOAD_RUN,
     [](RequestReader &r, ReplyWriter &w) { return runPathCommand(CMD_LOAD_RUN, r, w); }, false},
    {CMD_GET_SERVER_DEFINITIONS, getServerDefinitions, false},
    {CMD_CALIBRATE_DC_OFFSET, cmdCalibrateDcOffset, true}, // the arrays also follow failures
    {CMD_SET_TIME_SORTING, setTimeSorting, false},
    {CMD_CALIBRATE_ADC, cmdCalibrateAdc, false},
    {CMD_GET_LIBRARY_DEFINITIONS, getLibraryDefinitions, false},
    {CMD_LOCK_TEMPERATURE_COMPENSATION, cmdLockTemperatureCompensation, false},
    {CMD_GET_BOARD_STATUS, cmdGetBoardStatus, false},
    {CMD_CHECK_BOARD, cmdCheckBoard, true},
};

} // namespace

// A linear search in which the first match wins. The returned entry lies in the constant table and
// stays valid for the program's life. Codes 24 and 27 give null here like any unlisted code, so
// the loop must deal with them before it calls this.
const CommandEntry *findCommand(uint16_t code) {
    for (const CommandEntry &entry : kCommands)
        if (entry.code == code)
            return &entry;
    return nullptr;
}
