// Register-backed parameter access of the register-programmed boards: a
// parameter is a field (address, mask) of a 32-bit board register, converted
// by the functions the documents bind.
#include "VELKBoard_GENERIC.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Internal.h"
#include "VELKComm.h"
#include "velk_sys.h"

namespace {

constexpr VELKLogSource kLog = VELK_LOG_GENERIC;
constexpr uint32_t kFullMask = 0xFFFFFFFFu;
constexpr size_t kMaxPathLength = 255;

bool isSoftware(DigitizerContext *ctx, ParameterRecord *param) {
    if (param->SWCheck != nullptr) {
        ConversionContext cc{ctx, param};
        return param->SWCheck(&cc) != 0;
    }
    return param->RegAddr == 0;
}

bool hasAccessType(const ParameterRecord *param, const char *name) {
    const int code = velk::accessTypeCode(name);
    return code >= 0 && param->AccessType == code;
}

bool isVarnok(const DigitizerContext *ctx) {
    const uint32_t family = ctx->BrdDescr.BoardInfo.FamilyCode;
    return family == 6871 || family == 6902;
}

// Broadcast registers (0x80xx, low byte neither 0x00 nor 0x01) reach every
// channel and cannot be read: read channel 0's copy instead.
uint32_t readAddressOf(DigitizerContext *ctx, const ParameterRecord *param) {
    const uint32_t address = param->RegAddr;
    if (((address >> 8) & 0xFFu) != 0x80 || address > 0xFFFFu || (address & 0xFEu) == 0)
        return address;
    const uint32_t channel0 = (address & 0xFFu) | 0x1000u;
    VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL,
              "Addr 0x%04X of parameter '%s' seems to be a broadcast address, will instead use "
              "0x%04X to read the value.",
              address, param->Name, channel0);
    return channel0;
}

// Range values on the Incr grid from Min (0 when Min is not finite).
double snapToIncrement(const ParameterRecord *param, double value) {
    if (param->Type != PARAM_TYPE_RANGE || param->Incr == 0)
        return value;
    const double origin = std::isfinite(param->Min) ? param->Min : 0.0;
    return std::round((value - origin) / param->Incr) * param->Incr + origin;
}

bool isListValue(const ParameterRecord *param, double value) {
    for (uint16_t i = 0; i < param->NValues && i < VELK_MAX_LIST_VALUES; ++i)
        if (param->Values[i].Value == value)
            return true;
    return false;
}

// The register field of a value without a conversion function: its integer
// part, kept in 32 bits without undefined conversions of out-of-range doubles.
uint32_t truncateToField(double value) {
    if (!std::isfinite(value))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(std::fmax(
        std::fmin(value, 9.2e18), -9.2e18))));
}

int writeRegisterParameter(DigitizerContext *ctx, ParameterRecord *param, double value) {
    if (param->RegAddr == VELK_NO_REGISTER)
        return DPPL_PARAMETER;
    if (param->Type == PARAM_TYPE_RANGE)
        value = GENERIC_ClampToRange(ctx, param, value);
    ConversionContext cc{ctx, param};
    const uint32_t field =
        param->ValToReg != nullptr ? param->ValToReg(&cc, value) : truncateToField(value);
    uint32_t word = field;
    if (param->Mask != kFullMask) {
        if (param->Mask == 0)
            return DPPL_PARAMETER;
        const int shift = c_ctz(param->Mask);
        uint32_t current = 0;
        if (hasAccessType(param, "WRITEONLY")) {
            // Cannot be read back: merge into the last word this record wrote.
            current = param->HasLastWrittenWord ? param->LastWrittenWord : 0;
        } else {
            const int err = c_rread(ctx, readAddressOf(ctx, param), &current);
            if (err != DPPL_SUCCESS)
                return err;
        }
        word = ((field << shift) & param->Mask) | (current & ~param->Mask);
    }
    VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL, "Setting '%s=%.3f' writing 0x%08X to 0x%X.",
              param->Name, value, word, param->RegAddr);
    const int err = c_rwrite(ctx, param->RegAddr, word);
    if (err != DPPL_SUCCESS)
        return err;
    param->LastWrittenWord = word;
    param->HasLastWrittenWord = 1;
    param->Value = value;
    return DPPL_SUCCESS;
}

