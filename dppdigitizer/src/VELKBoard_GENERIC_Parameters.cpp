// Register-backed parameter access of the register-programmed boards: register
// read and write, the guarded write and its checks, conversions, mask and shift.
#include <cmath>
#include <limits>

#include "CBoard_Ostra.h"
#include "CBoard_Varnok.h"
#include "Internal.h"
#include "VELKBoard_GENERIC.h"
#include "VELKComm.h"
#include "VELKUtility.h"

// Moves parameter values between their records and the board's registers. A set enters through
// c_pset or c_pset_nopref, passes the guards of GENERIC_SetParameterGuarded, and then goes to the
// Ostra driver or to GENERIC_SetParameter, which runs the record's hooks around the write and ends
// by reading the value back. Gets go through c_pget to GENERIC_GetParameter. The record's Value is
// the shared state: it caches the latest result and is the answer itself for software and
// write-only parameters. Register traffic ends in c_rread and c_rwrite, which refuse replay
// boards.
#define GLOG(ctx, severity, ...) VELK_BLOG(VELK_LOG_GENERIC, ctx, severity, __VA_ARGS__)

namespace {

constexpr uint32_t kFullMask = 0xFFFFFFFFu;
constexpr uint32_t kDriverFrontEnd = 1;

bool isFrontEnd(const DigitizerContext *ctx) {
    return ctx->DriverKind == kDriverFrontEnd;
}

// A record's own SWCheck overrides the address test, so the answer can depend on the board's
// state. Without one, address 0 means the value lives in the record alone, which is how
// GENERIC_FixParameter cuts replay parameters off from the hardware.
bool isSoftware(DigitizerContext *ctx, ParameterRecord *p) {
    if (p->SWCheck != nullptr) {
        ConversionContext cc{ctx, p};
        return p->SWCheck(&cc) != 0;
    }
    return p->RegAddr == 0;
}

// Broadcast registers cannot be read back: channel 0's register is read instead.
uint32_t readAddress(DigitizerContext *ctx, const ParameterRecord *p) {
    const uint32_t addr = p->RegAddr;
    // 0x8034 becomes 0x1034. 0x8000 and 0x8001 are returned unchanged, since bits 1 to 7 are clear
    // there.
    if (((addr >> 8) & 0xFF) == 0x80 && (addr & 0xFE) != 0) {
        const uint32_t channel0 = (addr & 0xFF) | 0x1000;
        GLOG(ctx, DPPL_LOG_DETAIL,
             "Addr 0x%04X of parameter '%s' seems to be a broadcast address, will instead use "
             "0x%04X "
             "to read the value.",
             addr, p->Name, channel0);
        return channel0;
    }
    return addr;
}

// Steps are counted from Min when it is finite: with Min 10 and Incr 4, 17 is 1.75 steps up,
// rounds to 2 and gives 18. Incr must not be 0. The result can pass Max, so a caller that needs
// the range kept has to clamp afterwards.
double snapToIncrement(const ParameterRecord *p, double value) {
    const double origin = std::isfinite(p->Min) ? p->Min : 0.0;
    return std::round((value - origin) / p->Incr) * p->Incr + origin;
}

// The value as a register field: truncated toward zero, low 32 bits, saturated
// where a double has no integer form.
uint32_t truncateToField(double value) {
    if (std::isnan(value))
        return 0;
    // Just below 2^63, so the cast to int64_t is defined for every bounded value. Negative values
    // wrap into the field: -1.5 becomes -1, then 0xFFFFFFFF.
    constexpr double kLimit = 9.2e18;
    const double bounded = value > kLimit ? kLimit : (value < -kLimit ? -kLimit : value);
    return static_cast<uint32_t>(static_cast<int64_t>(bounded));
}

bool isListValue(const ParameterRecord *p, double value) {
    // The match is exact, with no tolerance: a value computed with a rounding error is refused.
    for (uint16_t i = 0; i < p->NValues && i < VELK_MAX_LIST_VALUES; ++i)
        if (p->Values[i].Value == value)
            return true;
    return false;
}

int writeRegisterField(DigitizerContext *ctx, ParameterRecord *p, double value) {
    if (p->RegAddr == VELK_NO_REGISTER)
        return DPPL_PARAMETER;
    // Clamped before the conversion, so that ValToReg gets a value within the limits.
    if (p->Type == PARAM_TYPE_RANGE)
        value = GENERIC_ClampToRange(ctx, p, value);
    ConversionContext cc{ctx, p};
    const uint32_t field =
        p->ValToReg != nullptr ? p->ValToReg(&cc, value) : truncateToField(value);
    uint32_t word = field;
    if (p->Mask != kFullMask) {
        // An empty mask names no field and has no lowest set bit to shift by.
        if (p->Mask == 0)
            return DPPL_PARAMETER;
        const int shift = c_ctz(p->Mask);
        uint32_t current = 0;
        if (p->AccessType == velk::accessTypeCode("WRITEONLY")) {
            // Nothing to read back: merge into the word this record wrote last.
            current = p->HasLastWrittenWord ? p->LastWrittenWord : 0;
        } else {
            const int rc = c_rread(ctx, readAddress(ctx, p), &current);
            if (rc != 0)
                return rc;
        }
        // With mask 0xFF00, field 0x12 and current word 0xAABBCCDD the shift is 8 and the result
        // 0xAABB12DD. Field bits that do not fit the mask are dropped, so neighbouring fields stay
        // intact.
        word = ((field << shift) & p->Mask) | (current & ~p->Mask);
    }
    GLOG(ctx, DPPL_LOG_DETAIL, "Setting '%s=%.3f' writing 0x%08X to 0x%X.", p->Name, value, word,
         p->RegAddr);
    const int rc = c_rwrite(ctx, p->RegAddr, word);
    if (rc != 0)
        return rc;
    // Stored after the write has succeeded, so a failed write leaves the record describing the
    // last word the board accepted. Later merges for write-only registers build on it.
    p->LastWrittenWord = word;
    p->HasLastWrittenWord = 1;
    p->Value = value;
    return 0;
}

} // namespace

