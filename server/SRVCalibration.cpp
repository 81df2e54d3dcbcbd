/*
 * Calibrates a digitizer board's ADCs and DC offsets, and supplies the register access that this
 * work rests on. ADC configuration bytes travel through an indirect interface: wait until the
 * channel is free, select an address, then move the data byte, with every step passing through the
 * two board-register functions. Above that sit the load of calibration bytes from flash, the
 * locking of temperature compensation and the start of acquisition. The DC-offset run uses that
 * same start: it measures the baseline at two offset settings, fits a line through them and stores
 * gain and offset per channel or group. Failures come back as negative codes, mostly after a log
 * line.
 */
#include "SRVCalibration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <string_view>
#include <vector>

#include "SRVErrors.h"
#include "SRVLog.h"
#include "SRVStatsThread.h"
#include "SRV_Common.h"
#include "VELKAcquisition.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "VELKDigitizer.h"
#include "VELKEvents.h"
#include "VELKHighVoltage.h"
#include "VELKParameters.h"
#include "velk_sys.h"

// The line number is taken where the macro is used, so each entry points at its caller. Everything
// logged through it goes to the common log under the slot's own context.
#define CLOG(slot, level, ...)                                                                     \
    c_extendedLogMsg(&srv::kLogCommon, &(slot)->context, (level), __LINE__, __VA_ARGS__)

namespace {

constexpr int16_t kAcquisitionFailed = -25;
constexpr int16_t kBuffersFailed = -37;
constexpr int16_t kCalibrationFailed = -38;
constexpr int16_t kFlashRecordUnreadable = -39;
constexpr int kRegisterReadFailed = -55;
constexpr int kStartFailed = -52;

// Indirect ADC configuration access of channel c.
constexpr uint32_t statusRegister(uint32_t c) {
    // Each channel's registers lie 0x100 apart: channel 2 gives 0x200 + 0x1088 = 0x1288. The data
    // register below follows the same pattern, so channel 3 gives 0x13B8.
    return (c << 8) + 0x1088;
}
constexpr uint32_t kConfigBusy = 0x4;
// Carries no channel number: one address register is used for all channels, and the data register
// written or read afterwards decides which channel is meant.
constexpr uint32_t kConfigAddressRegister = 0x80B4;
constexpr uint32_t dataRegister(uint32_t c) {
    return (c << 8) + 0x10B8;
}
// The interface is busy for microseconds; a channel still busy after this
// many 1 ms polls is not answering.
constexpr uint32_t kBusyPolls = 100;

// ADC configuration addresses.
constexpr uint32_t kCalibrationUpdate = 254; // 1 then 0 takes the written bytes
constexpr uint32_t kUnlockAddress = 122;
constexpr uint32_t kTemperatureSource = 167;
constexpr uint32_t kTemperatureReference = 165;
constexpr uint32_t kTemperatureControl = 164;
constexpr uint8_t kTemperatureLock = 0x4;
// The ADC configuration interface's unlock sequence, written byte by byte to
// kUnlockAddress before its temperature-compensation bytes may change.
constexpr std::array<uint8_t, 4> kUnlockSequence = {0x5A, 0xC3, 0x3C, 0xA5};

// Flash ADC calibration record: byte 2 channels, byte 3 block size S;
// channel i's block starts at 4 + S*i (0xFF: not calibrated), its bytes
// follow at 5 + S*i, each written to one configuration address.
constexpr size_t kFlashRecordBytes = 528;
constexpr uint8_t kNotCalibrated = 0xFF;
constexpr std::array<uint32_t, 11> kCalibrationAddresses = {32, 33, 38, 39, 34, 35,
                                                            36, 40, 41, 42, 112};

// DC-offset calibration.
constexpr double kLowPoint = 25.0, kHighPoint = 75.0;
constexpr int kReadsPerPoint = 30;
constexpr uint32_t kFirstMeanSample = 3, kLastMeanSample = 12;
constexpr double kMinGain = 0.7, kMaxOffset = 15.0;
constexpr double kRecordLength = 200;
// Counters are 4 bytes wide, so a unit needs 64 KiB at 14 bits and 64 MiB at this limit.
constexpr uint32_t kMaxResolutionBits = 24; // histogram of 2^B counters per unit
// An infinity, which the fit cannot yield from its finite percentages, so comparing with == is a
// reliable test for a refused unit. finish() replaces it before anything is stored.
constexpr double kInvalid = HUGE_VAL;

// Shared by all runs and read at each sleep, so a change made through setDcOffsetWaits applies
// from the next sleep onwards.
DcOffsetWaits gWaits;

// A multichannel analyser's Handle is its analyser slot, not a handle of the
// digitizer library: the digitizer-library calls would reach another board.
bool isAnalyser(const BoardSlot *slot) {
    const uint32_t family = slot->context.BrdDescr.BoardInfo.FamilyCode;
    return family == 6871 || family == 6902;
}

// A board switch the board may lack: off when missing or unreadable.
bool switchedOn(BoardSlot *slot, int code) {
    // Reading goes through a double whatever the parameter's type; any value other than 0 counts
    // as on. A failed read is not reported to the caller, who sees the same false as for a switch
    // that is off.
    double value = 0;
    ParameterRecord *p = c_pfind(&slot->context, code);
    return p != nullptr && c_pget(&slot->context, p, &value) == 0 && value != 0;
}

int refuseAnalyser(BoardSlot *slot) {
    CLOG(slot, C_LOG_ERROR, "Not available on a multichannel analyser.");
    return DPPL_NOT_SUPPORTED;
}

// Waits for channel c's configuration interface; 0, a read failure or -8.
int waitConfigFree(BoardSlot *slot, uint32_t c) {
    // The first poll comes before any sleep, so a free interface costs one register read. A failed
    // read ends the wait at once with that read's code, while 100 busy answers give
    // SRV_COMMUNICATION.
    for (uint32_t poll = 0; poll < kBusyPolls; ++poll) {
        uint32_t status = 0;
        if (const int err = readBoardRegister(slot, statusRegister(c), &status); err != 0)
            return err;
        if ((status & kConfigBusy) == 0)
            return 0;
        c_sleep(1);
    }
    CLOG(slot, C_LOG_ERROR, "ADC configuration interface of channel %u still busy after %u ms.", c,
         kBusyPolls);
    return SRV_COMMUNICATION;
}

} // namespace

