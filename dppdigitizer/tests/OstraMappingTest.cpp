// The mapping tables from a document with the cases the installed one lacks:
// a key mapped twice, a map element without its attributes, a multi-bit field,
// a firmware-specific group.
#include "OstraTestSupport.h"

#include "TestSupport.h"

namespace {

using namespace ostratest;

TEST_F(FrontEndBoard, ASecondMappingOfAKeyIsIgnoredWithAWarning) {
    ASSERT_EQ(open(kPhaPath), 0);
    const ParameterRecord *enable = channel(0, DPPL_PARAM_CH_ENABLED);
    ASSERT_NE(enable, nullptr);
    EXPECT_STREQ(enable->Values[0].OstraValue, "True");
    EXPECT_STREQ(enable->Values[0].CodeName, "TRUE"); // the first mapping holds
    const std::string log = dppltest::logText("CBoard_Ostra.log");
    EXPECT_NE(log.find("Key 'ChEnable/True' is already mapped to value 'TRUE'"), std::string::npos);
    EXPECT_NE(log.find("a map node doens't contain 'ostra' attribute"), std::string::npos);
}

TEST_F(FrontEndBoard, AMultiBitFieldTakesTheEntryOfItsValue) {
    velksim_fe_set_error_flags(kPhaLink, 0x30);
    ASSERT_EQ(open(kPhaPath), 0);
    const ParameterRecord *mode = board(DPPL_PARAM_STARTMODE);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->Mask, 0x30u);
    ASSERT_EQ(mode->NValues, 4);
    EXPECT_STREQ(mode->Values[3].OstraValue, "3");
    EXPECT_EQ(mode->Value, mode->Values[3].Value); // field (0x30 & 0x30) >> 4 = 3
}

TEST_F(FrontEndBoard, AFirmwareGroupAppliesToItsFirmwareOnly) {
    ASSERT_EQ(open(kPhaPath), 0);
    EXPECT_EQ(channel(0, DPPL_PARAM_CH_DCOFFSET), nullptr);
    c_freeDgtz(&ctx_);
    ASSERT_EQ(open(kPsdPath), 0);
    EXPECT_NE(channel(0, DPPL_PARAM_CH_DCOFFSET), nullptr);
}

} // namespace
