// Second-generation boards through the front-end driver: opening and the
// board descriptor, the parameter tree, values as texts, commands, status.
#include "OstraTestSupport.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "CBoard_Ostra.h"
#include "TestSupport.h"
#include "VELKAcquisition.h"
#include "VELKEvents.h"

namespace {

using namespace ostratest;

// One open is compared with the bench text: model, serial number, family, channel count and
// sampling period have to arrive unchanged, so editing kBench means editing the numbers here.
TEST_F(FrontEndBoard, OpensWithDescriptorFromTheTree) {
    ASSERT_EQ(open(kPhaPath), 0);
    const c_BoardDescriptor_t &d = ctx_.BrdDescr;
    EXPECT_EQ(ctx_.DriverKind, 1u);
    // The integer handle stays at -1 on these boards. Access goes through the 64-bit data and
    // statistics handles, which must differ from UINT64_MAX after an open.
    EXPECT_EQ(ctx_.Handle, -1);
    EXPECT_STREQ(d.BoardInfo.ModelName, "SIMK4PHA");
    EXPECT_EQ(d.BoardInfo.SerialNumber, 301u);
    EXPECT_EQ(d.BoardInfo.FamilyCode, 4260u);
    EXPECT_EQ(d.DppCode, 257u);
    EXPECT_STREQ(d.DppName, "DPP_PHA");
    EXPECT_STREQ(d.BoardInfo.ROC_FirmwareRel, "0.0 Build 0");
    EXPECT_EQ(d.ChannelCount, 4);
    EXPECT_EQ(d.LVDSGroupCount, 4u);
    EXPECT_EQ(d.VGACount, 0u);
    EXPECT_EQ(d.AnalogTraceCount, 2u);
    EXPECT_EQ(d.DigitalTraceCount, 4u);
    EXPECT_EQ(d.TimeTagBits, 48);
    EXPECT_EQ(d.EnergyBits, 15);
    EXPECT_DOUBLE_EQ(d.SamplingPeriod, 8.0);
    EXPECT_NE(ctx_.OstraDataHandle, UINT64_MAX);
    EXPECT_NE(ctx_.OstraStatsHandle, UINT64_MAX);
    // The base name for dumps is put together from model name and serial number, so boards that
    // differ in either get different names.
    EXPECT_STREQ(ctx_.DumpWriter.BaseName, "RawData_SIMK4PHA_301");
    // The open itself has to select the endpoint for the firmware, here the PHA one; without this
    // write the choice would be left to the board.
    EXPECT_EQ(lastWrite(kPhaLink, "/endpoint/par/activeendpoint"), "dpppha");
}

TEST_F(FrontEndBoard, MappedParametersCarryRangesListsAndUnits) {
    ASSERT_EQ(open(kPsdPath), 0);
    const ParameterRecord *enable = channel(3, DPPL_PARAM_CH_ENABLED);
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->Type, static_cast<uint32_t>(PARAM_TYPE_LIST));
    EXPECT_EQ(enable->NValues, 2);
    // A list entry carries the board's own text next to its number. Sets send this text and reads
    // are matched against it.
    EXPECT_STREQ(enable->Values[0].OstraValue, "True");
    EXPECT_EQ(enable->Value, 1);
    const ParameterRecord *offset = channel(0, DPPL_PARAM_CH_DCOFFSET);
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(offset->Type, static_cast<uint32_t>(PARAM_TYPE_RANGE));
    EXPECT_DOUBLE_EQ(offset->Max, 100);
    EXPECT_EQ(offset->DoubleRes, 1);
    EXPECT_STREQ(offset->Unit.CodeName, "UOM_PERCENT");
    EXPECT_NE(channel(7, DPPL_PARAM_CH_GATESHORT), nullptr);  // PSD firmware only
    // A parameter the firmware does not have is a null record, not a record with a mark, so
    // callers have to test the pointer.
    EXPECT_EQ(channel(0, DPPL_PARAM_CH_TRAP_TRISE), nullptr); // PHA firmware only
    const ParameterRecord *temperature = board(DPPL_PARAM_CORE_TEMPERATURE);
    ASSERT_NE(temperature, nullptr);
    // The expected code is looked up by name, so the test does not depend on the numbering of
    // access types.
    EXPECT_EQ(temperature->AccessType, c_getAccessTypeCode("READONLY"));
}

