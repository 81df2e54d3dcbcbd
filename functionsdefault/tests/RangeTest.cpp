// Range and value-list definitions, the HV-range software check and the
// post-set of a range change.
#include <string>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"

namespace {

using fdtest::FakeBoard;

// A step is a whole number of sampling periods that depends on the family: 4 x 4 = 16 for family
// 3, 3 x 16 = 48 for family 4, 10 x 2 = 20 for family 11.
TEST(FdScopeRecordLength, LimitsFollowFamilyAndMemory) {
    struct Case {
        uint32_t family;
        double period;
        uint32_t memory;
        double step, max;
    };
    // Memory of 1000 allows 1000 steps for families 3, 0 and 15 (1000 x 16 = 16000) and one step
    // less for 11 and 14 (999 x 20 = 19980). Family 4 gets one step for two units of memory, so
    // the odd 1001 gives 500 x 48 = 24000.
    const Case cases[] = {
        {3, 4, 1000, 16, 16000},  {4, 16, 1001, 48, 24000}, {11, 2, 1000, 20, 19980},
        {14, 4, 1000, 40, 39960}, {0, 4, 1000, 8, 8000},    {15, 4, 1000, 4, 4000},
        {14, 4, 0, 40, 0}, // no memory: no wrap below zero
    };
    for (const Case &c : cases) {
        FakeBoard board;
        board->BrdDescr.BoardInfo.FamilyCode = c.family;
        board->BrdDescr.SamplingPeriod = c.period;
        board->BrdDescr.MemorySize = c.memory;
        ParameterRecord p{};
        // The definition reaches the family, period and memory through the owner, which for a
        // board parameter is the context itself.
        p.Owner = board.get();
        ASSERT_EQ(ScopeRecLenRangeLimitsDefinition(&p), 0) << c.family;
        EXPECT_DOUBLE_EQ(p.Min, c.step) << c.family;
        EXPECT_DOUBLE_EQ(p.Incr, c.step) << c.family;
        // The starting value is 16 steps, 256 for the first row, in both the current and the
        // preferred value.
        EXPECT_DOUBLE_EQ(p.Value, 16 * c.step) << c.family;
        EXPECT_DOUBLE_EQ(p.PrefValue, 16 * c.step) << c.family;
        EXPECT_DOUBLE_EQ(p.Max, c.max) << c.family;
    }
    // A record without an owner gives the same code as no record at all.
    ParameterRecord orphan{};
    EXPECT_EQ(ScopeRecLenRangeLimitsDefinition(&orphan), DPPL_NULL_ARGUMENT);
    EXPECT_EQ(ScopeRecLenRangeLimitsDefinition(nullptr), DPPL_NULL_ARGUMENT);
}

TEST(FdHvPolarity, OneEntryWithTheChannelsPolarity) {
    HVChannelRecord hv{};
    hv.HVPolarity = 1;
    ParameterRecord p{};
    p.Owner = &hv;
    // The stale count of 3 shows that this definition replaces the list, where the active-range
    // definition appends to it.
    p.NValues = 3;
    ASSERT_EQ(HVPolarityValuesDefinition(&p), 0);
    EXPECT_EQ(p.NValues, 1);
    EXPECT_DOUBLE_EQ(p.Values[0].Value, 1.0);
    EXPECT_EQ(p.Values[0].RegValue, 1u);
    EXPECT_DOUBLE_EQ(p.Value, 1.0);
    EXPECT_DOUBLE_EQ(p.PrefValue, 1.0);
    ParameterRecord orphan{};
    EXPECT_EQ(HVPolarityValuesDefinition(&orphan), DPPL_NULL_ARGUMENT);
}

TEST(FdActiveHvRange, AppendsOneEntryPerRange) {
    HVChannelRecord hv{};
    hv.HVRangeCount = 2;
    hv.HVRanges[0] = {};
    hv.HVRanges[0].RangeCode = 0;
    std::strcpy(hv.HVRanges[0].RangeCodeName, "HV_RANGE_HPGE");
    std::strcpy(hv.HVRanges[0].RangeName, "HPGe");
    hv.HVRanges[1].RangeCode = 1;
    // Longer than the CodeName of a list entry, which takes 47 characters and the terminator: the
    // copy has to be cut, not run over into the next field.
    const std::string longName(80, 'x');
    std::strcpy(hv.HVRanges[1].RangeCodeName, longName.c_str());
    std::strcpy(hv.HVRanges[1].RangeName, "PMT");
    ParameterRecord p{};
    p.Owner = &hv;
    ASSERT_EQ(ActiveHVRangeValuesDefinition(&p), 0);
    EXPECT_EQ(p.NValues, 2);
    EXPECT_DOUBLE_EQ(p.Value, 0.0);
    EXPECT_DOUBLE_EQ(p.PrefValue, 0.0);
    EXPECT_STREQ(p.Values[0].CodeName, "HV_RANGE_HPGE");
    EXPECT_STREQ(p.Values[1].Name, "PMT");
    EXPECT_EQ(p.Values[1].RegValue, 1u);
    EXPECT_EQ(std::string(p.Values[1].CodeName), longName.substr(0, 47));

    // With three entries already listed, the two ranges go to indexes 3 and 4. The value then
    // comes from index 3, the first range's code 7, and not from Values[0].
    ParameterRecord listed{};
    listed.Owner = &hv;
    listed.NValues = 3;
    hv.HVRanges[0].RangeCode = 7;
    ASSERT_EQ(ActiveHVRangeValuesDefinition(&listed), 0);
    EXPECT_EQ(listed.NValues, 5);
    EXPECT_DOUBLE_EQ(listed.Value, 7.0) << "the first appended entry";
}

TEST(FdActiveHvRange, FullListAndNoRanges) {
    HVChannelRecord hv{};
    hv.HVRangeCount = 2;
    ParameterRecord p{};
    p.Owner = &hv;
    // 24 entries fill the list, so neither range fits. The failure leaves the count and the value
    // as they were, and a caller sees the list it had before.
    p.NValues = 24;
    p.Value = 9;
    EXPECT_EQ(ActiveHVRangeValuesDefinition(&p), -1);
    EXPECT_EQ(p.NValues, 24) << "written entries are not counted";
    EXPECT_DOUBLE_EQ(p.Value, 9.0);
    // No ranges is not an error: nothing is appended, and even a full list is accepted.
    hv.HVRangeCount = 0;
    EXPECT_EQ(ActiveHVRangeValuesDefinition(&p), 0);
    EXPECT_EQ(p.NValues, 24);
    EXPECT_EQ(ActiveHVRangeValuesDefinition(nullptr), DPPL_NULL_ARGUMENT);
}

TEST(FdHvRangeLimits, EachQuantityTakesItsBlock) {
    HVRangeRecord range{};
    HVQuantityBlock *blocks[] = {&range.VSet,     &range.VMax, &range.ISet, &range.RampUp,
                                 &range.RampDown, &range.VMon, &range.IMon};
    // Different numbers for each block, so that a limit taken from the wrong one shows: VSet gets
    // 1, 100 and 0.1, IMon as the seventh gets 7, 700 and 0.7.
    double n = 1;
    for (HVQuantityBlock *b : blocks) {
        b->Min = n;
        b->Max = 100 * n;
        b->Incr = n / 10;
        n += 1;
    }
    struct Case {
        int code;
        const HVQuantityBlock *block;
        bool atMax;
    };
    // ISet and VMax start at their maximum (300 and 200 here), the others at their minimum. The
    // offset of IMon has no block of its own and shares that of IMon.
    const Case cases[] = {
        {DPPL_PARAM_HVCH_VSET, &range.VSet, false},
        {DPPL_PARAM_HVCH_ISET, &range.ISet, true},
        {DPPL_PARAM_HVCH_VMAX, &range.VMax, true},
        {DPPL_PARAM_HVCH_VMON, &range.VMon, false},
        {DPPL_PARAM_HVCH_IMON, &range.IMon, false},
        {DPPL_PARAM_HVCH_IMON_OFFSET, &range.IMon, false},
        {DPPL_PARAM_HVCH_RAMPUP, &range.RampUp, false},
        {DPPL_PARAM_HVCH_RAMPDOWN, &range.RampDown, false},
    };
    for (const Case &c : cases) {
        ParameterRecord p{};
        p.Owner = &range;
        p.Code = c.code;
        ASSERT_EQ(HVRangeLimitsDefinition(&p), 0) << c.code;
        EXPECT_DOUBLE_EQ(p.Min, c.block->Min);
        EXPECT_DOUBLE_EQ(p.Max, c.block->Max);
        EXPECT_DOUBLE_EQ(p.Incr, c.block->Incr);
        // Fit points into the range record rather than at a copy, so the range must outlive the
        // parameter.
        EXPECT_EQ(p.Fit, c.block);
        EXPECT_DOUBLE_EQ(p.Value, c.atMax ? c.block->Max : c.block->Min) << c.code;
        EXPECT_DOUBLE_EQ(p.PrefValue, p.Value);
    }
    ParameterRecord other{};
    other.Owner = &range;
    other.Code = DPPL_PARAM_HVCH_STATUS;
    EXPECT_EQ(HVRangeLimitsDefinition(&other), DPPL_NOT_SUPPORTED);
    ParameterRecord orphan{};
    EXPECT_EQ(HVRangeLimitsDefinition(&orphan), DPPL_NULL_ARGUMENT);
}

// A result of 1 keeps a set in software and 0 lets it go to the board. The check compares the code
// of the range that owns the record with the value of the HV channel's active-range parameter.
TEST(FdHvRangeSoftware, OnlyTheActiveRangeIsWritten) {
    FakeBoard board;
    ParameterRecord *vset0 = board.hvRange(0, DPPL_PARAM_HVCH_VSET, 0);
    ParameterRecord *vset1 = board.hvRange(1, DPPL_PARAM_HVCH_VSET, 0);
    ConversionContext cc0{board.get(), vset0};
    ConversionContext cc1{board.get(), vset1};
    EXPECT_EQ(HVRangeParameterCheckSoftware(&cc0), 1) << "no active-range parameter";
    ParameterRecord *active = board.hvChannel(DPPL_PARAM_HVCH_ACTIVE_RANGE, 1);
    EXPECT_EQ(HVRangeParameterCheckSoftware(&cc0), 1);
    EXPECT_EQ(HVRangeParameterCheckSoftware(&cc1), 0);
    // The check looks the active range up at the time of the call, so changing the value swaps the
    // two answers at once.
    active->Value = 0;
    EXPECT_EQ(HVRangeParameterCheckSoftware(&cc0), 0);
    EXPECT_EQ(HVRangeParameterCheckSoftware(&cc1), 1);
}

// Range 1 is active and has every parameter the hook sets except VMAX, which the tests add
// themselves to choose whether the hook can finish. Preferred values differ from current ones
// (VSET 700 against 10), so a set that took place can be seen.
class FdHvRangeChange : public ::testing::Test {
protected:
    FakeBoard board;
    ParameterRecord *active = nullptr;
    ParameterRecord *vset = nullptr, *iset = nullptr, *vmax = nullptr;
    void SetUp() override {
        active = board.hvChannel(DPPL_PARAM_HVCH_ACTIVE_RANGE, 1);
        vset = board.hvRange(1, DPPL_PARAM_HVCH_VSET, 10);
        vset->PrefValue = 700;
        board.hvRange(1, DPPL_PARAM_HVCH_RAMPUP, 0)->PrefValue = 50;
        board.hvRange(1, DPPL_PARAM_HVCH_RAMPDOWN, 0)->PrefValue = 60;
        iset = board.hvRange(1, DPPL_PARAM_HVCH_ISET, 1);
        iset->Max = 3100;
    }
    int change() {
        ConversionContext cc{board.get(), active};
        return HVRangeChanged(&cc);
    }
};

TEST_F(FdHvRangeChange, NewRangeSetsPreferredValuesAndMaxima) {
    // VMAX does not exist yet. The hook sets ISet before it looks for VMAX and undoes nothing, so
    // a failure can leave a range partly updated.
    EXPECT_EQ(change(), DPPL_NOT_SUPPORTED);
    EXPECT_TRUE(fdtest::logged("HVRangeChanged: Can't get VMAX from HVRange [0:1]"));
    EXPECT_DOUBLE_EQ(iset->Value, 3100.0) << "sets done before the failure stay";
    vmax = board.hvRange(1, DPPL_PARAM_HVCH_VMAX, 0);
    vmax->Max = 4100;
    EXPECT_EQ(change(), 0);
    EXPECT_DOUBLE_EQ(vset->Value, 700.0);
    EXPECT_DOUBLE_EQ(c_pfindhvr(board.get(), 0, 1, DPPL_PARAM_HVCH_RAMPDOWN)->Value, 60.0);
    EXPECT_DOUBLE_EQ(vmax->Value, 4100.0);
    // The record was made with 0 in both values, so the 4100 here was stored by the set along with
    // the current value.
    EXPECT_DOUBLE_EQ(vmax->PrefValue, 4100.0) << "c_pset keeps the preferred value";
}

TEST_F(FdHvRangeChange, UnknownRangeAndFailingSet) {
    // The ranges have codes 0 and 1, so code 4 matches neither.
    active->Value = 4;
    EXPECT_EQ(change(), DPPL_GENERIC);
    EXPECT_TRUE(fdtest::logged(
        "HVRangeChanged: Can't find an HVRange with rangecode 4.000 for HVChannel 0"));
    active->Value = 1;
    // VMAX is present this time, which leaves ISet as the one step that can fail. The code equals
    // that of a missing parameter; the log text tells the two apart.
    board.hvRange(1, DPPL_PARAM_HVCH_VMAX, 0)->Max = 4100;
    iset->RegAddr = VELK_NO_REGISTER; // cannot be set
    EXPECT_EQ(change(), DPPL_NOT_SUPPORTED);
    EXPECT_TRUE(fdtest::logged("HVRangeChanged: Can't set ISet to 3100.000 for HVRange [0:1]"));
    ConversionContext none{board.get(), nullptr};
    EXPECT_EQ(HVRangeChanged(&none), DPPL_NOT_SUPPORTED);
}

} // namespace
