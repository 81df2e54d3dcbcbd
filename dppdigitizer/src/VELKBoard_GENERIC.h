// Generic driver of the register-programmed boards: parameter access through
// registers, opening and set-up, status, and the table that routes every
// firmware-dependent step by DPP code and family.
#pragma once

#include <cstdint>

#include "VELKTypes.h"

extern "C" {

// Flags of GENERIC_SetParameterGuarded: the checks it skips.
enum {
    GENERIC_SKIP_READONLY = 0x1,
    GENERIC_SKIP_ACQSTATUS = 0x2,
    GENERIC_SKIP_HV = 0x4,
    GENERIC_SKIP_ALL = 0x7
};

// Firmware-dependent steps of one board. A null check succeeds with 0.
struct DriverSteps {
    int (*setup)(DigitizerContext *ctx);
    int (*checkShutdown)(DigitizerContext *ctx);
    int (*restoreShutdown)(DigitizerContext *ctx);
    int (*checkPll)(DigitizerContext *ctx);
    uint32_t traceSlots; // bit n: trace slot n exists (0, 1 analog; 3..6 digital 0..3)
};

// The steps of the board's DPP code (and family, for waveform firmware);
// null with *err -28 (unknown code) or -42 (a family without support).
const DriverSteps *GENERIC_FindDriverSteps(const DigitizerContext *ctx, int *err);

// Parameter access.
double GENERIC_ClampToRange(DigitizerContext *ctx, const ParameterRecord *param, double value);
int GENERIC_GetParameter(DigitizerContext *ctx, ParameterRecord *param, double *value);
int GENERIC_SetParameter(DigitizerContext *ctx, ParameterRecord *param, double value);
int GENERIC_SetParameterGuarded(DigitizerContext *ctx, ParameterRecord *param, int flags,
                                double value);
int GENERIC_ApplyDefault(DigitizerContext *ctx, ParameterRecord *param);

// Free register fields named by a path "ADDR", "ADDR/MASK" or "ADDR/START-END"
// (hexadecimal address and mask, decimal bit numbers).
struct RegisterPath {
    uint32_t address;
    uint32_t mask;
    uint32_t shift;
};
int GENERIC_ParseRegisterPath(const char *path, RegisterPath *out);
int GENERIC_WriteFreeRegister(DigitizerContext *ctx, const char *path, const char *value);
int GENERIC_ReadFreeRegister(DigitizerContext *ctx, const char *path, char *value);

// Opening and set-up.
int GENERIC_OpenDigitizer(DigitizerContext *ctx, const ConnectionParameters *conn);
int GENERIC_FetchBoardInfo(const ConnectionParameters *conn, VELK_DGTZ_BoardInfo_t *info);
int GENERIC_SetupBoard(DigitizerContext *ctx);
int GENERIC_CreateParameters(DigitizerContext *ctx);
// Deletes every collection of the context with its records.
void GENERIC_FreeParameters(DigitizerContext *ctx);
int GENERIC_SetAllParameters(DigitizerContext *ctx);

// Status and board services.
int GENERIC_CheckStatus(DigitizerContext *ctx);
int GENERIC_RestoreStatus(DigitizerContext *ctx);
int GENERIC_LoadDACCalibration(DigitizerContext *ctx);
int GENERIC_GetRealtimeAndDeadtime(DigitizerContext *ctx, int channel, uint64_t *realTime,
                                   uint64_t *deadTime);
bool GENERIC_IsTraceSupported(const DigitizerContext *ctx, int slot);
int GENERIC_GetHVActiveRangeIndex(DigitizerContext *ctx, uint32_t hvChannel, uint32_t *index);

// Replay boards: the record becomes a one-entry software list holding value.
void GENERIC_FixParameter(ParameterRecord *param, double value);

} // extern "C"