extern "C" {

int c_rwrite(DigitizerContext *ctx, uint32_t address, uint32_t value) {
    if (ctx == nullptr)
        return DPPL_NULL_ARGUMENT;
    // Tested before the handle is used, as a replay board has no connection behind it.
    if (ctx->IsFileDigitizer)
        return DPPL_FILE_DIGITIZER;
    const int handle = ctx->BrdDescr.BoardInfo.CommHandle;
    const int rc = VELKComm_Write32(handle, address, value);
    // The communication error code goes to the log alone; callers see one fixed code for a failed
    // write.
    if (rc != 0) {
        GLOG(ctx, DPPL_LOG_ERROR, "VELKComm_Write32(%d, 0x%X, 0x%X) failed with error %i.", handle,
             address, value, rc);
        return DPPL_WRITE_REGISTER;
    }
    return 0;
}

int c_rread(DigitizerContext *ctx, uint32_t address, uint32_t *value) {
    if (ctx == nullptr || value == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (ctx->IsFileDigitizer)
        return DPPL_FILE_DIGITIZER;
    const int handle = ctx->BrdDescr.BoardInfo.CommHandle;
    const int rc = VELKComm_Read32(handle, address, value);
    if (rc != 0) {
        GLOG(ctx, DPPL_LOG_ERROR, "VELKComm_Read32(%d, 0x%X, &data) failed with error %i.", handle,
             address, rc);
        return DPPL_READ_REGISTER;
    }
    return 0;
}

// Returns the limit instead of failing, so an out-of-range set succeeds with a warning and a
// changed value. The record is left untouched.
double GENERIC_ClampToRange(DigitizerContext *ctx, const ParameterRecord *p, double value) {
    if (value > p->Max) {
        GLOG(ctx, DPPL_LOG_WARNING, "'%s'=%.3f is a too big value. Using max=%.3f instead.",
             p->Name, value, p->Max);
        return p->Max;
    }
    if (value < p->Min) {
        GLOG(ctx, DPPL_LOG_WARNING, "'%s'=%.3f is a too small value. Using min=%.3f instead.",
             p->Name, value, p->Min);
        return p->Min;
    }
    return value;
}

int GENERIC_GetParameter(DigitizerContext *ctx, ParameterRecord *p, double *out) {
    if (ctx == nullptr || p == nullptr || out == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (isFrontEnd(ctx))
        return Ostra_GetParameter(ctx, p, out);
    if (p->RegAddr == VELK_NO_REGISTER)
        return DPPL_PARAMETER;
    // For a software parameter no register is involved: the record holds the value.
    if (isSoftware(ctx, p)) {
        *out = p->Value;
        return 0;
    }
    if (p->AccessType == velk::accessTypeCode("WRITEONLY")) {
        GLOG(ctx, DPPL_LOG_DETAIL,
             "Read from write-only register 0x%04X, using last written value which equals to "
             "'%s'=%.3f.",
             p->RegAddr, p->Name, p->Value);
        *out = p->Value;
        return 0;
    }
    const uint32_t address = readAddress(ctx, p);
    uint32_t word = 0;
    const int rc = c_rread(ctx, address, &word);
    if (rc != 0)
        return rc;
    uint32_t field = word;
    if (p->Mask != kFullMask) {
        if (p->Mask == 0)
            return DPPL_PARAMETER;
        // With mask 0xFF00 the word 0xAABB12DD gives 0x1200, moved down by 8 to 0x12: the reverse
        // of the merge in writeRegisterField.
        field = (word & p->Mask) >> c_ctz(p->Mask);
    }
    ConversionContext cc{ctx, p};
    double value = p->RegToVal != nullptr ? p->RegToVal(&cc, field) : static_cast<double>(field);
    p->Value = value;
    // A conversion from register units can land between two steps; snapping reports a value on the
    // parameter's grid. Incr 0 means there is no grid.
    if (p->Type == PARAM_TYPE_RANGE && p->Incr != 0) {
        value = snapToIncrement(p, value);
        p->Value = value;
    }
    *out = value;
    GLOG(ctx, DPPL_LOG_DETAIL, "Read 0x%08X from 0x%04X, which equals to '%s'=%.3f.", word, address,
         p->Name, value);
    return 0;
}

int GENERIC_SetParameter(DigitizerContext *ctx, ParameterRecord *p, double value) {
    if (ctx == nullptr || p == nullptr)
        return DPPL_NULL_ARGUMENT;
    // Checked ahead of PreSet, so a refused value has no side effects.
    if (p->Type == PARAM_TYPE_LIST && !isListValue(p, value)) {
        GLOG(ctx, DPPL_LOG_ERROR, "Value %.3f is not allowed for parameter '%s'", value, p->Name);
        return DPPL_PARAMETER;
    }
    ConversionContext cc{ctx, p};
    // PreSet sees the value as requested, before snapping or clamping, and can veto the set by
    // returning an error.
    if (p->PreSet != nullptr) {
        const int rc = p->PreSet(&cc, value);
        if (rc != 0) {
            GLOG(ctx, DPPL_LOG_ERROR, "Error from preset function while setting '%s=%.3f'", p->Name,
                 value);
            return rc;
        }
    }
    if (isSoftware(ctx, p)) {
        if (p->Type == PARAM_TYPE_RANGE) {
            if (p->Incr != 0)
                value = snapToIncrement(p, value);
            // Clamping comes last because snapping can overshoot: from Min 0 with Incr 4 and Max
            // 10, a request for 10 snaps to 12 and is brought back to 10.
            value = GENERIC_ClampToRange(ctx, p, value);
        }
        // With a SetFcn the record's Value is not stored here; the read-back below returns
        // whatever Value the function leaves.
        if (p->SetFcn != nullptr) {
            const int rc = p->SetFcn(&cc, value);
            if (rc != 0)
                return rc;
        } else {
            p->Value = value;
        }
    } else {
        const int rc = writeRegisterField(ctx, p, value);
        if (rc != 0)
            return rc;
    }
    if (p->PostSet != nullptr) {
        // The value is already written at this point: an error here reports the failure but does
        // not undo the write.
        const int rc = p->PostSet(&cc);
        if (rc != 0) {
            GLOG(ctx, DPPL_LOG_ERROR, "Error from postset function while setting '%s=%.3f'",
                 p->Name, value);
            return rc;
        }
    }
    // Refreshes the record's Value from the board where the register can be read. A failed
    // read-back makes the whole set fail.
    double readBack = 0;
    return c_pget(ctx, p, &readBack);
}

int GENERIC_SetParameterGuarded(DigitizerContext *ctx, ParameterRecord *p, int flags,
                                double value) {
    if (ctx == nullptr || p == nullptr)
        return DPPL_NULL_ARGUMENT;
    // A one-shot request: the set is swallowed with success and the mark cleared, so the next one
    // goes through.
    if (p->SkipNextSet == 1) {
        p->SkipNextSet = 0;
        return 0;
    }
    // Setting a read-only parameter is no error by itself: it becomes a read that refreshes the
    // record, and the result is that read's.
    if (!(flags & GENERIC_SKIP_READONLY) && p->AccessType == velk::accessTypeCode("READONLY")) {
        GLOG(ctx, DPPL_LOG_DETAIL, "Read-only register 0x%04X corresponding to parameter %s.",
             p->RegAddr, p->Name);
        double current = 0;
        return c_pget(ctx, p, &current);
    }
    if (!(flags & GENERIC_SKIP_ACQSTATUS) && !p->AcqOn) {
        int32_t status = ctx->AcqStatus;
        // Varnok channels run independently, so the channel's own status counts. Its index is in
        // bits 8 to 11 of the address: 0x1334 belongs to channel 3.
        if (velk::isVarnok(ctx) && c_getParamCategory(ctx, p->Code) == PARAM_CATEGORY_CHANNEL)
            status = ctx->Channels[(p->RegAddr >> 8) & 0xF].AcqStatus;
        if (status != ACQ_STOPPED && status != ACQ_PAUSED && status != ACQ_ARMED)
            return DPPL_INVALID_ACQ_STATUS;
    }
    // Varnok HV channels refuse changes while on.
    if (!(flags & GENERIC_SKIP_HV) && !p->HVOn && velk::isVarnokFirmware(ctx) &&
        c_getParamCategory(ctx, p->Code) == PARAM_CATEGORY_HV_CHANNEL &&
        Varnok_IsHVChannelOn(ctx, (p->RegAddr >> 8) & 0xF))
        return DPPL_HV;
    if (isFrontEnd(ctx))
        return Ostra_SetParameter(ctx, p, value);
    return GENERIC_SetParameter(ctx, p, value);
}

int c_pget(DigitizerContext *ctx, ParameterRecord *param, double *value) {
    return GENERIC_GetParameter(ctx, param, value);
}

int c_pset(DigitizerContext *ctx, ParameterRecord *param, double value) {
    // The preferred value is kept as requested, even when a guard refuses the set or the range
    // clamps it; c_pset_nopref leaves it alone.
    if (param != nullptr)
        param->PrefValue = value;
    return GENERIC_SetParameterGuarded(ctx, param, 0, value);
}

int c_pset_nopref(DigitizerContext *ctx, ParameterRecord *param, double value) {
    return GENERIC_SetParameterGuarded(ctx, param, 0, value);
}

} // extern "C"