// Library errors are logged with their own code but returned as -55, so a caller can tell a failed
// read from a failed write, which returns SRV_COMMUNICATION.
int readBoardRegister(BoardSlot *slot, uint32_t address, uint32_t *value) {
    if (isAnalyser(slot))
        return refuseAnalyser(slot);
    const int err = VELK_DGTZ_ReadRegister(slot->context.Handle, address, value);
    if (err != 0) {
        CLOG(slot, C_LOG_ERROR, "Error %i in VELK_DGTZ_ReadRegister addr=0x%04X.", err, address);
        return kRegisterReadFailed;
    }
    CLOG(slot, C_LOG_DETAIL, "READ(0x%04X->0x%08X).", address, *value);
    return 0;
}

int writeBoardRegister(BoardSlot *slot, uint32_t address, uint32_t value) {
    if (isAnalyser(slot))
        return refuseAnalyser(slot);
    // Logged before the write is tried, so the value appears in the log even when the write fails.
    CLOG(slot, C_LOG_DETAIL, "WRITE(0x%08X->0x%04X).", value, address);
    const int err = VELK_DGTZ_WriteRegister(slot->context.Handle, address, value);
    if (err != 0) {
        CLOG(slot, C_LOG_ERROR, "Error %i in VELK_DGTZ_WriteRegister addr=0x%04X data=0x%08X.", err,
             address, value);
        return SRV_COMMUNICATION;
    }
    return 0;
}

// Address and data are two separate register writes and no lock is taken here. The caller has to
// keep other users off the board in between, or the byte could land at an address someone else
// selected; SRV_LockTempCompensation holds the board lock for this.
int writeBoardConfigByte(BoardSlot *slot, uint32_t channel, uint32_t address, uint8_t value) {
    if (const int err = waitConfigFree(slot, channel); err != 0)
        return err;
    if (const int err = writeBoardRegister(slot, kConfigAddressRegister, address); err != 0)
        return err;
    return writeBoardRegister(slot, dataRegister(channel), value);
}

