// Acquisition control. Board operations set the board state and every channel
// to it; channel operations set one channel and merge every channel's state
// into the board state. Stopping (1) and pausing (4) end with the next read
// of events.
#include "VELKAcquisition.h"

#include <array>
#include <cstring>

#include "CBoard_Ostra.h"
#include "CBoard_Varnok.h"
#include "Internal.h"
#include "VELKBoard_GENERIC.h"
#include "VELKEvents.h"
#include "VELKReplay.h"
#include "velk_sys.h"

namespace {

// Starts, pauses, stops, arms, clears and resets acquisition, for whole boards and single
// channels. Each operation picks one of three routes: commands for front-end boards, XVAR calls
// for Varnok, the digitizer library for the rest; a file digitizer has no hardware to start.
// Stopping is built on pausing: c_bstopa calls c_bpausea, which calls c_bpauseas and then reads
// the remaining events. startBoard and stopBoard leave AcqStatus alone, so their callers set the
// states afterwards and can still test the old one in between.
constexpr VELKLogSource kLog = VELK_LOG_DPPLAYER;

int fail(const char *operation, int code) {
    velk::reportError(operation, code);
    return code;
}

// Disabled channels stay stopped whatever the board does.
void setChannelState(DigitizerContext *ctx, uint32_t channel, int32_t state) {
    // A channel without this parameter counts as disabled too. The stored Value is used here; the
    // board is not asked.
    const ParameterRecord *enabled =
        c_pfindc(ctx, static_cast<int>(channel), DPPL_PARAM_CH_ENABLED);
    ctx->Channels[channel].AcqStatus = enabled != nullptr && enabled->Value != 0 ? state : 0;
}

// Returns the first state of the priority list that either side has, so the order of a and b
// doesn't matter: running with paused gives running. A pair with no listed state gives
// ACQ_UNDETERMINED and a warning.
int32_t mergeStates(DigitizerContext *ctx, int32_t a, int32_t b) {
    static constexpr std::array<int32_t, 5> kPriority{ACQ_RUNNING, ACQ_PAUSING, ACQ_STOPPING,
                                                      ACQ_PAUSED, ACQ_STOPPED};
    for (int32_t state : kPriority)
        if (a == state || b == state)
            return state;
    VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING,
              "Cannot determine priority of acquisition statuses %d and %d. Will return lesser %d.",
              a, b, ACQ_UNDETERMINED);
    return ACQ_UNDETERMINED;
}

// One channel changes; the board state follows the merge in channel order.
void setChannelAndMerge(DigitizerContext *ctx, uint32_t channel, int32_t state) {
    setChannelState(ctx, channel, state);
    // Starts from the state actually stored, which is 0 for a disabled channel. Pausing channel 0
    // while channel 1 runs leaves the board running; it turns to paused once no channel is
    // running, pausing or stopping.
    int32_t board = ctx->Channels[channel].AcqStatus;
    for (uint32_t c = 0; c < velk::channelCount(ctx); ++c)
        board = mergeStates(ctx, board, ctx->Channels[c].AcqStatus);
    ctx->AcqStatus = board;
}

// The board state is set directly and not merged, so it takes the given state even when every
// channel is disabled.
void setBoardState(DigitizerContext *ctx, int32_t state) {
    ctx->AcqStatus = state;
    for (uint32_t c = 0; c < velk::channelCount(ctx); ++c)
        setChannelState(ctx, c, state);
}

