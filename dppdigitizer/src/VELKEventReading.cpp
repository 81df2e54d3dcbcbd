// Event reading: one readout buffer per call, decoded into the channels, with
// a flush of partly filled board buffers when data stop coming.
#include "CBoard_Scope.h"
#include "Internal.h"
#include "VELKAcquisition.h"
#include "VELKEvents.h"
#include "VELKReadout.h"
#include "velk_sys.h"

namespace {

// Reads one buffer from the board or replay, decodes it into the channels' event arrays and then
// settles a pending stop or pause. When a running board delivers nothing, LastDataTime decides
// whether to flush it and read once more in the same call. ROSize carries the outcome between the
// steps: above zero it leads to decoding, at zero to clearing the event counts. The
// software-trigger loop repeats this whole read until the enabled channels have events.
constexpr VELKLogSource kLog = VELK_LOG_DPPLAYER;
// Without data for longer than this a running board is flushed.
constexpr uint64_t kFlushAfterMs = 75;
// The event decoder's own code for a bad event; readAndDecode translates it to DPPL_INVALID_EVENT
// before it reaches callers.
constexpr int kDecoderInvalidEvent = -21;
constexpr int kSoftwareReads = 1026;
constexpr int kSoftwareCompletionReads = 1024;

int readBuffer(DigitizerContext *ctx) {
    const int err = GENERIC_ReadData(ctx);
    if (err != DPPL_SUCCESS)
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in GENERIC_ReadData: %i", err);
    return err;
}

// No data from a running board for a while: flush its partial aggregates and
// read what that closed through the board's own read path, so that the dump
// records it like any other buffer.
int flushIfIdle(DigitizerContext *ctx) {
    const uint64_t now = c_get_time();
    // The limit itself still counts as recent: 75 ms returns here, 76 ms flushes.
    if (now - ctx->LastDataTime <= kFlushAfterMs)
        return DPPL_SUCCESS;
    const int flush = c_sendFlush(ctx);
    // Restarted whatever the flush returned, so a board that fails or lacks flushing is asked
    // again only after another full wait, not on each read.
    ctx->LastDataTime = now;
    if (flush == DPPL_NOT_SUPPORTED)
        return DPPL_SUCCESS;
    if (flush != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in flushing data.");
        return DPPL_DIGITIZER_API;
    }
    return readBuffer(ctx);
}

void finishStateChange(DigitizerContext *ctx) {
    // A stop marks every channel as stopped, while a pause touches just the enabled ones. Called
    // after a successful read, so an error leaves the board stopping or pausing until a later read
    // succeeds.
    if (ctx->AcqStatus == ACQ_STOPPING) {
        ctx->AcqStatus = ACQ_STOPPED;
        for (uint32_t c = 0; c < velk::channelCount(ctx); ++c)
            ctx->Channels[c].AcqStatus = ACQ_STOPPED;
    } else if (ctx->AcqStatus == ACQ_PAUSING) {
        ctx->AcqStatus = ACQ_PAUSED;
        for (uint32_t c = 0; c < velk::channelCount(ctx); ++c)
            if (c_isChannelEnabled(ctx, static_cast<int>(c)))
                ctx->Channels[c].AcqStatus = ACQ_PAUSED;
    }
}

int readAndDecode(DigitizerContext *ctx) {
    if (!c_isDgtzOpened(ctx))
        return DPPL_NOT_OPENED;
    if (ctx->ROAllocSize == 0)
        return DPPL_READOUT_BUFFER;
    int err = readBuffer(ctx);
    if (err != DPPL_SUCCESS)
        return err;
    if (ctx->ROSize > 0) {
        ctx->LastDataTime = c_get_time();
    } else if (ctx->AcqStatus == ACQ_RUNNING && ctx->AutoFlush != 0 &&
               ctx->IsFileDigitizer == 0) { // a replay board has no board to flush
        err = flushIfIdle(ctx);
        if (err != DPPL_SUCCESS)
            return err;
    }
    // Tested again because the flush may have filled the buffer since the first test.
    if (ctx->ROSize > 0) {
        err = GENERIC_GetEvents(ctx, ctx->ROBuf, ctx->ROSize);
        if (err != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error in GENERIC_GetEvents: %i", err);
            return err == kDecoderInvalidEvent ? DPPL_INVALID_EVENT : err;
        }
    } else {
        // Without data the counts are cleared, or the events of the previous read would be
        // delivered twice.
        if (ctx->ScopeEvents != nullptr)
            ctx->ScopeEvents->Count = 0;
        for (uint32_t c = 0; c < velk::channelCount(ctx); ++c)
            ctx->Channels[c].NEvents = 0;
    }
    GENERIC_MarkEndOfRun(ctx);
    finishStateChange(ctx);
    return DPPL_SUCCESS;
}

// True as well when no channel is enabled.
bool everyEnabledChannelHasEvents(DigitizerContext *ctx) {
    for (uint32_t c = 0; c < velk::channelCount(ctx); ++c)
        if (c_isChannelEnabled(ctx, static_cast<int>(c)) && ctx->Channels[c].NEvents == 0)
            return false;
    return true;
}

} // namespace

extern "C" {

int c_getDPPEvents(DigitizerContext *ctx, uint32_t *bytes) {
    const int err = readAndDecode(ctx);
    // ROSize is reported even when decoding failed; a board that is not open gives 0.
    if (bytes != nullptr)
        *bytes = c_isDgtzOpened(ctx) ? ctx->ROSize : 0;
    if (err != DPPL_SUCCESS)
        velk::reportError("c_getDPPEvents", err);
    return err;
}

int c_getSWDPPEvents(DigitizerContext *ctx, uint32_t *bytes) {
    VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL, "Starting Readout of SW events");
    uint32_t last = 0;
    // Stays the result when the reads run out without success.
    int result = DPPL_GENERIC;
    for (int read = 1; read <= kSoftwareReads; ++read) {
        const int err = c_getDPPEvents(ctx, &last);
        if (err != DPPL_SUCCESS) {
            result = err;
            break;
        }
        // Completion needs events from all enabled channels within one read, since counts are not
        // added up across reads. It is accepted up to read 1024; the two reads after that can end
        // only in an error.
        if (last > 0 && everyEnabledChannelHasEvents(ctx) && read <= kSoftwareCompletionReads) {
            result = DPPL_SUCCESS;
            break;
        }
        if (read == kSoftwareReads)
            break;
        VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL, "Sending SW Trigger");
        if (c_sendswtrigger(ctx) != DPPL_SUCCESS) {
            result = DPPL_DIGITIZER_API;
            break;
        }
    }
    VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL, "SW events read.");
    if (bytes != nullptr)
        *bytes = last;
    return result;
}

} // extern "C"