// Follows the same wait and address steps as the write, then keeps the low 8 bits of the data
// register: 0x1A5 yields 0xA5. On failure *value is left untouched, which is why callers start it
// at 0.
int readBoardConfigByte(BoardSlot *slot, uint32_t channel, uint32_t address, uint8_t *value) {
    if (const int err = waitConfigFree(slot, channel); err != 0)
        return err;
    if (const int err = writeBoardRegister(slot, kConfigAddressRegister, address); err != 0)
        return err;
    uint32_t data = 0;
    if (const int err = readBoardRegister(slot, dataRegister(channel), &data); err != 0)
        return err;
    *value = static_cast<uint8_t>(data & 0xFF);
    return 0;
}

int loadAdcCalibrationFromFlash(BoardSlot *slot) {
    // Checked here as well as in the register functions, because the flash read below takes the
    // Handle directly and would bypass their check.
    if (isAnalyser(slot))
        return refuseAnalyser(slot);
    uint8_t record[kFlashRecordBytes] = {};
    uint32_t fromFlash = 0;
    if (ReadCalibrationExtent(slot->context.Handle, record, &fromFlash) < 0)
        return kFlashRecordUnreadable;
    const size_t blockSize = record[3];
    // The record may name more channels than the board has, or fewer; only channels present in
    // both are written.
    const uint32_t channels = std::min<uint32_t>(record[2], slot->context.BrdDescr.ChannelCount);
    bool failed = false;
    for (uint32_t i = 0; i < channels; ++i) {
        const size_t block = 4 + blockSize * i;
        // A block needs its marker byte plus 11 calibration bytes. With a block size of 12,
        // channel 42 starts at 508 and ends exactly at 520, which fits; channel 43 starts at 520
        // and would need 532 of the 528 bytes. Later blocks start no earlier, so the loop ends
        // here and the whole load counts as failed.
        if (block + 1 + kCalibrationAddresses.size() > kFlashRecordBytes) {
            CLOG(slot, C_LOG_ERROR, "ADC calibration of channel %u lies beyond the flash record.",
                 i);
            failed = true;
            break;
        }
        // A block the flash page did not hold whole is no calibration: its
        // channel keeps what it has.
        if (block + 1 + kCalibrationAddresses.size() > fromFlash) {
            CLOG(slot, C_LOG_WARNING,
                 "ADC calibration of channel %u lies beyond the %u bytes read from flash; "
                 "channel not calibrated.",
                 i, fromFlash);
            continue;
        }
        if (record[block] == kNotCalibrated)
            continue;
        // The call stands before "&& ok" in the lines that follow, so a failed write does not stop
        // the remaining ones. In particular the update address is still brought back to 0 at the
        // end, and the other channels still get their turn.
        bool ok = writeBoardConfigByte(slot, i, kCalibrationUpdate, 0) == 0;
        for (size_t k = 0; k < kCalibrationAddresses.size(); ++k)
            ok = writeBoardConfigByte(slot, i, kCalibrationAddresses[k], record[block + 1 + k]) ==
                     0 &&
                 ok;
        ok = writeBoardConfigByte(slot, i, kCalibrationUpdate, 1) == 0 && ok;
        ok = writeBoardConfigByte(slot, i, kCalibrationUpdate, 0) == 0 && ok;
        failed = failed || !ok;
    }
    return failed ? kCalibrationFailed : 0;
}

// The flash switch selects one of two sources, with no fallback: if loading from flash fails, the
// library's own calibration is not tried and the error is returned. The library's failure is
// logged only as a warning, yet its code is returned too.
int16_t calibrateAdc(BoardSlot *slot) {
    if (switchedOn(slot, DPPL_PARAM_ADCCALIB_FROMFLASH_ENABLE)) {
        const int err = loadAdcCalibrationFromFlash(slot);
        if (err == 0)
            CLOG(slot, C_LOG_INFO, "Loaded ADC calibration from flash.");
        else
            CLOG(slot, C_LOG_ERROR, "Can't load ADC calibration from flash (%d).", err);
        return static_cast<int16_t>(err);
    }
    const int err = c_bcalib(&slot->context);
    if (err != 0)
        CLOG(slot, C_LOG_WARNING,
             "Can't calibrate the board (%d). Assuming board doesn't require it.", err);
    return static_cast<int16_t>(err);
}

