// Events per second through the live stream reader: the server's packets
// (two boards of eight channels, 64 records a packet, no traces) written into
// one end of a socket pair, read, decoded and run through the intake step and
// the histograms at the other, until every channel's end-of-run marker. The
// reference is a plain big-endian decoding pass over the same bytes. One
// event counts as one fill; allocations are counted over the whole run.

#include "FillBenchSupport.h"
#include "TestBoards.h"

#include "acquisition/DataAcquisitionThread.h"
#include "acquisition/Statistics.h"
#include "analysis/DataProcess.h"
#include "analysis/FillBlock.h"
#include "guiIO/Configuration.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {
using namespace fillbench;

constexpr uint32_t kRecordsPerPacket = 64;
// Sixteen bytes in the order the packets are written: time stamp 8, energy 2, flags 4, short
// energy 2. The decoding passes use these offsets (energy at 8, short energy at 14), so a change
// here must be made there too.
constexpr std::size_t kRecordSize = 8 + 2 + 4 + 2;

// Writes the most significant byte first, so 0xB5D1 goes out as B5 then D1. The width of T is the
// width on the wire, hence the explicit types where a literal would be an int. Widening to 64 bits
// first keeps the shift valid for every size used.
template <typename T> void put(std::vector<uint8_t> &out, T value) {
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

void putHeader(std::vector<uint8_t> &out, uint8_t board, uint8_t channel, uint32_t records) {
    put<uint16_t>(out, 0xB5D1);
    put(out, board);
    put(out, channel);
    put<uint16_t>(out, 0x000F);
    // The size field counts the header's own 14 bytes too: 14 + 64 * 16 = 1038 for an event
    // packet, 30 for a one-record marker.
    put<uint32_t>(out, static_cast<uint32_t>(14 + records * kRecordSize));
    put(out, records);
}

// The shared set-up of the three benchmarks. Statistics and the store hold on to config by
// constructor argument, so config must stay declared before them.
struct Bench {
    Bench() {
        Configuration::initialize_i(&config);
        Statistics::initialize_i(&statistics);
        DataProcess::initialize_i(&store);
        config.AddBoardAndChannels(makeTestBoard({.id = "A", .label = "A"}));
        config.AddBoardAndChannels(makeTestBoard({.id = "B", .label = "B", .firmware = DPP_PSD}));
        store.DefineVectorsSize();
        for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch)
            store.InitializeChannel(ch);
        statistics.clear();
        const std::vector<double> &energies = values(16000.0, 3);
        uint64_t t = 0;
        // One packet a step, the channels taking turns: i = 640 is packet 10, so ch = 10, sent as
        // board 1, channel 2. kValues must be a multiple of 64, or energies[i + r] would run past
        // the end.
        for (std::size_t i = 0; i < kValues; i += kRecordsPerPacket) {
            const auto ch = static_cast<uint8_t>((i / kRecordsPerPacket) % 16);
            putHeader(stream, ch / 8, ch % 8, kRecordsPerPacket);
            for (uint32_t r = 0; r < kRecordsPerPacket; ++r) {
                // Clamped before the cast, since a double outside the range of uint16_t has no
                // defined conversion.
                const auto e = static_cast<uint16_t>(std::clamp(energies[i + r], 1.0, 16000.0));
                // One clock for all channels, so time rises through the whole stream and not just
                // within a channel.
                put(stream, t += 1000);
                put(stream, e);
                put<uint32_t>(stream, 0);
                put(stream, static_cast<uint16_t>(e / 3));
            }
        }
        // Taken before the markers are appended: the decoding passes stop here, while the live
        // reader needs the rest of the stream to finish.
        events = stream.size();
        for (uint8_t ch = 0; ch < 16; ++ch) {
            putHeader(stream, ch / 8, ch % 8, 1);
            put(stream, t);
            put<uint16_t>(stream, 0);
            put<uint32_t>(stream, 0x2000 | 0x8);
            put<uint16_t>(stream, 0);
        }
    }
    // The global pointers are cleared while the members still exist, since these are destroyed
    // only after this body.
    ~Bench() {
        store.EmptyVectors();
        DataProcess::initialize_i(nullptr);
        Statistics::initialize_i(nullptr);
        Configuration::initialize_i(nullptr);
    }

    Configuration config;
    Statistics statistics{config};
    DataProcess store{config};
    std::vector<uint8_t> stream;
    std::size_t events = 0; // bytes of the event packets, markers after
};

