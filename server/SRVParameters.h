// Server parameter commands: 12 sets a value, 13 reads a value with the
// parameter's description, 14 reads the description. They run on the
// commands-port thread while the board's lock is held.
#pragma once

#include <cstdint>

#include "SRVParameter.h"
#include "SRVProtocol.h"
#include "SRV_Common.h"

inline constexpr int kMaxInfoValues = 26;

struct SRVParamInfos_t {
    int16_t format; // 0 range, 1 list, -1 invalid
    int16_t uom;
    int16_t accessType;
    int32_t valuesCategory;
    double min, max, incr;
    int32_t count;
    double values[kMaxInfoValues];
};

// Entity kind (SRVEntityKind) whose collection holds code, or -1.
int getParameterCategory(BoardSlot *slot, int code);
// 0 and *param; -6 the entity index cannot be read; -10 not found.
int findParameterByCode(BoardSlot *slot, int code, RequestReader &request, SRVParameter_t **param);
// Up to max values of the parameter's list; their number.
int getParameterValues(const SRVParameter_t *param, double *values, int max);
// 0, or -1 for an invalid format.
int getParameterInfos(BoardSlot *slot, const SRVParameter_t *param, int code,
                      SRVParamInfos_t *infos);
// False for a format that cannot be written.
bool serializeParameterInfos(ReplyWriter &reply, const SRVParamInfos_t &infos);

int16_t cmdSetParameter(BoardSlot *slot, int code, RequestReader &request, ReplyWriter &reply);
int16_t cmdGetParameter(BoardSlot *slot, int code, RequestReader &request, ReplyWriter &reply);
int16_t cmdGetParameterInfo(BoardSlot *slot, int code, RequestReader &request, ReplyWriter &reply);
