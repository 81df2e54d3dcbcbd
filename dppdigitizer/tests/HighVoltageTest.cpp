// High-voltage channels of simulated family-12 (self-describing HV block) and
// family-7 (fixed limits) boards.
#include <array>
#include <string>
#include <vector>

#include "SimBoardSupport.h"
#include "TestSupport.h"
#include "VELKHighVoltage.h"

using namespace drivertest;

namespace {

// Offsets in an HV channel's register block.
constexpr uint32_t kVSet = 0x1020;
constexpr uint32_t kVMax = 0x1030;
constexpr uint32_t kControl = 0x1034;

// Builds a register address from the channel's place on the board, in the bits from 8 up, and the
// offset. A sum of 1 with kVSet gives 0x1120. The offsets already use bit 12, so the OR equals an
// addition just while the sum stays below 16.
uint32_t hvRegister(const HVChannelRecord &hv, uint32_t offset) {
    return ((hv.HVIndex + hv.HVBaseChannel) << 8) | offset;
}

// A failed read is recorded as a test failure and the test goes on with 0, so callers that expect
// 0 still cannot pass by a failed read.
uint32_t readHv(int handle, const HVChannelRecord &hv, uint32_t offset) {
    uint32_t value = 0;
    EXPECT_EQ(VELK_DGTZ_ReadRegister(handle, hvRegister(hv, offset), &value), 0);
    return value;
}

TEST(HighVoltage, Family12LoadsItsLimitsFromTheBoard) {
    OpenBoard board(kTamselHV);
    ASSERT_EQ(board.result(), 0);
    ASSERT_EQ(board->BrdDescr.HVChannelCount, 2u);
    // Both channels must load the same limits, which shows that the block of the second one is
    // read as completely as that of the first.
    for (const HVChannelRecord &hv : board->HVChannels) {
        EXPECT_DOUBLE_EQ(hv.HVLsb[HV_Q_VSET], 0.1);
        EXPECT_DOUBLE_EQ(hv.HVMax[HV_Q_VSET], 4100);
        EXPECT_DOUBLE_EQ(hv.HVLsb[HV_Q_ISET], 0.05);
        EXPECT_DOUBLE_EQ(hv.HVMax[HV_Q_ISET], 3100);
        EXPECT_DOUBLE_EQ(hv.HVMin[HV_Q_RAMPDOWN], 1);
        EXPECT_DOUBLE_EQ(hv.HVMax[HV_Q_RAMPDOWN], 500);
        EXPECT_DOUBLE_EQ(hv.HVLsb[HV_Q_VMAX], 20);
        EXPECT_DOUBLE_EQ(hv.HVMax[HV_Q_VMAX], 4100);
        EXPECT_EQ(hv.HVModelWord, 0x0FA0u);
        EXPECT_EQ(hv.HVPolarity, 1) << "model name ends in N";
        EXPECT_EQ(hv.HVRangeCount, 1);
        EXPECT_EQ(hv.HVActiveRange, 1);
        EXPECT_STREQ(hv.HVRanges[0].RangeCodeName, "HV_RANGE_PMT");
        EXPECT_STREQ(hv.HVRanges[0].RangeName, "PMT");
        EXPECT_EQ(hv.HVRanges[0].RangeCode, 1);
        // The fit coefficient is the inverse of the resolution: 1 / 0.1 V gives 10 register counts
        // per volt.
        EXPECT_DOUBLE_EQ(hv.HVRanges[0].VSet.FitC1, 10);
        EXPECT_DOUBLE_EQ(hv.HVRanges[0].VSet.Max, 4100);
        EXPECT_DOUBLE_EQ(hv.HVRanges[0].IMon.Incr, 0.05);
        EXPECT_NE(hv.Params, nullptr);
        EXPECT_NE(hv.HVRanges[0].Params, nullptr);
        // The loading left the block in internal-monitor mode, as it found it.
        EXPECT_EQ(readHv(board->Handle, hv, kControl), 0u);
    }
}

TEST(HighVoltage, Family12SetsAndReadsWithinItsRanges) {
    OpenBoard board(kTamselHV);
    ASSERT_EQ(board.result(), 0);
    HVChannelRecord *hv = &board->HVChannels[1];
    // The values are VSet, ISet, RampUp, RampDown, VMax and polarity. VSet 100 at 0.1 V per count
    // is written as 1000.
    HVConfig config{100, 10, 50, 40, 4000, 0};
    EXPECT_EQ(c_hvsetc(hv, &config), 0);
    EXPECT_EQ(readHv(board->Handle, *hv, kVSet), 1000u);
    EXPECT_NE(readHv(board->Handle, *hv, kControl) & 0x2u, 0u) << "negative polarity";
    // 100.06 V is 1000.6 counts. It must be rounded to 1001, where cutting would give 1000, so the
    // later read returns 100.1 and not the value asked for.
    config.VSet = 100.06;
    EXPECT_EQ(c_hvsetc(hv, &config), 0);
    EXPECT_EQ(readHv(board->Handle, *hv, kVSet), 1001u);
    // The upper limit itself is accepted: 4100 / 20 = 205 counts. This call also replaces the 4000
    // of the configuration, which is why the read below expects 4100.
    EXPECT_EQ(c_hvsetvmax(hv, 4100.0), 0);
    EXPECT_EQ(readHv(board->Handle, *hv, kVMax), 205u);

    HVConfig read{};
    EXPECT_EQ(c_hvgetc(hv, &read), 0);
    EXPECT_NEAR(read.VSet, 100.1, 1e-9);
    EXPECT_NEAR(read.ISet, 10, 1e-9);
    EXPECT_DOUBLE_EQ(read.RampUp, 50);
    EXPECT_DOUBLE_EQ(read.RampDown, 40);
    EXPECT_DOUBLE_EQ(read.VMax, 4100);
    EXPECT_EQ(read.Polarity, 0);

    // The output has to be on before the monitor can be expected to show the set voltage.
    EXPECT_EQ(c_hvseton(hv, 1), 0);
    int on = 0;
    EXPECT_EQ(c_hvgeton(hv, &on), 0);
    EXPECT_EQ(on, 1);
    double vmon = 0;
    double imon = 0;
    EXPECT_EQ(c_hvreadm(hv, &vmon, &imon), 0);
    EXPECT_NEAR(vmon, 100.1, 1e-9);

    // Reading the internal monitors of a block in external mode puts the mode back.
    EXPECT_EQ(c_hvsetmon(hv, 1), 0);
    EXPECT_EQ(c_hvreadm(hv, &vmon, &imon), 0);
    int mode = 0;
    EXPECT_EQ(c_hvgetmon(hv, &mode), 0);
    EXPECT_EQ(mode, 1);
    // Both outputs start at -1, so an untouched variable cannot pass for a reading.
    double vext = -1;
    double rtmp = -1;
    EXPECT_EQ(c_hvreade(hv, &vext, &rtmp), 0);
    EXPECT_DOUBLE_EQ(rtmp, 25);
    int16_t status = 0;
    EXPECT_EQ(c_hvgets(hv, &status), 0);
    // Bit 0 of the status reports that the channel is on.
    EXPECT_EQ(status & 1, 1);
}

TEST(HighVoltage, OutOfRangeValuesAreRefusedBeforeAnyWrite) {
    OpenBoard board(kTamselHV);
    ASSERT_EQ(board.result(), 0);
    HVChannelRecord *hv = &board->HVChannels[0];
    struct Case {
        HVConfig config;
        int expected;
        const char *text;
    };
    // Every row has one bad value among good ones, so the returned code must name that value. Ramp
    // down 0 lies below the minimum of 1, ramp up 600 above 500 and VMax 4200 above 4100.
    const std::array<Case, 5> kCases{{
        {{5000, 10, 50, 50, 4000, 1}, HV_INVALID_VSET, "Invalid VSet Value"},
        {{100, -1, 50, 50, 4000, 1}, HV_INVALID_ISET, "Invalid ISet Value"},
        {{100, 10, 50, 0, 4000, 1}, HV_INVALID_RAMPDOWN, "Invalid RampDown Value"},
        {{100, 10, 600, 50, 4000, 1}, HV_INVALID_RAMPUP, "Invalid RampUp Value"},
        {{100, 10, 50, 50, 4200, 1}, HV_INVALID_VMAX, "Invalid VMax Value"},
    }};
    for (const Case &c : kCases) {
        EXPECT_EQ(c_hvsetc(hv, &c.config), c.expected);
        // Four of the rows hold a valid VSet of 100. The register still reads 0, so all values are
        // checked before the first is written, and a refused configuration leaves no part of
        // itself on the board.
        EXPECT_EQ(readHv(board->Handle, *hv, kVSet), 0u);
        EXPECT_NE(
            dppltest::logText("VELKHighVoltage.log").find(std::string("From c_hvsetc: ") + c.text),
            std::string::npos);
    }
    // The single setter checks its limit too, here one volt above the allowed 4100.
    EXPECT_EQ(c_hvsetvmax(hv, 4101), HV_INVALID_VMAX);
    EXPECT_STREQ(c_hvDecodeError(-1), "Generic Error");
}

TEST(HighVoltage, Family7UsesItsFixedLimits) {
    OpenBoard board(kBorvinHV);
    ASSERT_EQ(board.result(), 0);
    const HVChannelRecord &hv0 = board->HVChannels[0];
    const HVChannelRecord &hv1 = board->HVChannels[1];
    EXPECT_DOUBLE_EQ(hv0.HVMax[HV_Q_VSET], 5100);
    EXPECT_DOUBLE_EQ(hv0.HVLsb[HV_Q_ISET], 0.01);
    EXPECT_DOUBLE_EQ(hv0.HVMax[HV_Q_ISET], 315);
    EXPECT_DOUBLE_EQ(hv0.HVMax[HV_Q_VEXT], 100000);
    EXPECT_DOUBLE_EQ(hv0.HVLsb[HV_Q_RTMP], 0.1);
    // Model "SIMB8SDM": a silicon-detector range; M makes channel 0 positive.
    EXPECT_EQ(hv0.HVPolarity, 0);
    EXPECT_EQ(hv1.HVPolarity, 1);
    // Range 2 is the silicon-detector kind, while the PMT kind has 1.
    EXPECT_EQ(hv0.HVActiveRange, 2);
    EXPECT_STREQ(hv0.HVRanges[0].RangeCodeName, "HV_RANGE_SD");

    HVChannelRecord *hv = &board->HVChannels[1];
    // These values lie inside the fixed limits and are above what the family-12 board accepts for
    // VSet. 5000 V at 0.1 V per count gives 50000.
    HVConfig config{5000, 300, 20, 20, 5000, 1};
    EXPECT_EQ(c_hvsetc(hv, &config), 0);
    EXPECT_EQ(readHv(board->Handle, *hv, kVSet), 50000u);
    // One step over the limit of 315 is enough to have the whole configuration refused.
    config.ISet = 316;
    EXPECT_EQ(c_hvsetc(hv, &config), HV_INVALID_ISET);
}

TEST(HighVoltage, BorvinRangeKindAndPolarityFollowTheModelName) {
    // "SC" wins over "SD"; a final P makes both channels positive.
    OpenBoard board(kBorvinHVBothKinds);
    ASSERT_EQ(board.result(), 0);
    // The loop covers both channels because the final P, unlike the M of the other model, does not
    // give them opposite polarities.
    for (const HVChannelRecord &hv : board->HVChannels) {
        EXPECT_EQ(hv.HVActiveRange, 1);
        EXPECT_STREQ(hv.HVRanges[0].RangeCodeName, "HV_RANGE_PMT");
        EXPECT_EQ(hv.HVPolarity, 0);
    }
}

TEST(HighVoltage, FailedLoadRestoresTheControlWord) {
    OpenBoard board(kTamselHV);
    ASSERT_EQ(board.result(), 0);
    HVChannelRecord *hv = &board->HVChannels[0];
    ASSERT_EQ(c_hvseton(hv, 1), 0);
    const uint32_t saved = readHv(board->Handle, *hv, kControl);
    // Fail each register call of the load in turn (the first, reading the
    // word to keep, cannot restore anything). Every failure but that of the
    // last call, the restoring write itself, must leave the word as it was.
    std::vector<uint32_t> controlAfterFailure;
    // The failing call moves one further in each pass, until the load makes fewer than n calls and
    // succeeds. The bound 64 just keeps the loop finite.
    for (unsigned n = 2; n < 64; ++n) {
        ASSERT_EQ(velksim_fail_comm_call(board.link(), n, -1), VELKSIM_OK);
        const int err = c_hvloadp(hv);
        // The failure must be disarmed before the control word is read, or the check itself could
        // run into it.
        ASSERT_EQ(velksim_fail_comm_call(board.link(), 0, 0), VELKSIM_OK);
        if (err == 0)
            break;
        // A failed register call is reported as one general error, whichever step of the load it
        // hit.
        EXPECT_EQ(err, HV_DIGITIZER_API);
        controlAfterFailure.push_back(readHv(board->Handle, *hv, kControl));
        // Put the word back by hand, so the next load keeps the same word.
        ASSERT_EQ(VELK_DGTZ_WriteRegister(board->Handle, hvRegister(*hv, kControl), saved), 0);
    }
    // Guards against an empty test: if the load succeeded at once, the comparison below would have
    // nothing to compare.
    ASSERT_GT(controlAfterFailure.size(), 10u);
    // The last entry is left out, as there the restoring write failed. Writing the condition as i
    // + 1 < size() also avoids the unsigned wrap that size() - 1 has on an empty list. Entry 0
    // belongs to failing call 2, hence the i + 2 in the message.
    for (size_t i = 0; i + 1 < controlAfterFailure.size(); ++i)
        EXPECT_EQ(controlAfterFailure[i], saved) << "failing call " << i + 2;
    // With no failure armed, a full load must keep the word as well.
    EXPECT_EQ(c_hvloadp(hv), 0);
    EXPECT_EQ(readHv(board->Handle, *hv, kControl), saved);
}

} // namespace