// Puts back to zero the time-tag history that the decoders build up, then looks up the parameters
// that can end a run. A channel without parameters gets the first part only. AcqStatus is not
// touched.
void resetChannel(DigitizerContext *ctx, uint32_t channel) {
    ChannelRecord &ch = ctx->Channels[channel];
    ch.PrevTimeTag = ch.TimeTagRollovers = ch.PrevExtTimeTag = ch.ExtRollovers = 0;
    ch.TimeCounterA = ch.TimeCounterB = 0;
    ch.EndOfRunState = 0;
    if (ch.Params == nullptr)
        return;
    const int index = static_cast<int>(channel);
    ParameterRecord *measurement = c_pfindc(ctx, index, DPPL_PARAM_CH_MEASUREMENT_TIME_SLOW);
    // The slow measurement-time parameter is preferred and the fast one is the fallback.
    if (measurement == nullptr)
        measurement = c_pfindc(ctx, index, DPPL_PARAM_CH_MEASUREMENT_TIME_FAST);
    ch.StopParams[0] = c_pfindc(ctx, index, DPPL_PARAM_CH_STOP_MODE_REALTIME);
    ch.StopParams[1] = c_pfindc(ctx, index, DPPL_PARAM_CH_STOP_MODE_LIVETIME);
    ch.StopParams[2] = c_pfindc(ctx, index, DPPL_PARAM_CH_STOP_MODE_TOTAL_COUNTS);
    ch.StopParams[3] = c_pfindc(ctx, index, DPPL_PARAM_CH_STOP_MODE_COUNTS_IN_ROI);
    ch.StopParams[4] = measurement;
    ch.StopParams[5] = c_pfindc(ctx, index, DPPL_PARAM_CH_COUNTS_THR);
    ch.StopSupported = 0;
    // One of the first five is enough for StopSupported. The counts threshold in entry 5 doesn't
    // count by itself; it matters for MTimeSupported, which needs entries 4 and 5 together.
    for (size_t i = 0; i < 5; ++i) {
        if (ch.StopParams[i] != nullptr) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL,
                      "Found a stop-criteria related parameter. Stop Condition is supported by "
                      "the digitizer.");
            ch.StopSupported = 1;
            break;
        }
    }
    ch.MTimeSupported = ch.StopParams[4] != nullptr && ch.StopParams[5] != nullptr ? 1 : 0;
    if (ch.MTimeSupported == 0)
        VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL,
                  "Can't find a mtime-change related parameter. Assuming not supported by the "
                  "digitizer. Going on.");
}

// Writes every channel's acquisition-run flag, past all set checks; the last
// failure is the result, the loop goes on.
int setAllAcqRun(DigitizerContext *ctx, bool run) {
    int result = DPPL_SUCCESS;
    for (uint32_t c = 0; c < velk::channelCount(ctx); ++c) {
        ParameterRecord *acqRun = c_pfindc(ctx, static_cast<int>(c), DPPL_PARAM_CH_ACQ_RUN);
        // Channels without the flag are skipped, so a board that has none gives success.
        if (acqRun == nullptr)
            continue;
        const int err = GENERIC_SetParameterGuarded(ctx, acqRun, GENERIC_SKIP_ALL, run ? 1 : 0);
        if (err != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "Cannot set DPPL_PARAM_CH_ACQ_RUN to %s for channel %u",
                      run ? "TRUE" : "FALSE", c);
            result = err;
        }
    }
    return result;
}

// Old data is cleared and a failure status restored before the start, so that the run begins empty
// and on a working board. A board already running is left as it is and gives success with a
// warning.
int startBoard(DigitizerContext *ctx) {
    if (ctx->IsFileDigitizer != 0)
        return DPPL_SUCCESS;
    if (ctx->AcqStatus == ACQ_RUNNING) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING, "Digitizer acquisition already running");
        return DPPL_SUCCESS;
    }
    int err = c_bdclear(ctx);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in c_bdclear: %i", err);
        return err;
    }
    // A failed status doesn't end the start by itself; a failed restore does.
    if (GENERIC_CheckStatus(ctx) != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_INFO,
                  "Digitizer found in failure status before start acquisition. Restoring it.");
        err = GENERIC_RestoreStatus(ctx);
        if (err != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Cannot clear status errors. ERR: %i", err);
            return err;
        }
    }
    // Front-end boards are just armed here. In software start mode c_sendswstart then sends the
    // start command.
    if (ostra::isFrontEnd(ctx))
        return Ostra_SendCommand(ctx, ctx->OstraDevHandle, ostra::kCmdArm);
    err = velk::isVarnok(ctx) ? XVAR_DGTZ_StartAcquisition(ctx->Handle)
                              : VELK_DGTZ_SWStartAcquisition(ctx->Handle);
    if (err != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in VELK_DGTZ_SWStartAcquisition: %i", err);
        return fail("_startBoardAcquisition", DPPL_DIGITIZER_API);
    }
    return DPPL_SUCCESS;
}

