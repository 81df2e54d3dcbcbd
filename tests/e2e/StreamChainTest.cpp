// The whole acquisition chain on two simulated boards: the server, driven
// by velkctl over the commands port, streams to velksub over the
// dispatcher. Every event the boards produced must arrive exactly once, in
// packets that decode whole, each channel closed by its end-of-run event;
// a recorded run replayed from its dump files must give the same events.
// The same holds with a multichannel analyser beside a digitizer, and for
// two second-generation boards, set and read over the commands port.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ChildProcess.h"
#include "ServerStat.h"
#include "SmallBench.h"
#include "velktest/FreePort.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kChannels = 8 + 16;
constexpr uint64_t kFineTimePs = 10;

// A multichannel analyser (link type 4, on link 0) beside a PHA digitizer.
constexpr int kAnalyserChannels = 2 + 16;
constexpr const char *kAnalyserBench = R"([board]
link = 0
model = VARNOK
model_number = 6902
serial = 2001
family = 6902
amc = 142.7
form_factor = 2
channels = 2
sampling_ns = 10
hv_channels = 1
[channel *]
rate = 500

[board]
link = 1
model = SIMC16PHA
model_number = 5716
serial = 1002
family = 14
amc = 139.140
channels = 16
[channel *]
rate = 700
)";

const char *kAddBoard0 = "4 i16:0 i16:0 i32:0 i16:0 u32:0 text249:";
const char *kAddAnalyser = "4 i16:4 i16:0 i32:0 i16:0 u32:0 text249:";
const char *kAddBoard1 = "4 i16:0 i16:1 i32:0 i16:0 u32:0 text249:";
const char *kStartAll = "9 i32:-1 u32:0 i8:1 i8:0";
const char *kStopAll = "10 i32:-1 u32:0";

uint16_t freePort() {
    return velktest::reservedPort();
}

struct Event {
    uint64_t timeTag;
    unsigned energy, shortEnergy;
    uint32_t flags;
    bool operator==(const Event &) const = default;
};


// Every event of the channel packets in a velksub output, per channel.
std::map<ChannelKey, std::vector<Event>> eventsOf(const std::string &output) {
    std::map<ChannelKey, std::vector<Event>> events;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("D1 ", 0) != 0)
            continue;
        unsigned board = 0, channel = 0;
        std::sscanf(line.c_str(), "D1 board=%u channel=%u", &board, &channel);
        std::vector<Event> &list = events[{board, channel}];
        for (size_t at = line.find(" | "); at != std::string::npos; at = line.find(" | ", at + 3)) {
            Event e{};
            std::sscanf(line.c_str() + at + 3, "%lu %u %u 0x%X", &e.timeTag, &e.energy,
                        &e.shortEnergy, &e.flags);
            list.push_back(e);
        }
    }
    return events;
}

std::vector<Event> withoutMarkers(const std::vector<Event> &events) {
    std::vector<Event> out;
    for (Event e : events)
        if ((e.flags & 0x8) == 0) {
            e.flags &= ~0x2000u; // the last event's flag differs between live and replay
            out.push_back(e);
        }
    return out;
}

std::string channelName(const ChannelKey &key) {
    return "board " + std::to_string(key.first) + " channel " + std::to_string(key.second);
}

// Every channel's run came whole: at least `least` events, as many as the
// board produced, strictly in time order, closed by the end-of-run event and
// nothing after it. *total: the events without markers.
void expectWholeRuns(const std::map<ChannelKey, std::vector<Event>> &events,
                     const std::map<ChannelKey, uint64_t> &stats, size_t least, uint64_t *total) {
    *total = 0;
    for (const auto &[key, list] : events) {
        SCOPED_TRACE(channelName(key));
        ASSERT_FALSE(list.empty());
        EXPECT_NE(list.back().flags & 0x2000, 0u) << "the channel's last event ends the run";
        const std::vector<Event> real = withoutMarkers(list);
        EXPECT_EQ(real.size(), stats.at(key)) << "events sent == events the board produced";
        EXPECT_GT(real.size(), least);
        for (size_t i = 1; i < real.size(); ++i)
            ASSERT_LT(real[i - 1].timeTag, real[i].timeTag)
                << "event " << i << " repeated or out of order";
        for (size_t i = 0; i + 1 < list.size(); ++i)
            ASSERT_EQ(list[i].flags & 0x2000, 0u) << "nothing follows the end of run";
        *total += real.size();
    }
}