TEST_F(FrontEndBoard, SetsWriteTextsAndListValuesOutsideTheListWriteNothing) {
    ASSERT_EQ(open(kPhaPath), 0);
    // Opening writes to the board as well. The log is emptied so that it holds just what the sets
    // below cause.
    velksim_fe_clear_writes(kPhaLink);
    ParameterRecord *polarity = channel(2, DPPL_PARAM_CH_POLARITY);
    ASSERT_NE(polarity, nullptr);
    ASSERT_EQ(c_pset(&ctx_, polarity, polarity->Values[1].Value), 0);
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/2/par/PulsePolarity"), "Negative");
    velksim_fe_clear_writes(kPhaLink);
    // 77 is not a value of the list, so no text exists for it. The set has to fail before the
    // driver is called, which the empty log shows.
    EXPECT_EQ(c_pset(&ctx_, polarity, 77), DPPL_PARAMETER);
    EXPECT_TRUE(writes(kPhaLink).empty());
    ParameterRecord *threshold = channel(1, DPPL_PARAM_CH_THRESHOLD);
    ASSERT_EQ(c_pset(&ctx_, threshold, 250), 0);
    // A range value is sent as a decimal text with six places. 250 has an exact double, so the
    // value read back can be compared for equality.
    EXPECT_EQ(lastWrite(kPhaLink, "/ch/1/par/TriggerThr"), "250.000000");
    double read = 0;
    ASSERT_EQ(c_pget(&ctx_, threshold, &read), 0);
    EXPECT_EQ(read, 250);
}

TEST_F(FrontEndBoard, BitfieldReadsMaskedFieldAndRefusesSets) {
    ASSERT_EQ(open(kPhaPath), 0);
    ParameterRecord *pll = board(DPPL_PARAM_PLLLOCKED);
    ASSERT_NE(pll, nullptr);
    // The record stands for one bit of the error flags. With flags 0 the field is 0, which maps to
    // TRUE, value 1; with flags 0x4 it is (0x4 & 0x4) >> 2 = 1, which maps to FALSE, value 0.
    EXPECT_EQ(pll->Mask, 0x4u);
    EXPECT_EQ(pll->Value, 1); // TRUE: field 0
    velksim_fe_set_error_flags(kPhaLink, 0x4);
    // The start value is neither TRUE nor FALSE, so a get that stored nothing would be noticed.
    double v = -1;
    ASSERT_EQ(c_pget(&ctx_, pll, &v), 0);
    EXPECT_EQ(v, 0); // FALSE: field 1
    // This calls the plug-in's function directly, so the refusal is its own and does not come from
    // a check in c_pset.
    EXPECT_EQ(Ostra_SetParameter(&ctx_, pll, 1), DPPL_GENERIC);
}

// One word of board error flags with the return code and the StatusFlags it has to give.
struct StatusCase {
    uint32_t flags;
    int result;
    uint32_t statusFlags;
};

TEST_F(FrontEndBoard, ErrorFlagsMapToStatusFirstMatchWins) {
    ASSERT_EQ(open(kPhaPath), 0);
    // The second row sets a shutdown bit and a temperature bit together, and the shutdown wins.
    // StatusFlags are compared whole, so a bit left from the row before would fail the next one.
    const StatusCase cases[] = {{0, 0, 0},
                                {0x10000 | 0x800, DPPL_ADC_SHUTDOWN, 0x40},
                                {0x1800, DPPL_TEMPERATURE_FAILURE, 0x20},
                                {0x8000, DPPL_PLL_LOCK_LOSS, 0x10},
                                {0x1, DPPL_GENERIC, 0x80}};
    for (const StatusCase &c : cases) {
        velksim_fe_set_error_flags(kPhaLink, c.flags);
        EXPECT_EQ(c_checkStatus(&ctx_), c.result) << c.flags;
        EXPECT_EQ(ctx_.StatusFlags, c.statusFlags) << c.flags;
    }
    // The temperature row filled the mask earlier; the last row, 0x1, has no temperature bit and
    // must have emptied it again.
    EXPECT_EQ(ctx_.OverTempMask, 0u);
    velksim_fe_set_error_flags(kPhaLink, 0x1800);
    c_checkStatus(&ctx_);
    // Bits 11 and 12 of the flags become bits 0 and 1 of the mask: 0x1800 >> 11 = 0x3.
    EXPECT_EQ(ctx_.OverTempMask, 0x3u);
}