// Returns 0 or -52, whatever code the library gave. The DC-offset run starts acquisition through
// here at both of its points, so with the on-start switch on, the ADCs are calibrated again each
// time.
int startBoardAcquisition(BoardSlot *slot) {
    // In the readout thread's log: the start command is its work.
    c_extendedLogMsg(&srv::kLogBoardThread, &slot->context, C_LOG_INFO, __LINE__,
                     "Starting Acquisition.");
    clearBackPressure();
    if (switchedOn(slot, DPPL_PARAM_ADCCALIB_ONSTART_ENABLE))
        calibrateAdc(slot); // logged there; a failed calibration does not fail the start
    return c_bstarta(&slot->context) == 0 ? 0 : kStartFailed;
}

namespace {

// One channel's lock: 0, or -38 after its log line.
int16_t lockChannel(BoardSlot *slot, uint32_t c) {
    // Here ok comes first in each expression, so the first failure skips all later accesses. The
    // temperature settings are therefore not touched unless the complete unlock sequence was
    // written.
    bool ok = true;
    for (uint8_t b : kUnlockSequence)
        ok = ok && writeBoardConfigByte(slot, c, kUnlockAddress, b) == 0;
    uint8_t reference = 0, control = 0;
    // The current value of the source address is copied to the reference address before the lock
    // bit is set. The bit is ORed in to keep the other control bits, so 0x03 becomes 0x07, and the
    // control byte is read back to see whether the bit stayed set.
    ok = ok && readBoardConfigByte(slot, c, kTemperatureSource, &reference) == 0 &&
         writeBoardConfigByte(slot, c, kTemperatureReference, reference) == 0 &&
         readBoardConfigByte(slot, c, kTemperatureControl, &control) == 0 &&
         writeBoardConfigByte(slot, c, kTemperatureControl,
                              static_cast<uint8_t>(control | kTemperatureLock)) == 0 &&
         readBoardConfigByte(slot, c, kTemperatureControl, &control) == 0;
    if (!ok) {
        CLOG(slot, C_LOG_ERROR, "SRV_LockTempCompensation() failed for channel %u of board %u.", c,
             slot->index);
        return kCalibrationFailed;
    }
    // Reached when every transfer succeeded but the bit did not hold; it has its own message so
    // that the log separates this from a communication failure.
    if ((control & kTemperatureLock) == 0) {
        CLOG(slot, C_LOG_ERROR,
             "SRV_LockTempCompensation() failed enabling lock for channel %u of board %u.", c,
             slot->index);
        return kCalibrationFailed;
    }
    return 0;
}

} // namespace

// Boards are handled one after another and the first failure ends the call: boards already done
// stay locked in compensation, later ones are not touched. A board qualifies by having the
// on-start calibration parameter, whatever its value.
int16_t SRV_LockTempCompensation() {
    for (BoardSlot &slot : serverGlobals()->slots) {
        // Only the commands thread adds and closes boards, so inUse is stable here.
        if (slot.inUse == 0 ||
            c_pfind(&slot.context, DPPL_PARAM_ADCCALIB_ONSTART_ENABLE) == nullptr)
            continue;
        if (const int err = LockDigitizer(&slot); err != 0)
            return static_cast<int16_t>(err);
        int16_t result = 0;
        for (uint32_t c = 0; c < slot.context.BrdDescr.ChannelCount && result == 0; ++c)
            result = lockChannel(&slot, c);
        // Released before the channel result is looked at, so that a failed channel does not leave
        // the board lock held. If both failed, the channel's code is the one returned.
        const int unlock = UnlockDigitizer(&slot);
        if (result != 0)
            return result;
        if (unlock != 0)
            return static_cast<int16_t>(unlock);
    }
    SRV_LOG(srv::kLogCommon, C_LOG_INFO,
            "SRV_LockTempCompensation() correctly executed on all boards and channels.");
    return 0;
}

void setDcOffsetWaits(const DcOffsetWaits &waits) {
    gWaits = waits;
}

