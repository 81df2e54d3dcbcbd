// Recalculation hooks on software parameters: what each computes and sets,
// and the codes of a missing related parameter.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"

namespace {

using fdtest::FakeBoard;

// Fixture for SetNewShift on channel 1. The fake board samples every 4 ns, so 400 ns of rise and
// 40000 ns of decay become 100 and 10000 samples, whose product is the 1e6 used in the tests
// below.
class FdShift : public ::testing::Test {
protected:
    FakeBoard board;
    ParameterRecord *rise = nullptr, *decay = nullptr, *norm = nullptr;
    void SetUp() override {
        rise = board.channel(1, DPPL_PARAM_CH_TRAP_TRISE, 400); // 100 samples
        decay = board.channel(1, DPPL_PARAM_CH_TDECAY, 40000);  // 10000 samples
        // Without NanoToSample on both records the hook would work on raw nanoseconds, and the
        // expected logarithms would no longer match.
        rise->ValToReg = NanoToSample;
        decay->ValToReg = NanoToSample;
        norm = board.channel(1, DPPL_PARAM_CH_TRAP_NORM, 0);
    }
    // The firmware code is written on every call because it selects the formula. The decay record
    // plays the parameter that was just changed, and the hook has to find rise, norm and fine gain
    // itself.
    int run(uint32_t dpp) {
        board->BrdDescr.DppCode = dpp;
        ConversionContext cc{board.get(), decay};
        return SetNewShift(&cc);
    }
};

// The shift is the logarithm rounded down, so 19.93 gives 19. Code 139 first divides the product
// by the fine gain: 1e6 / 4 = 250000, hence 17.
TEST_F(FdShift, BorvinAndCadrelSetTheLogOfTheProduct) {
    EXPECT_EQ(run(128), 0);
    EXPECT_DOUBLE_EQ(norm->Value, 19.0); // log2(1e6) = 19.93
    board.channel(1, DPPL_PARAM_CH_FGAIN, 4);
    EXPECT_EQ(run(139), 0);
    EXPECT_DOUBLE_EQ(norm->Value, 17.0); // log2(250000) = 17.93
}

TEST_F(FdShift, CadrelNeedsTheFineGainBorvinDoesNot) {
    // The value 5 is a marker: if the hook stored anything before noticing the absent fine gain,
    // the check two lines down would fail.
    norm->Value = 5;
    EXPECT_EQ(run(139), DPPL_PARAMETER);
    EXPECT_DOUBLE_EQ(norm->Value, 5.0);
    EXPECT_EQ(run(128), 0);
}

// A zero rise makes the product zero, which has no logarithm, and a zero fine gain would be a
// division by zero. Rise goes back to 400 before the second half so that only the gain can cause
// that refusal.
TEST_F(FdShift, ZeroShapingOrGainIsRefused) {
    rise->Value = 0;
    EXPECT_EQ(run(128), DPPL_PARAMETER);
    rise->Value = 400;
    board.channel(1, DPPL_PARAM_CH_FGAIN, 0);
    EXPECT_EQ(run(139), DPPL_PARAMETER);
}

TEST_F(FdShift, OtherFirmwareReappliesTheFineGain) {
    // For this code the channel comes from the register address rather than the record's index.
    // The decay record belongs to channel 1 but its address field says 0, so the fine gain is
    // looked up on channel 0.
    EXPECT_EQ(run(131), DPPL_PARAMETER) << "channel 0 of the address field has no fine gain";
    ParameterRecord *trig = board.channel(1, DPPL_PARAM_CH_TRAP_TFLAT, 0);
    trig->RegAddr = 0x1100; // channel 1 in the address; the record itself is never written
    ParameterRecord *gain = board.channel(1, DPPL_PARAM_CH_FGAIN, 7);
    board->BrdDescr.DppCode = 131;
    ConversionContext cc{board.get(), trig};
    EXPECT_EQ(SetNewShift(&cc), 0);
    // The hook sets the gain to the value it already has, so the number must come out unchanged.
    EXPECT_DOUBLE_EQ(gain->Value, 7.0);
}

// Records are added step by step on a fresh board for each code, so each call fails on the next
// absent one. A context with no record at all must give the same error instead of a crash.
TEST(FdShiftMissing, EachMissingParameterIsAParameterError) {
    for (uint32_t dpp : {128u, 139u}) {
        FakeBoard board;
        board->BrdDescr.DppCode = dpp;
        ParameterRecord *decay = board.channel(2, DPPL_PARAM_CH_TDECAY, 400);
        ConversionContext cc{board.get(), decay};
        EXPECT_EQ(SetNewShift(&cc), DPPL_PARAMETER) << dpp << " rise";
        board.channel(2, DPPL_PARAM_CH_TRAP_TRISE, 400);
        // Added for both codes although 128 does not use it; otherwise 139 would still fail on the
        // gain and the norm check would prove nothing.
        board.channel(2, DPPL_PARAM_CH_FGAIN, 1);
        EXPECT_EQ(SetNewShift(&cc), DPPL_PARAMETER) << dpp << " norm";
        ConversionContext none{board.get(), nullptr};
        EXPECT_EQ(SetNewShift(&none), DPPL_PARAMETER) << dpp;
    }
}

// SetGainReg combines fine gain, shift, rise and decay of one channel. The calls between the
// additions pin that it refuses to compute while one of them, or the target register, is absent.
TEST(FdGainRegister, FineGainShiftAndShaping) {
    FakeBoard board;
    ParameterRecord *norm = board.channel(3, DPPL_PARAM_CH_TRAP_NORM, 10);
    // The third hex digit of the address carries the channel, here 3, in agreement with the
    // record's index.
    norm->RegAddr = 0x1300;
    ConversionContext cc{board.get(), norm};
    EXPECT_EQ(SetGainReg(&cc), DPPL_PARAMETER);
    board.channel(3, DPPL_PARAM_CH_TRAP_TRISE, 40); // no conversion: 40
    board.channel(3, DPPL_PARAM_CH_TDECAY, 100);
    EXPECT_EQ(SetGainReg(&cc), DPPL_PARAMETER);
    board.channel(3, DPPL_PARAM_CH_FGAIN, 2);
    EXPECT_EQ(SetGainReg(&cc), DPPL_PARAMETER);
    ParameterRecord *gain = board.channel(3, DPPL_PARAM_CH_GAINREG, 0);
    gain->Max = 65535;
    EXPECT_EQ(SetGainReg(&cc), 0);
    // Fine gain 2 times 2 to the power of the shift 10, scaled by 65535 and divided by 40 * 100 =
    // 4000, gives 33553.92, and the fraction is cut off rather than rounded.
    EXPECT_DOUBLE_EQ(gain->Value, std::trunc(2 * 1024 * 65535.0 / 4000)); // 33553
    // This message belongs to the call made before the register record existed, not to the
    // successful one just above, so the log has to keep earlier entries.
    EXPECT_TRUE(fdtest::logged("[3]: Can't get GAINREG parameter. Can't set its value."));
}

TEST(FdTrapNorm, FromTheNoiseFactor) {
    // The noise factor 3 triggers (any record of address 0: channel 0); rise
    // 100 ns and decay 400 ns give 2500 samples squared.
    FakeBoard b2;
    // The triggering record supplies the noise factor through its own value, so its parameter code
    // does not matter here.
    ParameterRecord *trig = b2.board(DPPL_PARAM_EVENTAGGR, 3);
    ConversionContext cc{b2.get(), trig};
    EXPECT_EQ(SetNewTrapNorm(&cc), 0) << "rise missing: reported, not an error";
    // No ValToReg is installed, yet the times are still turned into samples: 100 / 4 = 25 and 400
    // / 4 = 100, product 2500. SetGainReg above, in contrast, takes unconverted values as they
    // are.
    b2.channel(0, DPPL_PARAM_CH_TRAP_TRISE, 100);
    b2.channel(0, DPPL_PARAM_CH_TDECAY, 400);
    EXPECT_EQ(SetNewTrapNorm(&cc), 0) << "fine-gain temperature missing";
    EXPECT_TRUE(fdtest::logged("[0]: Can't get Fine Gain Temp. Assuming it is not supported"));
    b2.channel(0, DPPL_PARAM_CH_FGAIN_TEMP, 2);
    // Unlike the absent inputs before it, which end the hook with 0, an absent target is returned
    // as an error. A caller that looks only at the code cannot tell the earlier two cases from
    // success.
    EXPECT_EQ(SetNewTrapNorm(&cc), DPPL_PARAMETER) << "no normalisation parameter";
    ParameterRecord *norm = b2.channel(0, DPPL_PARAM_CH_TRAP_NORM, 0);
    EXPECT_EQ(SetNewTrapNorm(&cc), 0);
    // The 6 is noise factor 3 times fine-gain temperature 2. 2500 / 6 is about 416.7, whose base-2
    // logarithm 8.70 goes up to k = 9, giving the factor 512.
    EXPECT_DOUBLE_EQ(norm->Value, 65535.0 * 512 / (2500 / 6.0)); // k = 9
    trig->Value = 0;
    EXPECT_EQ(SetNewTrapNorm(&cc), DPPL_PARAMETER) << "zero noise factor";
}

// Both hooks only set the channel's stored value again, so 12 and 80 must survive. The lone record
// just carries channel number 5, which the log messages repeat in brackets.
TEST(FdReapply, FineDcOffsetAndFlatTopDelay) {
    FakeBoard board;
    fdtest::LoneRecord lone{5};
    ConversionContext cc = lone.on(board.get());
    EXPECT_EQ(XVAR_UpdateDCO(&cc), DPPL_PARAMETER);
    EXPECT_TRUE(fdtest::logged("[5]: Can't get Fine DC Offset."));
    EXPECT_EQ(UpdateFTD(&cc), DPPL_PARAMETER);
    EXPECT_TRUE(fdtest::logged("[5]: Can't get Flat Top Delay."));
    ParameterRecord *fine = board.channel(5, DPPL_PARAM_CH_FINE_DCOFFSET, 12);
    ParameterRecord *ftd = board.channel(5, DPPL_PARAM_CH_TRAP_FTD, 80);
    EXPECT_EQ(XVAR_UpdateDCO(&cc), 0);
    EXPECT_EQ(UpdateFTD(&cc), 0);
    EXPECT_DOUBLE_EQ(fine->Value, 12.0);
    EXPECT_DOUBLE_EQ(ftd->Value, 80.0);
}

// Buffer organisation of the board: M = 0x100000 words.
class FdBufferOrganisation : public ::testing::Test {
protected:
    FakeBoard board;
    ParameterRecord *waveforms = nullptr, *aggregation = nullptr, *org = nullptr;
    void SetUp() override {
        board->BrdDescr.MemorySize = 0x100000;
        waveforms = board.board(DPPL_PARAM_WAVEFORMS, 0);
        board.board(DPPL_PARAM_TIMETAG, 1);
        board.board(DPPL_PARAM_ENERGY, 1);
        board.board(DPPL_PARAM_EXTRAS, 1);
        board.board(DPPL_PARAM_FORMAT, 1); // w = 3
        aggregation = board.board(DPPL_PARAM_EVENTAGGR, 256);
        org = board.board(DPPL_PARAM_BUFFORG, 0);
        // The minimum is the lowest organisation the hook may choose; the tests raise it to force
        // buffers smaller than the aggregate.
        org->Min = 2;
    }
    int run() {
        ConversionContext cc{board.get(), aggregation};
        return UpdateBuffOrg(&cc);
    }
};

// With waveforms the event grows from 3 to 4 words. 256 events need 1024 words, exactly M >> 10,
// and 1024 events need 4096 words, exactly M >> 8, so a buffer that is filled completely still
// counts as fitting.
TEST_F(FdBufferOrganisation, EventSizeChoosesTheOrganisation) {
    board.board(DPPL_PARAM_RECLEN, 1); // 4 words with waveforms
    waveforms->Value = 1;
    EXPECT_EQ(run(), 0);
    EXPECT_DOUBLE_EQ(org->Value, 10.0); // E = 1024 = M >> 10
    aggregation->Value = 1024;          // E = 4096
    EXPECT_EQ(run(), 0);
    EXPECT_DOUBLE_EQ(org->Value, 8.0);
}

// 256 events of 3 words need 768, but organisation 12 leaves only 0x100000 >> 12 = 256 words per
// buffer. The organisation stays at its minimum and the aggregation gives way: 256 / 3 = 85 whole
// events.
TEST_F(FdBufferOrganisation, AboveTenTheAggregationIsLowered) {
    org->Min = 12;
    EXPECT_EQ(run(), 0);
    EXPECT_DOUBLE_EQ(org->Value, 12.0);
    EXPECT_DOUBLE_EQ(aggregation->Value, (0x100000 >> 12) / 3); // 85
    EXPECT_TRUE(fdtest::logged(
        "EvtAggr=256 is not possible due to event size. EvtAggr will be set to 85."));
    // 0x100000 >> 31 is 0, so not even one event fits and lowering the aggregation cannot help;
    // the hook fails with -29.
    org->Min = 31;
    EXPECT_EQ(run(), -29);
    org->Min = 40; // beyond a 32-bit shift
    EXPECT_EQ(run(), -29);
}

TEST_F(FdBufferOrganisation, ListMinimumAndNoWordsPerEvent) {
    // For a list the lower limit comes from the entries, not from Min, which is still 2 here. The
    // 768 words alone would allow organisation 10, so the result 11 shows that the list was used.
    org->Type = PARAM_TYPE_LIST;
    org->NValues = 2;
    org->Values[0] = {11, 11, "", "", ""};
    org->Values[1] = {13, 13, "", "", ""};
    EXPECT_EQ(run(), 0);
    EXPECT_DOUBLE_EQ(org->Value, 11.0);
    // With waveforms off as well, clearing these flags leaves an event size of zero, which must be
    // caught before the memory is divided by it.
    for (int code : {DPPL_PARAM_TIMETAG, DPPL_PARAM_ENERGY, DPPL_PARAM_EXTRAS, DPPL_PARAM_FORMAT})
        c_pfind(board.get(), code)->Value = 0;
    EXPECT_EQ(run(), -29) << "no words per event";
}

// The triggering record may be null because this hook looks up what it needs on the board. The
// messages show the order: flags, aggregation, organisation, then record length.
TEST(FdBufferOrganisationMissing, Codes) {
    FakeBoard board;
    ConversionContext cc{board.get(), nullptr};
    EXPECT_EQ(UpdateBuffOrg(&cc), DPPL_NULL_ARGUMENT);
    for (int code :
         {DPPL_PARAM_WAVEFORMS, DPPL_PARAM_TIMETAG, DPPL_PARAM_ENERGY, DPPL_PARAM_EXTRAS})
        board.board(code, 1);
    EXPECT_EQ(UpdateBuffOrg(&cc), DPPL_NULL_ARGUMENT);
    EXPECT_TRUE(fdtest::logged("Can't get Event Aggregation. Can't calculate BUFF_ORG."));
    board.board(DPPL_PARAM_EVENTAGGR, 1);
    EXPECT_EQ(UpdateBuffOrg(&cc), DPPL_NULL_ARGUMENT);
    board.board(DPPL_PARAM_BUFFORG, 0);
    // Waveforms are on here, which is what makes the record length mandatory; the fixture above
    // runs without one while they are off.
    EXPECT_EQ(UpdateBuffOrg(&cc), DPPL_NULL_ARGUMENT);
    EXPECT_TRUE(fdtest::logged("Can't get Record Length. This parameter won't be set."));
    EXPECT_EQ(ScopeUpdateBuffOrg(&cc), DPPL_NULL_ARGUMENT);
    EXPECT_EQ(UpdateNumAggrBLT(&cc), DPPL_NULL_ARGUMENT);
    EXPECT_EQ(XVAR_UpdateNumAggrBLT(&cc), DPPL_NULL_ARGUMENT);
}

// The family decides how MemorySize is scaled to samples, for instance 1024 * 4 for family 3 and
// 1024 * 10 for family 11. The result is the largest organisation, up to 10, whose buffer still
// holds the record.
TEST(FdScopeBufferOrganisation, FamilyScalesMemoryAndSamples) {
    FakeBoard board;
    ParameterRecord *org = board.board(DPPL_PARAM_BUFFORG, 0);
    ParameterRecord *length = board.board(DPPL_PARAM_RECLEN, 0);
    ConversionContext cc{board.get(), length};
    struct Case {
        uint32_t family, memory;
        double lengthNs;
        int result;
        double org;
    };
    const Case cases[] = {
        {3, 1024, 4, 0, 10},       // 4096 >> 10 = 4 >= 1 sample
        {11, 1024, 4, 0, 9},       // 10240 >> 10 = 10 < 11 samples; >> 9 = 20
        {4, 1024, 4 * 1536, 0, 0}, // 1536 samples = all the scaled memory
        {15, 1024, 4 * 1025, DPPL_GENERIC, 0},
    };
    for (const Case &c : cases) {
        board->BrdDescr.BoardInfo.FamilyCode = c.family;
        board->BrdDescr.MemorySize = c.memory;
        length->Value = c.lengthNs;
        // Reset so that a result of the previous case cannot pass for this one.
        org->Value = 0;
        EXPECT_EQ(ScopeUpdateBuffOrg(&cc), c.result) << c.family;
        EXPECT_DOUBLE_EQ(org->Value, c.org) << c.family;
    }
}

TEST(FdAggregatesPerTransfer, PowerOfTheOrganisationAndVarnokFixedCounts) {
    FakeBoard board;
    ParameterRecord *org = board.board(DPPL_PARAM_BUFFORG, 10);
    ParameterRecord *perTransfer = board.board(DPPL_PARAM_NABLT, 0);
    ConversionContext cc{board.get(), org};
    EXPECT_EQ(UpdateNumAggrBLT(&cc), 0);
    EXPECT_DOUBLE_EQ(perTransfer->Value, 1024.0);
    // 33 & 31 is 1, so the count becomes 2. The mask keeps the shift within 32 bits.
    org->Value = 33; // the exponent keeps five bits
    EXPECT_EQ(UpdateNumAggrBLT(&cc), 0);
    EXPECT_DOUBLE_EQ(perTransfer->Value, 2.0);
    // The organisation is still 33, yet the count is 1023: this variant ignores the exponent and
    // picks 1 with waveforms, 1023 without. An absent waveforms parameter counts as off.
    EXPECT_EQ(XVAR_UpdateNumAggrBLT(&cc), 0);
    EXPECT_DOUBLE_EQ(perTransfer->Value, 1023.0) << "no waveforms parameter";
    ParameterRecord *waveforms = board.board(DPPL_PARAM_WAVEFORMS, 1);
    EXPECT_EQ(XVAR_UpdateNumAggrBLT(&cc), 0);
    EXPECT_DOUBLE_EQ(perTransfer->Value, 1.0);
    waveforms->Value = 0;
    EXPECT_EQ(XVAR_UpdateNumAggrBLT(&cc), 0);
    EXPECT_DOUBLE_EQ(perTransfer->Value, 1023.0);
}

// A change of decay runs SetNewShift before the triangle parameters, and its failure ends the
// hook. A change of the RCCR2 rise skips that step, so the same board gets as far as the norm and
// shift records.
TEST(FdTriangle, DecayRecomputesTheShiftFirst) {
    FakeBoard board;
    board->BrdDescr.DppCode = 128;
    ParameterRecord *decay = board.channel(0, DPPL_PARAM_CH_TDECAY, 40);
    std::strcpy(decay->CodeName, "DPPL_PARAM_CH_TDECAY");
    ParameterRecord *rise = board.channel(0, DPPL_PARAM_CH_RCCR2_RISE, 20);
    std::strcpy(rise->CodeName, "DPPL_PARAM_CH_RCCR2_RISE");
    ConversionContext byDecay{board.get(), decay};
    ConversionContext byRise{board.get(), rise};
    EXPECT_EQ(RecalcTriangParams(&byDecay), DPPL_PARAMETER) << "the shift fails: no rise time";
    EXPECT_TRUE(fdtest::logged("Error (-26) in SetNewShift."));
    EXPECT_EQ(RecalcTriangParams(&byRise), DPPL_NULL_ARGUMENT);
    EXPECT_TRUE(fdtest::logged("Can't get fast triang norm param."));
    ParameterRecord *fastNorm = board.channel(0, DPPL_PARAM_CH_FAST_TRIANG_NORM, 0);
    ParameterRecord *fastShift = board.channel(0, DPPL_PARAM_CH_FAST_TRIANG_SHIFT, 0);
    ParameterRecord *slowNorm = board.channel(0, DPPL_PARAM_CH_SLOW_TRIANG_NORM, 0);
    EXPECT_EQ(RecalcTriangParams(&byRise), DPPL_NULL_ARGUMENT);
    EXPECT_TRUE(fdtest::logged("Can't get slow triang shift param."));
    ParameterRecord *slowShift = board.channel(0, DPPL_PARAM_CH_SLOW_TRIANG_SHIFT, 0);
    EXPECT_EQ(RecalcTriangParams(&byRise), 0);
    uint32_t sn = 0, fn = 0, ss = 0, fs = 0;
    // The expected numbers come from the same calculation called directly, so this test checks
    // that each result lands in its own record. Mind the argument order: slow norm, fast norm,
    // slow shift, fast shift.
    ASSERT_EQ(c_calcTriangParams(board.get(), 0, &sn, &fn, &ss, &fs), 0);
    EXPECT_DOUBLE_EQ(fastNorm->Value, fn);
    EXPECT_DOUBLE_EQ(fastShift->Value, fs);
    EXPECT_DOUBLE_EQ(slowNorm->Value, sn);
    EXPECT_DOUBLE_EQ(slowShift->Value, ss);
}

// With the option at 0 the hook must return success before it touches the readout buffer, so the
// allocated size stays 0. No triggering record is needed for that.
TEST(FdBuffers, AutomaticAllocationOffDoesNothing) {
    FakeBoard board;
    board.board(DPPL_PARAM_AUTOALLOC_BUFFERS, 0);
    ConversionContext cc{board.get(), nullptr};
    EXPECT_EQ(ReallocBuffers(&cc), 0);
    EXPECT_EQ(board->ROAllocSize, 0u);
}

// While the enable is 0 the hook returns success and leaves the count of 99 alone, even though
// start time and rate do not exist yet.
TEST(FdScaCounters, ResetOnlyWhenSwitchedOn) {
    FakeBoard board;
    ParameterRecord *enable = board.channel(2, DPPL_PARAM_CH_SCA_ENABLE, 0);
    enable->RegAddr = 0x1200;
    ParameterRecord *counts = board.channel(2, DPPL_PARAM_CH_SCA_COUNTS, 99);
    ConversionContext cc{board.get(), enable};
    EXPECT_EQ(UpdateSCAParams(&cc), 0);
    EXPECT_DOUBLE_EQ(counts->Value, 99.0);
    enable->Value = 1;
    // The counts are cleared before the start time is looked up, and nothing is rolled back, so a
    // failed call can still have changed the channel.
    EXPECT_EQ(UpdateSCAParams(&cc), DPPL_NULL_ARGUMENT);
    EXPECT_DOUBLE_EQ(counts->Value, 0.0) << "earlier stores stay";
    EXPECT_TRUE(fdtest::logged("Cannot find SCA Start Time parameter. Can't update it."));
    ParameterRecord *start = board.channel(2, DPPL_PARAM_CH_SCA_START_TIME, 0);
    ParameterRecord *rate = board.channel(2, DPPL_PARAM_CH_SCA_RATE, 5);
    counts->Value = 7;
    // The clock is read before and after the call, so the stored start time can be checked between
    // two bounds without knowing its exact value.
    const uint64_t before = c_get_time();
    EXPECT_EQ(UpdateSCAParams(&cc), 0);
    EXPECT_DOUBLE_EQ(counts->Value, 0.0);
    EXPECT_DOUBLE_EQ(rate->Value, 0.0);
    EXPECT_GE(start->Value, static_cast<double>(before));
    EXPECT_LE(start->Value, static_cast<double>(c_get_time()));
}

TEST(FdAdcInhibit, ThreeTimesTheValueWhenAutomatic) {
    FakeBoard board;
    ParameterRecord *trig = board.channel(6, DPPL_PARAM_CH_TRAP_TRISE, 50);
    ConversionContext cc{board.get(), trig};
    EXPECT_EQ(UpdateADCInhibitLen(&cc), DPPL_NULL_ARGUMENT);
    ParameterRecord *automatic = board.channel(6, DPPL_PARAM_CH_ADC_INHIBIT_LEN_AUTO, 0);
    // Option off is a success with a log line, and the absent length record is not noticed; it
    // becomes an error only once the option is on.
    EXPECT_EQ(UpdateADCInhibitLen(&cc), 0);
    EXPECT_TRUE(
        fdtest::logged("Not updating ADC inhibit length automatically: option not enabled."));
    automatic->Value = 1;
    EXPECT_EQ(UpdateADCInhibitLen(&cc), DPPL_NULL_ARGUMENT);
    ParameterRecord *length = board.channel(6, DPPL_PARAM_CH_ADC_INHIBIT_LEN, 0);
    EXPECT_EQ(UpdateADCInhibitLen(&cc), 0);
    // The record has no conversion, so 50 counts as samples: 3 * 50 = 150 samples of 4 ns each are
    // stored as 600 ns.
    EXPECT_DOUBLE_EQ(length->Value, 3.0 * 50 * 4);
    ConversionContext none{board.get(), nullptr};
    EXPECT_EQ(UpdateADCInhibitLen(&none), DPPL_PARAMETER);
}

// The lookups run in a fixed order: on state, active range, the range with that code, then its
// current offset. Each step adds just the piece the previous call missed, so each error is tied to
// one lookup.
TEST(FdImonOffset, ReadsTheActiveRangeOffsetWhileOn) {
    FakeBoard board;
    ParameterRecord *on = board.hvChannel(DPPL_PARAM_HVCH_ON, 0);
    ConversionContext cc{board.get(), on};
    EXPECT_EQ(UpdateImonOffset(&cc), 0) << "off: nothing to read";
    on->Value = 1;
    EXPECT_EQ(UpdateImonOffset(&cc), DPPL_NULL_ARGUMENT);
    EXPECT_TRUE(fdtest::logged("Can't get ACTIVE_RANGE for HV channel 0."));
    ParameterRecord *active = board.hvChannel(DPPL_PARAM_HVCH_ACTIVE_RANGE, 5);
    EXPECT_EQ(UpdateImonOffset(&cc), DPPL_GENERIC);
    EXPECT_TRUE(fdtest::logged("Can't find a range with code 5 for HV channel 0."));
    active->Value = 1;
    EXPECT_EQ(UpdateImonOffset(&cc), DPPL_NULL_ARGUMENT);
    EXPECT_TRUE(fdtest::logged("Can't get IMON for HV channel 0."));
    // The offset belongs to range 1, the one now active, and not to the HV channel itself.
    board.hvRange(1, DPPL_PARAM_HVCH_IMON_OFFSET, 0.5);
    EXPECT_EQ(UpdateImonOffset(&cc), 0);
}

// The on state is looked up on the channel of the triggering record, so a change of another
// parameter, here the status, needs it too.
TEST(FdImonOffsetMissing, NoOnParameter) {
    FakeBoard board;
    ParameterRecord *other = board.hvChannel(DPPL_PARAM_HVCH_STATUS, 0);
    ConversionContext cc{board.get(), other};
    EXPECT_EQ(UpdateImonOffset(&cc), DPPL_NULL_ARGUMENT);
    EXPECT_TRUE(fdtest::logged("Can't get ON for HV channel 0."));
}

TEST(FdCoarseOffset, ZeroOffsetOfTheCoarseGainsListEntry) {
    FakeBoard board;
    fdtest::LoneRecord lone{3};
    ConversionContext cc = lone.on(board.get());
    EXPECT_EQ(SetZeroCoarseDCO(&cc), DPPL_PARAMETER);
    ParameterRecord *gain = board.channel(3, DPPL_PARAM_CH_CGAIN, 4);
    gain->Type = PARAM_TYPE_LIST;
    board.channel(3, DPPL_PARAM_CH_COARSE_DCOFFSET, 0);
    EXPECT_EQ(SetZeroCoarseDCO(&cc), DPPL_PARAMETER) << "value not in the list";
    ParameterRecord *coarse = c_pfindc(board.get(), 3, DPPL_PARAM_CH_COARSE_DCOFFSET);
    gain->NValues = 3;
    // The entries are deliberately unsorted: 2, 8, 4. Gain 4 sits at position 2, so entry 2 of the
    // offset table is used; ranking by size would have picked entry 1.
    gain->Values[1].Value = 8;
    gain->Values[2].Value = 4;
    gain->Values[0].Value = 2;
    board->Channels[3].CoarseGainZeroOffsets[2] = 117;
    EXPECT_EQ(SetZeroCoarseDCO(&cc), 0);
    EXPECT_DOUBLE_EQ(coarse->Value, 117.0) << "entry 2 of the table";

    // A range of gain steps: the step number picks the entry.
    gain->Type = PARAM_TYPE_RANGE;
    gain->Min = 0;
    gain->Incr = 1;
    // The step is (10 - 0) / 1 = 10. The table has entries 0 to 10, so step 11 must be refused
    // instead of read past the end.
    gain->Value = 10;
    board->Channels[3].CoarseGainZeroOffsets[10] = 321;
    EXPECT_EQ(SetZeroCoarseDCO(&cc), 0);
    EXPECT_DOUBLE_EQ(coarse->Value, 321.0) << "step 10, the last entry";
    gain->Value = 11;
    EXPECT_EQ(SetZeroCoarseDCO(&cc), DPPL_PARAMETER) << "beyond the table";
}

// The checks run from firmware or family to channel and only then to the hardware, which is why
// most of these cases need no real board.
TEST(FdWaitSpi, UnsupportedFirmwareAndChannels) {
    FakeBoard board;
    fdtest::LoneRecord lone{3};
    ConversionContext cc = lone.on(board.get());
    board->BrdDescr.DppCode = 135;
    EXPECT_EQ(WaitSPIFreeDCOffset(&cc, 0), DPPL_GENERIC);
    EXPECT_TRUE(fdtest::logged(
        "function 'WaitSPIFreeDCOffset' still doesn't support this digitizer family."));
    board->BrdDescr.DppCode = 0;
    board->BrdDescr.BoardInfo.FamilyCode = 4;
    EXPECT_EQ(WaitSPIFreeDCOffset(&cc, 0), DPPL_INVALID_DPP_CODE);
    board->BrdDescr.BoardInfo.FamilyCode = 15;
    EXPECT_EQ(WaitSPIFreeDCOffset(&cc, 0), DPPL_INVALID_DPP_CODE);
    lone.record.Index = 16;
    // The family is still 15, which was refused while DppCode was 0. With a supported code the
    // call gets past that check and stops at channel 16.
    board->BrdDescr.DppCode = 136;
    EXPECT_EQ(WaitSPIFreeDCOffset(&cc, 0), DPPL_INVALID_CHANNEL);
    board->BrdDescr.DppCode = 128;
    EXPECT_EQ(WaitSPIFreeDCOffset(&cc, 0), DPPL_INVALID_CHANNEL);
    lone.record.Index = 2;
    EXPECT_EQ(WaitSPIFreeDCOffset(&cc, 0), DPPL_DIGITIZER_API) << "no board behind the context";
}

} // namespace
