// The first full online run: the server on the simulated bench, the plot
// program on the demo project, and the test as the controller (velkctl for
// the server, standard input and HTTP for the plot program). Every event the
// server delivered must be in the RAW list and in the energy spectra, and
// each channel's output count in the run information file must match.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ChildProcess.h"
#include "ListReadBack.h"
#include "ServerStat.h"
#include "SmallBench.h"
#include "velktest/FreePort.h"
#include "velktest/TempDir.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The project's boards by server slot: label and channel count.
const std::pair<const char *, unsigned> kBoards[] = {{"PSD", 8}, {"PHA", 16}};

std::string readFile(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One HTTP request to the plot program's remote control; the answer is read
// apart, since start and stop are answered once the controller confirmed.
class HttpRequest {
public:
    HttpRequest(uint16_t port, const std::string &what) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        const std::string request =
            "GET /merovix/" + what + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        sent_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
                ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    }
    ~HttpRequest() { ::close(fd_); }
    bool sent() const { return sent_; }
    std::string statusLine() {
        timeval wait{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string got;
        char chunk[512];
        while (got.find("\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            got.append(chunk, size_t(n));
        }
        return got.substr(0, got.find("\r\n"));
    }

private:
    int fd_ = -1;
    bool sent_ = false;
};

// "Output counts = N" of each channel block ("<label>@<board>") of the run
// information file.
std::map<std::string, uint64_t> outputCounts(const std::string &info) {
    std::map<std::string, uint64_t> counts;
    const std::regex block(R"(\n(\S+@\S+)\n[^]*?\tOutput counts = (\d+);)");
    for (std::sregex_iterator it(info.begin(), info.end(), block), end; it != end; ++it)
        counts[(*it)[1]] = std::stoull((*it)[2]);
    return counts;
}

// The sum of a TXT spectrum's counts.
double spectrumSum(const fs::path &file) {
    std::ifstream in(file);
    double sum = 0, count = 0;
    while (in >> count)
        sum += count;
    return sum;
}

// The saved RAW energy spectrum of a channel ("<label>@<board>_EspectrumR_...").
fs::path energySpectrum(const fs::path &rawFolder, const std::string &channel) {
    for (const auto &entry : fs::directory_iterator(rawFolder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(channel + "_EspectrumR_", 0) == 0)
            return entry.path();
    }
    return {};
}

class OnlineRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(VELK_DEMO_PROJECT_DIR, dir_.file("project"), fs::copy_options::recursive);
        fs::create_directories(dir_.file("logs"));
        std::ofstream(dir_.file("bench.txt")) << kBench << extraBench();
        const uint16_t commandsPort = velktest::reservedPort();
        dispatcherPort_ = velktest::reservedPort();
        ChildProcess::Options o;
        o.args = {VELK_SERVER_PATH, std::to_string(commandsPort), std::to_string(dispatcherPort_)};
        o.env = {{"DPPSERVER_LOGPATH", dir_.file("logs") + "/"},
                 {"DPPSERVER_XMLPATH", VELK_SERVER_DATA_DIR},
                 {"VELKDPPDIGITIZERDIR", VELK_DPPDIGITIZER_DATA_DIR},
                 {"VELKSIM_BENCH", dir_.file("bench.txt")}};
        o.cwd = dir_.path();
        ASSERT_TRUE(server_.start(o));
        ASSERT_TRUE(server_.waitFor("*", 20s)) << "the server did not get ready";
        // The project's active boards, in the project's order.
        ChildProcess::Options c;
        c.args = {VELKCTL_PATH, "--port", std::to_string(commandsPort), "--add-boards-of",
                  settings(), "-"};
        ASSERT_TRUE(controller_.start(c));
        ASSERT_TRUE(command("12 i32:0 i32:1001 f64:0", "12 0"));
        ASSERT_TRUE(command("12 i32:1 i32:1001 f64:0", "12 0", 2));
        const std::string added = controller_.output();
        ASSERT_NE(added.find("4 0 u16:0 u16:8"), std::string::npos) << added;
        ASSERT_NE(added.find("4 0 u16:1 u16:16"), std::string::npos) << added;
    }

    // Bench lines after the shared ones (they reach the last board).
    virtual std::string extraBench() const { return {}; }

    std::string settings() const { return dir_.file("project/.merovix/settings.xml"); }
    fs::path plotLogFile() const { return dir_.file("logs/MerovixPlotLog.txt"); }

    // One online run of about 1.5 s into `run`, started and stopped over
    // HTTP, with the controller's `lines` sent before it; the programs end.
    void runOnline(const fs::path &run, const std::vector<std::string> &lines) {
        const uint16_t httpPort = velktest::reservedPort();
        for (const char *level : {"RAW", "UNFILTERED", "FILTERED", "OTHER"})
            fs::create_directories(run / level);
        ChildProcess plot;
        ChildProcess::Options o;
        o.args = {MEROVIXPLOT_PATH, dir_.file("logs"), "127.0.0.1", std::to_string(dispatcherPort_)};
        o.env = {{"MEROVIX_REMOTE_CONTROL", "1"}, {"MEROVIX_HTTP_PORT", std::to_string(httpPort)}};
        o.cwd = dir_.path();
        ASSERT_TRUE(plot.start(o));
        ASSERT_TRUE(plot.waitFor("*", 10s)) << plot.output();
        ASSERT_TRUE(plot.writeLine("SET:::PROJECTFOLDER:" + dir_.file("project")));
        for (int i = 0;
             i < 200 && readFile(plotLogFile()).find("Loaded ROIs and calibPts") == std::string::npos; ++i)
            std::this_thread::sleep_for(50ms);
        for (const std::string &line : lines)
            ASSERT_TRUE(plot.writeLine(line));
        ASSERT_TRUE(plot.writeLine("SET:::RUNNINGMODE:ONLINE"));
        ASSERT_TRUE(plot.waitFor("SETRUNMODE:ONLINE\n", 10s)) << plot.output();
        ASSERT_TRUE(plot.writeLine("CONNECTED"));

        // Start over HTTP: refused until the program is online, then asked on
        // the program's output; the controller starts the server and confirms.
        std::unique_ptr<HttpRequest> start;
        for (int i = 0; i < 20; ++i) {
            start = std::make_unique<HttpRequest>(httpPort, "START");
            ASSERT_TRUE(start->sent());
            if (plot.waitFor("START_ACQUISITION\n", 1s))
                break;
            EXPECT_NE(start->statusLine().find("403"), std::string::npos);
        }
        ASSERT_TRUE(plot.waitFor("START_ACQUISITION\n", 1s)) << plot.output();
        ASSERT_TRUE(command("9 i32:-1 u32:0 i8:1 i8:0", "9 0"));
        ASSERT_TRUE(plot.writeLine("START_ACQUISITION"));
        EXPECT_NE(start->statusLine().find(" 200 "), std::string::npos);

        std::this_thread::sleep_for(1500ms); // the run itself
        HttpRequest stop(httpPort, "STOP");
        ASSERT_TRUE(stop.sent());
        ASSERT_TRUE(plot.waitFor("STOP_ACQUISITION\n", 10s)) << plot.output();
        ASSERT_TRUE(command("10 i32:-1 u32:0", "10 0"));
        ASSERT_TRUE(plot.writeLine("STOP_ACQUISITION"));
        ASSERT_TRUE(plot.waitFor("END_ANALYSIS\n", 30s)) << plot.output();
        ASSERT_TRUE(plot.writeLine("QUIT"));
        EXPECT_EQ(plot.waitExit(20s), std::optional<int>(0)) << plot.output();
        ASSERT_TRUE(controller_.writeLine("24"));
        EXPECT_TRUE(server_.waitExit(20s).has_value());
    }

    // Sends a server command and waits for its reply to appear `times` times.
    bool command(const std::string &line, const std::string &reply, int times = 1) {
        if (!controller_.writeLine(line))
            return false;
        for (int i = 0; i < 400; ++i) {
            const std::string out = controller_.output();
            int seen = 0;
            for (size_t at = out.find(reply); at != std::string::npos; at = out.find(reply, at + 1))
                ++seen;
            if (seen >= times)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    velktest::TempDir dir_;
    uint16_t dispatcherPort_ = 0;
    ChildProcess server_;
    ChildProcess controller_;
};

TEST_F(OnlineRun, EveryDeliveredEventIsInTheRawListTheEnergySpectraAndTheRunInformation) {
    const fs::path run = dir_.file("project/DAQ/run1");
    runOnline(run, {"SET:::RUNID:run1", "SET:::OUTPUTDATAFOLDER:" + run.string(),
                    "SET:::PDFREPORT:true"});
    ASSERT_FALSE(HasFatalFailure());
    const fs::path log = plotLogFile();

    const std::map<ChannelKey, uint64_t> delivered = statLines(server_.output());
    ASSERT_EQ(delivered.size(), 24u) << server_.output();
    const ListReadBack raw = ListReadBack::read({QString::fromStdString((run / "RAW/DataR_run1.BIN").string())});
    ASSERT_TRUE(raw.ok);
    std::map<ChannelKey, uint64_t> listed;
    for (const ListReadBack::Record &r : raw.records)
        ++listed[{r.event.board, r.event.channel}];
    const std::map<std::string, uint64_t> output = outputCounts(readFile(run / "run1_info.txt"));
    uint64_t total = 0;
    for (unsigned b = 0; b < 2; ++b) {
        for (unsigned c = 0; c < kBoards[b].second; ++c) {
            const ChannelKey key{b, c};
            const std::string name =
                std::string(kBoards[b].first) + std::to_string(c) + "@" + kBoards[b].first;
            const uint64_t n = delivered.at(key);
            EXPECT_GT(n, 0u) << name;
            EXPECT_EQ(listed[key], n) << name;
            EXPECT_EQ(spectrumSum(energySpectrum(run / "RAW", name)), double(n)) << name;
            EXPECT_EQ(output.count(name) ? output.at(name) : 0, n) << name;
            total += n;
        }
    }
    EXPECT_EQ(raw.records.size(), total);
    EXPECT_TRUE(fs::exists(run / "run1.pdf"));
    const std::string plotLog = readFile(log);
    EXPECT_EQ(plotLog.find("Data of server board"), std::string::npos) << plotLog;
}


// Pile-up on channel 2 of the PHA board, the bench's last.
class OnlineRunUnderSettings : public OnlineRun {
protected:
    std::string extraBench() const override { return "[channel 2]\npileup = 0.3\n"; }
};

// The records of one list file.
std::vector<ListReadBack::Record> records(const fs::path &file) {
    const ListReadBack list = ListReadBack::read({QString::fromStdString(file.string())});
    EXPECT_TRUE(list.ok) << file;
    return list.records;
}

bool anyFileStartsWith(const fs::path &folder, const std::string &prefix) {
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// The controller's lines shape a live run: an energy cut, pile-up rejection,
// COUPLES with a window wide enough to pair most events, add-back, one BIN
// list per channel and a relabelled channel.
TEST_F(OnlineRunUnderSettings, FilteredListsSpectraAndNamesFollowTheControllersLines) {
    // Add-back of the PSD board's channels 0 and 1, with the virtual channel's binning.
    std::string xml = readFile(settings());
    xml.insert(xml.find("<acquisitionMode>"),
               "<evtBldNCh>2</evtBldNCh>\n  <evtBldMajority>1</evtBldMajority>\n"
               "  <evtBldTimeWindow>1000</evtBldTimeWindow>\n  <virtualChannelsMemento>"
               "<evtBldChannels>0@1001-0-0</evtBldChannels>"
               "<evtBldChannels>1@1001-0-0</evtBldChannels></virtualChannelsMemento>\n"
               "  <virtualChannelEbin>1024</virtualChannelEbin>\n"
               "  <virtualChannelPSDbin>100</virtualChannelPSDbin>\n"
               "  <virtualChannelTbin>100</virtualChannelTbin>\n"
               "  <virtualChannelTmax>1000</virtualChannelTmax>\n"
               "  <virtualChannelTOFbin>100</virtualChannelTOFbin>\n"
               "  <virtualChannelTOFmin>-100</virtualChannelTOFmin>\n"
               "  <virtualChannelTOFmax>100</virtualChannelTOFmax>\n"
               "  <virtualChannelE2dbin>256</virtualChannelE2dbin>\n"
               "  <virtualChannelPSD2dbin>100</virtualChannelPSD2dbin>\n  ");
    std::ofstream(settings()) << xml;

    const fs::path run = dir_.file("project/DAQ/run2");
    runOnline(run, {"SET:::RUNID:run2", "SET:::OUTPUTDATAFOLDER:" + run.string(),
                    "SET:::SAVEFILTERED:true", "SET:::SAVINGOPTIONLIST:NCHFILES",
                    "SET:::FILEFORMATLIST:BIN", "SET:::SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY:true",
                    "SET:1001-0-0:1:SW_PARAMETER_CH_LABEL:Front",
                    "SET:1002-1-0:3:SW_PARAMETER_CH_ENERGYLOWCUT:200",
                    "SET:1002-1-0:3:SW_PARAMETER_CH_ENERGYHIGHCUT:1500",
                    "SET:1002-1-0:3:SW_PARAMETER_CH_ENERGYCUTENABLE:true",
                    "SET:1002-1-0:2:SW_PARAM_CH_PUR_ENABLE:true", "SET:::COINCIDENCEWINDOW:5000",
                    "SET:::COINCIDENCEMODE:COUPLES", "SET:::EVTBLDMODE:ADDBACK",
                    "SET:::VIRTUALCHANNELEBIN:2048"});
    ASSERT_FALSE(HasFatalFailure());

    // The relabelled channel names its files; its old name names none.
    EXPECT_TRUE(fs::exists(run / "FILTERED/DataF_Front@PSD_run2.BIN"));
    EXPECT_FALSE(fs::exists(run / "RAW/DataR_PSD1@PSD_run2.BIN"));
    EXPECT_TRUE(anyFileStartsWith(run / "FILTERED", "Front@PSD_EspectrumF_"));

    // COUPLES: every pair fills both of its channels at FILTERED.
    const auto raw2 = records(run / "RAW/DataR_PHA2@PHA_run2.BIN");
    const auto raw3 = records(run / "RAW/DataR_PHA3@PHA_run2.BIN");
    const auto filtered2 = records(run / "FILTERED/DataF_PHA2@PHA_run2.BIN");
    const auto filtered3 = records(run / "FILTERED/DataF_PHA3@PHA_run2.BIN");
    ASSERT_FALSE(filtered3.empty());
    EXPECT_EQ(filtered2.size(), filtered3.size());
    EXPECT_EQ(records(run / "FILTERED/DataF_PSD0@PSD_run2.BIN").size(),
              records(run / "FILTERED/DataF_Front@PSD_run2.BIN").size());

    // The energy cut of channel 3 keeps FILTERED energies inside its edges.
    auto outsideCut = [](const ListReadBack::Record &r) {
        return r.event.energy < 200 || r.event.energy > 1500;
    };
    EXPECT_TRUE(std::any_of(raw3.begin(), raw3.end(), outsideCut));
    EXPECT_TRUE(std::none_of(filtered3.begin(), filtered3.end(), outsideCut));

    // Pile-up events of channel 2 reach RAW but not FILTERED.
    auto pileUp = [](const ListReadBack::Record &r) { return (r.event.flags & 0x8000u) != 0; };
    EXPECT_TRUE(std::any_of(raw2.begin(), raw2.end(), pileUp));
    EXPECT_TRUE(std::none_of(filtered2.begin(), filtered2.end(), pileUp));

    // Add-back builds the virtual channel's FILTERED spectrum.
    EXPECT_TRUE(anyFileStartsWith(run / "FILTERED", "0@AddBack_EspectrumF_"));
    const std::string plotLog = readFile(plotLogFile());
    EXPECT_EQ(plotLog.find("[ERROR]"), std::string::npos) << plotLog;
}

} // namespace
} // namespace e2e