// The hardware is stopped first and the run flags are cleared after it, so a failed stop leaves
// the flags as they were. AcqStatus decides whether there is anything to stop: stopped, paused and
// armed give success with a warning.
int stopBoard(DigitizerContext *ctx) {
    // A file digitizer has no board to stop; clearing the run flags is all there is to do.
    if (ctx->IsFileDigitizer != 0)
        return setAllAcqRun(ctx, false);
    const int32_t state = ctx->AcqStatus;
    if (state == ACQ_STOPPED || state == ACQ_PAUSED || state == ACQ_ARMED) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING, "Digitizer acquisition already stopped");
        return DPPL_SUCCESS;
    }
    if (ostra::isFrontEnd(ctx)) {
        if (Ostra_SendCommand(ctx, ctx->OstraDevHandle, ostra::kCmdDisarm) != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error stopping acquisition: %i",
                      DPPL_DIGITIZER_API);
            return fail("_stopBoardAcquisition", DPPL_DIGITIZER_API);
        }
        return setAllAcqRun(ctx, false);
    }
    if (velk::isVarnok(ctx)) {
        const int err = XVAR_DGTZ_StopAcquisition(ctx->Handle);
        if (err != 0) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in XVAR_DGTZ_StopAcquisition: %i", err);
            return fail("_stopBoardAcquisition", DPPL_DIGITIZER_API);
        }
        // Returns without clearing the run flags, matching c_bstarta, which doesn't set them for
        // these boards.
        return DPPL_SUCCESS;
    }
    const int err = VELK_DGTZ_SWStopAcquisition(ctx->Handle);
    if (err != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in VELK_DGTZ_SWStopAcquisition: %i", err);
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error stopping acquisition: %i", DPPL_DIGITIZER_API);
        return fail("_stopBoardAcquisition", DPPL_DIGITIZER_API);
    }
    return setAllAcqRun(ctx, false);
}

// A record's value as read from the board; false with a log line otherwise.
bool readFlag(DigitizerContext *ctx, uint32_t channel, int code, const char *name, double *value) {
    ParameterRecord *param = c_pfindc(ctx, static_cast<int>(channel), code);
    if (param == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "Can't find parameter %s for channel %u. Single channel pause/stop not "
                  "supported.",
                  name, channel);
        return false;
    }
    if (c_pget(ctx, param, value) != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't get parameter %s for channel %u", name,
                  channel);
        return false;
    }
    return true;
}

// Stops one channel; the last running channel stops the whole board.
int stopSingleChannel(DigitizerContext *ctx, uint32_t channel) {
    ParameterRecord *acqRun = c_pfindc(ctx, static_cast<int>(channel), DPPL_PARAM_CH_ACQ_RUN);
    if (acqRun == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Single channel pause/stop not supported.");
        return DPPL_NOT_SUPPORTED;
    }
    // Looks for another enabled channel that is still running. If there is one, just this
    // channel's flag is cleared and the board goes on. With channel 0 disabled and channel 1
    // running, stopping channel 2 leaves the board running; once channel 1 is stopped too, the
    // loop finds none and the whole board stops.
    for (uint32_t c = 0; c < velk::channelCount(ctx); ++c) {
        if (c == channel)
            continue;
        double enabled = 0;
        double running = 0;
        if (!readFlag(ctx, c, DPPL_PARAM_CH_ENABLED, "DPPL_PARAM_CH_ENABLED", &enabled))
            return DPPL_NOT_SUPPORTED;
        // The run flag of a disabled channel is not read, so it can't keep the board running.
        if (enabled == 0)
            continue;
        if (!readFlag(ctx, c, DPPL_PARAM_CH_ACQ_RUN, "DPPL_PARAM_CH_ACQ_RUN", &running))
            return DPPL_NOT_SUPPORTED;
        if (running != 0)
            return GENERIC_SetParameterGuarded(ctx, acqRun, GENERIC_SKIP_ALL, 0);
    }
    return stopBoard(ctx);
}

