// CFD fine time stamp from an event's analog trace 0: smoothing, the
// constant-fraction signal, its baseline, the first crossing after the
// pre-trigger and a cubic through the four samples around it.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Internal.h"
#include "VELKReadout.h"

namespace {

// Derives a fine time stamp from a digitised pulse by the constant-fraction method.
// GENERIC_GetCFDParameters reads a channel's settings and converts times to samples; values of
// this kind are the arguments of GENERIC_FineTimeStamp. That function uses the channel's CFDBuffer
// as its work area and the output trace first for the smoothed input, then for the finished
// signal, so its numbered steps depend on their order. GENERIC_SolveCubic finds the crossing
// between two samples.
constexpr VELKLogSource kLog = VELK_LOG_GENERIC;
// Beyond this the smoothing window would exceed any trace.
constexpr uint32_t kMaxSmoothExp = 20;

int readSamples(DigitizerContext *ctx, uint32_t channel, ParameterRecord *p, const char *what,
                double *value) {
    const int err = c_pget(ctx, p, value);
    if (err != DPPL_SUCCESS)
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR, "[%u] Can't get %s from board (%i).", channel, what,
                  err);
    return err;
}

double cubic(double a0, double a1, double a2, double a3, double x) {
    return ((a3 * x + a2) * x + a1) * x + a0;
}

} // namespace

extern "C" {

// The structure is written only after all six values have been read, so an error leaves out
// unchanged.
int GENERIC_GetCFDParameters(DigitizerContext *ctx, uint32_t channel, CFDParameters *out) {
    const int ch = static_cast<int>(channel);
    ParameterRecord *preTrigger = c_pfindc(ctx, ch, DPPL_PARAM_CH_PRETRG);
    ParameterRecord *preGate = c_pfindc(ctx, ch, DPPL_PARAM_CH_GATEPRE);
    ParameterRecord *polarity = c_pfindc(ctx, ch, DPPL_PARAM_CH_POLARITY);
    if (preTrigger == nullptr || preGate == nullptr || polarity == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "[%u] Can't find preTrigger, preGate or polarity parameter.", channel);
        return DPPL_PARAMETER;
    }
    ParameterRecord *delay = c_pfindc(ctx, ch, DPPL_PARAM_CH_CFD_DELAY);
    ParameterRecord *fraction = c_pfindc(ctx, ch, DPPL_PARAM_CH_CFD_FRACTION);
    ParameterRecord *smoothing = c_pfindc(ctx, ch, DPPL_PARAM_CH_CFD_SMOOTHEXP);
    if (delay == nullptr || fraction == nullptr || smoothing == nullptr) {
        VELK_BLOG(kLog, ctx, DPPL_LOG_ERROR,
                  "[%u] Can't find CFD delay, fraction or smoothing parameter.", channel);
        return DPPL_PARAMETER;
    }
    double values[6] = {};
    // The order must match kWhat and the indices used on values below: entry 3, for instance, is
    // the delay in all three.
    ParameterRecord *records[6] = {preTrigger, preGate, polarity, delay, fraction, smoothing};
    static constexpr const char *kWhat[6] = {"PreTrigger", "PreGate",      "Polarity",
                                             "CFD Delay",  "CFD Fraction", "CFD Smoothing exp."};
    for (int i = 0; i < 6; ++i) {
        const int err = readSamples(ctx, channel, records[i], kWhat[i], &values[i]);
        if (err != DPPL_SUCCESS)
            return err;
    }
    const double period = ctx->BrdDescr.SamplingPeriod;
    // Converts ns to whole samples, rounding down: 10 ns at a period of 4 ns gives 2. Zero,
    // negative, NaN or oversized values give 0, since converting them to uint32_t could be
    // undefined.
    auto samples = [period](double ns) {
        const double s = period > 0 ? ns / period : 0;
        return s > 0 && s < 4294967295.0 ? static_cast<uint32_t>(s) : 0u;
    };
    auto whole = [](double v) { return v > 0 && v < 4294967295.0 ? static_cast<uint32_t>(v) : 0u; };
    out->preTrigger = samples(values[0]);
    out->preGate = samples(values[1]);
    out->polarity = static_cast<int32_t>(values[2]);
    out->delay = samples(values[3]);
    out->fraction = values[4];
    out->smoothExp = whole(values[5]);
    return DPPL_SUCCESS;
}

// Method of false position on the interval 1 to 2, where the cubic should change sign. Each step
// cuts the chord with zero and replaces the end whose sign matches, so the root stays enclosed.
// For a0 = -3, a1 = 2 and the rest 0, the ends are -1 and 1 and the first step gives 1.5 exactly.
// Otherwise four steps are made and the end a is returned.
double GENERIC_SolveCubic(double a0, double a1, double a2, double a3) {
    double a = 1, b = 2;
    double fa = cubic(a0, a1, a2, a3, a), fb = cubic(a0, a1, a2, a3, b);
    for (int step = 0; step < 4; ++step) {
        // A flat chord has no zero and would divide by 0.
        if (fb == fa)
            return a;
        const double t = (a * fb - b * fa) / (fb - fa);
        const double ft = cubic(a0, a1, a2, a3, t);
        if (ft == 0)
            return t;
        if (std::signbit(ft) == std::signbit(fa)) {
            a = t;
            fa = ft;
        } else {
            b = t;
            fb = ft;
        }
    }
    return a;
}

