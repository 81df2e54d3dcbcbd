// Events per second through the server's data path: one producer thread per
// board (standing in for its readout thread) writes reads of events into the
// channel rings, or with sorting into the sorter's queues; the dispatcher
// sends everything to one subscriber on loopback, which counts the events it
// receives. The reference is a plain loopback TCP stream of as many bytes,
// measured in the same run; "vs_tcp" is the data path's byte rate over it.
// "lost" counts events sent by the producers that never arrived: 0 means
// the path held the producers' full speed without loss. The sorted stream
// also prints "vs_unsorted", its event rate over the unsorted stream's in
// the same run (a sorted event travels in a packet of its own: 30 bytes
// against 16 and a share of a header).
//
// The machine is shared: the three streams run as five alternated rounds
// (reference, unsorted, sorted), each ratio against its own round, and the
// closing lines give the minimum, median and maximum of the ratios beside
// the load average before and after.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SRVBoardClose.h"
#include "SRVCounters.h"
#include "SRVDispatcherThread.h"
#include "SRVSortingThread.h"
#include "SRV_Common.h"
#include "SRV_Packets.h"
#include "SRV_RingBuffer.h"
#include "Subscription.h"
#include "VELKDPPServer.h"
#include "velk_socket.h"

namespace {

constexpr int kBoards = 2;
constexpr unsigned kChannels = 16;
constexpr uint32_t kEventsPerRead = 1000;
constexpr int kReads = 50; // per board and iteration

// Port of a listener on loopback chosen by the system.
uint16_t portOf(int sock) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(sock, reinterpret_cast<sockaddr *>(&a), &n);
    return ntohs(a.sin_port);
}

int loopbackListener() {
    const int sock = c_tcp_socket();
    if (sock < 0 || c_bind(sock, "127.0.0.1", 0) != 0 || c_listen(sock, 4) != 0)
        return -1;
    return sock;
}

// Reads the data stream and counts the events of its event packets.
class Subscriber {
public:
    void start(int dataSocket) {
        sock_ = dataSocket;
        reader_ = std::thread([this] { read(); });
    }
    void stop() {
        ::shutdown(sock_, SHUT_RDWR);
        reader_.join();
    }
    uint64_t events() const { return events_.load(); }
    uint64_t bytes() const { return bytes_.load(); }
    void reset() {
        events_ = 0;
        bytes_ = 0;
    }

private:
    // Walks the packet headers of each receive, a packet a step; a header
    // cut by the end of a receive is moved to the front and completed by
    // the next one, a packet's cut rest is skipped there. The counts are
    // published once per receive.
    void read() {
        std::vector<uint8_t> buffer(1 << 20);
        size_t held = 0;   // bytes of a cut header at the front of the buffer
        uint64_t skip = 0; // bytes of the current packet still to come
        for (;;) {
            const ssize_t got = ::recv(sock_, buffer.data() + held, buffer.size() - held, 0);
            if (got <= 0)
                return;
            const size_t end = held + static_cast<size_t>(got);
            size_t at = std::min<uint64_t>(skip, end);
            skip -= at;
            uint64_t events = 0;
            for (;;) {
                const size_t left = end - at;
                if (left < kPacketHeaderSize) {
                    held = left;
                    std::memmove(buffer.data(), buffer.data() + at, held);
                    break;
                }
                const uint8_t *header = buffer.data() + at;
                const size_t length = std::max(encodedPacketLength(header), kPacketHeaderSize);
                if (header[1] != kPacketStatistics)
                    events += loadBigEndian32(header + 10);
                if (length > left) {
                    skip = length - left;
                    held = 0;
                    break;
                }
                at += length;
            }
            events_.fetch_add(events, std::memory_order_relaxed);
            bytes_.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
        }
    }

    int sock_ = -1;
    std::thread reader_;
    std::atomic<uint64_t> events_{0}, bytes_{0};
};

// The server's process state with two boards, its dispatcher threads and
// one subscriber, made once for every benchmark.
class Server {
public:
    static Server &instance() {
        static Server server;
        return server;
    }
    bool ready() const { return ready_; }
    Subscriber &subscriber() { return subscriber_; }

