// Decode throughput per firmware format: buffers a simulated board really
// produced, walked and decoded into the channels' event arrays, one core.
// Reference, timed in the same iterations: a plain pass over the same bytes.
// Prints events per second and the ratio of decode time to pass time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "VELKAcquisition.h"
#include "VELKDPPLayer.h"
#include "VELKEvents.h"
#include "VELKParameters.h"
#include "VELKReadout.h"
#include "velksim/control.h"

namespace {

// One board per format; rates high enough that aggregates fill at once.
constexpr const char *kBench = R"(
[board]
link = 0
family = 3
amc = 131.12
channels = 8
[board]
link = 1
family = 14
amc = 139.140
channels = 16
[board]
link = 2
family = 0
amc = 128.70
channels = 8
[board]
link = 3
family = 3
amc = 130.5
channels = 8
[board]
link = 4
family = 5
amc = 132.3
channels = 8
[board]
link = 5
family = 4
amc = 135.4
channels = 16
[board]
link = 6
family = 11
amc = 136.2
channels = 8
[board]
link = 7
family = 14
amc = 139.140
channels = 16
[board]
link = 8
family = 3
amc = 131.12
channels = 8
[channel *]
rate = 200000
pileup = 0.01
saturation = 0.001
[board]
link = 9
path = kor2://bench/9
family = 4260
fw_type = DPP_PHA
channels = 16
[channel *]
rate = 200000
pileup = 0.01
[board]
link = 10
path = kor2://bench/10
family = 4113
fw_type = DPP_PSD
channels = 16
[channel *]
rate = 200000
pileup = 0.01
)";

// Second-generation boards answer at a front-end path, not a link number.
constexpr uint32_t kFirstFrontEndLink = 9;

using Buffer = std::vector<uint32_t>;

// An open simulated board and the readout buffers it produced.
struct Source {
    DigitizerContext ctx{};
    std::vector<Buffer> buffers;
    std::string error;
};

std::unique_ptr<Source> capture(uint32_t link, bool waveforms, bool extras) {
    auto s = std::make_unique<Source>();
    ConnectionParameters conn{};
    conn.LinkNum = link;
    if (link >= kFirstFrontEndLink)
        std::snprintf(conn.Path, sizeof conn.Path, "kor2://bench/%u", link);
    DigitizerContext *ctx = &s->ctx;
    if (c_newDigitizer(ctx, &conn) != 0) {
        s->error = "board did not open";
        return s;
    }
    c_pset(ctx, c_pfind(ctx, DPPL_PARAM_WAVEFORMS), waveforms ? 1 : 0);
    c_pset(ctx, c_pfind(ctx, DPPL_PARAM_EXTRAS), extras ? 1 : 0);
    c_pset(ctx, c_pfind(ctx, DPPL_PARAM_RECLEN), 64 * ctx->BrdDescr.SamplingPeriod); // 64 samples
    // Second-generation traces are taken only into traces of the event's own length.
    const uint32_t traceSamples = link >= kFirstFrontEndLink ? 64 : 128;
    if (c_bfixedealloc(ctx, 64u << 20, 1u << 16, waveforms ? 1u << 16 : 0, traceSamples) != 0 ||
        c_bstarta(ctx) != 0 || c_sendswstart(ctx) != 0) {
        s->error = "no buffers or no start";
        return s;
    }
    size_t words = 0;
    for (int ms = 0; ms < 2000 && words < (8u << 20); ++ms) {
        velksim_advance_clock_ns(1'000'000);
        if (c_getDPPEvents(ctx, nullptr) != 0) {
            s->error = "read failed";
            break;
        }
        if (ctx->ROSize > 0) {
            // Whole words: second-generation records are not word-sized.
            const size_t n = (ctx->ROSize + 3) / 4;
            Buffer b(n, 0);
            std::memcpy(b.data(), ctx->ROBuf, ctx->ROSize);
            s->buffers.push_back(std::move(b));
            words += n;
        }
    }
    c_bstopa(ctx);
    if (s->buffers.empty() && s->error.empty())
        s->error = "no data";
    return s;
}

// One open board per link: each benchmark has a link of its own.
Source &source(uint32_t link, bool waveforms, bool extras) {
    static std::unique_ptr<Source> sources[16];
    auto &s = sources[link];
    if (!s)
        s = capture(link, waveforms, extras);
    return *s;
}

uint64_t plainPass(const std::vector<Buffer> &buffers) {
    uint64_t sum = 0;
    for (const Buffer &b : buffers)
        for (uint32_t w : b)
            sum += w;
    return sum;
}

void BM_Decode(benchmark::State &state, uint32_t link, bool waveforms, bool extras) {
    Source &s = source(link, waveforms, extras);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    DigitizerContext *ctx = &s.ctx;
    using Clock = std::chrono::steady_clock;
    double decodeSeconds = 0, passSeconds = 0;
    uint64_t events = 0, bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const Buffer &b : s.buffers) {
            if (GENERIC_GetEvents(ctx, b.data(), static_cast<uint32_t>(b.size() * 4)) != 0) {
                state.SkipWithError("decode failed");
                return;
            }
            for (uint32_t c = 0; c < ctx->BrdDescr.ChannelCount; ++c)
                events += ctx->Channels[c].NEvents;
            bytes += b.size() * 4;
        }
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(plainPass(s.buffers));
        const auto t2 = Clock::now();
        decodeSeconds += std::chrono::duration<double>(t1 - t0).count();
        passSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["events/s"] = decodeSeconds > 0 ? double(events) / decodeSeconds : 0;
    state.counters["pass_events/s"] = passSeconds > 0 ? double(events) / passSeconds : 0;
    state.counters["decode/pass"] = passSeconds > 0 ? decodeSeconds / passSeconds : 0;
}

void registerAll() {
    struct Entry {
        const char *name;
        uint32_t link;
        bool waveforms, extras;
    };
    // Without the extras word; the extras' fine time costs a random draw per event.
    static constexpr Entry kEntries[] = {
        {"TamselPSD", 0, false, false},         {"TamselCI", 3, false, false},
        {"BorvinPHA", 2, false, false},         {"EskvalPSD", 4, false, false},
        {"DunmorQDC", 5, false, false},         {"CadrelPSD", 6, false, false},
        {"CadrelPHA", 1, false, false},         {"CadrelPHA_ExtrasFineTime", 7, false, true},
        {"TamselPSD_Traces64", 8, true, false}, {"Kor2PHA", 9, false, false},
        {"Kor2PSD_Traces64", 10, true, false},
    };
    for (const Entry &e : kEntries)
        benchmark::RegisterBenchmark((std::string("BM_Decode/") + e.name).c_str(), BM_Decode,
                                     e.link, e.waveforms, e.extras)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char **argv) {
    // The library reads its definitions when it loads: start again with them.
    if (std::getenv("VELKDPPDIGITIZERDIR") == nullptr) {
        setenv("VELKDPPDIGITIZERDIR", VELK_BENCH_DATA_DIR, 1);
        if (std::getenv("VELK_LOG_DIR") == nullptr)
            setenv("VELK_LOG_DIR", "/tmp", 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    if (velksim_load_bench_text(kBench) != VELKSIM_OK) {
        std::fprintf(stderr, "bench refused: %s\n", velksim_last_error());
        return 1;
    }
    velksim_set_seed(1);
    velksim_use_manual_clock(1);
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
