// Soak of the acquisition server, run by hand: the real server on the two
// simulated boards of the default bench at a high per-channel rate, for a
// long time, in back-to-back runs (sorted and unsorted in turn), while
// other subscribers join and leave, vanish without unsubscribing, or stall
// (read nothing until the server drops them).
//
//   bench_server_soak [--minutes 30] [--run-seconds 60] [--rate 20000]
//                     [--mode both|sorted|unsorted]
//
// After each run it checks that the healthy subscriber got every event the
// boards read (the server's "STAT:%u:%u:totNevt:%lu" lines of that stop)
// and one end-of-run marker per channel, and samples the server's resident
// memory and open descriptors with only the healthy subscriber left. One
// line per run, then a summary; exit status 0 when nothing was lost and
// memory and descriptors stayed flat, 1 otherwise, 2 when the set-up fails.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ServerProcess.h"
#include "StreamDecoder.h"
#include "Subscription.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using velk::controller::Client;
using velk::controller::Text;
using velk::controller::Value;

constexpr size_t kChannelTotal = 8 + 16; // the default bench's two boards
// Flat: the samples of the second half of the soak stay within those of
// the first half (which holds the first run of each mode: ring sizing,
// lazily opened logs, the allocator's high-water mark of a backlog) plus
// this slack; descriptors within the first half's, exactly.
constexpr long kRssSlackKb = 16 * 1024;
constexpr long kRssSlackPercent = 10;

struct Options {
    double minutes = 30;
    double runSeconds = 60;
    unsigned rate = 20000; // per channel, counts per second
    std::string mode = "both";
};

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--minutes")
            o.minutes = std::strtod(value.c_str(), nullptr);
        else if (arg == "--run-seconds")
            o.runSeconds = std::strtod(value.c_str(), nullptr);
        else if (arg == "--rate")
            o.rate = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else if (arg == "--mode")
            o.mode = value;
        else
            return false;
    }
    return argc % 2 == 1 && o.minutes > 0 && o.runSeconds >= 5 && o.rate > 0 &&
           (o.mode == "both" || o.mode == "sorted" || o.mode == "unsorted");
}

// The built-in bench of the simulator with every channel at rate.
std::string benchText(unsigned rate) {
    const std::string r = std::to_string(rate);
    return "[board]\nlink = 0\nmodel = SIMT8PSD\nmodel_number = 5708\nserial = 1001\n"
           "family = 3\nroc = 4.22\namc = 131.12\nchannels = 8\nadc_bits = 12\n"
           "sampling_ns = 4\nmemory_code = 2\n[channel *]\nrate = " +
           r +
           "\nsource = co60\nneutron_fraction = 0.3\npolarity = negative\n"
           "rise_ns = 8\ndecay_ns = 60\n\n"
           "[board]\nlink = 1\nmodel = SIMC16PHA\nmodel_number = 5716\nserial = 1002\n"
           "family = 14\nroc = 4.10\namc = 139.140\nchannels = 16\nadc_bits = 14\n"
           "sampling_ns = 4\nmemory_code = 1\n[channel *]\nrate = " +
           r + "\nsource = mixed\nresolution = 3\n";
}

std::vector<Value> connection(int16_t link) {
    return {int16_t{0}, link, int32_t{0}, int16_t{0}, uint32_t{0}, Text{"", 249}};
}

bool call(Client &client, uint16_t command, const std::vector<Value> &values) {
    const auto reply = client.call(command, values);
    if (!reply || reply->result != 0) {
        std::fprintf(stderr, "soak: command %u failed: %s (result %d)\n", command,
                     client.lastError().c_str(), reply ? reply->result : 0);
        return false;
    }
    return true;
}

// The subscriber that must miss nothing: decodes every packet and counts,
// per channel, the events and the end-of-run markers of the current run.
class HealthySubscriber {
public:
    bool start(uint16_t dispatcherPort) {
        if (!subscription_.subscribe("127.0.0.1", dispatcherPort, 0, 10s)) {
            std::fprintf(stderr, "soak: subscription failed: %s\n",
                         subscription_.error().c_str());
            return false;
        }
        reader_ = std::thread([this] { read(); });
        return true;
    }
    ~HealthySubscriber() {
        ::shutdown(subscription_.dataSocket(), SHUT_RDWR);
        if (reader_.joinable())
            reader_.join();
    }

