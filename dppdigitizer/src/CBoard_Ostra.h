// Driver of the second-generation boards, reached through the front-end
// library: the mapping tables, the parameter tree, opening, values,
// commands and readout.
#pragma once

#include <cstdint>

#include "VELKTypes.h"

extern "C" {

// Process-wide mapping tables ("ostra_mapping.xml" and the definitions).
void Ostra_LoadMapping(void);
void Ostra_ReleaseMapping(void);

int Ostra_Open(DigitizerContext *ctx, const ConnectionParameters *conn);
// Does not free the parameter tree.
int Ostra_Close(DigitizerContext *ctx);
// Opens and closes the device by itself, so it needs no context; info is left untouched if opening
// or reading fails.
int Ostra_FetchBoardInfo(const ConnectionParameters *conn, VELK_DGTZ_BoardInfo_t *info);
int Ostra_BuildParameterTree(DigitizerContext *ctx);
int Ostra_CreateReplayParameters(DigitizerContext *ctx, const DumpHeaderInfo *info);
int Ostra_CheckStatus(DigitizerContext *ctx);
// Takes a full command path such as the constants below, relative to the given handle, and returns
// 0 on success.
int Ostra_SendCommand(DigitizerContext *ctx, uint64_t handle, const char *path);

// The value is the list entry's code or the number of a range; parameters with a partial mask are
// refused.
int Ostra_SetParameter(DigitizerContext *ctx, ParameterRecord *param, double value);
int Ostra_GetParameter(DigitizerContext *ctx, ParameterRecord *param, double *value);
int Ostra_SetFreeValue(DigitizerContext *ctx, const char *path, const char *value);
// The buffer must hold at least 256 characters, because that size is passed to the library without
// knowing the real one.
int Ostra_GetFreeValue(DigitizerContext *ctx, const char *path, char *value);

int Ostra_MallocReadoutBuffer(DigitizerContext *ctx);
int Ostra_FreeReadoutBuffer(DigitizerContext *ctx);
int Ostra_ReadData(DigitizerContext *ctx);
int Ostra_DecodeBuffer(DigitizerContext *ctx, const void *buffer, uint32_t bytes);
// Slots 0 to 2 are analog, from 3 on digital; a negative slot gives false.
bool Ostra_IsTraceSupported(const DigitizerContext *ctx, int slot);

} // extern "C"

// Commands of the board ("/cmd/...").
namespace ostra {

inline constexpr const char *kCmdReset = "/cmd/reset";
inline constexpr const char *kCmdClear = "/cmd/cleardata";
inline constexpr const char *kCmdArm = "/cmd/armacquisition";
inline constexpr const char *kCmdDisarm = "/cmd/disarmacquisition";
inline constexpr const char *kCmdSwStart = "/cmd/swstartacquisition";
inline constexpr const char *kCmdSwStop = "/cmd/swstopacquisition";
inline constexpr const char *kCmdSwTrigger = "/cmd/sendswtrigger";

// Ostra_Open sets the kind to 1 before it reads the board, so this holds during opening too. ctx
// must not be null.
inline bool isFrontEnd(const DigitizerContext *ctx) {
    return ctx->DriverKind == 1;
}

} // namespace ostra