namespace {

// The per-unit names of one calibration: groups or channels.
struct UnitKind {
    bool groups;
    int dcOffset, polarity, selfTrigger, p0, p1;
};
// The codes are the library's exported variables: read when a run starts.
UnitKind unitKind(bool groups) {
    if (groups)
        return {true,
                DPPL_PARAM_GR_DCOFFSET,
                DPPL_PARAM_GR_POLARITY,
                DPPL_PARAM_GR_SELF_TRG_ENABLE,
                DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P0,
                DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P1};
    return {false,
            DPPL_PARAM_CH_DCOFFSET,
            DPPL_PARAM_CH_POLARITY,
            DPPL_PARAM_CH_SELF_TRG_ENABLE,
            DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P0,
            DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P1};
}

// One run of command 28 on one board.
class DcOffsetRun {
public:
    DcOffsetRun(BoardSlot *slot, bool byGroups, DcOffsetCalibration &out)
        : slot_(slot), ctx_(&slot->context), kind_(unitKind(byGroups)), out_(out) {
        const c_BoardDescriptor_t &d = ctx_->BrdDescr;
        // Capped at the library's maximum because the per-unit arrays have a fixed size and all
        // later loops run to units_.
        units_ = std::min<uint32_t>(byGroups ? d.GroupCount : d.ChannelCount,
                                    byGroups ? VELK_MAX_GROUPS : VELK_MAX_CHANNELS);
        bits_ = d.BoardInfo.ADC_NBits;
        // Brings trace samples to the resolution of the board information: with 14 and 12 bits the
        // shift is 2, so a sample of 1000 counts as 4000. When the trace is not narrower the shift
        // is 0, which also avoids an unsigned wrap-around.
        shift_ = bits_ > d.ADCBits ? bits_ - d.ADCBits : 0;
        out_.units = static_cast<uint16_t>(units_);
    }

    // A failed reset returns before withArrays is set and before finish(). Every later failure
    // still goes through finish(), so the caller then gets filled arrays together with the error
    // code.
    int16_t run() {
        if (const int16_t err = resetCalibration(); err != 0)
            return err;
        CLOG(slot_, C_LOG_INFO,
             kind_.groups ? "Starting DCO groups calibration"
                          : "Starting DCO channels calibration");
        out_.withArrays = true;
        int16_t result = setUpBoard();
        for (int point = 0; result == 0 && point < 2; ++point)
            result = measure(point);
        if (result == 0 && c_bdclear(ctx_) != 0) {
            CLOG(slot_, C_LOG_ERROR, "Clear data error.");
            result = SRV_COMMUNICATION;
        }
        return finish(result);
    }

private:
    ParameterRecord *unitParameter(uint32_t u, int code) {
        return kind_.groups ? c_pfindg(ctx_, static_cast<int>(u), code)
                            : c_pfindc(ctx_, static_cast<int>(u), code);
    }
    bool enabled(uint32_t u) {
        return (kind_.groups ? c_isGroupEnabled(ctx_, static_cast<int>(u))
                             : c_isChannelEnabled(ctx_, static_cast<int>(u))) != 0;
    }
    // A missing parameter and a rejected write both give false, so lookups can be passed in
    // directly without a null check.
    bool set(ParameterRecord *p, double v) { return p != nullptr && c_pset(ctx_, p, v) == 0; }
    int16_t refuse(const char *what) {
        CLOG(slot_, C_LOG_WARNING, "%s", what);
        return SRV_INVALID_PARAMETER;
    }

    // Step 1: neutral results, calibration parameters reset to 1 and 0. A
    // channel without them is left alone; a group without them is refused.
    int16_t resetCalibration() {
        for (uint32_t u = 0; u < units_; ++u) {
            out_.invalid[u] = 0;
            out_.calOffset[2 * u] = 1.0;
            out_.calOffset[2 * u + 1] = 0.0;
            ParameterRecord *p0 = unitParameter(u, kind_.p0);
            ParameterRecord *p1 = unitParameter(u, kind_.p1);
            if (kind_.groups && (p0 == nullptr || p1 == nullptr)) {
                CLOG(slot_, C_LOG_ERROR,
                     "Unable to find %s parameter. Aborting DC offset calibration",
                     p0 == nullptr ? "DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P0"
                                   : "DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P1");
                return SRV_INVALID_PARAMETER;
            }
            for (auto [p, v] : {std::pair{p0, 1.0}, std::pair{p1, 0.0}})
                if (p != nullptr && c_pset(ctx_, p, v) != 0) {
                    CLOG(slot_, C_LOG_ERROR,
                         "Unable to reset value of '%s' parameter. Aborting DC offset calibration",
                         p->CodeName);
                    return SRV_INVALID_PARAMETER;
                }
        }
        return 0;
    }