// Goes from running through pausing to paused. A channel in another state gives success with a
// warning, except that an armed one is accepted when drain is set.
int pauseChannel(DigitizerContext *ctx, int channel, bool drain) {
    const uint32_t c = static_cast<uint32_t>(channel);
    const int32_t state = ctx->Channels[c].AcqStatus;
    if (state != ACQ_RUNNING && !(drain && state == ACQ_ARMED)) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING, "Channel acquisition already stopped");
        return DPPL_SUCCESS;
    }
    // Comes before the hardware call because stopSingleChannel may end in stopBoard, which does
    // nothing when the board state is already stopped or paused. If the stop fails, the channel
    // remains pausing.
    setChannelAndMerge(ctx, c, ACQ_PAUSING);
    const int err =
        velk::isVarnok(ctx) ? XVAR_DGTZ_StopChannel(ctx->Handle, c) : stopSingleChannel(ctx, c);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in VELK_DGTZ_SWStopAcquisition: %i", err);
        return DPPL_DIGITIZER_API;
    }
    if (drain) {
        // Has to follow the stop and precede the paused state, so that events still waiting are
        // read while the channel counts as pausing. A read error returns before paused is set.
        const int readErr = c_getDPPEvents(ctx, nullptr);
        if (readErr != DPPL_SUCCESS)
            return readErr;
    }
    setChannelAndMerge(ctx, c, ACQ_PAUSED);
    return DPPL_SUCCESS;
}

// A channel that was already paused also ends as stopped: pauseChannel gives success for it and
// leaves the state at paused.
int stopChannel(DigitizerContext *ctx, int channel, bool drain) {
    const int err = pauseChannel(ctx, channel, drain);
    if (err == DPPL_SUCCESS && ctx->Channels[channel].AcqStatus == ACQ_PAUSED)
        setChannelAndMerge(ctx, static_cast<uint32_t>(channel), ACQ_STOPPED);
    return err;
}

// Analyser channels start on their own: data cleared, then started.
int startAnalyserChannel(DigitizerContext *ctx, uint32_t c, int32_t state) {
    // Both starting and arming come through here with the same two hardware calls; state decides
    // what is recorded. Clearing first keeps data of an earlier run out of the new one.
    int err = XVAR_DGTZ_ClearChannelData(ctx->Handle, c);
    if (err != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in VELK_DGTZ_ClearData: %i", err);
        return DPPL_DIGITIZER_API;
    }
    err = XVAR_DGTZ_StartChannel(ctx->Handle, c);
    if (err != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in VELK_DGTZ_SWStartAcquisition: %i", err);
        return DPPL_DIGITIZER_API;
    }
    // Must come before the merge, which changes AcqStatus. The time base restarts just when the
    // whole board was stopped, so a second channel joining a run, or a resume from pause, keeps
    // it.
    if (ctx->AcqStatus == ACQ_STOPPED)
        ctx->RunTimeBase = 0;
    setChannelAndMerge(ctx, c, state);
    return DPPL_SUCCESS;
}

