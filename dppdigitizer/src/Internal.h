// Library-internal helpers shared by the source files: log macros, the error
// report, access to the start-up tables, board facts asked in many places.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VELKDPPLayer.h"
#include "VELKParameters.h"

// Plain log line through one of the library's pairs.
#define VELK_LOG(source, severity, ...)                                                            \
    (velk::noteLogLine(severity), c_lprintf(&VELKLogPairs[source], (severity), __LINE__, __VA_ARGS__))
// Log line about one board: prefixed with its model name and serial number.
#define VELK_BLOG(source, ctx, severity, ...)                                                      \
    (velk::noteLogLine(severity),                                                                 \
     c_extendedLogMsg(&VELKLogPairs[source], (ctx), (severity), __LINE__, __VA_ARGS__))

namespace velk {

// Steps of this thread that a copy of what they built would not repeat: log lines
// the log mask lets through, and value lists or ranges made from the record's owner.
// A parameter collection built without one is kept as the template of the next
// board's.
inline thread_local uint64_t t_oneOffSteps = 0;
inline void noteOneOffStep() { ++t_oneOffSteps; }
inline void noteLogLine(int severity) {
    uint32_t mask = 0;
    if (c_lgetsm(&mask) != 0 || (static_cast<uint32_t>(severity) & mask) != 0)
        noteOneOffStep();
}

// "From <operation>: <text of code>" at severity 1 with the VELKDPPLayer pair.
void reportError(const char *operation, int code);

// Copies text into a fixed field of n bytes, keeping n - 1 characters at most.
// Returns true when the text had to be cropped.
bool copyCropped(char *field, std::size_t n, const char *text);

// Integer with automatic base (decimal, 0x hexadecimal, leading-0 octal).
// strict: the whole text must be consumed. False when no digit was read.
bool parseAutoBase(const char *text, bool strict, int64_t *value);

// Access-type code of name; -1 when the start-up table lacks it.
int accessTypeCode(const char *name);

// Resets the context to "not open". Every open path starts and every close ends here.
void resetContext(DigitizerContext *ctx);

// Boards of the two Varnok families, which several operations treat apart.
inline bool isVarnok(const DigitizerContext *ctx) {
    const uint32_t family = ctx->BrdDescr.BoardInfo.FamilyCode;
    return family == 6871 || family == 6902;
}

// Varnok firmware (DPP codes 142 and 144), whose HV channels refuse changes
// while on.
inline bool isVarnokFirmware(const DigitizerContext *ctx) {
    return ctx->BrdDescr.DppCode == 142 || ctx->BrdDescr.DppCode == 144;
}

// Channels of the board that the per-channel tables can hold.
inline uint32_t channelCount(const DigitizerContext *ctx) {
    return std::min<uint32_t>(ctx->BrdDescr.ChannelCount, VELK_MAX_CHANNELS);
}

} // namespace velk
