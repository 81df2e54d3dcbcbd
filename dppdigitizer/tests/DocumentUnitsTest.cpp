// The installed board documents on simulated boards: times in ns against the
// registers' sample units, buffers sized from them, and the hardware gain of
// the Borvin PHA firmware kept in step with its shaping by the plug-in hooks.
#include <gtest/gtest.h>

#include "DecodeTestSupport.h"
#include "VELKDecodeCommon.h"
#include "VELKAcquisition.h"
#include "VELKDPPLayer.h"
#include "VELKEvents.h"
#include "velksim/registers.h"

using namespace drivertest;
namespace reg = velksim::reg;

namespace {

ParameterRecord *board(DigitizerContext *ctx, int code) {
    ParameterRecord *p = c_pfind(ctx, code);
    EXPECT_NE(p, nullptr) << code;
    return p;
}

ParameterRecord *channel(DigitizerContext *ctx, int ch, int code) {
    ParameterRecord *p = c_pfindc(ctx, ch, code);
    EXPECT_NE(p, nullptr) << "channel " << ch << " code " << code;
    return p;
}

constexpr uint32_t kTraceSamples = 64;

class DocumentUnits : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        velksim_set_seed(20261221);
        velksim_use_manual_clock(1);
    }
    void TearDown() override { velksim_use_manual_clock(0); }
};

