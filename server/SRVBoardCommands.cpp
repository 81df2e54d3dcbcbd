// Commands that add, describe, check and address single boards.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SRVBoardAdd.h"
#include "SRVCalibration.h"
#include "SRVCommands.h"
#include "SRVConnection.h"
#include "SRVErrors.h"
#include "SRVLog.h"
#include "SRVParameters.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "velk_sys.h"

#define BLOG(level, ...) SRV_LOG(srv::kLogServer, level, __VA_ARGS__)

namespace {

// The sampling period in ps, truncated to 16 bits like the other fields; a
// period no integer can hold (a corrupted descriptor) gives 0 rather than an
// undefined conversion.
uint16_t samplingPeriodPs(double ns) {
    // 4 ns gives 4000. 100 ns gives 100000, which keeps only its low 16 bits: 100000 - 65536 =
    // 34464. A NaN fails both comparisons and gives 0.
    const double ps = ns * 1000.0;
    return ps >= 0 && ps < 4294967296.0 ? static_cast<uint16_t>(static_cast<uint32_t>(ps)) : 0;
}

constexpr uint16_t kFreeValueSize = 256;
constexpr uint16_t kFrontEndTextSize = 256;
// One less than the path buffer in cmdAddReplayBoard, leaving room for the terminator.
constexpr uint32_t kReplayPathMax = 219;
constexpr uint16_t kCheckModelNameSize = 20;
constexpr double kStubStatusScale = 16383.0;

// Runs work(slot) with the board's lock held; the lock's and the handle's
// failures are the result.
template <typename Work> int16_t withLockedBoard(int32_t handle, Work work) {
    // If this fails, work does not run and there is nothing to unlock.
    int16_t err = static_cast<int16_t>(checkAndLockBoard(handle));
    if (err != 0)
        return err;
    BoardSlot *slot = slotOf(handle);
    err = work(slot);
    const int16_t unlock = static_cast<int16_t>(UnlockDigitizer(slot));
    // The unlock runs whatever work returned, but its error shows only when work succeeded.
    return err != 0 ? err : unlock;
}

// Handle, channel count and first channel of a board just added.
int16_t replyAddedBoard(int16_t result, uint16_t handle, ReplyWriter &reply) {
    // After a failed add the handle means nothing and the reply stays empty. After a good one the
    // board is locked anew, because completeAdd has already let the lock go.
    if (result != 0)
        return result;
    return withLockedBoard(handle, [&](BoardSlot *slot) -> int16_t {
        reply.u16(handle);
        reply.u16(slot->context.BrdDescr.ChannelCount);
        reply.u16(slot->firstChannel);
        return 0;
    });
}

// "major.minor Build hex": the three numbers of a firmware text (0 where absent).
void firmwareNumbers(const char *text, uint16_t numbers[3]) {
    // "4.17 - Build 5C02" gives 4, 17 and 23554 (0x5C02). Each number is scanned on its own, and a
    // scan that matches nothing leaves its 0 in place.
    numbers[0] = numbers[1] = numbers[2] = 0;
    std::sscanf(text, "%hu", &numbers[0]);
    if (const char *dot = std::strchr(text, '.'); dot != nullptr)
        std::sscanf(dot + 1, "%hu", &numbers[1]);
    if (const char *build = std::strstr(text, "Build "); build != nullptr)
        std::sscanf(build + 6, "%hx", &numbers[2]);
}

// A NUL-terminated copy of a fixed text field.
template <size_t N> void copyField(char (&out)[N], const char *field, size_t fieldSize) {
    // The source field may fill its whole width without a terminator, so the length is bounded by
    // that width as well as by the room in out.
    const size_t n = strnlen(field, std::min(fieldSize, N - 1));
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// Gives an empty text unless DriverKind is 1. The offset counts bytes from the start of the
// descriptor and must lie inside it, as the room left is found by unsigned subtraction.
void frontEndText(const DigitizerContext &ctx, size_t offset, char (&out)[kFrontEndTextSize + 1]) {
    out[0] = '\0';
    if (ctx.DriverKind != 1)
        return;
    const auto *descr = reinterpret_cast<const char *>(&ctx.BrdDescr);
    copyField(out, descr + offset, std::min<size_t>(kFrontEndTextSize, sizeof ctx.BrdDescr - offset));
}

// A family missing from this list makes checkBoard answer SRV_BOARD_NOT_SUPPORTED, so a new family
// has to be entered here.
bool knownFamily(uint32_t family) {
    static constexpr uint32_t kFamilies[] = {0,  3,   4,    5,    7,    11,   12,  13,
                                             14, 16, 132, 4113, 4260, 4391, 4507};
    for (uint32_t f : kFamilies)
        if (f == family)
            return true;
    return false;
}

// Sorts boards by the major number of their AMC firmware: 131 is accepted, 137 gives SRV_DAW_FW,
// and a number not listed counts as unknown. The refusals differ so that the client can tell which
// kind of firmware was found.
int16_t firmwareVerdict(int code) {
    switch (code) {
    case 128: case 131: case 132: case 135: case 136: case 139:
    case 257: case 258: case 259: case 260:
    case 273: case 274: case 275: case 276:
        return SRV_OK;
    case 0:
        return SRV_WAVEFORM_FW;
    case 130:
        return SRV_CI_FW;
    case 133: case 140: case 289: case 290: case 291: case 292:
        return SRV_ZLE_FW;
    case 137: case 141:
        return SRV_DAW_FW;
    default:
        return SRV_UNKNOWN_FIRMWARE;
    }
}

// Command 34 without its reply: the board's serial number, model name and
// firmware code as far as they were read.
int16_t checkBoard(const ConnectionRecord &record, uint32_t *serial, char *model, int32_t *firmware) {
    // Analysers are checked by adding them: no record leads to them.
    if (isAnalyserLink(record) || !describeConnection(record, "Checking"))
        return SRV_INVALID_CONNECTION;
    const ConnectionParameters params = toConnectionParameters(record);
    // Zeroed so that the serial number and model copied on the DPPL_NOT_SUPPORTED path are defined
    // even where the library filled nothing in.
    VELK_DGTZ_BoardInfo_t info{};
    const int err = c_fetchBoardInfo(&params, &info);
    if (err != 0) {
        BLOG(C_LOG_ERROR, "Error checking board: c_fetchBoardInfo() failed with error %d", err);
        if (err == DPPL_ALREADY_OPEN)
            return SRV_CHECK_REFUSED;
        // A board the library does not support is still reported with its serial number and model
        // name; other errors return before those are set.
        if (err != DPPL_NOT_SUPPORTED)
            return SRV_OPEN_DIGITIZER;
        *serial = info.SerialNumber;
        std::snprintf(model, kCheckModelNameSize, "%.*s", static_cast<int>(sizeof info.ModelName),
                      info.ModelName);
        return SRV_UNKNOWN_FIRMWARE;
    }
    if (params.LinkType == 7)
        c_sleep(100);
    *serial = info.SerialNumber;
    std::snprintf(model, kCheckModelNameSize, "%.*s", static_cast<int>(sizeof info.ModelName),
                  info.ModelName);
    // Serial number and model are already set here, so the client can name the unsupported board;
    // firmware keeps the caller's 0.
    if (!knownFamily(info.FamilyCode))
        return SRV_BOARD_NOT_SUPPORTED;
    int major = 0, minor = 0;
    // One byte longer than the field, so a release text that fills it completely is still
    // terminated for sscanf.
    char amc[sizeof info.AMC_FirmwareRel + 1];
    copyField(amc, info.AMC_FirmwareRel, sizeof info.AMC_FirmwareRel);
    // Both numbers must be present although only the first is used: "131.5" yields 131, while
    // "131" alone is refused as malformed.
    if (std::sscanf(amc, "%d.%d", &major, &minor) != 2) {
        BLOG(C_LOG_ERROR,
             "Error checking board: boardInfo.AMC_FirmwareRel has a wrong format and cannot be "
             "checked");
        return SRV_UNKNOWN_FIRMWARE;
    }
    *firmware = major;
    return firmwareVerdict(major);
}

} // namespace

int16_t cmdAddBoard(RequestReader &request, ReplyWriter &reply) {
    ConnectionRecord record;
    if (!readConnectionRecord(request, record))
        return SRV_DESERIALIZE;
    uint16_t handle = 0;
    const int16_t result = addBoardFromConnection(record, &handle);
    return replyAddedBoard(result, handle, reply);
}

int16_t cmdAddReplayBoard(RequestReader &request, ReplyWriter &reply) {
    // The array is one byte longer than the limit given to i8Array, so a path of the full 219
    // bytes has its terminator at index 219.
    int8_t path[kReplayPathMax + 1] = {};
    uint32_t length = 0;
    if (!request.i8Array(path, kReplayPathMax, length))
        return SRV_DESERIALIZE;
    path[length] = 0;
    uint16_t handle = 0;
    const int16_t result = addBoardFromFile(reinterpret_cast<const char *>(path), &handle);
    return replyAddedBoard(result, handle, reply);
}

int16_t cmdGetBoardInfo(RequestReader &request, ReplyWriter &reply) {
    int32_t handle = 0;
    if (!request.i32(handle))
        return SRV_DESERIALIZE;
    // The reply carries no field names, so the order and width of these writes are the layout the
    // client reads. Changing, dropping or moving one shifts everything after it.
    return withLockedBoard(handle, [&](BoardSlot *slot) -> int16_t {
        const DigitizerContext &ctx = slot->context;
        const c_BoardDescriptor_t &d = ctx.BrdDescr;
        const VELK_DGTZ_BoardInfo_t &info = d.BoardInfo;
        char text[kFrontEndTextSize + 1];
        uint16_t fw[3];
        copyField(text, info.ModelName, sizeof info.ModelName);
        reply.text(text, sizeof info.ModelName);
        reply.i32(static_cast<int32_t>(info.Model));
        reply.u16(d.ChannelCount);
        reply.u16(d.GroupCount);
        // Each array decays to a pointer in the pair, so its size travels beside it. The ROC
        // release comes first, then the AMC one, as three numbers each.
        for (const auto &field : {std::make_pair(info.ROC_FirmwareRel, sizeof info.ROC_FirmwareRel),
                                  std::make_pair(info.AMC_FirmwareRel, sizeof info.AMC_FirmwareRel)}) {
            copyField(text, field.first, field.second);
            firmwareNumbers(text, fw);
            for (uint16_t n : fw)
                reply.u16(n);
        }
        // Both texts are sent for every board, empty where DriverKind is not 1, so the fields
        // behind them keep their place.
        for (size_t offset : {size_t{VELK_DESCR_FW_VERSION_A}, size_t{VELK_DESCR_FW_VERSION_B}}) {
            frontEndText(ctx, offset, text);
            reply.text(text, kFrontEndTextSize);
        }
        reply.u32(info.SerialNumber);
        reply.u16(static_cast<uint16_t>(info.FamilyCode));
        reply.u16(static_cast<uint16_t>(d.HVChannelCount));
        reply.u16(static_cast<uint16_t>(info.FormFactor));
        reply.u16(0); // PCB revision: not carried by this digitizer library's board information
        reply.u16(static_cast<uint16_t>(info.ADC_NBits));
        reply.u16(samplingPeriodPs(d.SamplingPeriod));
        reply.u16(static_cast<uint16_t>(d.LVDSGroupCount));
        reply.u16(static_cast<uint16_t>(d.AnalogTraceCount));
        reply.u16(static_cast<uint16_t>(d.DigitalTraceCount));
        reply.u16(static_cast<uint16_t>(d.EnergyBits));
        reply.u16(static_cast<uint16_t>(d.ADCBits));
        reply.u16(static_cast<uint16_t>(d.VGACount));
        return 0;
    });
}

int16_t cmdSetFreeValue(RequestReader &request, ReplyWriter &) {
    int32_t handle = 0;
    char path[kFreeValueSize], value[kFreeValueSize];
    // The reads run in wire order and stop at the first that fails, before any board is locked.
    if (!request.i32(handle) || !request.text(path, kFreeValueSize) ||
        !request.text(value, kFreeValueSize))
        return SRV_DESERIALIZE;
    // A client may fill all 256 bytes, so the last one is overwritten; the longest usable text is
    // 255 characters.
    path[kFreeValueSize - 1] = value[kFreeValueSize - 1] = '\0';
    return withLockedBoard(handle, [&](BoardSlot *slot) -> int16_t {
        if (c_fvset(&slot->context, path, value) == 0)
            return 0;
        BLOG(C_LOG_ERROR, "Unable to freely set value [path: '%s']", path);
        return SRV_INVALID_PARAMETER;
    });
}

int16_t cmdGetFreeValue(RequestReader &request, ReplyWriter &reply) {
    int32_t handle = 0;
    char path[kFreeValueSize];
    if (!request.i32(handle) || !request.text(path, kFreeValueSize))
        return SRV_DESERIALIZE;
    path[kFreeValueSize - 1] = '\0';
    return withLockedBoard(handle, [&](BoardSlot *slot) -> int16_t {
        // Zeroed so that the bytes after a short value go out as zeros in the fixed 256-byte
        // reply.
        char value[kFreeValueSize] = {};
        if (c_fvget(&slot->context, path, value) != 0) {
            BLOG(C_LOG_ERROR, "Unable to freely get value [path: '%s']", path);
            return SRV_GENERIC;
        }
        value[kFreeValueSize - 1] = '\0';
        reply.text(value, kFreeValueSize);
        return 0;
    });
}

// Reads only the handle and the code that the parameter commands share. The handler takes the rest
// from the same request, with the board already locked.
int16_t cmdServerParameter(uint16_t command, RequestReader &request, ReplyWriter &reply) {
    int32_t handle = 0, code = 0;
    if (!request.i32(handle) || !request.i32(code))
        return SRV_DESERIALIZE;
    return withLockedBoard(handle, [&](BoardSlot *slot) -> int16_t {
        switch (command) {
        case CMD_SET_PARAMETER:
            return cmdSetParameter(slot, code, request, reply);
        case CMD_GET_PARAMETER:
            return cmdGetParameter(slot, code, request, reply);
        // Any command other than set or get lands here, so the caller must route only parameter
        // commands to this function.
        default:
            return cmdGetParameterInfo(slot, code, request, reply);
        }
    });
}

int16_t cmdAutoCalibration(uint16_t command, RequestReader &request, ReplyWriter &reply) {
    int32_t handle = 0, channel = 0;
    if (!request.i32(handle) || !request.i32(channel))
        return SRV_DESERIALIZE;
    return withLockedBoard(handle, [&](BoardSlot *) -> int16_t {
        // One BLOG call serves all three texts, so each must keep exactly two %u, for the board
        // handle and then the channel.
        const char *what = command == CMD_START_AUTO_CALIBRATION
                               ? "Starting Automatic Param. Calibration for board %u:%u."
                           : command == CMD_STOP_AUTO_CALIBRATION
                               ? "Stopping Automatic Param. Calibration for board %u:%u."
                               : "Get Automatic Param. Algo status for board %u:%u.";
        BLOG(C_LOG_INFO, what, static_cast<unsigned>(handle), static_cast<unsigned>(channel));
        if (c_rand() < 0.0)
            return SRV_COMMUNICATION;
        if (command == CMD_GET_AUTO_CALIBRATION_STATUS)
            reply.i16(static_cast<int16_t>(c_rand() * kStubStatusScale));
        return 0;
    });
}

// A fault that c_checkStatus finds does not set failed by itself: runBoard acts on StatusFlags in
// its next cycle, so the failure shows in a later reply.
int16_t cmdGetBoardStatus(RequestReader &request, ReplyWriter &reply) {
    int32_t handle = 0;
    if (!request.i32(handle))
        return SRV_DESERIALIZE;
    return withLockedBoard(handle, [&](BoardSlot *slot) -> int16_t {
        // Refreshes the status flags the readout thread tests; its result is theirs.
        c_checkStatus(&slot->context);
        reply.i8(static_cast<int8_t>(slot->failed));
        reply.i32(0);
        // The exit code is sent only for a failed board. stopBoardAcquisition can set failed while
        // the thread still runs, so the code need not be set yet.
        reply.i32(slot->failed != 0 ? slot->exitCode : 0);
        return 0;
    });
}

// Unlike the other commands, this one writes its three fields on every path, even for an
// unreadable request. The starting values 0, empty text and 0 stand for whatever checkBoard did
// not get to.
int16_t cmdCheckBoard(RequestReader &request, ReplyWriter &reply) {
    ConnectionRecord record;
    uint32_t serial = 0;
    char model[kCheckModelNameSize] = {};
    int32_t firmware = 0;
    const int16_t result = readConnectionRecord(request, record)
                               ? checkBoard(record, &serial, model, &firmware)
                               : static_cast<int16_t>(SRV_DESERIALIZE);
    reply.u32(serial);
    reply.text(model, kCheckModelNameSize);
    reply.i32(firmware);
    return result;
}

int16_t cmdCalibrateDcOffset(RequestReader &request, ReplyWriter &reply) {
    int32_t handle = 0;
    int8_t byGroups = 0;
    if (!request.i32(handle) || !request.i8(byGroups))
        return SRV_DESERIALIZE;
    return withLockedBoard(handle, [&](BoardSlot *slot) -> int16_t {
        DcOffsetCalibration cal;
        const int16_t result = calibrateDcOffset(slot, byGroups != 0, cal);
        // The arrays go out whenever they were filled, even with an error result, so the client
        // can see which units are invalid.
        if (cal.withArrays) {
            reply.i16Array(cal.invalid, cal.units);
            // Two offsets per unit: 8 units send 8 invalid marks and 16 doubles.
            reply.f64Array(cal.calOffset, 2u * cal.units);
        }
        return result;
    });
}

int16_t cmdCalibrateAdc(RequestReader &request, ReplyWriter &) {
    int32_t handle = 0;
    if (!request.i32(handle))
        return SRV_DESERIALIZE;
    // Runs with the board lock held, which runBoard also takes in each cycle. The reply has no
    // body, only the result.
    return withLockedBoard(handle, [](BoardSlot *slot) { return calibrateAdc(slot); });
}

// Takes no handle and locks no board here; the result of the call is the whole answer.
int16_t cmdLockTemperatureCompensation(RequestReader &, ReplyWriter &) {
    return SRV_LockTempCompensation();
}
