// The front-end library stand-in over simulated second-generation boards.
#include "VELK_Ostra.h"
#include "velksim/control.h"
#include "velksim/frontend_control.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives the library through its public C calls against one simulated four-channel board described
// by this bench text. The fixture loads the bench and opens the board for each test, and the last
// test does both itself because it examines opening. The control calls inject failures and read
// back the write log, under link number 7 from the text.
constexpr const char *kBench = R"([board]
link = 7
family = 4260
path = kor2://sim/usb/7
model = SIMK4PHA
serial = 42
fw_type = DPP_PHA
channels = 4
sampling_ns = 8
[channel *]
rate = 50000
)";

class OstraStandIn : public ::testing::Test {
protected:
    // The bench comes first, since the path to open exists only once it is loaded.
    void SetUp() override {
        ASSERT_EQ(velksim_load_bench_text(kBench), VELKSIM_OK);
        ASSERT_EQ(VELK_Ostra_Open("kor2://sim/usb/7", &dev_), VELK_Ostra_Success);
    }
    // The board is closed before the bench is replaced, because a bench change is refused while
    // one is open. Null brings back the built-in bench.
    void TearDown() override {
        VELK_Ostra_Close(dev_);
        velksim_load_bench_text(nullptr);
    }
    // A failed read is reported with its path but does not stop the test; the result is then
    // normally the empty initial text.
    std::string value(const char *path) {
        char text[VELK_OSTRA_VALUE_SIZE] = "";
        EXPECT_EQ(VELK_Ostra_GetValue(dev_, path, text, sizeof text), VELK_Ostra_Success) << path;
        return text;
    }
    // Zero is no valid handle, so closing it after a failed SetUp merely returns an error.
    uint64_t dev_ = 0;
};

TEST_F(OstraStandIn, TreeValuesAndHandles) {
    EXPECT_EQ(value("/par/FamilyCode"), "4260");
    EXPECT_EQ(value("/par/numch"), "4");
    uint64_t node = 0;
    ASSERT_EQ(VELK_Ostra_GetHandle(dev_, "/ch/2/par/ChRecordLengthS", &node), VELK_Ostra_Success);
    char text[64];
    // The path is resolved from the parameter's own node, not from the device root.
    ASSERT_EQ(VELK_Ostra_GetValue(node, "/minValue", text, sizeof text), VELK_Ostra_Success);
    EXPECT_STREQ(text, "4");
    ASSERT_EQ(VELK_Ostra_GetPath(node, text, sizeof text), VELK_Ostra_Success);
    EXPECT_STREQ(text, "/ch/2/par/ChRecordLengthS");
    size_t children = 0;
    ASSERT_EQ(VELK_Ostra_GetChildCount(dev_, "/lvds", &children), VELK_Ostra_Success);
    EXPECT_EQ(children, 4u);
    // The full length comes back even when the buffer is short.
    char small[8];
    const int length = VELK_Ostra_GetDeviceTree(dev_, small, sizeof small);
    EXPECT_GT(length, 1000);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(std::string(small), std::string("{\"handl"));
}

TEST_F(OstraStandIn, SetsExpandChannelsCheckValuesAndLogWrites) {
    // One call with a channel range sets all four channels; reading channel 3 back shows that the
    // range includes its upper end.
    ASSERT_EQ(VELK_Ostra_SetValue(dev_, "/ch/0..3/par/ChRecordLengthS", "1000"),
              VELK_Ostra_Success);
    EXPECT_EQ(value("/ch/3/par/ChRecordLengthS"), "1008"); // the board's own rounding
    EXPECT_EQ(VELK_Ostra_SetValue(dev_, "/ch/0/par/ChEnable", "maybe"), VELK_Ostra_BadValue);
    EXPECT_EQ(VELK_Ostra_SetValue(dev_, "/par/numch", "8"), VELK_Ostra_BadValue);
    char error[256];
    // Read straight after the refusal, before another failing call can replace the text.
    VELK_Ostra_GetLastError(error, sizeof error);
    EXPECT_NE(std::string(error).find("read-only"), std::string::npos);
    ASSERT_EQ(velksim_fe_write_count(7), 1); // refused writes are not logged
    char path[128], text[64];
    ASSERT_EQ(velksim_fe_write_entry(7, 0, path, sizeof path, text, sizeof text), VELKSIM_OK);
    // The log keeps the request as it was made: one entry with the range unexpanded and 1000, not
    // the rounded 1008.
    EXPECT_STREQ(path, "/ch/0..3/par/ChRecordLengthS");
    EXPECT_STREQ(text, "1000");
}