// The replay gave the recorded events: same energies and flags, time tags
// within fineTolerance ps for events with a fine time stamp (flag 0x4000),
// within plainTolerance ps for the others.
void expectReplayed(const std::map<ChannelKey, std::vector<Event>> &recorded,
                    const std::map<ChannelKey, std::vector<Event>> &replayed, size_t least,
                    uint64_t fineTolerance, uint64_t plainTolerance) {
    ASSERT_EQ(replayed.size(), recorded.size());
    for (const auto &[key, list] : recorded) {
        SCOPED_TRACE(channelName(key));
        const auto again = withoutMarkers(replayed.at(key));
        const auto first = withoutMarkers(list);
        EXPECT_GT(first.size(), least);
        ASSERT_EQ(again.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            EXPECT_EQ(again[i].energy, first[i].energy);
            EXPECT_EQ(again[i].shortEnergy, first[i].shortEnergy);
            EXPECT_EQ(again[i].flags, first[i].flags);
            const uint64_t tolerance =
                (first[i].flags & 0x4000) != 0 ? fineTolerance : plainTolerance;
            const uint64_t diff = again[i].timeTag > first[i].timeTag
                                      ? again[i].timeTag - first[i].timeTag
                                      : first[i].timeTag - again[i].timeTag;
            ASSERT_LE(diff, tolerance) << first[i].timeTag << " replayed as " << again[i].timeTag;
        }
    }
}

// A bench, its channels and the command that adds its first board.
struct Chain {
    const char *name;
    const char *bench;
    int channels;
    const char *addFirstBoard;
};

void PrintTo(const Chain &chain, std::ostream *os) {
    *os << chain.name;
}

// The server and the controller on one bench, for one test.
class ChainTest : public ::testing::Test {
protected:
    virtual const char *bench() const = 0;
    virtual int channels() const = 0;

    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = std::filesystem::temp_directory_path() /
               ("velk-e2e-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::create_directories(dir_ / "logs");
        std::filesystem::create_directories(dir_ / "runs");
        std::ofstream(dir_ / "bench.txt") << bench();
        commandsPort_ = freePort();
        dispatcherPort_ = freePort();
        ChildProcess::Options o;
        o.args = {VELK_SERVER_PATH, std::to_string(commandsPort_), std::to_string(dispatcherPort_)};
        o.env = {{"DPPSERVER_LOGPATH", (dir_ / "logs").string() + "/"},
                 {"DPPSERVER_XMLPATH", VELK_SERVER_DATA_DIR},
                 {"VELKDPPDIGITIZERDIR", VELK_DPPDIGITIZER_DATA_DIR},
                 {"VELKSIM_BENCH", (dir_ / "bench.txt").string()}};
        o.cwd = dir_.string();
        ASSERT_TRUE(server_.start(o));
        ASSERT_TRUE(server_.waitFor("*", 20s)) << "the server did not get ready";
        ChildProcess::Options c;
        c.args = {VELKCTL_PATH, "--port", std::to_string(commandsPort_), "-"};
        ASSERT_TRUE(controller_.start(c));
    }

    void TearDown() override {
        if (!HasFailure())
            std::filesystem::remove_all(dir_);
    }

    // Sends one command line and waits for its reply line "<code> <result>...".
    std::string command(const std::string &line) {
        const std::string code = line.substr(0, line.find(' '));
        const size_t before = controller_.output().size();
        EXPECT_TRUE(controller_.writeLine(line));
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            controller_.waitFor("\n", 50ms);
            const std::string out = controller_.output().substr(before);
            const size_t end = out.find('\n');
            if (end != std::string::npos)
                return out.substr(0, end);
        }
        ADD_FAILURE() << "no reply to " << line;
        return {};
    }

    void expectOk(const std::string &line) {
        const std::string reply = command(line);
        const std::string code = line.substr(0, line.find(' '));
        EXPECT_EQ(reply.rfind(code + " 0", 0), 0u) << line << " -> " << reply;
    }

    // A subscriber that ends once every channel delivered its end of run.
    void subscribe(ChildProcess &sub, const std::string &name) {
        ChildProcess::Options o;
        o.args = {VELKSUB_PATH, "--port", std::to_string(dispatcherPort_), "--end-of-run",
                  std::to_string(channels())};
        o.outputFile = (dir_ / name).string();
        ASSERT_TRUE(sub.start(o));
        ASSERT_TRUE(sub.waitFor("SUBSCRIBED", 10s)) << sub.output();
    }

    void quit() {
        expectOk("24");
        controller_.closeInput();
        EXPECT_EQ(server_.waitExit(20s), std::optional<int>(0));
    }

    std::filesystem::path dir_;
    uint16_t commandsPort_ = 0, dispatcherPort_ = 0;
    ChildProcess server_, controller_;
};

class StreamChain : public ChainTest, public ::testing::WithParamInterface<Chain> {
protected:
    const char *bench() const override { return GetParam().bench; }
    int channels() const override { return GetParam().channels; }
    const char *addFirstBoard() const { return GetParam().addFirstBoard; }
};

