// The whole chain at rising rates: the server on N simulated 16-channel PHA
// boards, velkctl as the server's controller, and MerovixPlot on the demo
// project made of N copies of its PHA board, writing BIN lists and filling
// spectra, online, as the online-run test drives it. A run at a per-channel rate is lossless when
// every channel's server STAT count equals its RAW list records and its RAW
// energy spectrum's entries, and sustained when the server delivered at
// least 0.9 of the rate offered from start to stop. A run's events per
// second are its events over the time from the start to the plot program's
// END_ANALYSIS: the drain after the stop brings events and takes its time.
// The rate doubles until a run fails, then bisects; the highest good run's
// events per second are printed beside the
// pipeline benchmark's SINGLES figure with BIN lists (bench_pipeline,
// SinglesBinLists), measured in the same run.
//
//   bench_chain [--boards 4] [--seconds 4] [--start-rate 5000] [--bisections 3]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "ChainProcesses.h"
#include "ListReadBack.h"
#include "ServerStat.h"
#include "velktest/FreePort.h"
#include "velktest/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::ChannelKey;
using e2e::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr unsigned kBoardChannels = 16;
constexpr unsigned kMaxRate = 8000000; // counts per second and channel

// Board b: label B<b>, serial 2000 + b, on link b.
std::string boardLabel(unsigned b) {
    return "B" + std::to_string(b);
}
unsigned boardSerial(unsigned b) {
    return 2000 + b;
}