// Defaults in ns keep the register values of 1000-sample records and a
// 64-sample pre-trigger; a record length in ns sizes the traces to exactly
// what the board sends. The Cadrel PHA board records traces with its default
// digital probe.
TEST_P(DocumentUnits, TimesInNanosecondsSizeTracesToWhatTheBoardSends) {
    OpenBoard open(GetParam());
    ASSERT_EQ(open.result(), 0);
    DigitizerContext *ctx = open.get();
    const double period = ctx->BrdDescr.SamplingPeriod;
    ParameterRecord *recordLength = board(ctx, DPPL_PARAM_RECLEN);
    ASSERT_NE(recordLength, nullptr);
    EXPECT_DOUBLE_EQ(recordLength->Value, 1000 * period);
    EXPECT_EQ(open.readRegister(0x1020) & 0x3FFF, 125u);
    ParameterRecord *preTrigger = channel(ctx, 0, DPPL_PARAM_CH_PRETRG);
    ASSERT_NE(preTrigger, nullptr);
    EXPECT_DOUBLE_EQ(preTrigger->Value, 64 * period);
    EXPECT_EQ(open.readRegister(preTrigger->RegAddr) & 0x1FF, 16u);

    ASSERT_EQ(c_pset(ctx, board(ctx, DPPL_PARAM_WAVEFORMS), 1), 0);
    ASSERT_EQ(c_pset(ctx, recordLength, recordLengthFor(ctx, kTraceSamples)), 0);
    EXPECT_EQ(open.readRegister(0x1020) & 0x3FFF, kTraceSamples / 8);
    ASSERT_EQ(c_brealloc(ctx), 0);
    ASSERT_EQ(c_bstarta(ctx), 0);
    uint32_t traces = 0;
    for (int ms = 0; ms < 200 && traces == 0; ++ms) {
        velksim_advance_clock_ns(1'000'000);
        ASSERT_EQ(c_getDPPEvents(ctx, nullptr), 0) << "at " << ms << " ms";
        for (uint32_t c = 0; c < ctx->BrdDescr.ChannelCount; ++c)
            for (uint32_t e = 0; e < ctx->Channels[c].NEvents; ++e) {
                const EventWaveforms *w = ctx->Channels[c].Events[e].WaveRecord;
                ASSERT_NE(w, nullptr);
                EXPECT_EQ(w->Analog[0].Length, kTraceSamples);
                EXPECT_EQ(w->NSamples, kTraceSamples);
                ++traces;
            }
    }
    EXPECT_GT(traces, 0u);
    EXPECT_EQ(c_bstopa(ctx), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, DocumentUnits,
                         ::testing::Values(kBorvinPHA, kCadrelPHA, kTamselPSD, kEskvalPSD,
                                           kDunmorQDC));

// The DC offset is a percent of full scale: the plug-in turns it into the DAC
// code through the unit's polarity and its calibration, gain P0 and offset P1,
// which start neutral. Every family has both ADC-calibration switches, off.
TEST_P(DocumentUnits, DcOffsetInPercentThroughPolarityAndCalibration) {
    OpenBoard open(GetParam());
    ASSERT_EQ(open.result(), 0);
    DigitizerContext *ctx = open.get();
    const bool groups = ctx->BrdDescr.GroupCount > 0;
    auto unit = [&](int code) {
        ParameterRecord *p = groups ? c_pfindg(ctx, 1, code) : c_pfindc(ctx, 1, code);
        EXPECT_NE(p, nullptr) << code;
        return p;
    };
    ParameterRecord *offset = unit(groups ? DPPL_PARAM_GR_DCOFFSET : DPPL_PARAM_CH_DCOFFSET);
    ParameterRecord *polarity = unit(groups ? DPPL_PARAM_GR_POLARITY : DPPL_PARAM_CH_POLARITY);
    ParameterRecord *gain = unit(groups ? DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P0
                                        : DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P0);
    ParameterRecord *shift = unit(groups ? DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P1
                                         : DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P1);
    ASSERT_TRUE(offset && polarity && gain && shift);
    const uint32_t dac = reg::channelRegister(reg::kChDcOffset, 1);
    EXPECT_EQ(gain->Value, 1.0);
    EXPECT_EQ(shift->Value, 0.0);
    EXPECT_EQ(offset->Max, 100.0);
    EXPECT_DOUBLE_EQ(offset->Value, 50.0);
    EXPECT_EQ(open.readRegister(dac) & 0xFFFF, 32767u) << "655.35 x 50, truncated";

    ASSERT_EQ(c_pset(ctx, polarity, polarity->Values[0].Value), 0); // positive
    ASSERT_EQ(c_pset(ctx, offset, 25), 0);
    EXPECT_EQ(open.readRegister(dac) & 0xFFFF, 49151u) << "positive: 655.35 x (100 - 25)";
    double value = 0;
    ASSERT_EQ(c_pget(ctx, offset, &value), 0);
    EXPECT_DOUBLE_EQ(value, 25.0);

    // A baseline of 0.5 x setting + 10: 30 % asks for a setting of 40 %.
    ASSERT_EQ(c_pset(ctx, gain, 0.5), 0);
    ASSERT_EQ(c_pset(ctx, shift, 10), 0);
    ASSERT_EQ(c_pset(ctx, offset, 30), 0);
    EXPECT_EQ(open.readRegister(dac) & 0xFFFF, 39321u) << "655.35 x (100 - 40)";
    ASSERT_EQ(c_pget(ctx, offset, &value), 0);
    EXPECT_NEAR(value, 30.0, 0.005);

    for (int code : {DPPL_PARAM_ADCCALIB_ONSTART_ENABLE, DPPL_PARAM_ADCCALIB_FROMFLASH_ENABLE}) {
        ParameterRecord *p = board(ctx, code);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Value, p->Values[0].Value) << code << " starts FALSE";
    }
}

uint32_t shiftRegister(OpenBoard &open, uint32_t ch) {
    return open.readRegister(reg::channelRegister(reg::kChTrapezoidShift, ch)) & 0x3F;
}

uint32_t gainRegister(OpenBoard &open, uint32_t ch) {
    return open.readRegister(reg::channelRegister(reg::kChGainRegister, ch)) & 0xFFFF;
}

// The triangle filters in the registers are those the library computes.
void expectTriangles(OpenBoard &open, int ch) {
    uint32_t slowNorm = 0, fastNorm = 0, slowShift = 0, fastShift = 0;
    ASSERT_EQ(c_calcTriangParams(open.get(), ch, &slowNorm, &fastNorm, &slowShift, &fastShift), 0);
    const auto unit = static_cast<uint32_t>(ch);
    EXPECT_EQ(open.readRegister(reg::channelRegister(0xC8, unit)) & 0x1FFFFF,
              fastNorm | fastShift << 16);
    EXPECT_EQ(open.readRegister(reg::channelRegister(0xCC, unit)) & 0x1FFFFF,
              slowNorm | slowShift << 16);
}