// Codename of the start mode's current list value ("" when none matches).
int readStartMode(DigitizerContext *ctx, const char **codeName) {
    // On success codeName points into the parameter's own list or at an empty string, so it must
    // not be freed and can go straight to strcmp. On an error it is not written, so callers have
    // to test the result first.
    ParameterRecord *mode = c_pfind(ctx, DPPL_PARAM_STARTMODE);
    if (mode == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't find DPPL_PARAM_STARTMODE parameter");
        return DPPL_PARAMETER;
    }
    double value = 0;
    const int err = c_pget(ctx, mode, &value);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't get DPPL_PARAM_STARTMODE parameter value");
        return err;
    }
    *codeName = "";
    // The match is an exact comparison with the list values, and the second bound keeps the index
    // inside the array whatever NValues says.
    for (uint16_t i = 0; i < mode->NValues && i < VELK_MAX_LIST_VALUES; ++i) {
        if (mode->Values[i].Value == value) {
            *codeName = mode->Values[i].CodeName;
            break;
        }
    }
    return DPPL_SUCCESS;
}

} // namespace

extern "C" {

// Channels are reset before the hardware starts, so the first events of the run find the time-tag
// history at zero.
int c_bstarta(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return fail("c_bstarta", DPPL_NOT_OPENED);
    for (uint32_t c = 0; c < velk::channelCount(ctx); ++c)
        resetChannel(ctx, c);
    ctx->MaxTimeTag = 0;
    const int err = startBoard(ctx);
    if (err != DPPL_SUCCESS)
        return fail("c_bstarta", err);
    // Tests the state from before this start, so it has to stay ahead of setBoardState. Starting
    // again from paused keeps the time base.
    if (ctx->AcqStatus == ACQ_STOPPED)
        ctx->RunTimeBase = 0;
    int result = DPPL_SUCCESS;
    if (ctx->IsFileDigitizer == 0 && !velk::isVarnok(ctx))
        result = setAllAcqRun(ctx, true);
    // Reached even when a run flag could not be set, because the board itself has started; the
    // flag error is still returned.
    setBoardState(ctx, ACQ_RUNNING);
    return result;
}

int c_cstarta(DigitizerContext *ctx, int channel) {
    if (!c_isDgtzOpened(ctx))
        return fail("c_cstarta", DPPL_NOT_OPENED);
    // channel must be a valid index of this board: it is used for the channel tables from here on.
    const uint32_t c = static_cast<uint32_t>(channel);
    resetChannel(ctx, c);
    if (ctx->Channels[c].AcqStatus == ACQ_RUNNING) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING, "Channel acquisition already started");
        return DPPL_SUCCESS;
    }
    // Varnok channels start by themselves; the board-wide start below is for the other boards.
    if (velk::isVarnok(ctx))
        return startAnalyserChannel(ctx, c, ACQ_RUNNING);
    ParameterRecord *running = c_pfind(ctx, DPPL_PARAM_ACQRUNNING);
    if (running == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "Can't find parameter DPPL_PARAM_ACQRUNNING. Can't start channel acquisition.");
        return DPPL_NULL_ARGUMENT;
    }
    double value = 0;
    int err = c_pget(ctx, running, &value);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "Can't get value of parameter DPPL_PARAM_ACQRUNNING. Can't start channel "
                  "acquisition.");
        return err;
    }
    // startBoard clears the data of the whole board, so it is called just when the board reports
    // that it isn't running. Otherwise the new channel joins the current run.
    if (value == 0) {
        err = startBoard(ctx);
        if (err != DPPL_SUCCESS)
            return err;
    }
    ParameterRecord *acqRun = c_pfindc(ctx, channel, DPPL_PARAM_CH_ACQ_RUN);
    // Without the flag the channel can't be switched separately and runs along with the board.
    if (acqRun != nullptr) {
        err = GENERIC_SetParameterGuarded(ctx, acqRun, GENERIC_SKIP_ALL, 1);
        if (err != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "Cannot set DPPL_PARAM_CH_ACQ_RUN to TRUE for channel %u", c);
            return err;
        }
    }
    if (ctx->AcqStatus == ACQ_STOPPED)
        ctx->RunTimeBase = 0;
    setChannelAndMerge(ctx, c, ACQ_RUNNING);
    return DPPL_SUCCESS;
}

