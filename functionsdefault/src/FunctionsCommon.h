// Helpers shared by the plug-in's source files: log pairs, the one conversion
// from a double to a register value, rounding, channel fields.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "VELKDPPLayer.h"
#include "VELKFunctionsDefault.h"
#include "velk_sys.h"

namespace velkfd {

inline constexpr c_logpair_t kDefaultLog =
    C_LOGPAIR("VELKFunctionsDefaultLog.txt", "VELKFunctionsDefault");
inline constexpr c_logpair_t kBorvinLog = C_LOGPAIR("BorvinLog.txt", "Borvin");
inline constexpr c_logpair_t kCadrelLog = C_LOGPAIR("CadrelLog.txt", "Cadrel");

// Truncation toward zero to a signed 64-bit integer. Saturating: NaN gives 0
// and values outside the integer range give its nearest end, where a plain
// cast would be undefined (a division by a zero period, a zero calibration).
inline int64_t saturatingTruncate(double v) {
    if (std::isnan(v))
        return 0;
    constexpr double kTwo63 = 9223372036854775808.0;
    if (v >= kTwo63)
        return std::numeric_limits<int64_t>::max();
    if (v <= -kTwo63)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// The register value of a double: the low 32 bits of the truncated value (a
// negative quotient yields its two's-complement low word).
inline uint32_t truncateToRegister(double v) {
    return static_cast<uint32_t>(static_cast<uint64_t>(saturatingTruncate(v)));
}

// Rounding with halves away from zero.
inline double roundHalfAway(double v) {
    return std::round(v);
}

// Increment rounding of register-to-value results: range parameters with an
// increment snap to a multiple of it.
inline double incrementRounding(const ParameterRecord *p, double v) {
    if (p->Type == PARAM_TYPE_RANGE && p->Incr != 0 && std::isfinite(p->Incr))
        return roundHalfAway(v / p->Incr) * p->Incr;
    return v;
}

// Largest field value: the mask shifted past its trailing zero bits. A mask
// of 0 holds no bits, so its limit is 0.
inline uint32_t fieldLimit(const ParameterRecord *p) {
    return p->Mask == 0 ? 0 : p->Mask >> c_ctz(p->Mask);
}

// Channel field of a register address (bits 8 to 11).
inline uint32_t registerChannel(const ParameterRecord *p) {
    return (p->RegAddr >> 8) & 0xFu;
}

// Sample count of a time in ns, as the conversions take it.
inline uint32_t samplesOf(const DigitizerContext *dgtz, double ns) {
    return truncateToRegister(ns / dgtz->BrdDescr.SamplingPeriod);
}

// The register value of a parameter's current value through its own
// conversion (called with the caller's context), or truncated without one.
inline uint32_t registerValueOf(ConversionContext *ctx, const ParameterRecord *p) {
    return p->ValToReg != nullptr ? p->ValToReg(ctx, p->Value) : truncateToRegister(p->Value);
}

// Family factor of the waveform record length, by family code.
inline double familyFactor(uint32_t familyCode) {
    constexpr double kFactors[] = {2, 1, 1, 4, 1.5, 7, 1, 1, 1, 1, 1, 10, 1, 1, 10};
    return familyCode < std::size(kFactors) ? kFactors[familyCode] : 1;
}

// A right shift that gives 0 where a 32-bit shift would be undefined.
inline uint32_t shiftRight(uint32_t value, uint32_t bits) {
    return bits < 32 ? value >> bits : 0;
}

} // namespace velkfd

#define FD_LOG(ctx, severity, ...)                                                                 \
    c_extendedLogMsg(&velkfd::kDefaultLog, (ctx), (severity), __LINE__, __VA_ARGS__)
// Messages that name no board (null arguments).
#define FD_PLAIN_LOG(severity, ...)                                                                \
    c_lprintf(&velkfd::kDefaultLog, (severity), __LINE__, __VA_ARGS__)