TEST_P(StreamChain, EveryEventArrivesOnceAndEveryChannelEndsItsRun) {
    ChildProcess sub;
    ASSERT_NO_FATAL_FAILURE(subscribe(sub, "live.txt"));
    expectOk(addFirstBoard());
    expectOk(kAddBoard1);
    expectOk(kStartAll);
    std::this_thread::sleep_for(1500ms);
    expectOk(kStopAll);
    ASSERT_EQ(sub.waitExit(20s), std::optional<int>(0)) << "velksub did not end cleanly";
    quit();

    const auto stats = statLines(server_.output());
    ASSERT_EQ(stats.size(), static_cast<size_t>(channels()));
    const auto events = eventsOf(sub.output());
    ASSERT_EQ(events.size(), static_cast<size_t>(channels()));
    uint64_t total = 0;
    ASSERT_NO_FATAL_FAILURE(expectWholeRuns(events, stats, 100, &total));
    EXPECT_NE(sub.output().find("lost=0"), std::string::npos);
    EXPECT_NE(sub.output().find("events=" + std::to_string(total)), std::string::npos);
}

TEST_P(StreamChain, ClosingRunningBoardsEndsEveryChannelAfterItsLastEvent) {
    ChildProcess sub;
    ASSERT_NO_FATAL_FAILURE(subscribe(sub, "closed.txt"));
    expectOk(addFirstBoard());
    expectOk(kAddBoard1);
    expectOk(kStartAll);
    std::this_thread::sleep_for(500ms);
    expectOk("19"); // close without a stop
    ASSERT_EQ(sub.waitExit(20s), std::optional<int>(0)) << "velksub did not see every end of run";
    quit();
    const auto events = eventsOf(sub.output());
    ASSERT_EQ(events.size(), static_cast<size_t>(channels()));
    for (const auto &[key, list] : events) {
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.back().flags, 0x2008u) << "the marker comes last";
        EXPECT_GT(withoutMarkers(list).size(), 0u);
    }
}

TEST_P(StreamChain, ReplayOfARecordedRunGivesTheSameEvents) {
    const std::string run = (dir_ / "runs" / "run1").string();
    ChildProcess live;
    ASSERT_NO_FATAL_FAILURE(subscribe(live, "live.txt"));
    expectOk(addFirstBoard());
    expectOk(kAddBoard1);
    expectOk("21 i8:1 i8s:" + run);
    expectOk(kStartAll);
    std::this_thread::sleep_for(1000ms);
    expectOk(kStopAll);
    ASSERT_EQ(live.waitExit(20s), std::optional<int>(0));
    ASSERT_TRUE(std::filesystem::exists(run + ".b5d"));

    expectOk("19");
    ChildProcess replay;
    ASSERT_NO_FATAL_FAILURE(subscribe(replay, "replay.txt"));
    const std::string loaded = command("22 i8s:" + run);
    EXPECT_EQ(loaded, "22 0 u16[2]:0,1");
    expectOk(kStartAll);
    // A replay ends by itself once every channel has read its last event.
    ASSERT_EQ(replay.waitExit(30s), std::optional<int>(0)) << replay.output().substr(0, 2000);
    expectOk(kStopAll);
    quit();

    const auto recorded = eventsOf(live.output());
    ASSERT_EQ(recorded.size(), static_cast<size_t>(channels()));
    // A fine time stamp (flag 0x4000) is recomputed from the trace and the
    // recorded parameters; the library's replay lands within a few ps.
    expectReplayed(recorded, eventsOf(replay.output()), 50, kFineTimePs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Benches, StreamChain,
    ::testing::Values(Chain{"Digitizers", kBench, kChannels, kAddBoard0},
                      Chain{"AnalyserAndDigitizer", kAnalyserBench, kAnalyserChannels,
                            kAddAnalyser}),
    [](const auto &info) { return std::string(info.param.name); });

// Second-generation boards, added at "kor2://" addresses (link type 3, base 0).
constexpr int kFrontEndChannels = 4 + 8;
constexpr const char *kFrontEndBench = R"([board]
link = 20
path = kor2://sim-pha
model = SIMK4PHA
serial = 301
family = 4260
fw_type = DPP_PHA
channels = 4
sampling_ns = 8
[channel *]
rate = 600

[board]
link = 21
path = kor2://sim-psd
model = SIMK8PSD
serial = 302
family = 4113
fw_type = DPP_PSD
channels = 8
sampling_ns = 2
adc_bits = 16
[channel *]
rate = 500
neutron_fraction = 0.2
)";
const char *kPhaRecord = "i16:3 i16:0 i32:0 i16:0 u32:0 text249:sim-pha";
const char *kPsdRecord = "i16:3 i16:0 i32:0 i16:0 u32:0 text249:sim-psd";
// One fine-time step of the slower board, in ps: the decoder adds a random fraction of it.
constexpr uint64_t kFrontEndFineStepPs = 8;

