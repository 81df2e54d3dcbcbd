// Server parameters through commands 12, 13 and 14: simple and complex
// parameters, descriptions, and the errors of code resolution.
#include <string>

#include <gtest/gtest.h>

#include "ServerProcess.h"
#include "TestValues.h"

namespace srvtest {
namespace {

// Codes of the installed catalogue.
constexpr int32_t kRecordLength = 1000;
constexpr int32_t kExtTrigger = 1016;
constexpr int32_t kAllChannelsEnabled = 1017;
constexpr int32_t kChannelEnabled = 1200;
constexpr int32_t kChannelThreshold = 1205;
constexpr int32_t kChannelPolarity = 1206;
constexpr int32_t kChannelTiming = 1232;

// The fixture object is built anew for each test, with a server process, client and board of its
// own, so a value set in one test cannot show up in the next.
class ServerParameters : public ::testing::Test {
protected:
    // The order is fixed: the server must be ready before the client connects, and the board must
    // be added before a parameter command can name it. A failed ASSERT here keeps the test body
    // from running. The board gets handle 0, which get and set put in their requests.
    void SetUp() override {
        ASSERT_TRUE(server_.startReady());
        client_ = server_.connect();
        ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0); // 8-channel PSD board
    }
    // The request is handle, code, then index. For a channel parameter the index is the channel,
    // so get(1206, {3}) sends 0, 1206, 3. With the default empty index the request ends after the
    // code, which CodeResolutionErrors uses on purpose.
    Reply get(int32_t code, std::vector<Value> index = {}) {
        std::vector<Value> v{int32_t{0}, code};
        v.insert(v.end(), index.begin(), index.end());
        return call(client_, 13, v);
    }
    // For a channel parameter rest holds the channel as int32_t and then the value as double:
    // polarity 0.0 on channel 3 goes out as 0, 1206, 3, 0.0. A board parameter takes the value
    // alone. A successful reply carries the resulting value first, which is why the tests read
    // index 0.
    Reply set(int32_t code, std::vector<Value> rest) {
        std::vector<Value> v{int32_t{0}, code};
        v.insert(v.end(), rest.begin(), rest.end());
        return call(client_, 12, v);
    }
    ServerProcess server_;
    velk::controller::Client client_;
};

TEST_F(ServerParameters, RangeParameterSetGetAndInfo) {
    const Reply info = call(client_, 14, {int32_t{0}, kRecordLength});
    ASSERT_EQ(info.result, 0);
    ASSERT_EQ(info.values.size(), 5u);
    EXPECT_EQ(as<uint16_t>(info, 1), 0); // range
    // In ns, in steps of 8 samples of 4 ns.
    EXPECT_EQ(as<double>(info, 2), 32.0);
    // One step is 8 * 4 = 32 ns, so the upper end is 16383 steps, or 524256 ns.
    EXPECT_EQ(as<double>(info, 3), 16383.0 * 32);
    EXPECT_EQ(as<double>(info, 4), 32.0);
    // 2048 is 64 whole steps of 32 ns, so the value can come back unchanged from both the set and
    // the later get.
    EXPECT_EQ(as<double>(set(kRecordLength, {2048.0}), 0), 2048.0);
    const Reply value = get(kRecordLength);
    ASSERT_EQ(value.result, 0);
    EXPECT_EQ(as<double>(value, 0), 2048.0);
    // Command 13 puts the value in front of the five fields of command 14, so field i of the
    // description sits at i + 1 here.
    EXPECT_EQ(value.values.size(), 6u) << "value, then the description";
}

TEST_F(ServerParameters, ChannelListParameterAddressesOneChannel) {
    const Reply info = call(client_, 14, {int32_t{0}, kChannelPolarity, int32_t{3}});
    ASSERT_EQ(info.result, 0);
    EXPECT_EQ(as<uint16_t>(info, 1), 1); // list
    EXPECT_EQ(as<std::vector<double>>(info, 3), (std::vector<double>{0, 1}));
    // Channel 4 below still reads 1.0, so writing 0.0 to channel 3 makes the two channels differ
    // and shows which one the index reached.
    EXPECT_EQ(as<double>(set(kChannelPolarity, {int32_t{3}, 0.0}), 0), 0.0);
    EXPECT_EQ(as<double>(get(kChannelPolarity, {int32_t{3}}), 0), 0.0);
    EXPECT_EQ(as<double>(get(kChannelPolarity, {int32_t{4}}), 0), 1.0) << "other channels keep theirs";
    // 0.5 lies between the two list values 0 and 1; it is refused, not rounded to either of them.
    EXPECT_EQ(set(kChannelPolarity, {int32_t{3}, 0.5}).result, -10) << "not a list value";
}

TEST_F(ServerParameters, CodeResolutionErrors) {
    // An unknown code and a channel the board does not have both answer -10. The message and the
    // log file it lands in tell the two cases apart.
    EXPECT_EQ(get(5).result, -10);
    EXPECT_NE(server_.log("SRVParametersLog.txt").find("Can't find parameter with code '5'."),
              std::string::npos);
    EXPECT_EQ(get(kChannelThreshold, {int32_t{70}}).result, -10);
    EXPECT_NE(server_.log("SRV_CommonLog.txt").find("Invalid channel '70'. Can't find parameter '1205'."),
              std::string::npos);
    // A missing channel gives -6 on the get, while the set below, which has its channel but lacks
    // the value, gives -10.
    EXPECT_EQ(get(kChannelThreshold).result, -6) << "request ends after the code";
    EXPECT_EQ(set(kChannelThreshold, {int32_t{1}}).result, -10) << "no value to set";
    // Board 0 is the one board added, so handle 1 is refused with -11 although the code itself is
    // valid.
    EXPECT_EQ(call(client_, 14, {int32_t{1}, kRecordLength}).result, -11);
}

TEST_F(ServerParameters, ComplexParameterDefaultsSetsAndRefusesUnknownValues) {
    // The steps build on each other: the default is read first, then a refused write must leave it
    // at 0.0, and after that an accepted write may change it to 1.0.
    const Reply initial = get(kExtTrigger);
    ASSERT_EQ(initial.result, 0);
    EXPECT_EQ(as<double>(initial, 0), 0.0) << "defval FALSE";
    // This is a reply of command 13, so the type is at index 2 and the value list at index 4, one
    // further on than in command 14.
    EXPECT_EQ(as<uint16_t>(initial, 2), 1);
    EXPECT_EQ(as<std::vector<double>>(initial, 4), (std::vector<double>{0, 1}));
    EXPECT_EQ(set(kExtTrigger, {7.0}).result, -10);
    EXPECT_EQ(as<double>(get(kExtTrigger), 0), 0.0) << "a refused value changes nothing";
    EXPECT_EQ(as<double>(set(kExtTrigger, {1.0}), 0), 1.0);
    EXPECT_EQ(as<double>(get(kExtTrigger), 0), 1.0);

    // One complex value writes a setting on every channel.
    EXPECT_EQ(as<double>(set(kAllChannelsEnabled, {0.0}), 0), 0.0);
    // The check reads the channel parameter 1200, not 1017, so it sees what reached the settings
    // of the channels and not just the stored complex value.
    for (int32_t ch = 0; ch < 8; ++ch)
        EXPECT_EQ(as<double>(get(kChannelEnabled, {ch}), 0), 0.0) << ch;
}

TEST_F(ServerParameters, ComplexChannelParameterBindsItsChannel) {
    // Setting 1232 on a channel writes that channel's parameter 1201: 0.0 selects LED and 1.0 CFD.
    // Reading 1201 on channels 2 and 3 shows that the write went to channel 2 and left its
    // neighbour at the default.
    EXPECT_EQ(as<double>(get(kChannelTiming, {int32_t{2}}), 0), 1.0) << "defval CFD";
    EXPECT_EQ(as<double>(set(kChannelTiming, {int32_t{2}, 0.0}), 0), 0.0);
    EXPECT_EQ(as<double>(get(1201, {int32_t{2}}), 0), 0.0) << "discrimination mode LED on 2";
    EXPECT_EQ(as<double>(get(1201, {int32_t{3}}), 0), 1.0) << "channel 3 untouched";
}

// Documents of a test: the installed catalogue with one extra complex board
// parameter whose values bind thresholds by index expressions.
std::string catalogueWithExpressions() {
    // The new entry goes in as text just before the closing tag. The anchor must match the
    // installed file including its indentation: if find returned npos, insert would throw
    // out_of_range. The codename declared here with code 1099 is the one parametersWithExpressions
    // defines, so the two documents belong together.
    std::string catalogue = readFile(serverDataDir() + "/ServerDefinitions.xml");
    const std::string anchor = "    </SRVBoardParameters>";
    catalogue.insert(catalogue.find(anchor),
                     "      <SRV_PARAM_TEST_THRESHOLDS code=\"1099\" name=\"Test thresholds\"/>\n");
    return catalogue;
}

std::string parametersWithExpressions() {
    std::string params = readFile(serverDataDir() + "/ServerParams.xml");
    const std::string anchor = "  </SRVBoardParameters>";
    // FALSE writes idx * 10 + 1 to all channels, such as 31 on channel 3. The 999 entry follows
    // with the reversed range 5:3; were it read as 3 to 5, those channels would end at 999. TRUE
    // is the default and is applied when the board is added.
    params.insert(params.find(anchor), R"(    <SRVParameter codename="SRV_PARAM_TEST_THRESHOLDS" utilparam="DPPL_PARAM_INVALID" category="BOOLEANS" defval="TRUE">
      <Value codename="FALSE">
        <utilparam codename="DPPL_PARAM_CH_THRESHOLD" value="idx * 10 + 1" chidx="ALL"/>
        <utilparam codename="DPPL_PARAM_CH_THRESHOLD" value="999" chidx="5:3"/>
      </Value>
      <Value codename="TRUE">
        <utilparam codename="DPPL_PARAM_CH_THRESHOLD" value="ALL_BUT_THIS" chidx="2:LAST"/>
        <utilparam codename="DPPL_PARAM_CH_THRESHOLD" value="1.5" chidx="0"/>
      </Value>
    </SRVParameter>
)");
    return params;
}

TEST(ServerParameterExpressions, IndexRangesAndExpressionsPerChannel) {
    TempDir xml;
    // Both documents must be in the folder before the server starts with DPPSERVER_XMLPATH
    // pointing there. The TempDir is declared before the server and so is destroyed after it.
    writeFile(xml.file("ServerDefinitions.xml"), catalogueWithExpressions());
    writeFile(xml.file("ServerParams.xml"), parametersWithExpressions());
    ServerProcess server(Env{{"DPPSERVER_XMLPATH", xml.path()}});
    ASSERT_TRUE(server.startReady());
    auto client = server.connect();
    ASSERT_EQ(call(client, 4, connection(0, 0)).result, 0);
    auto threshold = [&](int32_t ch) {
        return as<double>(call(client, 13, {int32_t{0}, kChannelThreshold, ch}), 0);
    };
    // Default TRUE, written while the board was added: (2^8 - 1) - 2^i on 2..7.
    EXPECT_EQ(threshold(1), 100.0) << "outside 2:LAST, the board default";
    // ALL_BUT_THIS gives a mask of the 8 channels with the channel's own bit cleared: 255 - 4 =
    // 251 on channel 2, 255 - 128 = 127 on channel 7.
    for (int32_t ch = 2; ch < 8; ++ch)
        EXPECT_EQ(threshold(ch), 255.0 - (1 << ch)) << ch;
    // 0.0 selects FALSE, whose expression replaces what TRUE had written: channel 0 now reads 1
    // and channel 7 reads 71.
    EXPECT_EQ(call(client, 12, {int32_t{0}, int32_t{1099}, 0.0}).result, 0);
    for (int32_t ch = 0; ch < 8; ++ch)
        EXPECT_EQ(threshold(ch), ch * 10 + 1.0) << "5:3 binds nothing, channel " << ch;
}

} // namespace
} // namespace srvtest

