// Board utilities: software triggers, probe names, shaping-filter constants and
// the rise time of an input trace.
#include <cmath>

#include "CBoard_Ostra.h"
#include "CBoard_Varnok.h"
#include "Internal.h"
#include "VELKDigitizer.h"
#include "VELKUtility.h"

namespace {

// ProbeId that c_CalcRiseTime looks for among the analog traces.
constexpr int kInputProbe = 1;
constexpr uint32_t kAutosetStartRegister = 0x814C;
constexpr uint32_t kAutosetStopRegister = 0x8160;
constexpr uint32_t kSampleAdvanceRegister = 0x103C;

// Probe index of the interface -> virtual-probe code of the digitizer library.
int probeCode(int index) {
    // Indexes 0 to 8 go through the table, so 0 gives 9 and 8 gives 4. Indexes 9 to 26 move up by
    // one, so 26 gives 27. Anything else gives -1.
    constexpr int kFirst[] = {9, 0, 1, 2, 3, 5, 6, 7, 4};
    if (index >= 0 && index < 9)
        return kFirst[index];
    if (index >= 9 && index <= 26)
        return index + 1;
    return -1;
}

// Shift and norm of one filter stage; false when x cannot be represented.
bool triangStage(double x, uint32_t *norm, uint32_t *shift) {
    // Below 1 the floor would be 0, which has no leading one bit to count, and from 2^32 on the
    // cast to uint32_t would be out of range. The finite test also catches the infinities and NaN
    // that a zero sampling period produces in the caller.
    if (!std::isfinite(x) || x < 1.0 || x >= 4294967296.0)
        return false;
    // s is the position of the highest set bit of floor(x), and the norm is 65535 * 2^s / x
    // rounded down, which keeps it in the upper half of 16 bits. For x = 100, s is 6 and the norm
    // is 65535 * 64 / 100 = 41942.
    const int s = 31 - c_clz(static_cast<uint32_t>(std::floor(x)));
    *shift = static_cast<uint32_t>(s);
    *norm = static_cast<uint32_t>(std::floor(65535.0 * std::ldexp(1.0, s) / x));
    return true;
}

// Position, in fractional samples, where the line from y[i - 1] to y[i] meets level; i must be at
// least 1. With y[4] = 10, y[5] = 20 and level 15, the result for i = 5 is 4.5. A flat step gives
// i - 1 instead of dividing by zero.
double crossing(int i, double level, const uint16_t *y) {
    const double rise = static_cast<double>(y[i]) - y[i - 1];
    const double fraction = rise != 0 ? (level - y[i - 1]) / rise : 0.0;
    return (i - 1) + fraction;
}

} // namespace

