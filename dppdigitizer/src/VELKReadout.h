// Generic readout of the register-programmed boards: one readout buffer in,
// per-channel events out, plus the fine time stamp the decoders share.
#pragma once

#include <cstdint>

#include "VELKTypes.h"

extern "C" {

// Fills ROBuf from the board (or the replay file) and records it in the dump
// being written; ROSize 0 when nothing arrived.
int GENERIC_ReadData(DigitizerContext *ctx);
// Walks the board aggregates of a 4-byte aligned buffer and decodes them into
// the channels; sets NEvents of every channel on success.
int GENERIC_GetEvents(DigitizerContext *ctx, const void *buffer, uint32_t bytes);
// Closes the event stream of every channel whose run has ended.
void GENERIC_MarkEndOfRun(DigitizerContext *ctx);
// Marks every enabled channel of a replay board as ended.
int GENERIC_EndReplayChannels(DigitizerContext *ctx);

int GENERIC_MallocReadoutBuffer(DigitizerContext *ctx);
int GENERIC_FreeReadoutBuffer(DigitizerContext *ctx);
bool GENERIC_IsSecondGeneration(const DigitizerContext *ctx);

// CFD settings of a channel, in samples where they are times.
struct CFDParameters {
    uint32_t preTrigger;
    uint32_t preGate;
    int32_t polarity; // 0 positive
    uint32_t delay;
    double fraction;
    uint32_t smoothExp;
};
inline constexpr CFDParameters kDefaultCFDParameters{0, 0, 0, 1, 0.8, 0};

int GENERIC_GetCFDParameters(DigitizerContext *ctx, uint32_t channel, CFDParameters *out);
// Offset of the CFD zero crossing from the pre-trigger, in ps; -1 without a
// crossing. The output trace receives the CFD signal less its baseline.
int64_t GENERIC_FineTimeStamp(DigitizerContext *ctx, uint32_t channel, uint32_t delay,
                              uint32_t smoothExp, const uint16_t *input, uint16_t *output,
                              double fraction, uint32_t samples, uint32_t preTrigger,
                              uint32_t preGate, bool positive);
// Root of a0 + a1 x + a2 x^2 + a3 x^3 in [1, 2] by false position.
double GENERIC_SolveCubic(double a0, double a1, double a2, double a3);

} // extern "C"
