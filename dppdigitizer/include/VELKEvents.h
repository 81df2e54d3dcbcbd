/* Event buffers and event reading: the per-channel event arrays the decoders
 * fill, and the reads that fill them. A read hands out views into buffers
 * that the next read on the same context overwrites. */
#ifndef VELK_EVENTS_H
#define VELK_EVENTS_H

#include <stdint.h>

#include "VELKTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads one readout buffer and decodes it into every channel's Events and
 * NEvents; bytes (may be null) receives the bytes read, also on failure. */
int c_getDPPEvents(DigitizerContext *ctx, uint32_t *bytes);
/* Reads with software triggers until every enabled channel has an event. */
int c_getSWDPPEvents(DigitizerContext *ctx, uint32_t *bytes);

/* (Re)allocates every buffer from the board's parameters. */
int c_brealloc(DigitizerContext *ctx);
/* Allocates every buffer with the given sizes: readout buffer bytes, events
 * per channel, how many of them get waveform records, samples per trace. */
int c_bfixedealloc(DigitizerContext *ctx, uint64_t readoutBytes, uint32_t eventsPerChannel,
                   uint32_t eventsWithWaves, uint32_t samples);

/* Trace records of an event: analog traces 0..2 as trace numbers 0..2,
 * digital traces 0..5 as 3..8; null for other numbers or no record. */
TraceRecord *c_atfind(DppEvent *event, int trace);
TraceRecord *c_dtfind(DppEvent *event, int trace);

#ifdef __cplusplus
}
#endif

#endif