TEST_F(OstraStandIn, InjectedFailureCarriesItsText) {
    // Count 1 hits the very next call on the board. The last read of this test succeeds because
    // the failure is used up.
    ASSERT_EQ(velksim_fe_fail_call(7, 1, VELK_Ostra_CommError, "link lost"), VELKSIM_OK);
    char text[64];
    EXPECT_EQ(VELK_Ostra_GetValue(dev_, "/par/numch", text, sizeof text), VELK_Ostra_CommError);
    VELK_Ostra_GetLastError(text, sizeof text);
    EXPECT_STREQ(text, "link lost");
    EXPECT_EQ(value("/par/numch"), "4");
}

TEST_F(OstraStandIn, ReadsEventsInFormatOrderUntilTheEnd) {
    uint64_t data = 0;
    ASSERT_EQ(VELK_Ostra_GetHandle(dev_, "/endpoint/dpppha", &data), VELK_Ostra_Success);
    ASSERT_EQ(VELK_Ostra_SetReadDataFormat(
                  data, R"([{"name":"CHANNEL","type":"U8"},{"name":"TIMESTAMP","type":"U64"},
                           {"name":"ENERGY","type":"U16"}])"),
              VELK_Ostra_Success);
    // The refused format must leave the first one in place, as the reads below still pass three
    // pointers.
    EXPECT_EQ(VELK_Ostra_SetReadDataFormat(data, R"([{"name":"COLOUR","type":"U8"}])"),
              VELK_Ostra_BadFormat);
    uint8_t channel = 0;
    uint64_t timestamp = 0;
    uint16_t energy = 0;
    // No run has started, so the read gives up after its timeout.
    EXPECT_EQ(VELK_Ostra_ReadData(data, 5, &channel, &timestamp, &energy), VELK_Ostra_Timeout);
    // The trigger source is set before the run, and arming comes before the start.
    ASSERT_EQ(VELK_Ostra_SetValue(dev_, "/ch/0..3/par/EventTriggerSource", "ChSelfTrigger"),
              VELK_Ostra_Success);
    ASSERT_EQ(VELK_Ostra_SendCommand(dev_, "/cmd/armacquisition"), VELK_Ostra_Success);
    ASSERT_EQ(VELK_Ostra_SendCommand(dev_, "/cmd/swstartacquisition"), VELK_Ostra_Success);
    int rc = VELK_Ostra_Success;
    long events = 0;
    // The read comes before the count check, so leaving the loop normally takes an eleventh
    // successful read, which is not counted. An early failure would leave events below 10.
    while ((rc = VELK_Ostra_ReadData(data, 100, &channel, &timestamp, &energy)) ==
               VELK_Ostra_Success &&
           events < 10) {
        EXPECT_LT(channel, 4);
        EXPECT_LT(timestamp, uint64_t{1} << 48);
        ++events;
    }
    EXPECT_EQ(events, 10);
    ASSERT_EQ(VELK_Ostra_SendCommand(dev_, "/cmd/disarmacquisition"), VELK_Ostra_Success);
    // Drains what was still queued at the disarm. The end must show as Stop; a Timeout would also
    // leave the loop but fail the check below.
    while ((rc = VELK_Ostra_ReadData(data, 5, &channel, &timestamp, &energy)) == VELK_Ostra_Success)
        ;
    EXPECT_EQ(rc, VELK_Ostra_Stop);
    EXPECT_EQ(VELK_Ostra_SendCommand(dev_, "/par/numch"), VELK_Ostra_InvalidCommand);
}

TEST(OstraOpen, UnknownPathAndUpgradeWarning) {
    ASSERT_EQ(velksim_load_bench_text(kBench), VELKSIM_OK);
    uint64_t h = 0;
    EXPECT_EQ(VELK_Ostra_Open("kor2://nowhere", &h), VELK_Ostra_CommError);
    // Set only after the failed open above, since the next open of whatever path uses it up.
    velksim_fe_fail_next_open(VELK_Ostra_Upgrade);
    ASSERT_EQ(VELK_Ostra_Open("kor2://sim/usb/7", &h), VELK_Ostra_Upgrade);
    // The warning still delivered a working handle, and the bench could not be replaced with the
    // board open.
    EXPECT_EQ(VELK_Ostra_Close(h), VELK_Ostra_Success);
    velksim_load_bench_text(nullptr);
}

} // namespace
