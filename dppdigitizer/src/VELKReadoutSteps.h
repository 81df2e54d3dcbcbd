// Steps of the event-buffer module that opening and acquisition control call.
// That module links in later: until it does, the symbols are weak and the
// steps do nothing (no buffers are sized and no buffer is drained).
#pragma once

#include <cstdint>

#include "VELKTypes.h"

extern "C" int c_brealloc(DigitizerContext *ctx) __attribute__((weak));
extern "C" int c_getDPPEvents(DigitizerContext *ctx, uint32_t *bytes) __attribute__((weak));
extern "C" int VELK_ReleaseBuffers(DigitizerContext *ctx) __attribute__((weak));

inline int VELK_AllocateReadoutBuffers(DigitizerContext *ctx) {
    return c_brealloc != nullptr ? c_brealloc(ctx) : 0;
}

inline int VELK_ReadEvents(DigitizerContext *ctx) {
    return c_getDPPEvents != nullptr ? c_getDPPEvents(ctx, nullptr) : 0;
}

inline int VELK_FreeReadoutBuffers(DigitizerContext *ctx) {
    return VELK_ReleaseBuffers != nullptr ? VELK_ReleaseBuffers(ctx) : 0;
}
