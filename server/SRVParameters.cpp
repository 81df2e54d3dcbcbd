/*
 * Answers the parameter commands by turning a numeric code, plus an entity index read from the
 * request, into one server parameter, then setting, reading or describing it. The code alone picks
 * the entity kind, through the code range of that kind's first collection; the index and, for HV
 * ranges, the active range then pick the collection. The request is read in sequence, so the
 * parameter must be resolved before a value is taken from it. Descriptions are gathered into an
 * SRVParamInfos_t first and only then written to the reply.
 */
#include "SRVParameters.h"

#include <cstring>

#include "SRVErrors.h"
#include "SRVLog.h"
#include "VELKDPPLayer.h"

#define QLOG(level, ...) SRV_LOG(srv::kLogParameters, level, __VA_ARGS__)
#define QBLOG(slot, level, ...)                                                                    \
    c_extendedLogMsg(&srv::kLogParameters, &(slot)->context, (level), __LINE__, __VA_ARGS__)

namespace {

// The first collection of each entity kind, where its code range is tested.
const ParameterCollection *firstCollection(const BoardSlot *slot, int kind) {
    // Only element 0 is consulted, so the other entities of a kind must share its code range for
    // the lookup to hold. A kind the board lacks gives null, which the caller skips.
    const c_BoardDescriptor_t &d = slot->context.BrdDescr;
    switch (kind) {
    case SRV_ENTITY_BOARD:
        return slot->boardParameters;
    case SRV_ENTITY_GROUP:
        return d.GroupCount > 0 ? slot->groupParameters[0] : nullptr;
    case SRV_ENTITY_CHANNEL:
        return d.ChannelCount > 0 ? slot->channelParameters[0] : nullptr;
    case SRV_ENTITY_LVDS_GROUP:
        return d.LVDSGroupCount > 0 ? slot->lvdsGroupParameters[0] : nullptr;
    case SRV_ENTITY_TRACE:
        // Analog and digital traces share one array, so either sort is enough: 0 analog and 2
        // digital traces still give element 0.
        return d.AnalogTraceCount + d.DigitalTraceCount > 0 ? slot->traceParameters[0] : nullptr;
    case SRV_ENTITY_HV_CHANNEL:
        return d.HVChannelCount > 0 ? slot->hvParameters[0].channel : nullptr;
    case SRV_ENTITY_HV_RANGE:
        // The channel count is tested first because HVChannels[0] is meaningful only when a
        // channel exists.
        return d.HVChannelCount > 0 && slot->context.HVChannels[0].HVRangeCount > 0
                   ? slot->hvParameters[0].ranges[0]
                   : nullptr;
    case SRV_ENTITY_VGA:
        return d.VGACount > 0 ? slot->vgaParameters[0] : nullptr;
    default:
        return nullptr;
    }
}

// Position of the HV channel's active range in the list of its range parameter.
bool activeHVRange(BoardSlot *slot, int hvChannel, int code, int *range) {
    const ParameterRecord *active =
        c_pfindhvc(&slot->context, hvChannel, DPPL_PARAM_HVCH_ACTIVE_RANGE);
    if (active == nullptr) {
        QLOG(C_LOG_ERROR, "Cannot determine current active range (parameter) to find Parameter %i.",
             code);
        return false;
    }
    // The position in the list serves as the range index, so the list order must match the order
    // of the range collections. With values 5 and 10 and an active value of 10, range becomes 1.
    // The match is exact, with no tolerance.
    for (int k = 0; k < active->NValues && k < VELK_MAX_LIST_VALUES; ++k) {
        if (active->Values[k].Value == active->Value) {
            *range = k;
            return true;
        }
    }
    QLOG(C_LOG_ERROR, "Cannot determine current active range (value) to find Parameter %i.", code);
    return false;
}

void addUnique(double value, SRVParamInfos_t *infos) {
    for (int i = 0; i < infos->count; ++i)
        if (infos->values[i] == value)
            return;
    // Once kMaxInfoValues values are held, further ones are dropped without an error.
    if (infos->count < kMaxInfoValues)
        infos->values[infos->count++] = value;
}

int16_t resolve(BoardSlot *slot, int code, RequestReader &request, SRVParameter_t **param) {
    return static_cast<int16_t>(findParameterByCode(slot, code, request, param));
}

} // namespace

