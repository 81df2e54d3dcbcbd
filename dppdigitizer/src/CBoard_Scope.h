// Waveform (oscilloscope) firmware: whole events of a four-word header and
// the samples of every channel that took part, one DppEvent per channel.
#pragma once

#include <cstdint>

#include "VELKTypes.h"

// Waveform firmware: DPP codes 0 and 1. Its events always carry traces.
inline bool isScopeFirmware(const c_BoardDescriptor_t &d) {
    return d.DppCode == 0 || d.DppCode == 1;
}

// One decoded event header.
struct ScopeEvent {
    uint64_t TimeTag; // extended trigger time tag, in time-tag ticks
    uint16_t Pattern;
    uint8_t BoardFail;
    uint8_t BoardId;
    uint32_t EventCounter;
    uint32_t EventBytes;
    uint32_t Flags; // 0x2 when a roll-over was counted at this event
    uint32_t ChannelMask;
    uint32_t PayloadWords;
    uint32_t WordsPerChannel;
    EventWaveforms *ChannelWaves[VELK_MAX_CHANNELS];
};

struct ScopeEventList {
    ScopeEvent *Items;
    uint32_t Capacity;
    uint32_t Count;
    ParameterRecord *ExtrasOptParam; // looked up at the first decode
};

extern "C" {

// The empty list of a scope board (made by the scope setup) and its deletion
// with its entries (at close).
int GENERIC_CreateScopeEvents(DigitizerContext *ctx);
void GENERIC_DeleteScopeEvents(DigitizerContext *ctx);

// Entries sized by DPPL_PARAM_NABLT; 0 without a list (not a scope board).
int GENERIC_AllocScopeEvents(DigitizerContext *ctx);
void GENERIC_FreeScopeEvents(ScopeEventList *list);

int GENERIC_DecodeScopeHeader(DigitizerContext *ctx, const uint32_t *header, ScopeEvent *out);
// The events of one readout buffer of DPP codes 0 and 1.
int GENERIC_GetScopeEvents(DigitizerContext *ctx, const void *buffer, uint32_t bytes);

} // extern "C"