// Same path as starting an analyser channel, but recorded as armed. A channel already running or
// armed gives success with a warning.
int c_carma(DigitizerContext *ctx, int channel) {
    if (!c_isDgtzOpened(ctx))
        return fail("c_carma", DPPL_NOT_OPENED);
    const uint32_t c = static_cast<uint32_t>(channel);
    resetChannel(ctx, c);
    const int32_t state = ctx->Channels[c].AcqStatus;
    if (state == ACQ_RUNNING || state == ACQ_ARMED) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING, "Channel acquisition already armed");
        return DPPL_SUCCESS;
    }
    // Arming is a multichannel-analyser feature.
    if (!velk::isVarnok(ctx))
        return fail("c_carma", DPPL_NOT_SUPPORTED);
    return startAnalyserChannel(ctx, c, ACQ_ARMED);
}

// Stops the board without reading, so it stays in pausing until the next read. If the stop fails
// the states are unchanged.
int c_bpauseas(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return fail("c_bpauseas", DPPL_NOT_OPENED);
    const int err = stopBoard(ctx);
    if (err != DPPL_SUCCESS)
        return err;
    setBoardState(ctx, ACQ_PAUSING);
    return DPPL_SUCCESS;
}

int c_bpausea(DigitizerContext *ctx) {
    const int err = c_bpauseas(ctx);
    if (err != DPPL_SUCCESS || ctx->IsFileDigitizer != 0)
        return err;
    // The read drains the last buffer and completes pausing to paused.
    return c_getDPPEvents(ctx, nullptr);
}

int c_bstopas(DigitizerContext *ctx) {
    const int err = c_bpauseas(ctx);
    if (err != DPPL_SUCCESS)
        return err;
    if (ctx->IsFileDigitizer != 0) {
        velk::rewindReplay(ctx); // the next run replays the file from its start
        // A replay goes to stopped at once, since no hardware buffer is left to read. A real board
        // goes to stopping and leaves the rest to the next read.
        setBoardState(ctx, ACQ_STOPPED);
    } else if (ctx->AcqStatus == ACQ_PAUSING)
        setBoardState(ctx, ACQ_STOPPING);
    return DPPL_SUCCESS;
}

// Stops and reads out in one call. The replay is rewound only if the pause succeeded, but the
// board is set to stopped in either case, so a failed stop doesn't leave it looking active.
int c_bstopa(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return fail("c_bstopa", DPPL_NOT_OPENED);
    int err = c_bpausea(ctx);
    if (err == DPPL_SUCCESS)
        err = velk::rewindReplay(ctx);
    setBoardState(ctx, ACQ_STOPPED);
    // Positive results are returned without a report.
    if (err < 0)
        velk::reportError("c_bstopa", err);
    return err;
}

// Pauses without reading events; c_cpausea is the form that reads them before the channel counts
// as paused.
int c_cpauseas(DigitizerContext *ctx, int channel) {
    if (!c_isDgtzOpened(ctx))
        return fail("c_cpauseas", DPPL_NOT_OPENED);
    return pauseChannel(ctx, channel, false);
}

int c_cstopas(DigitizerContext *ctx, int channel) {
    if (!c_isDgtzOpened(ctx))
        return fail("c_cstopas", DPPL_NOT_OPENED);
    return stopChannel(ctx, channel, false);
}

int c_cpausea(DigitizerContext *ctx, int channel) {
    if (!c_isDgtzOpened(ctx))
        return fail("c_cpausea", DPPL_NOT_OPENED);
    return pauseChannel(ctx, channel, true);
}

// Reads out before the channel counts as stopped, and unlike c_cstopas it also accepts an armed
// channel.
int c_cstopa(DigitizerContext *ctx, int channel) {
    if (!c_isDgtzOpened(ctx))
        return fail("c_cstopa", DPPL_NOT_OPENED);
    return stopChannel(ctx, channel, true);
}

