// velksub: a test client of the server's dispatcher. It listens on a data
// port, subscribes, accepts the server's connection back, decodes every
// packet into one line of text (or only counts them), and unsubscribes.
//
//   velksub --port 55555 --end-of-run 24 > packets.txt
//   velksub --port 55555 --count --duration 5
//
// Standard output: "SUBSCRIBED id=<id> data-port=<port>" once subscribed,
// then one line per packet (see formatPacket), then per channel
//   "CHANNEL board=<b> channel=<c> events=<n> markers=<m> end=<0|1> rate=<Hz>"
// (events without the marker flag 0x8; rate over their time tags), and
//   "TOTAL packets=<n> events=<n> statistics=<n> lost=<n> bytes=<n>".
// Exit status: 0 done, 1 usage, 2 subscription failed, 3 broken stream,
// 4 unsubscription failed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>

#include "StreamDecoder.h"
#include "Subscription.h"

namespace {

using namespace velk::sub;
using Clock = std::chrono::steady_clock;

// Set by the signal handlers and polled by receive(). volatile sig_atomic_t is a type that a
// handler may write portably.
volatile std::sig_atomic_t g_stop = 0;

struct Options {
    std::string server = "127.0.0.1";
    uint16_t port = 55555;
    uint16_t dataPort = 0;
    bool countOnly = false;
    double durationSeconds = 0; // 0: no limit
    // 0 turns this stop condition off; otherwise receiving ends once this many channels have sent
    // their last event.
    unsigned endOfRunChannels = 0;
    // Applies to subscribing and to unsubscribing separately: each starts with the full time.
    long timeoutMs = 5000;
};

struct ChannelCount {
    uint64_t events = 0;
    uint64_t markers = 0;
    bool ended = false;
    // Time tags of the first and last non-marker event, meaningful only when events is above 0.
    uint64_t firstTime = 0, lastTime = 0;
};

struct Totals {
    uint64_t packets = 0, events = 0, statistics = 0, lost = 0, bytes = 0;
    // Number of channels with ended set, kept here so that receive() need not walk the map before
    // each read.
    unsigned endedChannels = 0;
    // Keyed by board, then channel; the map's order is also the order of the CHANNEL lines.
    std::map<std::pair<unsigned, unsigned>, ChannelCount> channels;
};

// Returns the exit status, so main() can return the call directly.
int usage(const char *why) {
    std::fprintf(stderr,
                 "velksub: %s\nusage: velksub [--server IPV4] [--port DISPATCHER_PORT] "
                 "[--data-port P] [--count]\n               [--duration SECONDS] [--end-of-run "
                 "CHANNELS] [--timeout MS]\n",
                 why);
    return 1;
}

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Looks ahead without consuming, since --count takes no value; the other options skip it
        // with the ++i below.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--count") {
            o.countOnly = true;
            continue;
        }
        if (value == nullptr)
            return false;
        ++i;
        if (arg == "--server")
            o.server = value;
        else if (arg == "--port")
            o.port = static_cast<uint16_t>(std::strtoul(value, nullptr, 10));
        else if (arg == "--data-port")
            o.dataPort = static_cast<uint16_t>(std::strtoul(value, nullptr, 10));
        else if (arg == "--duration")
            o.durationSeconds = std::strtod(value, nullptr);
        else if (arg == "--end-of-run")
            o.endOfRunChannels = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (arg == "--timeout")
            o.timeoutMs = std::strtol(value, nullptr, 10);
        else
            return false;
    }
    // Text that is not a number converts to 0, so it is refused here for --port and --timeout. A
    // data port of 0 is valid and means any free port.
    return o.port != 0 && o.timeoutMs > 0;
}

void count(const Packet &p, Totals &t) {
    ++t.packets;
    t.bytes += p.length;
    t.lost += p.lostEvents;
    if (p.kind == kStatistics) {
        ++t.statistics;
        // Leaves before the channel lookup, which would otherwise add a CHANNEL line for the
        // statistics packet's board and channel bytes.
        return;
    }
    // Creates the entry on first sight, so a channel whose packets hold no events still gets a
    // summary line.
    ChannelCount &c = t.channels[{p.board, p.channel}];
    for (const Event &e : p.events) {
        if ((e.flags & kFlagMarker) != 0) {
            ++c.markers;
        } else {
            if (c.events == 0)
                c.firstTime = e.timeTag;
            c.lastTime = e.timeTag;
            ++c.events;
            ++t.events;
        }
        // Tested for markers too: an event with flags 0x2008 counts as a marker and still ends its
        // channel. The ended test keeps a repeated flag from counting the channel twice.
        if ((e.flags & kFlagLastEvent) != 0 && !c.ended) {
            c.ended = true;
            ++t.endedChannels;
        }
    }
}

