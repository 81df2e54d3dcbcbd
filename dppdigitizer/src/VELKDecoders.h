// The family event decoders: one channel, pair or group aggregate of a
// pulse-processing firmware into DppEvents. The aggregate walk calls them.
#pragma once

#include <cstdint>

#include "VELKTypes.h"

// Where a decoder writes the events of one channel of its aggregate.
struct DecodeSlot {
    uint32_t channel;
    uint32_t free;    // events it may still write
    DppEvent *events; // first free event
    uint32_t count;   // events written (out)
};

// words: the aggregate, span: its words as the walk found them inside the
// readout buffer (the decoder reads nothing beyond). slots: one per channel
// the aggregate serves (1, 2 or 8). Returns 0 or the error that stops the
// whole buffer.
using AggregateDecoder = int (*)(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                                 DecodeSlot *slots);

int TAMSEL_DecodePSD(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slots);
int TAMSEL_DecodeCI(DigitizerContext *ctx, const uint32_t *words, uint32_t span, DecodeSlot *slots);
int BORVIN_DecodePHA(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slots);
int ESKVAL_DecodePSD(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slots);
int DUNMOR_DecodeQDC(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slots);
int CADREL_DecodePSD(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slots);
int CADREL_DecodePHA(DigitizerContext *ctx, const uint32_t *words, uint32_t span,
                     DecodeSlot *slots);
