// The library's log pairs and the per-board log call.
#include <cstdio>
#include <cstdlib>

#include "Internal.h"

extern "C" {

// Holds the file and name pair of each log source and writes messages that carry the board's model
// and serial number. The table is indexed by the VELK_LOG_ constants, so its entries must stay in
// their order. c_extendedLogMsg drops masked severities, builds the board prefix, formats the
// caller's text into a heap buffer and passes both to c_lprintf.
const c_logpair_t VELKLogPairs[VELK_LOG_SOURCE_COUNT] = {
    C_LOGPAIR("VELKDPPLayer.log", "VELKDPPLayer"),
    C_LOGPAIR("VELKHighVoltage.log", "VELKHighVoltage"),
    C_LOGPAIR("VELKParametersLog.txt", "VELKParameters"),
    C_LOGPAIR("VELKROBuffDumper.log", "VELKROBuffDumper"),
    C_LOGPAIR("VELKDPPDigitizerLog.txt", "VELKTypes"),
    C_LOGPAIR("CBoard_Ostra.log", "CBoard_Ostra"),
    C_LOGPAIR("VELKBoard_GENERICLog.txt", "VELKBoard_GENERIC"),
    C_LOGPAIR("CBoard_VarnokLog.txt", "CBoard_Varnok"),
    C_LOGPAIR("CBoard_ScopeLog.txt", "CBoard_Scope"),
    C_LOGPAIR("VELKBoard_TamselLog.txt", "VELKBoard_Tamsel"),
    C_LOGPAIR("VELKBoard_BorvinLog.txt", "VELKBoard_Borvin"),
    C_LOGPAIR("VELKBoard_CadrelLog.txt", "VELKBoard_Cadrel"),
    C_LOGPAIR("VELKBoard_DunmorLog.txt", "VELKBoard_Dunmor"),
    C_LOGPAIR("VELKBoard_EskvalLog.txt", "VELKBoard_Eskval"),
};

int c_extendedLogMsg(const c_logpair_t *pair, DigitizerContext *ctx, int severity, int line,
                     const char *format, ...) {
    uint32_t mask = 0;
    // The message is dropped only when the mask could be read; otherwise it goes on to c_lprintf.
    if (c_lgetsm(&mask) == 0 && (static_cast<uint32_t>(severity) & mask) == 0)
        return 0;

    char prefix[100] = "";
    if (ctx != nullptr) {
        // One byte longer than ModelName and zeroed, so the copy is terminated even when the name
        // fills its field.
        char model[sizeof ctx->BrdDescr.BoardInfo.ModelName + 1] = {};
        std::memcpy(model, ctx->BrdDescr.BoardInfo.ModelName, sizeof model - 1);
        std::snprintf(prefix, sizeof prefix, "%s_%u: ", model,
                      ctx->BrdDescr.BoardInfo.SerialNumber);
    }

    // The caller's message is formatted on its own and then logged as text: a
    // model name comes from boards and files and may hold a '%'.
    va_list args;
    va_start(args, format);
    va_list measure;
    // Measuring uses up an argument list, so it works on a copy and args stays fresh for the
    // second pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        return DPPL_GENERIC;
    }
    char *message = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (message == nullptr) {
        va_end(args);
        // Without a buffer a fixed text is logged in place of the message, and the caller gets an
        // error.
        c_lprintf(pair, static_cast<uint32_t>(severity), line,
                  "Can't allocate string buffer to print message.");
        return DPPL_GENERIC;
    }
    std::vsnprintf(message, static_cast<std::size_t>(length) + 1, format, args);
    va_end(args);
    const int logged =
        c_lprintf(pair, static_cast<uint32_t>(severity), line, "%s%s", prefix, message);
    std::free(message);
    return logged == 0 ? 0 : DPPL_GENERIC;
}

} // extern "C"

namespace velk {

void reportError(const char *operation, int code) {
    VELK_LOG(VELK_LOG_DPPLAYER, DPPL_LOG_ERROR, "From %s: %s", operation, c_decodeError(code));
}

} // namespace velk