    // Every produced event arrived (bounded wait); false on a stall.
    bool waitFor(uint64_t events) {
        for (int i = 0; i < 300000 && subscriber_.events() < events; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        return subscriber_.events() >= events;
    }

    ~Server() {
        if (ready_)
            subscriber_.stop();
    }

private:
    Server() {
        if (!allocateServerGlobals() || c_mutex_init(&serverGlobals()->globalFlagsLock) != 0 ||
            !initRings())
            return;
        ServerGlobals *g = serverGlobals();
        for (int b = 0; b < kBoards; ++b) {
            BoardSlot &slot = g->slots[b];
            c_ticket_init(&slot.boardLock);
            slot.index = static_cast<uint8_t>(b);
            slot.inUse = 1;
            slot.firstChannel = static_cast<uint16_t>(b * kChannels);
            slot.context.BrdDescr.ChannelCount = kChannels;
        }
        g->boardCount = kBoards;
        g->channelTotal = kBoards * kChannels;
        if (renewSortingStructures(0) != 0)
            return;
        const int control = loopbackListener();
        g->dispatcherPort = portOf(control); // free now, taken by the dispatcher server
        c_socket_delete(control);
        c_thread_t dispatcher, dispatcherServer;
        if (startDispatcherThread(&dispatcher) != 0 ||
            startDispatcherServerThread(&dispatcherServer) != 0)
            return;
        ready_ = subscribe();
    }

    bool subscribe() {
        if (!subscription_.subscribe("127.0.0.1", serverGlobals()->dispatcherPort, 0,
                                     std::chrono::seconds(10)))
            return false;
        subscriber_.start(subscription_.dataSocket());
        return true;
    }

    bool ready_ = false;
    velk::sub::Subscriber subscription_; // holds the data connection
    Subscriber subscriber_;
};

// Every channel's i-th event of a read falls at random in the i-th window
// of kTagWindow: the channels interleave in time as independent sources
// do, so the merge's outcomes cannot be predicted (ties included), and no
// channel's event comes before another's previous one.
constexpr uint64_t kTagWindow = 4096;

// The reads of one board.
std::vector<DppEvent> boardEvents(int board) {
    std::mt19937_64 random(static_cast<uint64_t>(board) + 1);
    std::uniform_int_distribution<uint64_t> inWindow(0, kTagWindow - 1);
    std::vector<DppEvent> events(kChannels * kEventsPerRead);
    for (unsigned c = 0; c < kChannels; ++c)
        for (uint32_t i = 0; i < kEventsPerRead; ++i) {
            DppEvent &e = events[c * kEventsPerRead + i];
            e.TimeTag = uint64_t{i} * kTagWindow + inWindow(random);
            e.Energy = static_cast<uint16_t>(i);
        }
    return events;
}

void advance(std::vector<DppEvent> &events, uint64_t by) {
    for (DppEvent &e : events)
        e.TimeTag += by;
}

uint64_t lostEvents() {
    uint64_t lost = sortedRing()->lostEvents.load();
    for (int b = 0; b < kBoards; ++b)
        for (unsigned c = 0; c < kChannels; ++c)
            lost += channelRing(b, static_cast<int>(c))->lostEvents.load();
    return lost;
}

double g_tcpBytesPerSecond = 0;
double g_unsortedEventsPerSecond = 0;
// The ratios of every round, for the closing summary.
std::vector<double> g_sortedVsUnsorted, g_unsortedVsTcp, g_sortedVsTcp;
std::vector<double> g_unsortedCpu, g_sortedCpu;
uint64_t g_lost = 0;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The rates, and their ratios to the references measured before in the run;
// cpu_ns_per_event: CPU time of all the process's threads per event, which
// the load of a shared machine changes less than the rates.
double report(benchmark::State &state, uint64_t events, uint64_t bytes, uint64_t lost,
              double seconds, double cpuSeconds, double eventsReference = 0) {
    const double eventsPerSecond = static_cast<double>(events) / seconds;
    state.counters["events_per_s"] = eventsPerSecond;
    state.counters["cpu_ns_per_event"] = cpuSeconds * 1e9 / static_cast<double>(events);
    if (eventsReference > 0)
        state.counters["vs_unsorted"] = eventsPerSecond / eventsReference;
    state.counters["bytes_per_s"] = static_cast<double>(bytes) / seconds;
    state.counters["lost"] = static_cast<double>(lost);
    if (g_tcpBytesPerSecond > 0)
        state.counters["vs_tcp"] = static_cast<double>(bytes) / seconds / g_tcpBytesPerSecond;
    g_lost += lost;
    return eventsPerSecond;
}

constexpr uint64_t kEventsPerIteration = uint64_t{kBoards} * kReads * kChannels * kEventsPerRead;

void BM_LoopbackTcpReference(benchmark::State &state) {
    // As many bytes as one unsorted iteration carries.
    const uint64_t total =
        kEventsPerIteration * 16 + uint64_t{kBoards} * kReads * kChannels * kPacketHeaderSize;
    const int listener = loopbackListener();
    const int writer = c_tcp_socket();
    c_connect(writer, "127.0.0.1", portOf(listener));
    const int reader = c_accept(listener);
    c_socket_delete(listener);
    std::vector<uint8_t> chunk(64 * 1024, 0x5A);
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::thread drain([&] {
            std::vector<uint8_t> in(1 << 20);
            for (uint64_t got = 0; got < total;) {
                const ssize_t n = ::recv(reader, in.data(), in.size(), 0);
                if (n <= 0)
                    return;
                got += static_cast<uint64_t>(n);
            }
        });
        for (uint64_t sent = 0; sent < total;) {
            const size_t n = std::min<uint64_t>(chunk.size(), total - sent);
            c_send(writer, chunk.data(), n);
            sent += n;
        }
        drain.join();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds += s;
    }
    c_socket_delete(writer);
    c_socket_delete(reader);
    g_tcpBytesPerSecond =
        static_cast<double>(total) * static_cast<double>(state.iterations()) / seconds;
    state.counters["bytes_per_s"] = g_tcpBytesPerSecond;
}

