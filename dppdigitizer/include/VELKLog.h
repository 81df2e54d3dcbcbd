/* Log pairs (log file, source file) of the library's source files. */
#ifndef VELK_LOG_PAIRS_H
#define VELK_LOG_PAIRS_H

#include "velk_log.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VELKLogSource {
    VELK_LOG_DPPLAYER = 0,
    VELK_LOG_HIGHVOLTAGE,
    VELK_LOG_PARAMETERS,
    VELK_LOG_ROBUFFDUMPER,
    VELK_LOG_TYPES,
    VELK_LOG_OSTRA,
    VELK_LOG_GENERIC,
    VELK_LOG_VARNOK,
    VELK_LOG_SCOPE,
    VELK_LOG_TAMSEL,
    VELK_LOG_BORVIN,
    VELK_LOG_CADREL,
    VELK_LOG_DUNMOR,
    VELK_LOG_ESKVAL,
    VELK_LOG_SOURCE_COUNT
} VELKLogSource;

/* The fixed table, in the order above. */
extern const c_logpair_t VELKLogPairs[VELK_LOG_SOURCE_COUNT];

#ifdef __cplusplus
}
#endif

#endif