// Stops the board only when it is running; in other states it is just marked as stopped. The flush
// settings and times are reset even if the stop fails, and the stop's error is returned at the
// end.
int c_bfreset(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return DPPL_NOT_OPENED;
    const int err = ctx->AcqStatus == ACQ_RUNNING ? c_bstopa(ctx) : DPPL_SUCCESS;
    ctx->AutoFlush = 1;
    ctx->FlushAtStop = 1;
    ctx->LastDataTime = c_get_time();
    ctx->RunTimeBase = 0;
    ctx->ReadWaitFlag = 0;
    setBoardState(ctx, ACQ_STOPPED);
    return err;
}

int c_cfreset(DigitizerContext *ctx, int channel) {
    if (!c_isDgtzOpened(ctx))
        return DPPL_NOT_OPENED;
    // The sign is tested before the cast. This check must pass before resetChannel, which indexes
    // the channel table directly.
    if (channel < 0 || static_cast<uint32_t>(channel) >= velk::channelCount(ctx))
        return DPPL_INVALID_CHANNEL;
    resetChannel(ctx, static_cast<uint32_t>(channel));
    return DPPL_SUCCESS;
}

int c_sendFlush(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return DPPL_NOT_OPENED;
    const ParameterRecord *autoFlush = c_pfind(ctx, DPPL_PARAM_AUTOFLUSH_ENABLE);
    // While a run flushes automatically, a manual flush is refused. With automatic flush off, or
    // with the board not running, it goes on to the parameter below.
    if (autoFlush != nullptr && autoFlush->Value != 0 && ctx->AcqStatus == ACQ_RUNNING)
        return DPPL_NOT_SUPPORTED;
    ParameterRecord *flush = c_pfind(ctx, DPPL_PARAM_MANUAL_FLUSH);
    if (flush == nullptr)
        return DPPL_NOT_SUPPORTED;
    const int err = c_pset(ctx, flush, 1);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING, "Can't set parameter '%s' value to 1. Error %d",
                  flush->Name, err);
        return DPPL_PARAMETER;
    }
    return DPPL_SUCCESS;
}

// Acts in two cases: front-end boards get a start command in START_MODE_SW, and other boards may
// get a software trigger in START_MODE_FIRST_TRG. In the remaining modes nothing is sent and the
// result is success.
int c_sendswstart(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return DPPL_NOT_OPENED;
    const char *mode = nullptr;
    int err = readStartMode(ctx, &mode);
    if (err == DPPL_SUCCESS && ostra::isFrontEnd(ctx))
        return std::strcmp(mode, "START_MODE_SW") == 0
                   ? Ostra_SendCommand(ctx, ctx->OstraDevHandle, ostra::kCmdSwStart)
                   : DPPL_SUCCESS;
    // The error is tested first because mode is still null after a failed read, and strcmp must
    // not get it.
    if (err != DPPL_SUCCESS || std::strcmp(mode, "START_MODE_FIRST_TRG") != 0)
        return err;
    ParameterRecord *atStart = c_pfind(ctx, DPPL_PARAM_SW_TRG_AT_START);
    if (atStart == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't find DPPL_PARAM_SW_TRG_AT_START parameter");
        return DPPL_PARAMETER;
    }
    double value = 0;
    err = c_pget(ctx, atStart, &value);
    if (err != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "Can't get DPPL_PARAM_SW_TRG_AT_START parameter value");
        return err;
    }
    // An analyser's Handle is its slot, no digitizer-library handle.
    if (value != 0 && velk::isVarnok(ctx))
        return DPPL_NOT_SUPPORTED;
    // A value of 0 means that the run waits for its first trigger from elsewhere, so nothing is
    // sent.
    if (value != 0 && VELK_DGTZ_SendSWtrigger(ctx->Handle) != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't send start SW TRG.");
        return DPPL_DIGITIZER_API;
    }
    return DPPL_SUCCESS;
}