class FrontEndChain : public ChainTest {
protected:
    const char *bench() const override { return kFrontEndBench; }
    int channels() const override { return kFrontEndChannels; }

    void addBoards() {
        EXPECT_EQ(command(std::string("34 ") + kPhaRecord),
                  "34 0 u32:301 text20:\"SIMK4PHA\" i32:257");
        EXPECT_EQ(command(std::string("34 ") + kPsdRecord),
                  "34 0 u32:302 text20:\"SIMK8PSD\" i32:275");
        EXPECT_EQ(command(std::string("4 ") + kPhaRecord), "4 0 u16:0 u16:4 u16:0");
        EXPECT_EQ(command(std::string("4 ") + kPsdRecord), "4 0 u16:1 u16:8 u16:4");
    }

    // A run streamed to one subscriber; its events per channel, checked whole.
    std::map<ChannelKey, std::vector<Event>> run(const std::string &name,
                                                 std::chrono::milliseconds length) {
        ChildProcess sub;
        subscribe(sub, name);
        expectOk(kStartAll);
        std::this_thread::sleep_for(length);
        expectOk(kStopAll);
        EXPECT_EQ(sub.waitExit(20s), std::optional<int>(0)) << "velksub did not end cleanly";
        EXPECT_NE(sub.output().find("lost=0"), std::string::npos);
        return eventsOf(sub.output());
    }
};

TEST_F(FrontEndChain, SettingsReachTheBoardsAndEveryEventArrivesOnceWithAndWithoutTraces) {
    addBoards();
    // Record length in ns: the board keeps 1008 of the 1000 samples asked for.
    EXPECT_EQ(command("12 i32:0 i32:1000 f64:8000"), "12 0 f64:8064");
    EXPECT_EQ(command("13 i32:0 i32:1000"), "13 0 f64:8064 u16:4 u16:0 f64:32 f64:65536 f64:32");
    EXPECT_EQ(command("14 i32:1 i32:1002"), "14 0 u16:0 u16:1 i32:6 f64[4]:1,2,4,8");
    expectOk("12 i32:1 i32:1205 i32:3 f64:321");
    EXPECT_EQ(command("8 i32:1 text256:/ch/3/par/TriggerThr"), "8 0 text256:\"321\"");
    expectOk("7 i32:1 text256:/ch/3/par/TriggerThr text256:123");
    EXPECT_EQ(command("13 i32:1 i32:1205 i32:3").rfind("13 0 f64:123 ", 0), 0u);

    const auto plain = run("plain.txt", 1000ms);
    ASSERT_EQ(plain.size(), static_cast<size_t>(kFrontEndChannels));
    uint64_t total = 0;
    ASSERT_NO_FATAL_FAILURE(expectWholeRuns(plain, statLines(server_.output()), 50, &total));

    expectOk("12 i32:0 i32:1001 f64:1"); // traces on the PHA board
    ChildProcess sub;
    ASSERT_NO_FATAL_FAILURE(subscribe(sub, "traces.txt"));
    expectOk(kStartAll);
    std::this_thread::sleep_for(700ms);
    expectOk(kStopAll);
    ASSERT_EQ(sub.waitExit(20s), std::optional<int>(0));
    const std::string traced = sub.output();
    EXPECT_NE(traced.find("D1 board=0 channel=2 "), std::string::npos);
    EXPECT_NE(traced.find(" w2/4/1008"), std::string::npos) << traced.substr(0, 600);
    EXPECT_NE(traced.find("lost=0"), std::string::npos);
    quit();
}

TEST_F(FrontEndChain, ReplayOfARecordedRunGivesTheSameEvents) {
    const std::string runFile = (dir_ / "runs" / "fe1").string();
    addBoards();
    expectOk("21 i8:1 i8s:" + runFile);
    const auto recorded = run("live.txt", 1000ms);
    ASSERT_TRUE(std::filesystem::exists(runFile + ".b5d"));
    expectOk("19");
    ChildProcess replay;
    ASSERT_NO_FATAL_FAILURE(subscribe(replay, "replay.txt"));
    EXPECT_EQ(command("22 i8s:" + runFile), "22 0 u16[2]:0,1");
    expectOk(kStartAll);
    ASSERT_EQ(replay.waitExit(30s), std::optional<int>(0)) << replay.output().substr(0, 2000);
    expectOk(kStopAll);
    quit();
    ASSERT_EQ(recorded.size(), static_cast<size_t>(kFrontEndChannels));
    // Time tags differ by the random fraction of a fine-time step the decoder adds.
    expectReplayed(recorded, eventsOf(replay.output()), 50, kFrontEndFineStepPs,
                   kFrontEndFineStepPs);
}

} // namespace
} // namespace e2e