// The simulator's bench: `boards` PHA boards at `rate` counts per second
// on every channel.
std::string benchFile(unsigned boards, unsigned rate) {
    std::ostringstream text;
    for (unsigned b = 0; b < boards; ++b)
        text << "[board]\nlink = " << b
             << "\nmodel = SIMC16PHA\nmodel_number = 5716\nserial = " << boardSerial(b)
             << "\nfamily = 14\namc = 139.140\nchannels = " << kBoardChannels
             << "\n[channel *]\nrate = " << rate << "\n\n";
    return text.str();
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaced(std::string text, const std::string &what, const std::string &by) {
    const size_t at = text.find(what);
    return at == std::string::npos ? text : text.replace(at, what.size(), by);
}

// The demo project's settings with its PHA board (the second) once per
// board of the bench; false when the file is not laid out as expected.
bool writeSettings(const fs::path &demo, const fs::path &to, unsigned boards) {
    const std::string text = readFile(demo);
    const size_t first = text.find("    <board>");
    const size_t pha = text.find("    <board>", first + 1);
    const std::string close = "    </board>\n";
    const size_t end = text.find(close, pha);
    if (first == std::string::npos || pha == std::string::npos || end == std::string::npos)
        return false;
    const std::string board = text.substr(pha, end + close.size() - pha);
    std::string settings = text.substr(0, first);
    for (unsigned b = 0; b < boards; ++b) {
        const std::string serial = std::to_string(boardSerial(b));
        std::string copy =
            replaced(board, "<label>PHA</label>", "<label>" + boardLabel(b) + "</label>");
        copy = replaced(copy, "<serialNumber>1002</serialNumber>",
                        "<serialNumber>" + serial + "</serialNumber>");
        settings += replaced(copy, "<id>1002-1-0</id>",
                             "<id>" + serial + "-" + std::to_string(b) + "-0</id>");
    }
    std::ofstream(to) << settings << text.substr(end + close.size());
    return true;
}

// Asks the plot program's remote control for `what` on a connection of
// its own; the answer comes once the controller confirmed, so it is read
// later (answerOf) or never.
int askRemote(uint16_t port, const std::string &what) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const std::string get = "GET /merovix/" + what + " HTTP/1.1\r\nConnection: close\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
        ::send(fd, get.data(), get.size(), MSG_NOSIGNAL) != ssize_t(get.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string answerOf(int fd) {
    timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char head[64] = {};
    const ssize_t n = ::recv(fd, head, sizeof head - 1, 0);
    ::close(fd);
    return n > 0 ? std::string(head, size_t(n)) : std::string();
}

// The sum of a TXT spectrum's counts: the RAW energy spectrum of a channel
// ("<label>@<board>_EspectrumR_...").
double energyEntries(const fs::path &rawFolder, const std::string &channel) {
    for (const auto &entry : fs::directory_iterator(rawFolder)) {
        if (entry.path().filename().string().rfind(channel + "_EspectrumR_", 0) != 0)
            continue;
        std::ifstream in(entry.path());
        double sum = 0, count = 0;
        while (in >> count)
            sum += count;
        return sum;
    }
    return -1;
}

struct Outcome {
    bool ran = false;      // the chain went through its steps
    bool lossless = false; // STAT = RAW list = spectrum entries on every channel
    uint64_t delivered = 0;
    double acquiring = 0; // from the start to the server's stop reply
    double seconds = 0;   // from the start to the plot program's END_ANALYSIS
    std::string why;    // the first failure
};

class ChainRun {
public:
    ChainRun(unsigned boards, unsigned rate) : boards_(boards), rate_(rate) {}

    Outcome run(std::chrono::milliseconds length) {
        Outcome o;
        if (!startServer() || !startPlot())
            return fail(o, "start-up: " + server_.output() + plot_.output());
        if (!acquire(length, o))
            return fail(o, "run: " + plot_.output());
        compare(o);
        return o;
    }

private:
    Outcome &fail(Outcome &o, const std::string &why) {
        o.why = why;
        return o;
    }

    bool startServer() {
        fs::copy(VELK_DEMO_PROJECT_DIR, dir_.file("project"), fs::copy_options::recursive);
        if (!writeSettings(fs::path(VELK_DEMO_PROJECT_DIR) / ".merovix/settings.xml",
                           dir_.file("project/.merovix/settings.xml"), boards_))
            return false;
        fs::create_directories(dir_.file("logs"));
        std::ofstream(dir_.file("bench.txt")) << benchFile(boards_, rate_);
        const uint16_t commandsPort = velktest::reservedPort();
        dispatcherPort_ = velktest::reservedPort();
        if (!server_.start(e2e::simulatedServer(dir_.path(), commandsPort, dispatcherPort_)) ||
            !server_.waitFor("*", 20s))
            return false;
        ChildProcess::Options c;
        c.args = {VELKCTL_PATH,
                  "--port",
                  std::to_string(commandsPort),
                  "--add-boards-of",
                  dir_.file("project/.merovix/settings.xml"),
                  "-"};
        if (!controller_.start(c))
            return false;
        for (unsigned b = 0; b < boards_; ++b)
            if (!command("12 i32:" + std::to_string(b) + " i32:1001 f64:0", "12 0",
                         static_cast<int>(b) + 1))
                return false;
        return true;
    }

    bool startPlot() {
        run_ = dir_.file("project/DAQ/run1");
        for (const char *level : {"RAW", "UNFILTERED", "FILTERED", "OTHER"})
            fs::create_directories(run_ / level);
        httpPort_ = velktest::reservedPort();
        ChildProcess::Options o;
        o.args = {MEROVIXPLOT_PATH, dir_.file("logs"), "127.0.0.1",
                  std::to_string(dispatcherPort_)};
        o.env = {{"MEROVIX_REMOTE_CONTROL", "1"},
                 {"MEROVIX_HTTP_PORT", std::to_string(httpPort_)},
                 {"QT_QPA_PLATFORM", "offscreen"}};
        o.cwd = dir_.path();
        if (!plot_.start(o) || !plot_.waitFor("*", 20s) ||
            !plot_.writeLine("SET:::PROJECTFOLDER:" + dir_.file("project")))
            return false;
        const fs::path log = dir_.file("logs/MerovixPlotLog.txt");
        for (int i = 0;
             i < 400 && readFile(log).find("Loaded ROIs and calibPts") == std::string::npos; ++i)
            std::this_thread::sleep_for(50ms);
        for (const std::string &line :
             {std::string("SET:::RUNID:run1"), "SET:::OUTPUTDATAFOLDER:" + run_.string(),
              std::string("SET:::RUNNINGMODE:ONLINE")})
            if (!plot_.writeLine(line))
                return false;
        return plot_.waitFor("SETRUNMODE:ONLINE\n", 20s) && plot_.writeLine("CONNECTED");
    }

    // Start and stop as the controller answers the program's requests.
    bool acquire(std::chrono::milliseconds length, Outcome &o) {
        int start = -1;
        for (int i = 0; i < 40 && !plot_.waitFor("START_ACQUISITION\n", 0ms); ++i) {
            if (start >= 0)
                answerOf(start); // refused while the program was not online yet
            start = askRemote(httpPort_, "START");
            plot_.waitFor("START_ACQUISITION\n", 500ms);
        }
        if (start < 0 || !command("9 i32:-1 u32:0 i8:1 i8:0", "9 0", 1))
            return false;
        const Clock::time_point begin = Clock::now();
        if (!plot_.writeLine("START_ACQUISITION"))
            return false;
        answerOf(start);
        std::this_thread::sleep_for(length);
        const int stop = askRemote(httpPort_, "STOP");
        if (stop < 0 || !plot_.waitFor("STOP_ACQUISITION\n", 20s) ||
            !command("10 i32:-1 u32:0", "10 0", 1))
            return false;
        o.acquiring = std::chrono::duration<double>(Clock::now() - begin).count();
        if (!plot_.writeLine("STOP_ACQUISITION"))
            return false;
        answerOf(stop);
        const bool analysed = plot_.waitFor("END_ANALYSIS\n", 300s);
        o.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        plot_.writeLine("QUIT");
        plot_.waitExit(60s);
        controller_.writeLine("24");
        server_.waitExit(30s);
        o.ran = analysed;
        return analysed;
    }

    void compare(Outcome &o) {
        const std::map<ChannelKey, uint64_t> stat = e2e::statLines(server_.output());
        // Counted as read: a list of a long run holds more than memory would.
        std::map<ChannelKey, uint64_t> listed;
        RecordLayout layout;
        const bool listRead =
            ListReadBack::forEach({QString::fromStdString((run_ / "RAW/DataR_run1.BIN").string())},
                                  layout, [&](const ListReadBack::Record &r) {
                                      ++listed[{r.event.board, r.event.channel}];
                                  });
        o.lossless = listRead && stat.size() == boards_ * kBoardChannels;
        if (!listRead)
            o.why = "the RAW list does not read back whole";
        for (unsigned b = 0; b < boards_; ++b)
            for (unsigned c = 0; c < kBoardChannels; ++c) {
                const ChannelKey key{b, c};
                const std::string name = "PHA" + std::to_string(c) + "@" + boardLabel(b);
                const uint64_t n = stat.count(key) != 0 ? stat.at(key) : 0;
                o.delivered += n;
                const bool whole =
                    listed[key] == n && energyEntries(run_ / "RAW", name) == double(n);
                if (!whole && o.why.empty())
                    o.why = name + ": STAT " + std::to_string(n) + ", RAW list " +
                            std::to_string(listed[key]);
                o.lossless = o.lossless && whole;
            }
    }

    bool command(const std::string &line, const std::string &reply, int times) {
        return e2e::commandAnswered(controller_, line, reply, times);
    }

    unsigned boards_, rate_;
    velktest::TempDir dir_;
    uint16_t dispatcherPort_ = 0, httpPort_ = 0;
    fs::path run_;
    ChildProcess server_, controller_, plot_;
};

// Events per second of the pipeline benchmark's SINGLES case with BIN
// lists (the median of its repetitions); 0 when it cannot be run.
double pipelineSingles() {
    const std::string out = "/tmp/bench_chain_pipeline.json";
    const std::string command = std::string(BENCH_PIPELINE_PATH) +
                                " --benchmark_filter='^SinglesBinLists/'"
                                " --benchmark_out_format=json --benchmark_out=" +
                                out + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return 0;
    const std::string json = readFile(out);
    fs::remove(out);
    // Its ns_per_event counter holds seconds per event.
    std::smatch median;
    const std::regex pattern(
        R"("name": "SinglesBinLists[^"]*_median"[^}]*"ns_per_event": ([0-9.eE+-]+))");
    if (!std::regex_search(json, median, pattern))
        return 0;
    const double seconds = std::stod(median[1]);
    return seconds > 0 ? 1 / seconds : 0;
}

struct Options {
    unsigned boards = 4;
    std::chrono::milliseconds length{4000};
    unsigned startRate = 5000;
    int bisections = 3;

    unsigned channels() const { return boards * kBoardChannels; }
};

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const long value = std::strtol(argv[++i], nullptr, 10);
        if (value <= 0)
            return false;
        if (arg == "--boards" && value <= 20)
            o.boards = static_cast<unsigned>(value);
        else if (arg == "--seconds")
            o.length = std::chrono::milliseconds(value * 1000);
        else if (arg == "--start-rate")
            o.startRate = static_cast<unsigned>(value);
        else if (arg == "--bisections")
            o.bisections = static_cast<int>(value);
        else
            return false;
    }
    return true;
}