namespace srvtest {
namespace {

TEST(ServerParameterHV, RangeParametersFollowTheActiveRange) {
    TempDir benchDir;
    // The bench file describes a single HV board on link 0, the link that connection(0, 0) opens
    // below. It has to exist before the server starts with VELKSIM_BENCH naming it.
    writeFile(benchDir.file("bench.ini"),
              "[board]\nlink = 0\nmodel = SIMT8HV\nmodel_number = 5790\nserial = 3001\n"
              "family = 12\nroc = 4.22\namc = 131.12\nchannels = 8\nadc_bits = 12\n"
              "sampling_ns = 4\nmemory_code = 2\n");
    ServerProcess server(Env{{"VELKSIM_BENCH", benchDir.file("bench.ini")}});
    ASSERT_TRUE(server.startReady());
    auto client = server.connect();
    ASSERT_EQ(call(client, 4, connection(0, 0)).result, 0);
    constexpr int32_t kVoltageSet = 1550, kActiveRange = 1502;
    // The range parameter is addressed by its HV channel; the range is the active one.
    const Reply range = call(client, 13, {int32_t{0}, kActiveRange, int32_t{1}});
    ASSERT_EQ(range.result, 0);
    const Reply vset = call(client, 14, {int32_t{0}, kVoltageSet, int32_t{1}});
    ASSERT_EQ(vset.result, 0);
    EXPECT_EQ(as<uint16_t>(vset, 1), 0) << "a range parameter";
    EXPECT_EQ(as<double>(call(client, 12, {int32_t{0}, kVoltageSet, int32_t{1}, 100.0}), 0), 100.0);
    EXPECT_EQ(as<double>(call(client, 13, {int32_t{0}, kVoltageSet, int32_t{1}}), 0), 100.0);
    // Channel 2 fails where channel 1 worked: the parameter is looked up through the active range
    // of the given channel, and without one the lookup ends in -10 and the log line below.
    EXPECT_EQ(call(client, 13, {int32_t{0}, kVoltageSet, int32_t{2}}).result, -10);
    EXPECT_NE(server.log("SRVParametersLog.txt")
                  .find("Cannot determine current active range (parameter) to find Parameter 1550."),
              std::string::npos);
    // With no channel the request ends too early, so the answer is -6, as for a channel threshold
    // without its channel.
    EXPECT_EQ(call(client, 13, {int32_t{0}, kVoltageSet}).result, -6);
}

} // namespace
} // namespace srvtest