    // Step 3: waveforms of the input, short records, one event per
    // aggregate, software start, no external and no self trigger, positive
    // polarity. The DC offsets and polarities read here are not put back.
    int16_t setUpBoard() {
        if (!set(c_pfind(ctx_, DPPL_PARAM_WAVEFORMS), 1))
            return refuse("Can't enable waveforms");
        if (!set(c_pfindvt(ctx_, 0, DPPL_PARAM_VTRACE_PROBE), 1))
            return refuse("Can't set VPROBE INPUT");
        if (!set(c_pfind(ctx_, DPPL_PARAM_RECLEN), kRecordLength))
            return refuse("Can't set record length");
        if (!set(c_pfind(ctx_, DPPL_PARAM_EVENTAGGR), 1))
            return refuse("Can't set aggregate number");
        // An external trigger parameter is optional: a board without it passes, and only a failed
        // write to an existing one is refused.
        if (ParameterRecord *ext = c_pfind(ctx_, DPPL_PARAM_TRG_EXT_ENABLE);
            ext != nullptr && !set(ext, 0))
            return refuse("Can't disable ext trigger");
        if (!setSoftwareStart())
            return refuse("Can't set SW start acquisition");
        for (uint32_t u = 0; u < units_; ++u) {
            if (!enabled(u))
                continue;
            double value = 0;
            ParameterRecord *offset = unitParameter(u, kind_.dcOffset);
            // The value itself is not used. The read proves that the parameter exists and answers
            // before measure() depends on it.
            if (offset == nullptr || c_pget(ctx_, offset, &value) != 0)
                return refuse(kind_.groups ? "Can't get DPPL_PARAM_GR_DCOFFSET"
                                           : "Can't get DPPL_PARAM_CH_DCOFFSET");
            ParameterRecord *polarity = unitParameter(u, kind_.polarity);
            if (polarity == nullptr || c_pget(ctx_, polarity, &value) != 0)
                return refuse(kind_.groups ? "Can't get DPPL_PARAM_GR_POLARITY"
                                           : "Can't get DPPL_PARAM_CH_POLARITY");
            if (!set(polarity, 0))
                return refuse("Can't change polarity");
            if (!set(unitParameter(u, kind_.selfTrigger), 0))
                return refuse("Can't disable self trigger");
        }
        return 0;
    }

    bool setSoftwareStart() {
        ParameterRecord *mode = c_pfind(ctx_, DPPL_PARAM_STARTMODE);
        if (mode == nullptr)
            return false;
        // The number behind the start mode is looked up by its code name in the parameter's own
        // list, so no fixed value is assumed. The second bound keeps the loop inside the array
        // should NValues exceed it.
        for (uint16_t i = 0; i < mode->NValues && i < VELK_MAX_LIST_VALUES; ++i)
            if (std::string_view(mode->Values[i].CodeName) == "START_MODE_SW")
                return set(mode, mode->Values[i].Value);
        return false;
    }