TEST_F(FrontEndBoard, OpenGoesOnAfterUpgradeWarningAndFailsCleanlyOtherwise) {
    // The failure is set before the open because it applies to the next one. Code -14 is the
    // warning the open passes over.
    velksim_fe_fail_next_open(-14);
    ASSERT_EQ(open(kPhaPath), 0);
    // The board has to be released before the next open(), which clears ctx_ and would lose the
    // handles in it.
    c_freeDgtz(&ctx_);
    opened_ = false;
    // The library's communication error is the library's -56, any other -6.
    EXPECT_EQ(open("kor2://sim/usb/99"), DPPL_COMMUNICATION);
    EXPECT_FALSE(c_isDgtzOpened(&ctx_));
    velksim_fe_fail_next_open(-4);
    EXPECT_EQ(open(kPhaPath), DPPL_GENERIC);
    // The same path opens at once after the failed attempt, so the failure left no connection
    // behind that would block it.
    EXPECT_EQ(open(kPhaPath), 0); // nothing was left open
}

TEST_F(FrontEndBoard, FailuresCarryTheLibraryText) {
    ASSERT_EQ(open(kPhaPath), 0);
    ParameterRecord *threshold = channel(0, DPPL_PARAM_CH_THRESHOLD);
    velksim_fe_fail_call(kPhaLink, 1, -15, "cable pulled");
    double v = 0;
    EXPECT_EQ(c_pget(&ctx_, threshold, &v), DPPL_COMMUNICATION);
    // A communication failure also sets bit 0 of StatusFlags, so callers can see the lost link
    // without keeping the return code.
    EXPECT_EQ(ctx_.StatusFlags & 1u, 1u);
    velksim_fe_fail_call(kPhaLink, 1, -7, "bad value");
    EXPECT_EQ(c_pset(&ctx_, threshold, 10), DPPL_GENERIC);
}

// Every call of an open can fail: the open returns a library code, or goes on
// where the call is optional, and a failed open leaves nothing open.
TEST_F(FrontEndBoard, AFailureAtAnyCallOfTheOpenIsReportedAndCleanedUp) {
    // A first open without failures measures how many driver calls there are. The count is read
    // after the release, so calls made while closing are in it too.
    ASSERT_EQ(open(kVgaPath), 0);
    c_freeDgtz(&ctx_);
    opened_ = false;
    const long calls = velksim_fe_call_count(kVgaLink);
    ASSERT_GT(calls, 40);
    const int allowed[] = {0,
                           DPPL_COMMUNICATION,
                           DPPL_GENERIC,
                           DPPL_NOT_SUPPORTED,
                           DPPL_PARAMETER,
                           DPPL_NULL_ARGUMENT};
    // Every call of the identity and the tree, then every fifth of the many
    // parameter writes alike.
    for (long n = 1; n <= calls; n += n < 40 ? 1 : 5) {
        // n runs 1, 2, ... 40 and then 45, 50 and so on; the trace names the call when a check
        // below fails.
        SCOPED_TRACE("failing call " + std::to_string(n));
        ASSERT_EQ(velksim_fe_fail_call(kVgaLink, static_cast<unsigned>(n), -15, "lost"),
                  VELKSIM_OK);
        const int rc = open(kVgaPath);
        EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), rc), std::end(allowed)) << rc;
        // Checked both ways: success must leave the board open, and any error must leave it
        // closed.
        EXPECT_EQ(c_isDgtzOpened(&ctx_) != 0, rc == 0);
        if (rc == 0) {
            c_freeDgtz(&ctx_);
            opened_ = false;
        }
    }
    // The last rounds may ask for a call number the open did not reach. Number 0 removes such a
    // waiting failure, so the final open runs undisturbed.
    velksim_fe_fail_call(kVgaLink, 0, 0, nullptr);
    EXPECT_EQ(open(kVgaPath), 0);
}

TEST_F(FrontEndBoard, FreeValuesReachAnyNode) {
    ASSERT_EQ(open(kPhaPath), 0);
    ASSERT_EQ(c_fvset(&ctx_, "/ch/3/par/TriggerThr", "321"), 0);
    char text[256] = "";
    // The value is written under one spelling of the path and read under another: upper and lower
    // case do not matter. A node that does not exist is the generic error.
    ASSERT_EQ(c_fvget(&ctx_, "/CH/3/PAR/triggerthr", text), 0);
    EXPECT_STREQ(text, "321");
    EXPECT_EQ(c_fvget(&ctx_, "/no/such/node", text), DPPL_GENERIC);
}