bool sustained(const Outcome &o, unsigned rate, const Options &opt) {
    return o.acquiring > 0 && double(o.delivered) >= 0.9 * rate * opt.channels() * o.acquiring;
}

bool good(const Outcome &o, unsigned rate, const Options &opt) {
    return o.ran && o.lossless && sustained(o, rate, opt);
}

// One run, printed.
Outcome trial(unsigned rate, const Options &opt) {
    Outcome o = ChainRun(opt.boards, rate).run(opt.length);
    if (o.why.empty() && !sustained(o, rate, opt))
        o.why = "the server delivered less than 0.9 of the offered rate";
    std::printf("rate %8u counts/s per channel (%6.2f M/s offered): %s, %llu events in %.2f s "
                "(%.2f s to the stop) = %.3f M events/s%s%s\n",
                rate, rate * opt.channels() / 1e6, good(o, rate, opt) ? "good" : "FAILED",
                static_cast<unsigned long long>(o.delivered), o.seconds, o.acquiring,
                o.seconds > 0 ? double(o.delivered) / o.seconds / 1e6 : 0.0,
                o.why.empty() ? "" : "; ", o.why.substr(0, 200).c_str());
    std::fflush(stdout);
    return o;
}

} // namespace

int main(int argc, char **argv) {
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr, "usage: bench_chain [--boards 4] [--seconds 4] [--start-rate 5000] "
                             "[--bisections 3]\n");
        return 1;
    }
    unsigned goodRate = 0, badRate = 0;
    double goodEventsPerSecond = 0;
    const auto tryRate = [&](unsigned rate) {
        const Outcome o = trial(rate, opt);
        if (good(o, rate, opt)) {
            goodRate = rate;
            goodEventsPerSecond = double(o.delivered) / o.seconds;
        } else {
            badRate = rate;
        }
    };
    for (unsigned rate = opt.startRate; badRate == 0 && rate <= kMaxRate; rate *= 2)
        tryRate(rate);
    for (int i = 0; i < opt.bisections && goodRate > 0 && badRate > goodRate + 1; ++i)
        tryRate(goodRate + (badRate - goodRate) / 2);
    const double pipeline = pipelineSingles();
    std::printf("chain: lossless up to %u counts/s per channel x %u channels (%u boards): %.3f M "
                "events/s\n",
                goodRate, opt.channels(), opt.boards, goodEventsPerSecond / 1e6);
    std::printf("pipeline SINGLES with BIN lists (bench_pipeline, same run): %.3f M events/s\n",
                pipeline / 1e6);
    if (pipeline > 0)
        std::printf("vs_pipeline: %.2f\n", goodEventsPerSecond / pipeline);
    return goodRate > 0 ? 0 : 2;
}