    // Step 4 at one point (0: 25 %, 1: 75 %).
    int16_t measure(int point) {
        const double dcOffset = point == 0 ? kLowPoint : kHighPoint;
        for (uint32_t u = 0; u < units_; ++u)
            if (enabled(u) && !set(unitParameter(u, kind_.dcOffset), dcOffset))
                return refuse("Can't set DC Offset");
        // The new offset needs time to settle at the input; without this wait the first baselines
        // would still drift and blur the histogram.
        c_sleep(gWaits.settle);
        CLOG(slot_, C_LOG_INFO,
             "Allocating buffers before starting acquisition for DC offset calibration");
        // Done at each point, after the parameters have been set and before acquisition starts, so
        // the buffers match the settings in force.
        if (c_brealloc(ctx_) != 0) {
            CLOG(slot_, C_LOG_ERROR, "Cannot allocate buffers.");
            return kBuffersFailed;
        }
        CLOG(slot_, C_LOG_INFO, "RO Buffer Size=%u B", ctx_->ROAllocSize);
        if (const int err = startBoardAcquisition(slot_); err != 0) {
            CLOG(slot_, C_LOG_INFO, "DPPLayer error (%i) starting Acquisition.", err);
            return kAcquisitionFailed;
        }
        // The range test must come first: the histogram size and the later 1u << bits_ both shift
        // by this number.
        if (bits_ == 0 || bits_ > kMaxResolutionBits || !allocateHistograms()) {
            CLOG(slot_, C_LOG_ERROR, "Clear allocate freq.");
            return SRV_ALLOCATION;
        }
        // Clears what has come in since the start, so the 30 reads count only later data.
        if (c_bdclear(ctx_) != 0) {
            CLOG(slot_, C_LOG_ERROR, "Clear data error.");
            return SRV_COMMUNICATION;
        }
        for (int read = 0; read < kReadsPerPoint; ++read) {
            c_sleep(gWaits.betweenReads);
            if (c_getSWDPPEvents(ctx_, nullptr) != 0) {
                CLOG(slot_, C_LOG_ERROR, "Can't get DPP events.");
                return SRV_COMMUNICATION;
            }
            countBaselines();
        }
        // Runs before the stop, so if stopping fails at the second point, the computed gains and
        // offsets are still stored by finish() although the run reports an error.
        for (uint32_t u = 0; u < units_; ++u)
            if (enabled(u))
                concludeUnit(u, point);
        histograms_ = {};
        if (const int err = c_bstopa(ctx_); err != 0) {
            CLOG(slot_, C_LOG_ERROR,
                 kind_.groups ? "DPPLayer error (%i) stopping Acquisition."
                              : "DPPLayer error (%i) stopping Acquisition",
                 err);
            return kAcquisitionFailed;
        }
        return 0;
    }

    bool allocateHistograms() {
        try {
            // One block holds all units, with unit u's counters starting at u * 2^bits_. Assigning
            // zeros at each point, together with the two fills below, keeps counts of the first
            // point out of the second.
            histograms_.assign(size_t{units_} << bits_, 0);
        } catch (const std::bad_alloc &) {
            return false;
        }
        best_.fill(0);
        mode_.fill(0);
        return true;
    }

    // Baseline of each enabled unit's first event in this read: the mean of
    // samples 3..12 of analog trace 0 at full ADC resolution, counted in the
    // unit's histogram; the most frequent one is the unit's mode.
    void countBaselines() {
        const uint32_t counters = 1u << bits_;
        for (uint32_t u = 0; u < units_; ++u) {
            if (!enabled(u))
                continue;
            // A group is judged by its first channel, at 8 channels per group: group 2 reads
            // channel 16.
            const ChannelRecord &ch = ctx_->Channels[kind_.groups ? 8 * u : u];
            if (ch.NEvents == 0 || ch.Events == nullptr)
                continue;
            const TraceRecord *trace = c_atfind(&ch.Events[0], 0);
            if (trace == nullptr || trace->Data == nullptr)
                continue;
            // The shorter of the two lengths limits the reading. A trace of 8 samples is averaged
            // over samples 3 to 7 and divided by 5; one of 3 samples or fewer has nothing to
            // average and is skipped.
            const uint32_t length = std::min(trace->Length, ch.Events[0].WaveRecord->NSamples);
            if (length <= kFirstMeanSample)
                continue;
            const auto *samples = static_cast<const uint16_t *>(trace->Data);
            const uint32_t end = std::min(length, kLastMeanSample + 1);
            uint64_t sum = 0;
            for (uint32_t i = kFirstMeanSample; i < end; ++i)
                sum += uint64_t{samples[i]} << shift_;
            const uint64_t mean = sum / (end - kFirstMeanSample);
            // The upper test keeps the index within the unit's own counters. As a mean of 0 is
            // never counted, a mode of 0 means that no baseline was found.
            if (mean == 0 || mean >= counters)
                continue;
            uint32_t &count = histograms_[size_t{u} * counters + mean];
            ++count;
            // Keeping the mode up to date here avoids a search through the histogram afterwards.
            // On a tie the mean that reached the count last wins: after two hits on 4100 and then
            // two on 4101, the mode is 4101.
            if (count >= best_[u]) {
                best_[u] = count;
                mode_[u] = static_cast<uint32_t>(mean);
            }
        }
    }

