// Opening and closing a board over its link: the context is reset, the driver
// of the link's kind opens the board, and a failed open leaves nothing behind.
#include "CBoard_Varnok.h"
#include "Internal.h"
#include "VELKAcquisition.h"
#include "CBoard_Ostra.h"
#include "CBoard_Scope.h"
#include "VELKBoard_GENERIC.h"
#include "VELKEventBuffers.h"
#include "VELKReplay.h"
#include "velk_sync.h"
#include "velk_sys.h"

namespace {

constexpr VELKLogSource kLog = VELK_LOG_DPPLAYER;

// Paths of the front-end library begin with this prefix, in any case.
bool isFrontEndPath(const ConnectionParameters *conn) {
    // A null connection counts as not front-end, so c_newDigitizer passes it on to
    // GENERIC_OpenDigitizer, while c_fetchBoardInfo has already refused it.
    return conn != nullptr && c_strncasecmp(conn->Path, "kor2:", 5) == 0;
}

} // namespace

extern "C" {

int c_fetchBoardInfo(const ConnectionParameters *conn, VELK_DGTZ_BoardInfo_t *info) {
    if (conn == nullptr) {
        velk::reportError("c_fetchBoardInfo", DPPL_NULL_ARGUMENT);
        return DPPL_NULL_ARGUMENT;
    }
    const int err = isFrontEndPath(conn) ? Ostra_FetchBoardInfo(conn, info)
                                         : GENERIC_FetchBoardInfo(conn, info);
    if (err != DPPL_SUCCESS)
        velk::reportError("c_fetchBoardInfo", err);
    return err;
}

int c_newDigitizer(DigitizerContext *ctx, const ConnectionParameters *conn) {
    if (ctx == nullptr) {
        velk::reportError("c_newDigitizer", DPPL_NULL_ARGUMENT);
        return DPPL_NULL_ARGUMENT;
    }
    velk::resetContext(ctx);
    int err = isFrontEndPath(conn) ? Ostra_Open(ctx, conn) : GENERIC_OpenDigitizer(ctx, conn);
    if (err == DPPL_SUCCESS && c_mutex_init(&ctx->Mutex) != 0) {
        c_freeDgtz(ctx);
        err = DPPL_OUT_OF_MEMORY;
    }
    if (err != DPPL_SUCCESS) {
        velk::resetContext(ctx);
        velk::reportError("c_newDigitizer", err);
        return err;
    }
    ctx->IsFileDigitizer = 0;
    return DPPL_SUCCESS;
}

int c_freeDgtz(DigitizerContext *ctx) {
    // A context that is not open is answered with a warning and success, so callers can free
    // without testing first.
    if (!c_isDgtzOpened(ctx)) {
        VELK_LOG(kLog, DPPL_LOG_WARNING, "The given digitizer is not opened, cannot free it.");
        return DPPL_SUCCESS;
    }
    // Acquisition is stopped before its dump files and buffers go away. The result of the stop is
    // not looked at, and the teardown continues.
    if (ctx->AcqStatus != ACQ_STOPPED)
        c_bstopa(ctx);
    // No failing step stops the ones after it, and a later failure replaces an earlier one: if
    // both the dump files and the buffers fail, the caller gets the buffer code.
    int result = velk::closeDumpFiles(ctx);
    const int released = VELK_ReleaseBuffers(ctx);
    if (released != DPPL_SUCCESS) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Can't free Buffers");
        result = released;
    }
    GENERIC_FreeParameters(ctx);
    // A file digitizer has no device to close, so the three branches all require IsFileDigitizer
    // to be 0. Of the three closing calls, Ostra_Close alone can change the result.
    if (ctx->IsFileDigitizer == 0 && ostra::isFrontEnd(ctx)) {
        const int closed = Ostra_Close(ctx);
        if (closed != DPPL_SUCCESS)
            result = closed;
    } else if (ctx->IsFileDigitizer == 0 && velk::isVarnok(ctx)) {
        Varnok_FreeCoarseGains(ctx);
        XVAR_DGTZ_CloseDevice(ctx->Handle);
    } else if (ctx->IsFileDigitizer == 0) {
        VELK_DGTZ_CloseDigitizer(ctx->Handle);
    }
    VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL, "Digitizer Closed.");
    GENERIC_DeleteScopeEvents(ctx);
    if (result != DPPL_SUCCESS)
        velk::reportError("c_freeDgtz", result);
    // The mutex and the context go last because the steps above still read the handle, the board
    // kind and the log details from ctx.
    c_mutex_destroy(&ctx->Mutex);
    velk::resetContext(ctx);
    return result;
}

} // extern "C"