// Returns -1 for unusable input or when no crossing is found. input and output must be separate
// arrays, because the moving sum reads input[i - window] again after that output sample has been
// written.
int64_t GENERIC_FineTimeStamp(DigitizerContext *ctx, uint32_t channel, uint32_t delay,
                              uint32_t smoothExp, const uint16_t *input, uint16_t *output,
                              double fraction, uint32_t samples, uint32_t preTrigger,
                              uint32_t preGate, bool positive) {
    if (channel >= VELK_MAX_CHANNELS || input == nullptr || output == nullptr)
        return -1;
    ChannelRecord &ch = ctx->Channels[channel];
    double *c = ch.CFDBuffer;
    // A missing work buffer counts as length 0 and so fails the check below.
    const uint32_t n = std::min(samples, c != nullptr ? ch.CFDLength : 0u);
    // A pre-gate not below the pre-trigger leaves no samples for the baseline.
    if (n < 4 || preGate >= preTrigger)
        return -1;
    // The mean uses 90 % of the samples before the gate: 100 and 20 give 72. A difference of 1
    // rounds down to 0 and is refused, as it would divide by zero.
    const uint32_t baselineSamples =
        std::min(static_cast<uint32_t>(0.9 * (preTrigger - preGate)), n);
    if (baselineSamples == 0)
        return -1;

    // 1. Smoothing by a moving sum of 2^S samples, into the output trace.
    const uint32_t s = std::min(smoothExp, kMaxSmoothExp);
    const uint64_t window = uint64_t{1} << s;
    uint64_t sum = 0;
    // Until the window is full, the sum is divided by the samples seen so far. With s = 1, inputs
    // 10, 20, 40 give 10, 15 and 60 >> 1 = 30.
    for (uint32_t i = 0; i < n; ++i) {
        sum += input[i];
        if (i >= window)
            sum -= input[i - window];
        output[i] = static_cast<uint16_t>(i < window ? sum / (i + 1) : sum >> s);
    }
    // 2. Constant-fraction signal.
    const double full = std::ldexp(1.0, static_cast<int>(std::min(ctx->BrdDescr.ADCBits, 31u))) - 1;
    // Positive pulses are mirrored at full scale, 16383 for 14 bits, so both polarities appear as
    // a dip. It reads the smoothed output, so c must be complete before step 4 overwrites that
    // trace.
    auto signal = [&](uint32_t i) {
        return positive ? full - output[i] : static_cast<double>(output[i]);
    };
    const double s0 = signal(0);
    // With fraction 0.25, a level of 1000 gives -750. A drop to 900 first gives 225 - 1000 = -775
    // and, once the delay has passed, 225 - 900 = -675, so the signal crosses its baseline
    // upwards.
    for (uint32_t i = 0; i < n; ++i)
        c[i] = fraction * signal(i) - (i < delay ? s0 : signal(i - delay));
    // 3. Baseline.
    double baseline = 0;
    for (uint32_t i = 0; i < baselineSamples; ++i)
        baseline += c[i];
    baseline /= baselineSamples;
    // 4. Output trace: the signal less its baseline.
    for (uint32_t i = 0; i < n; ++i)
        output[i] = static_cast<uint16_t>(static_cast<int32_t>(c[i] - baseline));
    // 5. First crossing; the cubic needs c[j + 1], so j stops at n - 2.
    for (uint32_t j = std::max(preTrigger, 2u); j + 1 < n; ++j) {
        // Only an upward crossing counts, with one sample strictly below the baseline and the next
        // strictly above.
        if (!(c[j - 1] < baseline && baseline < c[j]))
            continue;
        const double y0 = c[j - 2] - baseline, y1 = c[j - 1] - baseline;
        const double y2 = c[j] - baseline, y3 = c[j + 1] - baseline;
        // Coefficients of the cubic through y0 to y3 at x = 0 to 3, from their differences. As y1
        // < 0 < y2, the sign changes between 1 and 2, as the solver needs. Values -3, -1, 1, 3
        // give a3 = 0, a2 = 0, a1 = 2.
        const double a3 = (y3 - y0 - 3 * (y2 - y1)) / 6;
        const double a2 = (y2 + y0 - 2 * y1) / 2 - 3 * a3;
        const double a1 = y1 - y0 - a3 - a2;
        // 6, 7. Root between samples j - 1 and j, in ps from the pre-trigger.
        const double t = GENERIC_SolveCubic(y0, a1, a2, a3);
        return static_cast<int64_t>((t - 1 + j - preTrigger) * ctx->BrdDescr.SamplingPeriod * 1000);
    }
    return -1;
}

} // extern "C"