int getParameterCategory(BoardSlot *slot, int code) {
    // Relies on the entity kinds being consecutive enum values from board to VGA. If two ranges
    // overlapped, the lower kind would win.
    for (int kind = SRV_ENTITY_BOARD; kind <= SRV_ENTITY_VGA; ++kind) {
        const ParameterCollection *c = firstCollection(slot, kind);
        if (c != nullptr && code >= c->FirstCode && code <= c->LastCode)
            return kind;
    }
    return -1;
}

int findParameterByCode(BoardSlot *slot, int code, RequestReader &request,
                        SRVParameter_t **param) {
    const int kind = getParameterCategory(slot, code);
    if (kind < 0) {
        QLOG(C_LOG_INFO, "Can't find parameter with code '%d'.", code);
        return SRV_INVALID_PARAMETER;
    }
    int32_t index = 0;
    // Stays -1 for every kind except HV range, meaning that no range applies.
    int range = -1;
    // Board parameters carry no index in the request, so nothing is read for them; reading one
    // would consume the bytes of the value that follows in a set.
    if (kind != SRV_ENTITY_BOARD && !request.i32(index))
        return SRV_DESERIALIZE;
    // Needs the index just read, since each HV channel has its own active range.
    if (kind == SRV_ENTITY_HV_RANGE && !activeHVRange(slot, index, code, &range))
        return SRV_INVALID_PARAMETER;
    *param = findEntityParameter(slot, static_cast<SRVEntityKind>(kind), index, range, code);
    if (*param == nullptr) {
        QLOG(C_LOG_INFO, "Can't find parameter with code '%d'.", code);
        return SRV_INVALID_PARAMETER;
    }
    return 0;
}

int getParameterValues(const SRVParameter_t *param, double *values, int max) {
    int count = 0;
    const int kind = getParameterKind(param);
    if (kind == SRV_PARAM_KIND_COMPLEX) {
        // Entries without data are skipped and do not use up a place in the output.
        for (const List_t *n = param->paramValueList->first; n != nullptr && count < max; n = n->next)
            if (n->data != nullptr)
                values[count++] = static_cast<const SRVParamValue_t *>(n->data)->value;
        return count;
    }
    // An unknown kind is only warned about and then handled as simple, which is why param and its
    // library record are checked for null below.
    if (kind != SRV_PARAM_KIND_SIMPLE)
        QLOG(C_LOG_WARNING,
             "unsupported parameter type (simple / complex). Will get values as it is simple.");
    const ParameterRecord *util = param != nullptr ? param->utilParam : nullptr;
    if (util == nullptr)
        return 0;
    for (int k = 0; k < util->NValues && k < VELK_MAX_LIST_VALUES && count < max; ++k)
        values[count++] = util->Values[k].Value;
    return count;
}

int getParameterInfos(BoardSlot *slot, const SRVParameter_t *param, int code,
                      SRVParamInfos_t *infos) {
    // Fields that do not apply to the format found below stay zero.
    std::memset(infos, 0, sizeof *infos);
    const int kind = getParameterKind(param);
    if (kind == SRV_PARAM_KIND_SIMPLE) {
        const ParameterRecord *util = param->utilParam;
        // Library types beyond the list type become -1, which the format check further down
        // rejects.
        infos->format = util->Type <= PARAM_TYPE_LIST ? static_cast<int16_t>(util->Type) : -1;
        infos->uom = util->Uom;
        infos->accessType = util->AccessType;
    } else {
        if (kind != SRV_PARAM_KIND_COMPLEX)
            QLOG(C_LOG_ERROR, "unsupported parameter type (simple / complex)");
        // A complex parameter has no single library record to describe it, so it is presented as a
        // dimensionless, writable list.
        infos->format = kind == SRV_PARAM_KIND_COMPLEX ? 1 : -1;
        infos->uom = static_cast<int16_t>(c_getUomCode("UOM_ADIM"));
        infos->accessType = static_cast<int16_t>(c_getAccessTypeCode("READWRITE"));
    }
    if (infos->format == 0) {
        infos->min = param->utilParam->Min;
        infos->max = param->utilParam->Max;
        infos->incr = param->utilParam->Incr;
        return 0;
    }
    // An unknown kind also ends here, before param is dereferenced for its category.
    if (infos->format != 1) {
        QBLOG(slot, C_LOG_ERROR, "Can't get infos for parameter %s. Invalid parameter format.",
              param != nullptr ? param->name : "");
        return -1;
    }
    infos->valuesCategory = param->valuesCategory;
    // HV channels may offer different lists, so the description is the union over all of them, in
    // order of first appearance: 1, 2 on one channel and 2, 3 on the next give 1, 2, 3. Other
    // kinds report the addressed entity's own list.
    if (getParameterCategory(slot, code) == SRV_ENTITY_HV_CHANNEL) {
        for (uint32_t hv = 0; hv < slot->context.BrdDescr.HVChannelCount; ++hv) {
            const SRVParameter_t *p = findEntityParameter(slot, SRV_ENTITY_HV_CHANNEL,
                                                          static_cast<int>(hv), -1, code);
            double values[kMaxInfoValues];
            const int n = p != nullptr ? getParameterValues(p, values, kMaxInfoValues) : 0;
            for (int i = 0; i < n; ++i)
                addUnique(values[i], infos);
        }
    } else {
        infos->count = getParameterValues(param, infos->values, kMaxInfoValues);
    }
    return 0;
}