int c_sendswstop(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return DPPL_NOT_OPENED;
    // Only front-end boards act on a software stop; the others just check the mode.
    const char *mode = nullptr;
    const int err = readStartMode(ctx, &mode);
    if (err != DPPL_SUCCESS || !ostra::isFrontEnd(ctx))
        return err;
    if (std::strcmp(mode, "START_MODE_SW") == 0)
        return Ostra_SendCommand(ctx, ctx->OstraDevHandle, ostra::kCmdSwStop);
    // In this mode the stop is a disarm, the command stopBoard uses too. The states in the context
    // are not changed by it.
    if (std::strcmp(mode, "START_MODE_S_IN_EDGE") == 0)
        return Ostra_SendCommand(ctx, ctx->OstraDevHandle, ostra::kCmdDisarm);
    return DPPL_SUCCESS;
}

// Also called by startBoard, so an error here keeps a board from starting.
int c_bdclear(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return fail("c_bdclear", DPPL_NOT_OPENED);
    if (ctx->IsFileDigitizer != 0)
        return DPPL_SUCCESS;
    if (ostra::isFrontEnd(ctx)) {
        const int err = Ostra_SendCommand(ctx, ctx->OstraDevHandle, ostra::kCmdClear);
        return err != DPPL_SUCCESS ? fail("c_bdclear", err) : DPPL_SUCCESS;
    }
    if (velk::isVarnok(ctx)) {
        // Family 6902 clears channel by channel; the last clear counts.
        int err = 0;
        if (ctx->BrdDescr.BoardInfo.FamilyCode == 6902)
            for (uint32_t c = 0; c < ctx->BrdDescr.BoardInfo.Channels; ++c)
                err = XVAR_DGTZ_ClearChannelData(ctx->Handle, c);
        else
            err = XVAR_DGTZ_ClearData(ctx->Handle);
        // The analyser's own error code is passed on, while the digitizer library's errors below
        // become DPPL_DIGITIZER_API.
        if (err != 0)
            return fail("c_bdclear", err);
        return DPPL_SUCCESS;
    }
    if (VELK_DGTZ_ClearData(ctx->Handle) != 0)
        return fail("c_bdclear", DPPL_DIGITIZER_API);
    return DPPL_SUCCESS;
}

int c_bcalib(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return fail("c_bcalib", DPPL_NOT_OPENED);
    // The digitizer library's calibration would reach another board.
    if (velk::isVarnok(ctx))
        return fail("c_bcalib", DPPL_NOT_SUPPORTED);
    if (VELK_DGTZ_Calibrate(ctx->Handle) != 0)
        return fail("c_bcalib", DPPL_DIGITIZER_API);
    return DPPL_SUCCESS;
}

// Tests for null and not for an open board, unlike the operations above. The acquisition states in
// the context stay as they are, so a caller that resets during a run has to bring them up to date
// itself.
int c_breset(DigitizerContext *ctx) {
    if (ctx == nullptr)
        return fail("c_breset", DPPL_NULL_ARGUMENT);
    if (ostra::isFrontEnd(ctx)) {
        const int err = Ostra_SendCommand(ctx, ctx->OstraDevHandle, ostra::kCmdReset);
        return err != DPPL_SUCCESS ? fail("c_breset", err) : DPPL_SUCCESS;
    }
    if (velk::isVarnok(ctx)) {
        const int err = XVAR_DGTZ_Reset(ctx->Handle);
        if (err != 0) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "error %i in XVAR_DGTZ_Reset()", err);
            return fail("c_breset", DPPL_DIGITIZER_API);
        }
        return DPPL_SUCCESS;
    }
    const int err = VELK_DGTZ_Reset(ctx->Handle);
    if (err != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "error %i in VELK_DGTZ_Reset()", err);
        return fail("c_breset", DPPL_DIGITIZER_API);
    }
    return DPPL_SUCCESS;
}

} // extern "C"