void BM_ServerUnsorted(benchmark::State &state) {
    Server &server = Server::instance();
    if (!server.ready()) {
        state.SkipWithError("server state could not be set up");
        return;
    }
    counterStore(serverGlobals()->sortingOn, uint8_t{0});
    for (int b = 0; b < kBoards; ++b)
        for (unsigned c = 0; c < kChannels; ++c)
            ringAllocate(channelRing(b, static_cast<int>(c)), PacketKind::Channel,
                         10 * (kPacketHeaderSize + 16 * kEventsPerRead));
    std::vector<std::vector<DppEvent>> events;
    for (int b = 0; b < kBoards; ++b)
        events.push_back(boardEvents(b));
    const auto round = [&events] {
        std::vector<std::thread> producers;
        for (int b = 0; b < kBoards; ++b)
            producers.emplace_back([&events, b] {
                for (int r = 0; r < kReads; ++r)
                    for (unsigned c = 0; c < kChannels; ++c)
                        writeChannelPacket(static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                                           &events[b][c * kEventsPerRead], kEventsPerRead,
                                           kMaskEvents);
            });
        for (std::thread &t : producers)
            t.join();
    };
    // One untimed round touches the rings' pages.
    server.subscriber().reset();
    round();
    server.waitFor(kEventsPerIteration);
    const uint64_t lostBefore = lostEvents();
    uint64_t delivered = 0, bytes = 0;
    double seconds = 0;
    double cpuSeconds = 0; // of every thread of the process
    for (auto _ : state) {
        server.subscriber().reset();
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = processCpuSeconds();
        round();
        if (!server.waitFor(kEventsPerIteration - (lostEvents() - lostBefore)))
            state.SkipWithError("the subscriber stopped receiving");
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds += s;
        cpuSeconds += processCpuSeconds() - cpu0;
        delivered += server.subscriber().events();
        bytes += server.subscriber().bytes();
    }
    g_unsortedEventsPerSecond =
        report(state, delivered, bytes, lostEvents() - lostBefore, seconds, cpuSeconds);
    g_unsortedVsTcp.push_back(state.counters["vs_tcp"]);
    g_unsortedCpu.push_back(state.counters["cpu_ns_per_event"]);
}

// The producers of one sorted round: each board's reads, later in time
// than the round before (read holds each board's next read).
void produceSortedRound(std::vector<std::vector<DppEvent>> &read) {
    ServerGlobals *g = serverGlobals();
    std::vector<std::thread> producers;
    for (int b = 0; b < kBoards; ++b)
        producers.emplace_back([&read, g, b] {
            BoardSlot &slot = g->slots[b];
            for (int r = 0; r < kReads; ++r) {
                for (unsigned c = 0; c < kChannels; ++c) {
                    slot.context.Channels[c].Events = &read[b][c * kEventsPerRead];
                    slot.context.Channels[c].NEvents = kEventsPerRead;
                }
                counterAdd(g->acquiredEvents, uint64_t{kChannels} * kEventsPerRead);
                queueEventsForSorting(&slot);
                advance(read[b], uint64_t{kEventsPerRead} * kTagWindow);
            }
        });
    for (std::thread &t : producers)
        t.join();
}