    struct Counts {
        std::map<std::pair<unsigned, unsigned>, uint64_t> events;
        size_t markers = 0;
        uint64_t lostNotices = 0;
        bool broken = false;
    };
    // This run's counts, and a fresh start for the next one.
    Counts take() {
        std::lock_guard<std::mutex> hold(lock_);
        Counts c = std::move(counts_);
        counts_ = Counts{};
        counts_.broken = c.broken;
        return c;
    }
    bool waitMarkers(size_t n, std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        for (; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
            std::lock_guard<std::mutex> hold(lock_);
            if (counts_.markers >= n || counts_.broken)
                return counts_.markers >= n;
        }
        return false;
    }

private:
    void read() {
        velk::sub::StreamDecoder decoder;
        velk::sub::Packet packet;
        std::vector<uint8_t> buffer(1 << 20);
        for (;;) {
            const ssize_t got =
                ::recv(subscription_.dataSocket(), buffer.data(), buffer.size(), 0);
            if (got <= 0)
                return;
            decoder.feed(buffer.data(), static_cast<size_t>(got));
            std::lock_guard<std::mutex> hold(lock_);
            while (decoder.next(&packet))
                count(packet);
            if (decoder.failed()) {
                std::fprintf(stderr, "soak: broken stream: %s\n", decoder.error().c_str());
                counts_.broken = true;
                return;
            }
        }
    }
    // Lock held.
    void count(const velk::sub::Packet &p) {
        counts_.lostNotices += p.lostEvents;
        for (const velk::sub::Event &e : p.events) {
            if ((e.flags & velk::sub::kFlagMarker) == 0)
                ++counts_.events[{p.board, p.channel}];
            else if (e.flags == (velk::sub::kFlagLastEvent | velk::sub::kFlagMarker) &&
                     e.timeTag == 0)
                ++counts_.markers;
        }
    }

    velk::sub::Subscriber subscription_;
    std::thread reader_;
    std::mutex lock_;
    Counts counts_;
};

// Subscribers that come and go during a run, in a cycle: one that reads a
// while and unsubscribes, one that reads a while and vanishes, one that
// never reads and is closed only after the server must have dropped it.
class Churn {
public:
    explicit Churn(uint16_t dispatcherPort) : port_(dispatcherPort) {}
    void start() {
        stop_ = false;
        thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    unsigned cycles() const { return cycles_; }
    unsigned failures() const { return failures_; }

private:
    // Reads and discards for the given time.
    static void drain(int sock, std::chrono::milliseconds length) {
        std::vector<uint8_t> sink(1 << 16);
        for (const auto end = Clock::now() + length; Clock::now() < end;)
            if (::recv(sock, sink.data(), sink.size(), MSG_DONTWAIT) <= 0)
                std::this_thread::sleep_for(1ms);
    }
    template <typename... S> void fail(const S &...subscribers) {
        ++failures_;
        for (const velk::sub::Subscriber *s : {&subscribers...})
            if (!s->error().empty())
                std::fprintf(stderr, "soak: churn: %s\n", s->error().c_str());
    }
    void loop() {
        while (!stop_) {
            velk::sub::Subscriber leaving, vanishing;
            auto stalling = std::make_unique<velk::sub::Subscriber>();
            const bool joined = leaving.subscribe("127.0.0.1", port_, 0, 10s) &&
                                vanishing.subscribe("127.0.0.1", port_, 0, 10s) &&
                                stalling->subscribe("127.0.0.1", port_, 0, 10s);
            if (!joined) {
                fail(leaving, vanishing, *stalling);
                std::this_thread::sleep_for(1s);
                continue;
            }
            std::thread reader([&] { drain(leaving.dataSocket(), 1500ms); });
            drain(vanishing.dataSocket(), 500ms);
            reader.join();
            if (!leaving.unsubscribe(10s))
                fail(leaving);
            // vanishing closes without a word when it goes out of scope; the
            // stalled one stays past the server's send limit first.
            for (int i = 0; i < 50 && !stop_; ++i)
                std::this_thread::sleep_for(100ms);
            stalling.reset();
            ++cycles_;
        }
    }

    uint16_t port_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> cycles_{0}, failures_{0};
};

// The "STAT:board:channel:totNevt:n" lines of text.
std::map<std::pair<unsigned, unsigned>, uint64_t> statLines(const std::string &text) {
    std::map<std::pair<unsigned, unsigned>, uint64_t> totals;
    for (size_t at = text.find("STAT:"); at != std::string::npos; at = text.find("STAT:", at + 1)) {
        unsigned board = 0, channel = 0;
        unsigned long total = 0;
        if (std::sscanf(text.c_str() + at, "STAT:%u:%u:totNevt:%lu", &board, &channel, &total) ==
            3)
            totals[{board, channel}] = total;
    }
    return totals;
}

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int openDescriptors(pid_t pid) {
    DIR *dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr)
        return -1;
    int n = 0;
    while (const dirent *entry = ::readdir(dir))
        n += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
    return n;
}