int writeSoftwareParameter(DigitizerContext *ctx, ParameterRecord *param, double value) {
    if (param->Type == PARAM_TYPE_RANGE)
        value = GENERIC_ClampToRange(ctx, param, snapToIncrement(param, value));
    if (param->SetFcn != nullptr) {
        ConversionContext cc{ctx, param};
        return param->SetFcn(&cc, value);
    }
    param->Value = value;
    return DPPL_SUCCESS;
}

// Strict parsers of the free-register path fields.
bool parseWhole(const char *text, int base, uint64_t *value, bool *outOfRange) {
    if (*text == '\0' || *text == '-' || *text == '+' || std::isspace(static_cast<unsigned char>(*text)))
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, base);
    if (*end != '\0')
        return false;
    *outOfRange = errno == ERANGE;
    *value = parsed;
    return true;
}

bool parseField(const char *text, int base, uint64_t limit, const char *name, uint64_t *value) {
    bool outOfRange = false;
    if (!parseWhole(text, base, value, &outOfRange)) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Unable to parse %s '%s'.", name, text);
        return false;
    }
    if (outOfRange || *value > limit) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Out of range %s '%s'.", name, text);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

double GENERIC_ClampToRange(DigitizerContext *ctx, const ParameterRecord *param, double value) {
    if (value > param->Max) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING, "'%s'=%.3f is a too big value. Using max=%.3f instead.",
                  param->Name, value, param->Max);
        return param->Max;
    }
    if (value < param->Min) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_WARNING,
                  "'%s'=%.3f is a too small value. Using min=%.3f instead.", param->Name, value,
                  param->Min);
        return param->Min;
    }
    return value;
}

int GENERIC_GetParameter(DigitizerContext *ctx, ParameterRecord *param, double *value) {
    if (param == nullptr || value == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (param->RegAddr == VELK_NO_REGISTER)
        return DPPL_PARAMETER;
    if (isSoftware(ctx, param)) {
        *value = param->Value;
        return DPPL_SUCCESS;
    }
    if (hasAccessType(param, "WRITEONLY")) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL,
                  "Read from write-only register 0x%04X, using last written value which equals "
                  "to '%s'=%.3f.",
                  param->RegAddr, param->Name, param->Value);
        *value = param->Value;
        return DPPL_SUCCESS;
    }
    const uint32_t address = readAddressOf(ctx, param);
    uint32_t word = 0;
    const int err = c_rread(ctx, address, &word);
    if (err != DPPL_SUCCESS)
        return err;
    uint32_t field = word;
    if (param->Mask != kFullMask) {
        if (param->Mask == 0)
            return DPPL_PARAMETER;
        field = (word & param->Mask) >> c_ctz(param->Mask);
    }
    ConversionContext cc{ctx, param};
    double result = param->RegToVal != nullptr ? param->RegToVal(&cc, field) : field;
    param->Value = result;
    result = snapToIncrement(param, result);
    param->Value = result;
    *value = result;
    VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL, "Read 0x%08X from 0x%04X, which equals to '%s'=%.3f.",
              word, address, param->Name, result);
    return DPPL_SUCCESS;
}

