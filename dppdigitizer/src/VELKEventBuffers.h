// Buffer steps shared inside the library: the board opening and close and the
// replay opening release and size buffers through these.
#pragma once

#include <cstdint>

#include "VELKTypes.h"

// Waveform records of samples per trace for the channel's first count events
// (0: all of them); -8 (logged) leaves the channel without any.
int VELK_AllocateWaveforms(DigitizerContext *ctx, uint32_t channel, uint32_t count,
                           uint32_t samples);
// Frees the channel's events with their waveform records.
void VELK_ReleaseChannelEvents(ChannelRecord *ch);
// Frees the readout buffer, every channel's events and CFD buffer, and the
// scope events. Returns the readout-buffer release's code.
extern "C" int VELK_ReleaseBuffers(DigitizerContext *ctx);