struct Sample {
    long rssKb;
    int descriptors;
};

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench_server_soak [--minutes M] [--run-seconds S] "
                             "[--rate PER_CHANNEL] [--mode both|sorted|unsorted]\n");
        return 2;
    }
    velktest::TempDir benchDir;
    const std::string benchPath = benchDir.path() + "/soak.bench";
    srvtest::writeFile(benchPath, benchText(o.rate));
    srvtest::ServerProcess server({{"VELKSIM_BENCH", benchPath}});
    const uint16_t commands = srvtest::freePort(), dispatcher = srvtest::freePort();
    if (!server.start({std::to_string(commands), std::to_string(dispatcher)}) ||
        !server.waitReady()) {
        std::fprintf(stderr, "soak: the server does not start\n");
        return 2;
    }
    Client client;
    // A stop waits for the readout threads, which wait while a backlog
    // holds them back (sorting memory, full rings): longer than usual.
    client.setReplyTimeout(120s);
    if (!client.connect("127.0.0.1", commands, 10s) || !call(client, 4, connection(0)) ||
        !call(client, 4, connection(1)))
        return 2;
    HealthySubscriber healthy;
    if (!healthy.start(dispatcher))
        return 2;
    Churn churn(dispatcher);

    std::printf("soak: %.1f min, runs of %.0f s, %u counts/s per channel (%zu channels), "
                "mode %s\n",
                o.minutes, o.runSeconds, o.rate, kChannelTotal, o.mode.c_str());
    const auto end = Clock::now() + std::chrono::duration<double, std::ratio<60>>(o.minutes);
    const auto runLength = std::chrono::duration<double>(o.runSeconds);
    std::vector<Sample> samples;
    uint64_t totalEvents = 0, totalLost = 0;
    bool failed = false;
    size_t consumed = 0; // of the server's output
    for (unsigned run = 0; Clock::now() < end && !failed; ++run) {
        const bool sorted = o.mode == "sorted" || (o.mode == "both" && run % 2 == 1);
        if (!call(client, 29, {static_cast<int8_t>(sorted)}) ||
            !call(client, 9, {int32_t{-1}, uint32_t{0}, int8_t{1}, int8_t{0}}))
            return 2;
        const auto started = Clock::now();
        churn.start();
        std::this_thread::sleep_for(runLength);
        churn.stop();
        const auto stopping = Clock::now();
        if (!call(client, 10, {int32_t{-1}, uint32_t{0}}))
            return 2;
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopping).count();
        const bool complete = healthy.waitMarkers(kChannelTotal, 60s);
        const HealthySubscriber::Counts got = healthy.take();
        const std::string output = server.output();
        const auto read = statLines(output.substr(consumed));
        consumed = output.size();
        uint64_t events = 0, lost = 0;
        for (const auto &[channel, total] : read) {
            const auto it = got.events.find(channel);
            const uint64_t received = it != got.events.end() ? it->second : 0;
            events += total;
            lost += total > received ? total - received : 0;
        }
        totalEvents += events;
        totalLost += lost;
        std::this_thread::sleep_for(500ms); // the last stalled client's drop
        samples.push_back({residentKb(server.pid()), openDescriptors(server.pid())});
        const bool ok = complete && !got.broken && lost == 0 && got.lostNotices == 0 &&
                        read.size() == kChannelTotal && got.markers == kChannelTotal;
        std::printf("run %3u %-8s events=%llu (%.2f M/s) lost=%llu markers=%zu stop=%.1f s "
                    "churn=%u/%u rss=%ld kB fds=%d%s\n",
                    run, sorted ? "sorted" : "unsorted", static_cast<unsigned long long>(events),
                    static_cast<double>(events) / seconds * 1e-6,
                    static_cast<unsigned long long>(lost), got.markers, stopSeconds, churn.cycles(),
                    churn.failures(), samples.back().rssKb, samples.back().descriptors,
                    ok ? "" : "  FAILED");
        std::fflush(stdout);
        failed = !ok;
    }
    if (samples.empty())
        return 2;
    Sample early{0, 0}, late{0, 0};
    const size_t half = std::max<size_t>(2, (samples.size() + 1) / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        Sample &into = i < half ? early : late;
        into.rssKb = std::max(into.rssKb, samples[i].rssKb);
        into.descriptors = std::max(into.descriptors, samples[i].descriptors);
    }
    const long slack = std::max(kRssSlackKb, early.rssKb * kRssSlackPercent / 100);
    const bool judged = samples.size() > half;
    const bool flat =
        !judged || (late.rssKb <= early.rssKb + slack && late.descriptors <= early.descriptors);
    std::printf("summary: runs=%zu events=%llu lost=%llu; rss max first half %ld kB, second "
                "half %ld kB; fds max first half %d, second half %d%s: %s\n",
                samples.size(), static_cast<unsigned long long>(totalEvents),
                static_cast<unsigned long long>(totalLost), early.rssKb, late.rssKb,
                early.descriptors, late.descriptors, judged ? "" : " (too short to judge)",
                !failed && totalLost == 0 && flat ? "PASS" : "FAIL");
    return !failed && totalLost == 0 && flat ? 0 : 1;
}