int GENERIC_SetParameter(DigitizerContext *ctx, ParameterRecord *param, double value) {
    if (param == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (param->Type == PARAM_TYPE_LIST && !isListValue(param, value)) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Value %.3f is not allowed for parameter '%s'", value,
                  param->Name);
        return DPPL_PARAMETER;
    }
    ConversionContext cc{ctx, param};
    if (param->PreSet != nullptr) {
        const int err = param->PreSet(&cc, value);
        if (err != 0) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "Error from preset function while setting '%s=%.3f'",
                      param->Name, value);
            return err;
        }
    }
    const int err = isSoftware(ctx, param) ? writeSoftwareParameter(ctx, param, value)
                                           : writeRegisterParameter(ctx, param, value);
    if (err != DPPL_SUCCESS)
        return err;
    if (param->PostSet != nullptr) {
        const int postErr = param->PostSet(&cc);
        if (postErr != 0) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "Error from postset function while setting '%s=%.3f'", param->Name, value);
            return postErr;
        }
    }
    double readBack = 0;
    return c_pget(ctx, param, &readBack);
}

int GENERIC_SetParameterGuarded(DigitizerContext *ctx, ParameterRecord *param, int flags,
                                double value) {
    if (param == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (param->SkipNextSet == 1) {
        param->SkipNextSet = 0;
        return DPPL_SUCCESS;
    }
    if ((flags & GENERIC_SKIP_READONLY) == 0 && hasAccessType(param, "READONLY")) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_DETAIL,
                  "Read-only register 0x%04X corresponding to parameter %s.", param->RegAddr,
                  param->Name);
        double current = 0;
        return c_pget(ctx, param, &current);
    }
    if ((flags & GENERIC_SKIP_ACQSTATUS) == 0 && param->AcqOn == 0) {
        int32_t status = ctx->AcqStatus;
        if (isVarnok(ctx) && c_getParamCategory(ctx, param->Code) == PARAM_CATEGORY_CHANNEL)
            status = ctx->Channels[(param->RegAddr >> 8) & 0xFu].AcqStatus;
        if (status != ACQ_STOPPED && status != ACQ_PAUSED && status != ACQ_ARMED)
            return DPPL_INVALID_ACQ_STATUS;
    }
    return GENERIC_SetParameter(ctx, param, value);
}

int GENERIC_ApplyDefault(DigitizerContext *ctx, ParameterRecord *param) {
    if (param == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (param->LeaveAsIs != 0) {
        double current = 0;
        if (c_pget(ctx, param, &current) != DPPL_SUCCESS) {
            VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                      "Error getting parameter '%s' value with 'LEAVE_AS_IS' default option",
                      param->Name);
            return DPPL_PARAMETER;
        }
        param->PrefValue = current;
    }
    return GENERIC_SetParameterGuarded(ctx, param, 0, param->PrefValue);
}

int GENERIC_ParseRegisterPath(const char *path, RegisterPath *out) {
    if (path == nullptr || out == nullptr)
        return DPPL_NULL_ARGUMENT;
    char text[kMaxPathLength + 1] = {};
    std::strncpy(text, path, kMaxPathLength);
    char *rest = std::strchr(text, '/');
    if (rest != nullptr)
        *rest++ = '\0';
    if (text[0] == '\0' && (rest == nullptr || *rest == '\0')) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Empty free value path.");
        return DPPL_GENERIC;
    }
    uint64_t address = 0;
    if (!parseField(text, 16, kFullMask, "registry address", &address))
        return DPPL_GENERIC;
    *out = {static_cast<uint32_t>(address), kFullMask, 0};
    if (rest == nullptr)
        return DPPL_SUCCESS;
    char *endText = std::strchr(rest, '-');
    if (endText == nullptr) {
        uint64_t mask = 0;
        if (!parseField(rest, 16, kFullMask, "mask", &mask))
            return DPPL_GENERIC;
        out->mask = static_cast<uint32_t>(mask);
        return DPPL_SUCCESS;
    }
    *endText++ = '\0';
    uint64_t start = 0;
    uint64_t end = 0;
    if (!parseField(rest, 10, 31, "start bit", &start) ||
        !parseField(endText, 10, 31, "end bit", &end))
        return DPPL_GENERIC;
    // The path comes from the controller: an end below the start names no field.
    if (end < start) {
        VELK_LOG(kLog, DPPL_LOG_ERROR, "Out of range end bit '%s'.", endText);
        return DPPL_GENERIC;
    }
    const uint64_t width = end - start + 1;
    out->mask = static_cast<uint32_t>(((uint64_t{1} << width) - 1) << start);
    out->shift = static_cast<uint32_t>(start);
    return DPPL_SUCCESS;
}