extern "C" {

int c_sendswtrigger(DigitizerContext *ctx) {
    if (ctx == nullptr)
        return DPPL_NULL_ARGUMENT;
    // The front end is tested before DriverKind because it has its own command path; of the
    // remaining boards, those with a nonzero DriverKind are refused.
    if (ostra::isFrontEnd(ctx))
        return Ostra_SendCommand(ctx, ctx->OstraDevHandle, ostra::kCmdSwTrigger);
    if (ctx->DriverKind != 0)
        return DPPL_NOT_SUPPORTED;
    // The first failing channel ends the loop, so channel 0 may already have been triggered when
    // an error is returned for channel 1.
    if (velk::isVarnok(ctx)) {
        // The board trigger of an analyser is a trigger of each of its two channels.
        for (uint32_t c = 0; c < 2; ++c)
            if (XVAR_DGTZ_SendChannelSWTrigger(ctx->Handle, c) != 0)
                return DPPL_DIGITIZER_API;
        return 0;
    }
    if (VELK_DGTZ_SendSWtrigger(ctx->Handle) != 0)
        return DPPL_DIGITIZER_API;
    return 0;
}

// Channel triggers exist on multichannel-analyser boards only.
int c_sendcswtrigger(DigitizerContext *ctx, int channel) {
    if (ctx == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (!velk::isVarnok(ctx))
        return DPPL_NOT_SUPPORTED;
    // A negative channel is refused here, before the cast would turn it into a huge number. The
    // upper limit is left to the library call, and both cases return the same code.
    if (channel < 0 || XVAR_DGTZ_SendChannelSWTrigger(ctx->Handle, static_cast<uint32_t>(channel)) != 0)
        return DPPL_DIGITIZER_API;
    return 0;
}

// The autoset and sample-advance commands exist on multichannel-analyser boards
// only; every other board succeeds without doing anything.
int c_cautosetstart(DigitizerContext *ctx, int channel, int mode) {
    if (ctx == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (!velk::isVarnok(ctx))
        return 0;
    // Old data is cleared first unless this channel is already acquiring. The clear call takes the
    // board handle and no channel. If it fails, autoset is not started; a channel outside the
    // array skips the clear but still reaches the register write.
    if (channel >= 0 && channel < VELK_MAX_CHANNELS &&
        ctx->Channels[channel].AcqStatus != ACQ_RUNNING) {
        const int rc = XVAR_DGTZ_ClearData(ctx->Handle);
        if (rc != 0) {
            VELK_BLOG(VELK_LOG_DPPLAYER, ctx, DPPL_LOG_ERROR, "Error in VELK_DGTZ_ClearData: %i",
                      rc);
            return DPPL_DIGITIZER_API;
        }
    }
    // Channel and mode share the low four bits of the value: channel 1 with mode 2 writes 3.
    return c_rwrite(ctx, kAutosetStartRegister, static_cast<uint32_t>(channel | mode) & 0xF);
}

int c_cautosetstop(DigitizerContext *ctx, int channel, int mode) {
    if (ctx == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (!velk::isVarnok(ctx))
        return 0;
    return c_rwrite(ctx, kAutosetStopRegister, static_cast<uint32_t>(channel | mode) & 0xF);
}

int c_csampleadvance(DigitizerContext *ctx, int channel) {
    if (ctx == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (!velk::isVarnok(ctx))
        return 0;
    // The channel number goes into the address from bit 8 up, so channel 1 writes to 0x113C.
    return c_rwrite(ctx, (static_cast<uint32_t>(channel) << 8) | kSampleAdvanceRegister, 1);
}

int c_pgetn(int probeIndex, char *name) {
    if (name == nullptr)
        return DPPL_NULL_ARGUMENT;
    // An index without a code is passed on as -1. A failed lookup is logged as a warning and the
    // function still returns 0; a null name is the one error it reports.
    const int code = probeCode(probeIndex);
    if (VELK_DGTZ_GetDPP_VirtualProbeName(code, name) != 0)
        VELK_LOG(VELK_LOG_DPPLAYER, DPPL_LOG_WARNING, "Can't get name of Probe %d", probeIndex);
    return 0;
}

int c_calcTriangParams(DigitizerContext *ctx, int channel, uint32_t *slowNorm, uint32_t *fastNorm,
                       uint32_t *slowShift, uint32_t *fastShift) {
    if (ctx == nullptr || slowNorm == nullptr || fastNorm == nullptr || slowShift == nullptr ||
        fastShift == nullptr)
        return DPPL_NULL_ARGUMENT;
    // A missing decay or rise parameter returns the same code as a null argument, so the log text
    // is what tells them apart.
    const ParameterRecord *decay = c_pfindc(ctx, channel, DPPL_PARAM_CH_TDECAY);
    if (decay == nullptr) {
        VELK_BLOG(VELK_LOG_DPPLAYER, ctx, DPPL_LOG_ERROR, "Can't get decay time param.");
        return DPPL_NULL_ARGUMENT;
    }
    const ParameterRecord *rise = c_pfindc(ctx, channel, DPPL_PARAM_CH_RCCR2_RISE);
    if (rise == nullptr) {
        VELK_BLOG(VELK_LOG_DPPLAYER, ctx, DPPL_LOG_ERROR, "Can't get rise time param.");
        return DPPL_NULL_ARGUMENT;
    }
    // Both times are turned into sample counts. With decay 1000, rise 20 and period 10, tau is 100
    // and rho is 2. The fast stage gets x = 200, shift 7 and norm 41942; the slow stage gets x =
    // 600, shift 9 and norm 55923.
    const double period = ctx->BrdDescr.SamplingPeriod;
    // These divisions run before the period is checked. In floating point a zero period yields
    // infinity or NaN, which the test below turns into DPPL_PARAMETER. The fast outputs may
    // already be written when the slow stage is the one that fails.
    const double tau = decay->Value / period;
    const double rho = rise->Value / period;
    // A zero sampling period or zero time constants have no filter constants.
    if (!(period > 0) || !triangStage(tau * rho, fastNorm, fastShift) ||
        !triangStage(3 * tau * rho, slowNorm, slowShift)) {
        VELK_BLOG(VELK_LOG_DPPLAYER, ctx, DPPL_LOG_ERROR,
                  "Invalid shaping times for channel %i: decay %.3f, rise %.3f, sampling %.3f.",
                  channel, decay->Value, rise->Value, period);
        return DPPL_PARAMETER;
    }
    return 0;
}

int c_CalcRiseTime(int shift, const EventWaveforms *waves, int from, int to) {
    if (waves == nullptr || waves->NSamples == 0)
        return 0;
    const TraceRecord *trace = nullptr;
    // The first analog trace with the input probe and data wins; without one the result is 0.
    for (const TraceRecord &t : waves->Analog)
        if (t.ProbeId == kInputProbe && t.Data != nullptr) {
            trace = &t;
            break;
        }
    if (trace == nullptr)
        return 0;
    // The event and the trace each carry a length, and the smaller one bounds every read below.
    const uint32_t n = waves->NSamples < trace->Length ? waves->NSamples : trace->Length;
    // The baseline window must lie inside the trace, and the window must fit an int.
    if (from < 0 || from >= to || static_cast<uint32_t>(to) > n || shift < 0 || shift > 30)
        return 0;
    // Holds the smoothed trace. The range check above guarantees that n is at least 1, and there
    // is no return between here and the c_free at the end.
    auto *y = static_cast<uint16_t *>(c_malloc(n * sizeof(uint16_t)));
    if (y == nullptr)
        return 0;
    const auto *x = static_cast<const uint16_t *>(trace->Data);
    const uint32_t window = 1u << shift;
    int64_t sum = 0;
    // Running mean over 2^shift samples. Until the window is full, the sum is divided by the
    // samples seen so far; after that the oldest sample drops out and the shift does the division.
    // With shift 2 and input 4, 8, 12, 16, 20, the output is 4, 6, 8, 10, 14.
    for (uint32_t i = 0; i < n; ++i) {
        sum += x[i];
        if (i < window) {
            y[i] = static_cast<uint16_t>(sum / (i + 1));
        } else {
            sum -= x[i - window];
            y[i] = static_cast<uint16_t>(sum >> shift);
        }
    }
    // Mean of the smoothed samples from `from` up to but not including `to`; the earlier check
    // that from < to keeps the divisor positive.
    double baseline = 0;
    for (int i = from; i < to; ++i)
        baseline += y[i];
    baseline /= (to - from);
    // The search for the peak starts one sample after `to`, and the peak stays 0 when no samples
    // are left there.
    uint16_t peak = 0;
    for (uint32_t i = static_cast<uint32_t>(to) + 1; i < n; ++i)
        peak = y[i] > peak ? y[i] : peak;
    // Thresholds at 10 and 90 percent of the height: a baseline of 100 and a peak of 1100 give 200
    // and 1000.
    const double low = baseline + 0.1 * (peak - baseline);
    const double high = baseline + 0.9 * (peak - baseline);
    double p10 = 0, p90 = 0;
    // Starts at 1 because crossing reads the sample before i. A p10 of 0 means not found yet, so
    // the first sample above low sets it, and the first one above high ends the scan.
    for (uint32_t i = 1; i < n; ++i) {
        if (p10 == 0 && y[i] > low)
            p10 = crossing(static_cast<int>(i), low, y);
        if (y[i] > high) {
            p90 = crossing(static_cast<int>(i), high, y);
            break;
        }
    }
    c_free(y);
    // The result is in thousandths of a sample, cut toward zero: crossings at 10.25 and 14.5 give
    // 4250.
    return static_cast<int>(std::trunc((p90 - p10) * 1000));
}

} // extern "C"
