// Setups and status hooks of the five register-programmed families, reached
// only through the driver-step table of the generic driver.
#pragma once

#include <cstdint>

#include "VELKTypes.h"

// Tamsel
int TAMSEL_SetupPSD(DigitizerContext *ctx);
int TAMSEL_SetupCI(DigitizerContext *ctx);
int TAMSEL_SetupScope(DigitizerContext *ctx);
int TAMSEL_CheckPLL(DigitizerContext *ctx);

// Borvin
int BORVIN_SetupPHA(DigitizerContext *ctx);
int BORVIN_SetupScope(DigitizerContext *ctx);
int BORVIN_CheckPLL(DigitizerContext *ctx);
int BORVIN_GetRealtimeAndDeadtime(DigitizerContext *ctx, int channel, uint64_t *realTime,
                                  uint64_t *deadTime);

// Cadrel
int CADREL_SetupPSD(DigitizerContext *ctx);
int CADREL_SetupPHA(DigitizerContext *ctx);
int CADREL_SetupScope(DigitizerContext *ctx);
int CADREL_CheckPLL(DigitizerContext *ctx);
int CADREL_CheckShutdown(DigitizerContext *ctx);
int CADREL_RestoreShutdown(DigitizerContext *ctx);

// Dunmor
int DUNMOR_SetupQDC(DigitizerContext *ctx);
int DUNMOR_SetupScope(DigitizerContext *ctx);
int DUNMOR_CheckPLL(DigitizerContext *ctx);

// Eskval
int ESKVAL_SetupPSD(DigitizerContext *ctx);
int ESKVAL_SetupScope(DigitizerContext *ctx);
int ESKVAL_CheckPLL(DigitizerContext *ctx);