int GENERIC_WriteFreeRegister(DigitizerContext *ctx, const char *path, const char *value) {
    RegisterPath reg{};
    int err = GENERIC_ParseRegisterPath(path, &reg);
    if (err != DPPL_SUCCESS)
        return err;
    if (value == nullptr)
        return DPPL_NULL_ARGUMENT;
    uint64_t parsed = 0;
    if (!parseField(value, 16, kFullMask, "value", &parsed))
        return DPPL_GENERIC;
    uint32_t word = static_cast<uint32_t>(parsed) << reg.shift;
    if (reg.mask != kFullMask) {
        uint32_t current = 0;
        err = c_rread(ctx, reg.address, &current);
        if (err != DPPL_SUCCESS)
            return err;
        word = (word & reg.mask) | (current & ~reg.mask);
    }
    return c_rwrite(ctx, reg.address, word);
}

int GENERIC_ReadFreeRegister(DigitizerContext *ctx, const char *path, char *value) {
    RegisterPath reg{};
    int err = GENERIC_ParseRegisterPath(path, &reg);
    if (err != DPPL_SUCCESS)
        return err;
    if (value == nullptr)
        return DPPL_NULL_ARGUMENT;
    uint32_t word = 0;
    err = c_rread(ctx, reg.address, &word);
    if (err != DPPL_SUCCESS)
        return err;
    std::snprintf(value, 9, "%x", (word & reg.mask) >> reg.shift);
    return DPPL_SUCCESS;
}

// Exports whose bodies are the generic driver's.

int c_rwrite(DigitizerContext *ctx, uint32_t address, uint32_t value) {
    if (ctx == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (ctx->IsFileDigitizer != 0)
        return DPPL_FILE_DIGITIZER;
    const int handle = ctx->BrdDescr.BoardInfo.CommHandle;
    const int err = VELKComm_Write32(handle, address, value);
    if (err != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "VELKComm_Write32(%d, 0x%X, 0x%X) failed with error %i.",
                  handle, address, value, err);
        return DPPL_WRITE_REGISTER;
    }
    return DPPL_SUCCESS;
}

int c_rread(DigitizerContext *ctx, uint32_t address, uint32_t *value) {
    if (ctx == nullptr || value == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (ctx->IsFileDigitizer != 0)
        return DPPL_FILE_DIGITIZER;
    const int handle = ctx->BrdDescr.BoardInfo.CommHandle;
    const int err = VELKComm_Read32(handle, address, value);
    if (err != 0) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "VELKComm_Read32(%d, 0x%X, &data) failed with error %i.",
                  handle, address, err);
        return DPPL_READ_REGISTER;
    }
    return DPPL_SUCCESS;
}

int c_fvset(DigitizerContext *ctx, const char *path, const char *value) {
    return GENERIC_WriteFreeRegister(ctx, path, value);
}

int c_fvget(DigitizerContext *ctx, const char *path, char *value) {
    return GENERIC_ReadFreeRegister(ctx, path, value);
}

int c_pget(DigitizerContext *ctx, ParameterRecord *param, double *value) {
    return GENERIC_GetParameter(ctx, param, value);
}

int c_pset(DigitizerContext *ctx, ParameterRecord *param, double value) {
    if (param != nullptr)
        param->PrefValue = value;
    return GENERIC_SetParameterGuarded(ctx, param, 0, value);
}

int c_pset_nopref(DigitizerContext *ctx, ParameterRecord *param, double value) {
    return GENERIC_SetParameterGuarded(ctx, param, 0, value);
}

} // extern "C"