// Built on the first call. Each benchmark calls it ahead of run(), which keeps the building of the
// stream out of the measured body.
Bench &bench() {
    static Bench b;
    return b;
}

void PlainDecode(benchmark::State &state) {
    const Bench &b = bench();
    run(state, [&] {
        uint64_t sum = 0;
        for (std::size_t at = 0; at < b.events;) {
            // The header is skipped unread: every packet before b.events holds exactly
            // kRecordsPerPacket records.
            at += 14;
            for (uint32_t r = 0; r < kRecordsPerPacket; ++r, at += kRecordSize) {
                uint64_t t = 0;
                for (int i = 0; i < 8; ++i)
                    t = t << 8 | b.stream[at + i];
                sum += t + (b.stream[at + 8] << 8 | b.stream[at + 9]);
            }
        }
        benchmark::DoNotOptimize(sum);
    });
}

// The floor of the reader's work: the same decoding pass, each event's
// histogram fills at the three levels through the store's block fill (a
// block of 16 packets, as the reader's reads bring them), nothing else.
void DecodeAndFill(benchmark::State &state) {
    Bench &b = bench();
    FillBlock fills;
    fills.reset(b.config.GetTotalNumberOfChannels());
    // Time of the last event per channel. All ones stands for no event yet, a time the stream
    // never reaches.
    std::vector<uint64_t> previous(16, ~uint64_t{0});
    DPPData ev;
    run(state, [&] {
        std::size_t packets = 0;
        for (std::size_t at = 0; at < b.events;) {
            // Back from board and channel to the store's flat index, board 1 channel 2 giving 10.
            // It must be read before at moves past the header.
            const unsigned ch = b.stream[at + 2] * 8u + b.stream[at + 3];
            at += 14;
            for (uint32_t r = 0; r < kRecordsPerPacket; ++r, at += kRecordSize) {
                uint64_t t = 0;
                for (int i = 0; i < 8; ++i)
                    t = t << 8 | b.stream[at + i];
                ev.timeStamp = t;
                ev.energy = static_cast<uint16_t>(b.stream[at + 8] << 8 | b.stream[at + 9]);
                ev.shortEnergy = static_cast<uint16_t>(b.stream[at + 14] << 8 | b.stream[at + 15]);
                ev.energyRebinned = static_cast<uint16_t>(ev.energy / 4);
                ev.shortEnergyRebinned = static_cast<uint16_t>(ev.shortEnergy / 4);
                ev.energyValue = ev.energy + 0.5;
                ev.shortEnergyValue = ev.shortEnergy + 0.5;
                // Channels 8 to 15 belong to the second board, the one made with DPP_PSD.
                // previous[ch] is updated only afterwards, so the call sees the time of the event
                // before.
                fills.addEvent(ch, kAllLevels, ev, ch >= 8, previous[ch]);
                previous[ch] = t;
            }
            if (++packets % 16 == 0)
                fills.flush();
        }
        // Fills what is left when the packet count is not a multiple of 16.
        fills.flush();
    });
}

void LiveReader(benchmark::State &state) {
    Bench &b = bench();
    run(state, [&] {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) {
            state.SkipWithError("socketpair failed");
            return;
        }
        DataAcquisitionThread reader(nullptr, sockets[0]);
        reader.start();
        // A blocking write stalls once the socket's buffer is full, so the writer runs beside the
        // reader, and the loop carries on after a partial write.
        std::thread writer([&] {
            std::size_t sent = 0;
            while (sent < b.stream.size()) {
                const ssize_t n = ::write(sockets[1], b.stream.data() + sent, b.stream.size() - sent);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
        });
        // Both sockets stay open until the two threads are done, so the reader cannot end on a
        // closed stream: the markers have to end it.
        reader.wait();
        writer.join();
        ::close(sockets[0]);
        ::close(sockets[1]);
    });
}

BENCHMARK(PlainDecode)->Repetitions(kRepetitions);
BENCHMARK(DecodeAndFill)->Repetitions(kRepetitions);
// Wall-clock time, because the work is done in other threads while this one mostly waits and uses
// little CPU time.
BENCHMARK(LiveReader)->Repetitions(kRepetitions)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    return runWithRatios(argc, argv, {{"LiveReader", "PlainDecode"}, {"DecodeAndFill", "PlainDecode"}});
}
