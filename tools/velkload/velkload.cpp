// velkload: subscribers that load the server's dispatcher the way careless
// or hostile clients do, for measuring by hand what they cost the others.
//
//   velkload --port 55555 --throttle 50 --duration 20
//       one subscriber that reads its stream steadily at 50 MB/s
//   velkload --port 55555 --churn 20 --every-ms 300 --duration 20
//       20 threads, each subscribing a new client that never reads every
//       300 ms (a subscription the server refuses, full, is tried again
//       later); the old ones stay open
//
// Standard output, at the end: "THROTTLED id=<id> bytes=<n>" or
// "CHURN subscribed=<n> refused=<n>". Exit status: 0 done, 1 usage, 2 the
// throttled subscription failed.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <poll.h>

#include "Subscription.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    std::string server = "127.0.0.1";
    uint16_t port = 0;
    double throttleMBps = 0;
    unsigned churnThreads = 0;
    long everyMs = 300;
    double durationSeconds = 20;
};

int usage() {
    std::fprintf(stderr, "usage: velkload [--server IPV4] --port DISPATCHER_PORT\n"
                         "                (--throttle MB_PER_S | --churn THREADS [--every-ms MS])\n"
                         "                [--duration SECONDS]\n");
    return 1;
}

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char *value = argv[i + 1];
        if (arg == "--server")
            o.server = value;
        else if (arg == "--port")
            o.port = static_cast<uint16_t>(std::strtoul(value, nullptr, 10));
        else if (arg == "--throttle")
            o.throttleMBps = std::strtod(value, nullptr);
        else if (arg == "--churn")
            o.churnThreads = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (arg == "--every-ms")
            o.everyMs = std::strtol(value, nullptr, 10);
        else if (arg == "--duration")
            o.durationSeconds = std::strtod(value, nullptr);
        else
            return false;
    }
    return argc % 2 == 1 && o.port != 0 && o.durationSeconds > 0 && o.everyMs > 0 &&
           ((o.throttleMBps > 0) != (o.churnThreads > 0));
}

// Reads at most bytesPerSecond on average until the end or the stream ends.
int throttled(const Options &o) {
    velk::sub::Subscriber s;
    if (!s.subscribe(o.server, o.port, 0, 10s)) {
        std::fprintf(stderr, "velkload: %s\n", s.error().c_str());
        return 2;
    }
    const double bytesPerSecond = o.throttleMBps * 1e6;
    std::vector<uint8_t> buffer(64 << 10);
    uint64_t received = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(o.durationSeconds);
    while (Clock::now() < end) {
        pollfd p{s.dataSocket(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(s.dataSocket(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (n < 0)
            continue;
        received += static_cast<uint64_t>(n);
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                        static_cast<double>(received) / bytesPerSecond)));
    }
    std::printf("THROTTLED id=%u bytes=%llu\n", s.clientId(),
                static_cast<unsigned long long>(received));
    s.unsubscribe(5s);
    return 0;
}

int churn(const Options &o) {
    // Every client kept open holds a listener and a data connection.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::atomic<unsigned> subscribed{0}, refused{0};
    const auto end = Clock::now() + std::chrono::duration<double>(o.durationSeconds);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < o.churnThreads; ++t)
        threads.emplace_back([&] {
            std::vector<std::unique_ptr<velk::sub::Subscriber>> kept;
            while (Clock::now() < end) {
                auto s = std::make_unique<velk::sub::Subscriber>();
                if (s->subscribe(o.server, o.port, 0, 2s)) {
                    ++subscribed;
                    kept.push_back(std::move(s));
                } else {
                    ++refused;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(o.everyMs));
            }
        });
    for (std::thread &t : threads)
        t.join();
    std::printf("CHURN subscribed=%u refused=%u\n", subscribed.load(), refused.load());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o))
        return usage();
    return o.throttleMBps > 0 ? throttled(o) : churn(o);
}