    // The unit's baseline in percent at this point; at the second point its
    // gain and offset, refused outside the plausible range.
    void concludeUnit(uint32_t u, int point) {
        // A mode of 4096 at 14 bits is 4096 * 100 / 16384 = 25 %.
        percent_[point][u] =
            static_cast<float>(mode_[u]) * 100.0f / static_cast<float>(1u << bits_);
        if (point == 0)
            return;
        const double low = percent_[0][u], high = percent_[1][u];
        // The line through both points: 27 % measured at 25 and 75 % at 75 give a gain of 48 / 50
        // = 0.96 and an offset of (27 * 75 - 75 * 25) / 50 = 3.
        double cal = (high - low) / (kHighPoint - kLowPoint);
        double offset = (low * kHighPoint - high * kLowPoint) / (kHighPoint - kLowPoint);
        // Also catches a unit without baselines, whose percentage is 0: with both points missing
        // the gain is 0, with only the second missing it is negative, and with only the first
        // missing a high point of 75 % gives an offset of -37.5.
        if (cal < kMinGain || offset > kMaxOffset || offset < -kMaxOffset) {
            CLOG(slot_, C_LOG_WARNING,
                 kind_.groups
                     ? "Found invalid calibration parameters for group %u: cal = %f, offset = %f"
                     : "Found invalid calibration parameters for channel %u: cal = %f, offset = %f",
                 u, cal, offset);
            cal = offset = kInvalid;
        }
        out_.calOffset[2 * u] = cal;
        out_.calOffset[2 * u + 1] = offset;
        c_sleep(gWaits.perUnit);
    }

    // Step 6, also after a failure of steps 3 to 5: invalid units fall back
    // to gain 1 and offset 0; every unit's result goes into its parameters.
    int16_t finish(int16_t result) {
        for (uint32_t u = 0; u < units_; ++u) {
            double &cal = out_.calOffset[2 * u], &offset = out_.calOffset[2 * u + 1];
            // Units that were disabled, or not yet concluded when the run failed, still hold 1 and
            // 0 from the reset, so they are stored as neutral without being marked invalid.
            if (cal == kInvalid && offset == kInvalid) {
                out_.invalid[u] = 1;
                cal = 1.0;
                offset = 0.0;
            }
            for (auto [code, v] : {std::pair{kind_.p0, cal}, std::pair{kind_.p1, offset}}) {
                ParameterRecord *p = unitParameter(u, code);
                if (p == nullptr || c_pset(ctx_, p, v) == 0)
                    continue;
                CLOG(slot_, C_LOG_ERROR, "Unable to store '%s' of unit %u.", p->CodeName, u);
                // An earlier error is kept; a failed store only becomes the result of a run that
                // had succeeded so far. The loop goes on in either case, so one bad parameter does
                // not cost the other units their values.
                if (result == 0)
                    result = SRV_INVALID_PARAMETER;
            }
        }
        return result;
    }

    BoardSlot *slot_;
    DigitizerContext *ctx_;
    const UnitKind kind_;
    DcOffsetCalibration &out_;
    uint32_t units_ = 0;
    uint32_t bits_ = 0;  // ADC resolution of the board information
    uint32_t shift_ = 0; // from the trace's sample bits to it
    std::vector<uint32_t> histograms_;
    std::array<uint32_t, VELK_MAX_CHANNELS> best_{};
    std::array<uint32_t, VELK_MAX_CHANNELS> mode_{};
    float percent_[2][VELK_MAX_CHANNELS] = {};
};

} // namespace

// The run writes straight into the caller's result as it proceeds. On an analyser it is refused
// before the run object exists, leaving result unchanged.
int16_t calibrateDcOffset(BoardSlot *slot, bool byGroups, DcOffsetCalibration &result) {
    if (isAnalyser(slot))
        return static_cast<int16_t>(refuseAnalyser(slot));
    return DcOffsetRun(slot, byGroups, result).run();
}
