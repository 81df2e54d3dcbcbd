// The plug-in's functions of second-generation boards on simulated boards:
// the texts they write, checked on the board's write log.
#include <cmath>

#include <gtest/gtest.h>

#include "OstraTestSupport.h"
#include "VELKFunctionsDefault.h"

namespace {

using namespace ostratest;

// Fixture for the setter functions. The helper calls a setter directly with a record and a value,
// bypassing c_pset, so a test can see the setter's own return code for values such as NaN.
class OstraFunctions : public FrontEndBoard {
protected:
    int set(ParameterRecord *p, double x, int (*fcn)(ConversionContext *, double)) {
        ConversionContext cc{&ctx_, p};
        return fcn(&cc, x);
    }
};

// Mode 1 pairs neighbours: channel 5 gets 1 << 4 = 16 and channel 4 gets 1 << 5 = 32. Mode 2 ties
// channel 0 to the other fifteen (65534 is bits 1 to 15) and the others to bit 0. Mode 3 turns
// channel 0 into the veto of the rest, so it has no mask itself.
TEST_F(OstraFunctions, CoincidenceModesWritePartnerAndVetoMasks) {
    ASSERT_EQ(open(kPsdPath), 0);
    ParameterRecord *mode = board(DPPL_PARAM_COINC_MODE_KOR2);
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(c_pset(&ctx_, mode, 1), 0);
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/5/par/ChannelsTriggerMask"), "16");
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/4/par/ChannelsTriggerMask"), "32");
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/4/par/CoincidenceMask"), "Ch64Trigger");
    ASSERT_EQ(c_pset(&ctx_, mode, 2), 0);
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/0/par/ChannelsTriggerMask"), "65534");
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/9/par/ChannelsTriggerMask"), "1");
    ASSERT_EQ(c_pset(&ctx_, mode, 3), 0);
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/0/par/AntiCoincidenceMask"), "Disabled");
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/0/par/ChannelsTriggerMask"), "0");
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/3/par/AntiCoincidenceMask"), "Ch64Trigger");
    // lastWrite would otherwise still find the masks of the earlier modes. Mode 0 disables the
    // coincidence but writes no trigger mask, which only an emptied log can show.
    velksim_fe_clear_writes(kPsdLink);
    ASSERT_EQ(c_pset(&ctx_, mode, 0), 0);
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/15/par/CoincidenceMask"), "Disabled");
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/15/par/ChannelsTriggerMask"), "<none>");
    // No integer form, or a mode that does not exist.
    EXPECT_EQ(set(mode, NAN, Ostra_SetCoincMode), DPPL_PARAMETER);
    EXPECT_EQ(set(mode, INFINITY, Ostra_SetCoincMode), DPPL_PARAMETER);
    EXPECT_EQ(set(mode, 7, Ostra_SetCoincMode), DPPL_NULL_ARGUMENT);
    // The refused calls must leave the 0 stored by the last valid mode.
    EXPECT_EQ(mode->Value, 0);
}

TEST_F(OstraFunctions, TriggerMaskHalvesJoinIntoOne) {
    ASSERT_EQ(open(kPsdPath), 0);
    ParameterRecord *low = channel(6, DPPL_PARAM_CH_CH64_TRG_MASK_LOW);
    ParameterRecord *high = channel(6, DPPL_PARAM_CH_CH64_TRG_MASK_HIGH);
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    ASSERT_EQ(c_pset(&ctx_, low, 1), 0);
    ASSERT_EQ(c_pset(&ctx_, high, 1), 0);
    // The high half is shifted up by 32 bits and joined with the stored low half: (1 << 32) + 1 =
    // 4294967297.
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/6/par/ChannelsTriggerMask"), "4294967297");
    EXPECT_EQ(high->Value, 1);
    // Setting the low half sends it alone: the text is 5, not 4294967301, although the high half
    // is still 1. The order low first, then high, is therefore what produces the joined mask.
    ASSERT_EQ(set(low, 5, Ostra_SetChannelsTriggerMask), 0);
    EXPECT_EQ(lastWrite(kPsdLink, "/ch/6/par/ChannelsTriggerMask"), "5");
}

TEST_F(OstraFunctions, TriggerEnablesWithoutASourceNameAreSkipped) {
    ASSERT_EQ(open(kPhaPath), 0);
    ParameterRecord *self = channel(2, DPPL_PARAM_CH_SELF_TRG_ENABLE);
    ASSERT_NE(self, nullptr);
    // With a code name that matches no trigger source the enable adds nothing to the list and is
    // not an error; the global source alone remains in the text.
    std::snprintf(self->CodeName, sizeof self->CodeName, "DPPL_PARAM_NOT_A_SOURCE");
    ASSERT_EQ(set(self, 1, Ostra_SetTriggerGeneric), 0);
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/2/par/EventTriggerSource"), "GlobalTriggerSource");
}

TEST_F(OstraFunctions, UnsupportedFirmwareAndUnusableValuesAreRefused) {
    ASSERT_EQ(open(kPhaPath), 0);
    ParameterRecord *waves = board(DPPL_PARAM_WAVEFORMS);
    ctx_.BrdDescr.DppCode = 300;
    EXPECT_EQ(set(waves, 1, Ostra_SetWaveformsParameter), DPPL_NOT_SUPPORTED);
    EXPECT_EQ(waves->Value, 0);
    ctx_.BrdDescr.DppCode = 257;
    ParameterRecord *length = board(DPPL_PARAM_RECLEN);
    velksim_fe_clear_writes(kPhaLink);
    EXPECT_EQ(set(length, NAN, Ostra_SetRecordLengthParameter), DPPL_PARAMETER);
    ctx_.BrdDescr.SamplingPeriod = 0;
    // A record length in nanoseconds cannot be turned into samples with a period of 0, so the
    // setter refuses it. The empty log afterwards covers this call and the NaN before it: neither
    // reached the board.
    EXPECT_EQ(set(length, 4000, Ostra_SetRecordLengthParameter), DPPL_PARAMETER);
    EXPECT_TRUE(writes(kPhaLink).empty());
    // With a valid period again, the refusals below are due to the values 3 and 999 themselves.
    ctx_.BrdDescr.SamplingPeriod = 8;
    EXPECT_EQ(set(board(DPPL_PARAM_WAVEFORM_DOWNSAMPLING), 3, Ostra_SetWaveDownsamplingParameter),
              DPPL_PARAMETER);
    ParameterRecord *probe = c_pfindvt(&ctx_, 0, DPPL_PARAM_VTRACE_PROBE);
    EXPECT_EQ(set(probe, 999, Ostra_SetVirtualProbeParameter), DPPL_PARAMETER);
}

TEST_F(OstraFunctions, BoardFailuresReturnTheGenericError) {
    ASSERT_EQ(open(kPhaPath), 0);
    // The simulated board answers with its own code -15, and the caller must see DPPL_GENERIC
    // instead of that number.
    velksim_fe_fail_call(kPhaLink, 1, -15, "gone");
    EXPECT_EQ(c_pset(&ctx_, board(DPPL_PARAM_TRG_EXT_ENABLE), 1), DPPL_GENERIC);
}

} // namespace
