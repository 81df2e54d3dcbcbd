// Value conversions both ways, their clamps and roundings, and what they give
// when a related parameter is missing or a divisor is zero.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"

namespace {

using fdtest::FakeBoard;
using fdtest::LoneRecord;

// One conversion pair: ns goes in, reg is the expected register, and back is what that register
// converts to. Where ns isn't a whole number of register steps, back is smaller than ns.
struct SampleCase {
    const char *name;
    ValToRegFcn toRegister;
    RegToValFcn toValue;
    double ns;
    uint32_t reg;
    double back;
};

TEST(FdSampleConversions, BothWaysWithTruncation) {
    FakeBoard board; // T = 4 ns
    // Each register unit is the period times the factor in the name, and fractions are dropped:
    // for x2, 103 / 8 = 12.875 gives 12, which reads back as 96. In offset3, 40 ns is 10 samples,
    // stored as 7. The negative case keeps the low 32 bits of -2, and the way back reads them as
    // unsigned.
    const SampleCase cases[] = {
        {"x1", NanoToSample, SampleToNano, 103, 25, 100},
        {"offset3", NanoToSample_offset3, SampleToNano_offset3, 40, 7, 40},
        {"x2", NanoToSample2, SampleToNano2, 103, 12, 96},
        {"x4", NanoToSample4, SampleToNano4, 100, 6, 96},
        {"x8", NanoToSample8, SampleToNano8, 100, 3, 96},
        {"x12", NanoToSample12, SampleToNano12, 100, 2, 96},
        {"x16", NanoToSample16, SampleToNano16, 130, 2, 128},
        {"negative", NanoToSample, SampleToNano, -8, 0xFFFFFFFEu, 4294967294.0 * 4},
    };
    for (const SampleCase &c : cases) {
        LoneRecord p;
        ConversionContext cc = p.on(board.get());
        EXPECT_EQ(c.toRegister(&cc, c.ns), c.reg) << c.name;
        EXPECT_DOUBLE_EQ(c.toValue(&cc, c.reg), c.back) << c.name;
    }
    LoneRecord p;
    ConversionContext cc = p.on(board.get());
    // 0xFFFFFFFF + 3 wraps to 2 before the multiplication by the period.
    EXPECT_DOUBLE_EQ(SampleToNano_offset3(&cc, 0xFFFFFFFFu), 2 * 4.0) << "32-bit sum wraps";
    EXPECT_DOUBLE_EQ(ReliabToPercent(nullptr, 7), 100.0);
}

TEST(FdSampleConversions, ZeroPeriodAndNaNSaturate) {
    FakeBoard board;
    board->BrdDescr.SamplingPeriod = 0;
    LoneRecord p;
    ConversionContext cc = p.on(board.get());
    EXPECT_EQ(NanoToSample(&cc, 100), 0xFFFFFFFFu); // +inf: the top of the integer range
    EXPECT_EQ(NanoToSample(&cc, -100), 0u);         // -inf: its bottom, low word 0
    EXPECT_EQ(NanoToSample(&cc, 0), 0u);            // NaN
    // With a valid period again, the NaN now comes from the argument instead of from 0 / 0.
    board->BrdDescr.SamplingPeriod = 4;
    EXPECT_EQ(NanoToSample(&cc, std::numeric_limits<double>::quiet_NaN()), 0u);
}

// The register counts blocks of factor times period, and each case is built to give 10. Family 4
// has 10 * 1.5 * 16 = 240 ns, family 11 has 10 * 10 * 2 = 200 ns, and family 15 uses a factor of
// 1.
TEST(FdSampleConversions, ScopeRecordLengthUsesTheFamilyFactor) {
    FakeBoard board;
    LoneRecord p;
    ConversionContext cc = p.on(board.get());
    struct Case {
        uint32_t family;
        double period, ns;
        uint32_t reg;
    };
    const Case cases[] = {{4, 16, 240, 10}, {0, 4, 80, 10},  {11, 2, 200, 10},
                          {5, 1, 70, 10},   {15, 4, 40, 10}, {3, 4, 160, 10}};
    for (const Case &c : cases) {
        board->BrdDescr.BoardInfo.FamilyCode = c.family;
        board->BrdDescr.SamplingPeriod = c.period;
        EXPECT_EQ(ScopeRecLenValToReg(&cc, c.ns), c.reg) << c.family;
        EXPECT_DOUBLE_EQ(ScopeRecLenRegToVal(&cc, c.reg), c.ns) << c.family;
    }
}

// The shift is the largest n for which x * 2^n stays within the product of rise time and decay
// time, both in samples. The fixture gives channel 2 both times, so the tests vary only x.
class FdEnf : public ::testing::Test {
protected:
    FakeBoard board;
    LoneRecord enf{2};
    void SetUp() override {
        board.channel(2, DPPL_PARAM_CH_TRAP_TRISE, 100); // 25 samples
        board.channel(2, DPPL_PARAM_CH_TDECAY, 400);     // 100 samples: product 2500
    }
    uint32_t shift(double x) {
        ConversionContext cc = enf.on(board.get());
        return EnfToShf(&cc, x);
    }
};

TEST_F(FdEnf, LargestShiftUnderTheProduct) {
    EXPECT_EQ(shift(3), 9u); // 3 * 512 = 1536 <= 2500 < 3072
    // Equality still fits, so a shift of 0 is valid here. One more, and not even a shift of 0
    // fits: the result is -1, seen as an unsigned register.
    EXPECT_EQ(shift(2500), 0u);
    EXPECT_EQ(shift(2501), 0xFFFFFFFFu);
    EXPECT_EQ(shift(0.5), 12u); // 0.5 * 4096 = 2048
}

// Doubling zero or a negative number never passes the product, so a plain search would not end.
// Those inputs and NaN give 0, and a tiny positive value stops at 63.
TEST_F(FdEnf, ZeroNegativeAndTinyValuesEnd) {
    EXPECT_EQ(shift(0), 0u);
    EXPECT_EQ(shift(-1), 0u);
    EXPECT_EQ(shift(1e-300), 63u);
    EXPECT_EQ(shift(std::numeric_limits<double>::quiet_NaN()), 0u);
}

// The register alone can't tell which value produced it, since many values share a shift. The
// stored value is therefore returned if its own forward conversion gives this register, and 1
// otherwise.
TEST_F(FdEnf, ShfToEnfGivesTheValueThatProducesTheRegister) {
    enf.record.ValToReg = EnfToShf;
    enf.record.Value = 3;
    ConversionContext cc = enf.on(board.get());
    EXPECT_DOUBLE_EQ(ShfToEnf(&cc, 9), 3.0);
    EXPECT_DOUBLE_EQ(ShfToEnf(&cc, 8), 1.0);
    // Without a forward conversion the stored value can't be checked, so even the matching
    // register gives 1.
    enf.record.ValToReg = nullptr;
    EXPECT_DOUBLE_EQ(ShfToEnf(&cc, 9), 1.0);
}

// The rise time is looked up before the decay time. Adding the records one at a time reaches each
// message in turn.
TEST(FdEnfMissing, RiseOrDecayMissingGivesZero) {
    FakeBoard board;
    LoneRecord enf{3};
    ConversionContext cc = enf.on(board.get());
    EXPECT_EQ(EnfToShf(&cc, 3), 0u);
    EXPECT_TRUE(fdtest::logged("[3]: Can't get Trap Rise Time. Can't calculate ENF."));
    board.channel(3, DPPL_PARAM_CH_TRAP_TRISE, 100);
    EXPECT_EQ(EnfToShf(&cc, 3), 0u);
    EXPECT_TRUE(fdtest::logged("[3]: Can't get Input Decay Time. Can't calculate ENF."));
}

// DC offset in percent against a channel with polarity and calibration.
class FdDcOffset : public ::testing::Test {
protected:
    FakeBoard board;
    LoneRecord offset{5};
    ParameterRecord *polarity = nullptr, *p0 = nullptr, *p1 = nullptr;
    void SetUp() override {
        polarity = board.channel(5, DPPL_PARAM_CH_POLARITY, 0);
        p0 = board.channel(5, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P0, 1);
        p1 = board.channel(5, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P1, 0);
        // The code matters as well as the index: it makes the conversion look among channel
        // parameters, where the group code would look among group ones.
        offset.record.Code = DPPL_PARAM_CH_DCOFFSET;
        offset.record.Mask = 0xFFFF;
        offset.record.Incr = 0.01;
    }
    ConversionContext cc() { return offset.on(board.get()); }
};

TEST_F(FdDcOffset, PolarityAndFirmwareChooseTheDirection) {
    struct Case {
        double polarity;
        uint32_t dpp;
        double percent;
        uint32_t reg;
    };
    // For code 131, polarity 0 inverts the scale and the other polarities, 2 included, leave it
    // rising; codes 142 and 144 swap the two directions. At 50 percent, 32767.5 is truncated to
    // 32767.
    const Case cases[] = {
        {0, 131, 100, 0},     {0, 131, 0, 65535}, {1, 131, 100, 65535}, {1, 131, 0, 0},
        {0, 142, 100, 65535}, {1, 144, 100, 0},   {0, 131, 50, 32767},  {2, 131, 100, 65535},
    };
    for (const Case &c : cases) {
        polarity->Value = c.polarity;
        board->BrdDescr.DppCode = c.dpp;
        ConversionContext ctx = cc();
        EXPECT_EQ(DC_OFFValToReg(&ctx, c.percent), c.reg)
            << "polarity " << c.polarity << " dpp " << c.dpp << " x " << c.percent;
        // Only the ends of the scale are checked on the way back, as the midpoint has lost its
        // fraction.
        if (c.reg == 0 || c.reg == 65535) {
            EXPECT_DOUBLE_EQ(DC_OFFRegToVal(&ctx, c.reg), c.percent)
                << "polarity " << c.polarity << " dpp " << c.dpp;
        }
    }
}

// The scale is inverted here, so -50 percent means 150 percent of full scale and is held at the
// top, while 150 percent falls below zero and is held at 0.
TEST_F(FdDcOffset, ClampsToTheFieldAndSurvivesAZeroCalibration) {
    ConversionContext ctx = cc();
    EXPECT_EQ(DC_OFFValToReg(&ctx, -50), 65535u);
    EXPECT_EQ(DC_OFFValToReg(&ctx, 150), 0u);
    // The limit follows the width of the mask, not its position: twelve bits set give 0xFFF,
    // although the lowest of them is bit 4.
    offset.record.Mask = 0xFFF0;
    EXPECT_EQ(DC_OFFValToReg(&ctx, -50), 0xFFFu);
    offset.record.Mask = 0;
    EXPECT_EQ(DC_OFFValToReg(&ctx, 0), 0u) << "a field without bits holds nothing";
    offset.record.Mask = 0xFFFF;
    p0->Value = 0;
    EXPECT_EQ(DC_OFFValToReg(&ctx, 30), 0u); // 100 - inf
    EXPECT_EQ(DC_OFFValToReg(&ctx, 0), 0u);  // 0 / 0: NaN
    p0->Value = 2;
    p1->Value = 10;
    // The calibration is undone first: (50 - 10) / 2 = 20, and the inverted scale leaves 80
    // percent of 65535.
    EXPECT_EQ(DC_OFFValToReg(&ctx, 50), static_cast<uint32_t>(655.35 * 80));
    // The way back applies the calibration, giving about 110.0015, then rounds to the 0.01
    // increment. The tolerance is half of that increment.
    EXPECT_NEAR(DC_OFFRegToVal(&ctx, 32767), 100.0 * (65535 - 32767) / 65535 * 2 + 10, 0.005);
}

TEST_F(FdDcOffset, InvalidChannelFallsBackToChannelZero) {
    LoneRecord far{15, DPPL_PARAM_CH_DCOFFSET};
    far.record.Mask = 0xFFFF;
    board->BrdDescr.BoardInfo.Channels = 8;
    // Polarity 1 on channel 0 makes the fallback visible: 100 percent gives 65535, where the
    // fixture's polarity 0 on channel 5 would give 0.
    board.channel(0, DPPL_PARAM_CH_POLARITY, 1);
    board.channel(0, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P0, 1);
    board.channel(0, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P1, 0);
    ConversionContext ctx = far.on(board.get());
    EXPECT_EQ(DC_OFFValToReg(&ctx, 100), 65535u) << "channel 0 is negative";
    EXPECT_TRUE(fdtest::logged("Channel 15 is invalid. Will use 0 instead."));
}

// Polarity is looked up before the calibration, so channel 6 first has no records and then only a
// polarity, to reach both messages. Either gap gives 0 in both tested directions or on the forward
// path.
TEST_F(FdDcOffset, MissingTermsAndTheGroupPath) {
    LoneRecord lone{6, DPPL_PARAM_CH_DCOFFSET};
    ConversionContext ctx = lone.on(board.get());
    EXPECT_EQ(DC_OFFValToReg(&ctx, 50), 0u);
    EXPECT_DOUBLE_EQ(DC_OFFRegToVal(&ctx, 100), 0.0);
    EXPECT_TRUE(fdtest::logged("[6]: Can't get Polarity. Can't set DC OFFSET properly."));
    board.channel(6, DPPL_PARAM_CH_POLARITY, 0);
    EXPECT_EQ(DC_OFFValToReg(&ctx, 50), 0u);
    EXPECT_TRUE(
        fdtest::logged("[6]: Can't get Calibration Parameters. Can't set DC OFFSET properly."));

    LoneRecord groupOffset{1, DPPL_PARAM_GR_DCOFFSET};
    groupOffset.record.Mask = 0xFFFF;
    board.group(1, DPPL_PARAM_GR_POLARITY, 1);
    board.group(1, DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P0, 1);
    board.group(1, DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P1, 0);
    ctx = groupOffset.on(board.get());
    EXPECT_EQ(DC_OFFValToReg(&ctx, 100), 65535u);
    // The group records are still registered, but with a group count of 0 they are no longer
    // found.
    board->BrdDescr.GroupCount = 0;
    EXPECT_EQ(DC_OFFValToReg(&ctx, 100), 0u) << "no groups: no polarity";
}

TEST_F(FdDcOffset, VarnokFormHasNoPolarity) {
    board->BrdDescr.DppCode = 0;
    ConversionContext ctx = cc();
    polarity->Value = 1;
    // The register rises with the percentage, and 32767.5 is truncated.
    EXPECT_EQ(XVAR_DC_OFFValToReg(&ctx, 50), 32767u);
    EXPECT_EQ(XVAR_DC_OFFValToReg(&ctx, 200), 65535u);
    EXPECT_EQ(XVAR_DC_OFFValToReg(&ctx, -1), 0u);
    EXPECT_DOUBLE_EQ(XVAR_DC_OFFRegToVal(&ctx, 32767), 50.0) << "rounded to the 0.01 step";
    // Channel 9 has no calibration records, so both directions give 0.
    LoneRecord lone{9};
    ctx = lone.on(board.get());
    EXPECT_EQ(XVAR_DC_OFFValToReg(&ctx, 50), 0u);
    EXPECT_DOUBLE_EQ(XVAR_DC_OFFRegToVal(&ctx, 5), 0.0);
}

// The delay is a percentage of the channel's flat top, and its register comes from the flat top's
// own conversion functions. The fixture uses 1000 ns in steps of 4 ns, so 1 percent is 10 ns.
class FdFlatTopDelay : public ::testing::Test {
protected:
    FakeBoard board;
    LoneRecord ftd{4};
    ParameterRecord *flat = nullptr;
    void SetUp() override {
        flat = board.channel(4, DPPL_PARAM_CH_TRAP_TFLAT, 1000);
        flat->Incr = 4;
        flat->ValToReg = NanoToSample;
        flat->RegToVal = SampleToNano;
        ftd.record.Incr = 1;
    }
};

TEST_F(FdFlatTopDelay, PercentOfTheFlatTopBothWays) {
    ConversionContext cc = ftd.on(board.get());
    EXPECT_EQ(FTDValToReg(&cc, 80), 200u);  // 800 ns
    EXPECT_EQ(FTDValToReg(&cc, 33.3), 83u); // 333 ns snapped to 332 ns
    EXPECT_DOUBLE_EQ(FTDRegToVal(&cc, 200), 80.0);
    // Register 83 is 332 ns or 33.2 percent, which the delay's own increment of 1 rounds to 33.
    EXPECT_DOUBLE_EQ(FTDRegToVal(&cc, 83), 33.0);
    flat->Incr = 0;
    EXPECT_EQ(FTDValToReg(&cc, 33.3), 83u) << "no step: the time as it is";
    // Without conversion functions the time itself is the register, so 50 percent of 1000 ns gives
    // 500.
    flat->ValToReg = nullptr;
    flat->RegToVal = nullptr;
    EXPECT_EQ(FTDValToReg(&cc, 50), 500u);
    EXPECT_DOUBLE_EQ(FTDRegToVal(&cc, 500), 50.0);
    // A flat top of zero would be the divisor on the way back, so the result is 0 instead.
    flat->Value = 0;
    EXPECT_DOUBLE_EQ(FTDRegToVal(&cc, 500), 0.0);
}

TEST(FdFlatTopDelayMissing, NoFlatTop) {
    FakeBoard board;
    LoneRecord ftd{4};
    ConversionContext cc = ftd.on(board.get());
    EXPECT_EQ(FTDValToReg(&cc, 80), 0u);
    EXPECT_TRUE(fdtest::logged("[4]: Can't get Flat Top. Can't calculate FTD."));
    EXPECT_DOUBLE_EQ(FTDRegToVal(&cc, 80), 0.0);
    EXPECT_TRUE(fdtest::logged("[4]: Can't get Flat Top. Can't get FTD."));
}

TEST(FdPolyFit, ForwardRoundsAndClamps) {
    FakeBoard board;
    LoneRecord p;
    // The record keeps a pointer to this block, so each case can refill it without building a new
    // context.
    HVQuantityBlock fit{};
    p.record.Fit = &fit;
    ConversionContext cc = p.on(board.get());
    struct Case {
        uint32_t type;
        double c0, c1, c2, x;
        uint32_t reg;
    };
    // Type 0 uses only c0, type 1 adds c1 * x and type 2 adds c2 * x^2; type 3 gives 0. Results
    // are rounded, 2.5 to 3, and kept within 32 bits, so -10 + 5 becomes 0 and 1e301 the largest
    // register.
    const Case cases[] = {
        {1, -10, 1, 0, 5, 0}, {1, -10, 1, 0, 15, 5},
        {1, 0.5, 1, 0, 2, 3}, {2, 0, 0, 1, 3, 9},
        {2, 1, 2, 0.5, 2, 7}, {0, 42, 9, 9, 1000, 42},
        {3, 1, 1, 1, 1, 0},   {1, 0, 10, 0, 1e300, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        fit = {};
        fit.FitType = c.type;
        fit.FitC0 = c.c0;
        fit.FitC1 = c.c1;
        fit.FitC2 = c.c2;
        EXPECT_EQ(PolyFitInterp(&cc, c.x), c.reg) << "type " << c.type << " x " << c.x;
    }
    p.record.Fit = nullptr;
    EXPECT_EQ(PolyFitInterp(&cc, 5), 0u);
    EXPECT_DOUBLE_EQ(PolyFitInterpInv(&cc, 5), 0.0);
}

// The inverse solves the fit for x. The high-resolution form divides the register by 256 first:
// with c1 = 10, register 512 gives 51.2 in one and 0.2 in the other. A constant fit has no inverse
// and gives 0.
TEST(FdPolyFit, InverseNeverNegativeAndDegenerateFitsGiveZero) {
    FakeBoard board;
    LoneRecord p;
    HVQuantityBlock fit{};
    p.record.Fit = &fit;
    ConversionContext cc = p.on(board.get());
    struct Case {
        uint32_t type;
        double c0, c1, c2;
        uint32_t r;
        double inverse, highRes;
    };
    const Case cases[] = {
        {1, 0, 10, 0, 512, 51.2, 0.2}, {1, 100, 1, 0, 50, 0, 0}, // negative: raised to 0
        {1, 5, 0, 0, 50, 0, 0},                                  // c1 = 0
        {2, 0, 0, 1, 256, 16, 1},                                // y = x^2
        {2, 10, 0, 1, 5, 0, 0},                                  // negative discriminant
        {2, 0, 2, 0, 512, 256, 1},                               // c2 = 0: linear
        {2, 0, 0, 0, 512, 0, 0},                                 // no terms
        {0, 3, 0, 0, 512, 0, 0},
    };
    for (const Case &c : cases) {
        fit.FitType = c.type;
        fit.FitC0 = c.c0;
        fit.FitC1 = c.c1;
        fit.FitC2 = c.c2;
        EXPECT_DOUBLE_EQ(PolyFitInterpInv(&cc, c.r), c.inverse) << c.type << " " << c.c0;
        EXPECT_DOUBLE_EQ(PolyFitInterpInvHighRes(&cc, c.r), c.highRes) << c.type << " " << c.c0;
    }
}

// The reading needs the channel status and then the offset of its own range. Both are added step
// by step, so each missing one shows its own message and a result of 0.
TEST(FdCurrentMonitor, OffsetOfTheOwnRangeWhileOn) {
    FakeBoard board;
    board->BrdDescr.HVChannelCount = 1;
    HVRangeRecord &range = board->HVChannels[0].HVRanges[1];
    range.IMon.FitType = 1;
    range.IMon.FitC1 = 10;
    ParameterRecord *imon = board.hvRange(1, DPPL_PARAM_HVCH_IMON, 0);
    imon->Fit = &range.IMon;
    imon->Min = 0;
    imon->Max = 100;
    ConversionContext cc{board.get(), imon};
    EXPECT_DOUBLE_EQ(IMonRegToVal(&cc, 2560), 0.0);
    EXPECT_TRUE(fdtest::logged(
        "IMonRegToVal: Can't get HVON parameter from HV channel 0. Will return value 0.0"));
    ParameterRecord *status = board.hvChannel(DPPL_PARAM_HVCH_STATUS, 0);
    EXPECT_DOUBLE_EQ(IMonRegToVal(&cc, 2560), 0.0) << "channel off";
    // Status 0 counted as off; 3 counts as on and lets the conversion reach the offset lookup.
    status->Value = 3;
    EXPECT_DOUBLE_EQ(IMonRegToVal(&cc, 2560), 0.0);
    EXPECT_TRUE(fdtest::logged("IMonRegToVal: Cannot find IMON parameter. Will return value 0.0"));
    // If this offset were picked, 1 - 50 would be raised to the minimum of 0, so the 0.75 below
    // shows that range 1's own offset is used.
    board.hvRange(0, DPPL_PARAM_HVCH_IMON_OFFSET, 50); // another range's offset
    board.hvRange(1, DPPL_PARAM_HVCH_IMON_OFFSET, 0.25);
    EXPECT_DOUBLE_EQ(IMonRegToVal(&cc, 2560), 0.75); // 2560 / 256 / 10 - 0.25
    EXPECT_DOUBLE_EQ(IMonRegToVal(&cc, 0), 0.0);     // raised to Min
    // The fit gives about 6553.6, which is cut to Max.
    EXPECT_DOUBLE_EQ(IMonRegToVal(&cc, 0xFFFFFF), 100.0);
}

} // namespace