// Shift = trunc(log2(rise samples x decay samples / fine gain)); gain register
// = trunc(fine gain x 2^shift x 65535 / (rise x decay)). Defaults at 10 ns:
// 200 x 5000 samples, fine gain 1000.
TEST(DocumentUnitsBorvin, GainRegisterFollowsFineGainAndShaping) {
    OpenBoard open(kBorvinPHA);
    ASSERT_EQ(open.result(), 0);
    DigitizerContext *ctx = open.get();
    EXPECT_EQ(shiftRegister(open, 2), 9u);
    EXPECT_EQ(gainRegister(open, 2), 33553u);
    expectTriangles(open, 2);

    ASSERT_EQ(c_pset(ctx, channel(ctx, 2, DPPL_PARAM_CH_FGAIN), 3000), 0);
    EXPECT_EQ(shiftRegister(open, 2), 8u);
    EXPECT_EQ(gainRegister(open, 2), 50330u); // 3000 x 256 x 65535 / 10^6
    ASSERT_EQ(c_pset(ctx, channel(ctx, 2, DPPL_PARAM_CH_TDECAY), 20000), 0); // 2000 samples
    EXPECT_EQ(shiftRegister(open, 2), 7u);
    EXPECT_EQ(gainRegister(open, 2), 62913u); // 3000 x 128 x 65535 / 400000
    expectTriangles(open, 2);
    ASSERT_EQ(c_pset(ctx, channel(ctx, 2, DPPL_PARAM_CH_TRAP_TRISE), 4000), 0); // 400 samples
    EXPECT_EQ(shiftRegister(open, 2), 8u);
    EXPECT_EQ(gainRegister(open, 2), 62913u);
    ASSERT_EQ(c_pset(ctx, channel(ctx, 2, DPPL_PARAM_CH_RCCR2_RISE), 160), 0);
    expectTriangles(open, 2);

    EXPECT_EQ(shiftRegister(open, 3), 9u) << "other channels keep theirs";
    EXPECT_EQ(gainRegister(open, 3), 33553u);
}

} // namespace

namespace {

// The probe a trace slot's list value names is the probe the decoder labels
// the trace with, for every register code the list offers.
TEST(DocumentProbes, PhaTraceListsNameTheDecodersProbes) {
    struct Case {
        Link link;
        uint32_t slot;
        const uint32_t *table;
        size_t size;
    };
    using namespace velk::decode;
    const Case cases[] = {
        {kBorvinPHA, 0, kProbesA0.data(), kProbesA0.size()},
        {kBorvinPHA, 1, kProbesA1.data(), kProbesA1.size()},
        {kBorvinPHA, 2, kProbesDB.data(), kProbesDB.size()},
        {kCadrelPHA, 1, kProbesA1.data(), kProbesA1.size()},
        {kCadrelPHA, 2, kProbesDC.data(), kProbesDC.size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("link " + std::to_string(c.link) + " slot " + std::to_string(c.slot));
        OpenBoard board(c.link);
        ASSERT_EQ(board.result(), 0);
        const ParameterRecord *probe = _pretrieve(board->TraceParams[c.slot], DPPL_PARAM_VTRACE_PROBE);
        ASSERT_NE(probe, nullptr);
        ASSERT_GT(probe->NValues, 0);
        for (uint16_t i = 0; i < probe->NValues; ++i) {
            const ParamListValue &v = probe->Values[i];
            ASSERT_LT(v.RegValue, c.size) << v.CodeName;
            EXPECT_EQ(c.table[v.RegValue], v.Value) << v.CodeName;
        }
    }
}

// A fine gain of 0 leaves the hardware gain nothing to normalise: it is
// refused (raised to the minimum) before the register is written.
TEST(DocumentProbes, BorvinFineGainOfZeroIsRaisedBeforeTheWrite) {
    OpenBoard board(kBorvinPHA);
    ASSERT_EQ(board.result(), 0);
    ParameterRecord *gain = channel(board.get(), 0, DPPL_PARAM_CH_FGAIN);
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(c_pset(board.get(), gain, 0), 0);
    EXPECT_EQ(gain->Value, 1);
    EXPECT_EQ(board.readRegister(0x10C4) & 0xFFFF, 1u);
}

} // namespace
