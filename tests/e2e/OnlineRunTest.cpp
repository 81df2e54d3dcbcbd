// The first full online run: the server on the simulated bench, the plot
// program on the demo project, and the test as the controller (velkctl for
// the server, standard input and HTTP for the plot program). Every event the
// server delivered must be in the RAW list and in the energy spectra, and
// each channel's output count in the run information file must match.
#include <gtest/gtest.h>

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
        std::ofstream(dir_.file("bench.txt")) << kBench;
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

    std::string settings() const { return dir_.file("project/.merovix/settings.xml"); }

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
    const uint16_t httpPort = velktest::reservedPort();
    const fs::path run = dir_.file("project/DAQ/run1");
    for (const char *level : {"RAW", "UNFILTERED", "FILTERED", "OTHER"})
        fs::create_directories(run / level);

    ChildProcess plot;
    ChildProcess::Options o;
    o.args = {MEROVIXPLOT_PATH, dir_.file("logs"), "127.0.0.1", std::to_string(dispatcherPort_)};
    o.env = {{"MEROVIX_REMOTE_CONTROL", "1"}, {"MEROVIX_HTTP_PORT", std::to_string(httpPort)}};
    o.cwd = dir_.path();
    ASSERT_TRUE(plot.start(o));
    ASSERT_TRUE(plot.waitFor("*", 10s)) << plot.output();
    const fs::path log = dir_.file("logs/MerovixPlotLog.txt");
    ASSERT_TRUE(plot.writeLine("SET:::PROJECTFOLDER:" + dir_.file("project")));
    for (int i = 0; i < 200 && readFile(log).find("Loaded ROIs and calibPts") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    for (const std::string &line : std::vector<std::string>{
             "SET:::RUNID:run1", "SET:::OUTPUTDATAFOLDER:" + run.string(), "SET:::PDFREPORT:true",
             "SET:::RUNNINGMODE:ONLINE"})
        ASSERT_TRUE(plot.writeLine(line));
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

} // namespace
} // namespace e2e