// One sorted run across every iteration, as the unsorted benchmark keeps
// its rings: the run's start and end (ring allocation, thread start, the
// drain at the end) stay outside the timing, and one untimed round first
// touches the sorted ring's pages. The merge holds back at most one event
// per channel at the end of a round (no channel's event comes before
// another's previous one): an iteration ends when all but those have
// arrived.
void BM_ServerSorted(benchmark::State &state) {
    Server &server = Server::instance();
    if (!server.ready()) {
        state.SkipWithError("server state could not be set up");
        return;
    }
    ServerGlobals *g = serverGlobals();
    counterStore(g->sortingOn, uint8_t{1});
    std::vector<std::vector<DppEvent>> read;
    for (int b = 0; b < kBoards; ++b)
        read.push_back(boardEvents(b));
    const uint64_t lostBefore = lostEvents();
    const uint64_t channels = uint64_t{kBoards} * kChannels;
    SRV_InitSorting();
    counterStore(g->acquiredEvents, uint64_t{0});
    server.subscriber().reset();
    startSortingThread(16 << 20);
    uint64_t produced = kEventsPerIteration;
    produceSortedRound(read);
    bool flowing = server.waitFor(produced - channels);
    uint64_t delivered = 0, bytes = 0;
    double seconds = 0;
    double cpuSeconds = 0; // of every thread of the process
    for (auto _ : state) {
        if (!flowing) {
            state.SkipWithError("the subscriber stopped receiving");
            break;
        }
        const uint64_t eventsBefore = server.subscriber().events();
        const uint64_t bytesBefore = server.subscriber().bytes();
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = processCpuSeconds();
        produceSortedRound(read);
        produced += kEventsPerIteration;
        flowing = server.waitFor(produced - channels - (lostEvents() - lostBefore));
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds += s;
        cpuSeconds += processCpuSeconds() - cpu0;
        delivered += server.subscriber().events() - eventsBefore;
        bytes += server.subscriber().bytes() - bytesBefore;
    }
    queueEndMarkers();
    if (!server.waitFor(produced + channels - (lostEvents() - lostBefore)))
        state.SkipWithError("the run's last events did not arrive");
    SRV_EndSorting();
    counterStore(g->sortingOn, uint8_t{0});
    report(state, delivered, bytes, lostEvents() - lostBefore, seconds, cpuSeconds,
           g_unsortedEventsPerSecond);
    g_sortedVsUnsorted.push_back(state.counters["vs_unsorted"]);
    g_sortedVsTcp.push_back(state.counters["vs_tcp"]);
    g_sortedCpu.push_back(state.counters["cpu_ns_per_event"]);
}

constexpr int kRounds = 5;

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void printSpread(const char *name, std::vector<double> values) {
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("%-22s min %.2f  median %.2f  max %.2f  (%zu rounds)\n", name, values.front(),
                values[values.size() / 2], values.back(), values.size());
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (int r = 0; r < kRounds; ++r) {
        const std::string round = "/round:" + std::to_string(r + 1);
        using Bench = void (*)(benchmark::State &);
        const std::pair<std::string, Bench> streams[] = {
            {"BM_LoopbackTcpReference", BM_LoopbackTcpReference},
            {"BM_ServerUnsorted", BM_ServerUnsorted},
            {"BM_ServerSorted", BM_ServerSorted}};
        for (const auto &[name, fn] : streams)
            benchmark::RegisterBenchmark((name + round).c_str(), fn)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(10);
    }
    const std::string loadBefore = loadAverage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nload average before: %s, after: %s\n", loadBefore.c_str(),
                loadAverage().c_str());
    printSpread("sorted vs_unsorted", g_sortedVsUnsorted);
    printSpread("unsorted vs_tcp", g_unsortedVsTcp);
    printSpread("sorted vs_tcp", g_sortedVsTcp);
    printSpread("unsorted cpu ns/event", g_unsortedCpu);
    printSpread("sorted cpu ns/event", g_sortedCpu);
    std::printf("lost %llu\n", static_cast<unsigned long long>(g_lost));
    return 0;
}