void printSummary(const Totals &t) {
    for (const auto &[key, c] : t.channels) {
        // Time tags are taken as picoseconds: a difference of 2,000,000,000,000 is 2 s, and 500
        // events over it print as rate=250.0. With no event or a single one the span is 0 and the
        // rate prints as 0.0.
        const double span = static_cast<double>(c.lastTime - c.firstTime) * 1e-12;
        std::printf("CHANNEL board=%u channel=%u events=%llu markers=%llu end=%d rate=%.1f\n",
                    key.first, key.second, static_cast<unsigned long long>(c.events),
                    static_cast<unsigned long long>(c.markers), c.ended ? 1 : 0,
                    span > 0 ? static_cast<double>(c.events) / span : 0.0);
    }
    std::printf("TOTAL packets=%llu events=%llu statistics=%llu lost=%llu bytes=%llu\n",
                static_cast<unsigned long long>(t.packets),
                static_cast<unsigned long long>(t.events),
                static_cast<unsigned long long>(t.statistics),
                static_cast<unsigned long long>(t.lost), static_cast<unsigned long long>(t.bytes));
}

// Reads packets until a stop condition; false when the stream is broken.
bool receive(int sock, const Options &o, Totals &t) {
    StreamDecoder decoder;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long>(o.durationSeconds * 1000.0));
    // 64 KiB kept off the stack; being static, it allows only one receive() at a time.
    static uint8_t buffer[1 << 16];
    while (g_stop == 0) {
        if (o.durationSeconds > 0 && Clock::now() >= deadline)
            break;
        // Looked at only between reads, so packets that arrived together with the last end flag
        // are still decoded and counted.
        if (o.endOfRunChannels > 0 && t.endedChannels >= o.endOfRunChannels)
            break;
        pollfd p{sock, POLLIN, 0};
        // The 100 ms limit brings the loop back to its stop conditions even when no data comes. A
        // poll interrupted by a signal takes the same path.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Not an error by itself: whether the stream was whole is decided by the pending bytes
        // after the loop.
        if (n <= 0)
            break; // the server dropped us
        decoder.feed(buffer, static_cast<size_t>(n));
        Packet packet;
        // One read may hold several packets or only a piece of one; the decoder keeps the
        // remainder for the next feed.
        while (decoder.next(&packet)) {
            count(packet, t);
            if (!o.countOnly)
                std::printf("%s\n", formatPacket(packet).c_str());
        }
        if (decoder.failed()) {
            std::fprintf(stderr, "velksub: broken stream: %s\n", decoder.error().c_str());
            return false;
        }
    }
    if (decoder.pending() > 0) {
        std::fprintf(stderr, "velksub: stream ended inside a packet (%zu bytes)\n",
                     decoder.pending());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o))
        return usage("bad arguments");
    // If the reader of standard output goes away, printing then fails without killing the process,
    // and the unsubscription below still takes place.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    const std::chrono::milliseconds timeout(o.timeoutMs);
    Subscriber sub;
    if (!sub.subscribe(o.server, o.port, o.dataPort, timeout)) {
        std::fprintf(stderr, "velksub: subscription failed: %s\n", sub.error().c_str());
        return 2;
    }
    std::printf("SUBSCRIBED id=%u data-port=%u\n", sub.clientId(), sub.dataPort());
    // Standard output is fully buffered when it is a pipe or file; without the flush, a script
    // waiting for this line would not see it until much later.
    std::fflush(stdout);
    Totals totals;
    const bool whole = receive(sub.dataSocket(), o, totals);
    printSummary(totals);
    std::fflush(stdout);
    // Done after a broken stream as well, so that the server does not keep the client registered.
    if (!sub.unsubscribe(timeout)) {
        std::fprintf(stderr, "velksub: unsubscription failed: %s\n", sub.error().c_str());
        // A broken stream outranks a failed unsubscription in the exit status.
        return whole ? 4 : 3;
    }
    return whole ? 0 : 3;
}