bool serializeParameterInfos(ReplyWriter &reply, const SRVParamInfos_t &infos) {
    // Checked before anything is written, so a refused format adds nothing to the reply.
    if (infos.format != 0 && infos.format != 1) {
        QLOG(C_LOG_ERROR, "Unsupported parameter format. Can't serialize infos.");
        return false;
    }
    reply.u16(static_cast<uint16_t>(infos.uom));
    reply.u16(static_cast<uint16_t>(infos.format));
    if (infos.format == 0) {
        reply.f64(infos.min);
        reply.f64(infos.max);
        reply.f64(infos.incr);
    } else {
        // The list form replaces the three range numbers, so a reader must look at the format
        // before decoding the rest.
        reply.i32(infos.valuesCategory);
        reply.f64Array(infos.values, static_cast<uint32_t>(infos.count));
    }
    return reply.ok();
}

int16_t cmdSetParameter(BoardSlot *slot, int code, RequestReader &request, ReplyWriter &reply) {
    QLOG(C_LOG_DETAIL, "Setting Parameter %i.", code);
    SRVParameter_t *param = nullptr;
    const int16_t err = resolve(slot, code, request, &param);
    if (err != 0)
        return err;
    double value = 0.0;
    if (!request.f64(value)) {
        QLOG(C_LOG_ERROR, "Error deserializing value %s.", param->name);
        return SRV_INVALID_PARAMETER;
    }
    if (setParameterValue(&slot->context, param, value) != 0) {
        QLOG(C_LOG_ERROR, "Error setting parameter %s.", param->name);
        return SRV_INVALID_PARAMETER;
    }
    // Replies with the value the parameter holds after the set, not the one requested, so the
    // client sees what is in effect.
    reply.f64(param->value);
    return reply.ok() ? SRV_OK : SRV_GENERIC;
}

int16_t cmdGetParameter(BoardSlot *slot, int code, RequestReader &request, ReplyWriter &reply) {
    QLOG(C_LOG_DETAIL, "Getting Parameter %i.", code);
    SRVParameter_t *param = nullptr;
    const int16_t err = resolve(slot, code, request, &param);
    if (err != 0)
        return err;
    double value = 0.0;
    if (getParameterValue(&slot->context, param, &value) != 0) {
        QLOG(C_LOG_ERROR, "Error getting parameter %s.", param->name);
        return SRV_INVALID_PARAMETER;
    }
    // The description is built before the value is written, so a failure here returns with the
    // reply still untouched.
    SRVParamInfos_t infos;
    if (getParameterInfos(slot, param, code, &infos) != 0)
        return SRV_GENERIC;
    reply.f64(value);
    return serializeParameterInfos(reply, infos) ? SRV_OK : SRV_GENERIC;
}

int16_t cmdGetParameterInfo(BoardSlot *slot, int code, RequestReader &request, ReplyWriter &reply) {
    QLOG(C_LOG_DETAIL, "Getting Info for Parameter %i.", code);
    SRVParameter_t *param = nullptr;
    const int16_t err = resolve(slot, code, request, &param);
    if (err != 0)
        return err;
    SRVParamInfos_t infos;
    if (getParameterInfos(slot, param, code, &infos) != 0)
        return SRV_GENERIC;
    return serializeParameterInfos(reply, infos) ? SRV_OK : SRV_GENERIC;
}