TEST_F(FrontEndBoard, CountsBeyondTheTablesRefuseTheOpen) {
    velksim_fe_force_value(kPhaLink, "/par/numch", "65");
    EXPECT_EQ(open(kPhaPath), DPPL_NOT_SUPPORTED);
    // The channel count is put back to 4 first, so the second refusal can come from the LVDS
    // groups alone: the board has four and the added one makes five.
    velksim_fe_force_value(kPhaLink, "/par/numch", "4");
    velksim_fe_add_node(kPhaLink, "/lvds", "4", nullptr);
    EXPECT_EQ(open(kPhaPath), DPPL_NOT_SUPPORTED);
}

TEST_F(FrontEndBoard, ListsBeyondCapacityOrWithoutTheCurrentValueStillOpen) {
    // 24 values join the two the node already has, which makes 26 and is one more than a record
    // can hold. This has to happen before the open, when the tree is read.
    for (int i = 2; i < 26; ++i)
        velksim_fe_add_node(kPhaLink, "/ch/0/par/PulsePolarity/allowedvalues",
                            std::to_string(i).c_str(), "Positive");
    velksim_fe_force_value(kPhaLink, "/ch/1/par/PulsePolarity", "Sideways");
    ASSERT_EQ(open(kPhaPath), 0);
    EXPECT_EQ(channel(0, DPPL_PARAM_CH_POLARITY), nullptr); // 26 values: the record goes
    const ParameterRecord *polarity = channel(1, DPPL_PARAM_CH_POLARITY);
    // Channel 1 reports a value that is not in its own list. That costs neither the record nor its
    // two entries, unlike the overlong list of channel 0.
    ASSERT_NE(polarity, nullptr);
    EXPECT_EQ(polarity->NValues, 2);
}

TEST_F(FrontEndBoard, AMalformedDeviceTreeFailsTheOpenWithAReportLine) {
    // The text ends in the middle of an object, so parsing has to fail. The open reports this with
    // the out-of-memory code; the log line tells the real cause.
    ASSERT_EQ(velksim_fe_force_tree_text(kPhaLink, "{\"par\": {\"numch\": "), VELKSIM_OK);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(open(kPhaPath), DPPL_OUT_OF_MEMORY);
    // Standard output carries the server's report lines: nothing of the parse goes there.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(dppltest::logText("CBoard_Ostra.log").find("Failed to parse JSON"),
              std::string::npos);
    EXPECT_FALSE(c_isDgtzOpened(&ctx_));
}

TEST_F(FrontEndBoard, BoardSpecificMappingGroupsApplyToTheirFamilyOnly) {
    ASSERT_EQ(open(kVgaPath), 0);
    EXPECT_EQ(ctx_.BrdDescr.VGACount, 4u);
    EXPECT_NE(c_pfindvga(&ctx_, 3, DPPL_PARAM_VGA_GAIN), nullptr);
    c_freeDgtz(&ctx_);
    // The same node on a board of another family is not mapped.
    velksim_fe_add_node(kPhaLink, "/vga", "0", nullptr);
    // Nodes are added from the outside in, as each one needs its parent.
    velksim_fe_add_node(kPhaLink, "/vga/0", "par", nullptr);
    velksim_fe_add_node(kPhaLink, "/vga/0/par", "VGAGain", "0");
    ASSERT_EQ(open(kPhaPath), 0);
    // The count comes from the tree and does not look at the family, so it is 1 although the gain
    // has no record.
    EXPECT_EQ(ctx_.BrdDescr.VGACount, 1u);
    EXPECT_EQ(c_pfindvga(&ctx_, 0, DPPL_PARAM_VGA_GAIN), nullptr);
}

TEST_F(FrontEndBoard, ALargeDeviceTreeIsReadInASecondRequest) {
    // Values above 300 characters are skipped by the walk, but count in the text.
    const std::string big(0x800000 + 100, 'x');
    // The added value alone has 8388708 characters, 100 more than 0x800000, so the text of the
    // tree is larger than that whatever else is in it.
    ASSERT_EQ(velksim_fe_add_node(kPhaLink, "/par", "ballast", big.c_str()), VELKSIM_OK);
    ASSERT_EQ(open(kPhaPath), 0);
    // A parameter of the last channel shows that the tree arrived complete and was still mapped.
    EXPECT_NE(channel(3, DPPL_PARAM_CH_THRESHOLD), nullptr);
}

} // namespace
