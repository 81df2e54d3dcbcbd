// Fills per second of Histogram1D and Histogram2I, and the same fills into
// Boost.Histogram (dense storage, regular axes) as the reference. Prints the
// ratio of our time per fill to the reference's, and counts allocations made
// while filling (the target is none).

#include "AllocationCounter.h"
#include "core/Histogram1D.h"
#include "core/Histogram2D.h"

#include <benchmark/benchmark.h>

#ifdef VELK_HAVE_BOOST_HISTOGRAM
#include <boost/histogram.hpp>
#endif

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBins1D = 16384;
constexpr int kBins2D = 1024;
constexpr std::size_t kValues = 1 << 16;
// On a shared machine the least disturbed repetition is the one to compare.
constexpr int kRepetitions = 5;

// Spectrum-like values: a continuum with peaks, a few beyond the range.
const std::vector<double> &values(double range, unsigned seed) {
    static std::map<std::pair<double, unsigned>, std::vector<double>> cache;
    auto &v = cache[{range, seed}];
    if (v.empty()) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> flat(-0.01 * range, 1.01 * range);
        std::normal_distribution<double> peak(0.4 * range, 0.01 * range);
        v.resize(kValues);
        for (std::size_t i = 0; i < kValues; ++i)
            v[i] = (i % 3 == 0) ? peak(rng) : flat(rng);
    }
    return v;
}

template <typename Fill> void run(benchmark::State &state, Fill fill) {
    std::size_t fills = 0;
    long allocated = 0;
    for (auto _ : state) {
        const long before = allocationCount();
        fill();
        allocated += allocationCount() - before;
        fills += kValues;
    }
    state.SetItemsProcessed(static_cast<int64_t>(fills));
    state.counters["allocs_per_fill"] = fills ? double(allocated) / double(fills) : 0.0;
}

void Fill1D_Core(benchmark::State &state) {
    const auto &x = values(kBins1D, 1);
    velk::root::Histogram1D h("E", "", kBins1D, 0.0, kBins1D);
    run(state, [&] {
        for (double v : x)
            h.Fill(v);
        benchmark::DoNotOptimize(h.GetEntries());
    });
}
BENCHMARK(Fill1D_Core)->Repetitions(kRepetitions);

void Fill2D_Core(benchmark::State &state) {
    const auto &x = values(kBins2D, 2);
    const auto &y = values(1.0, 3);
    velk::root::Histogram2I h("PSD_E", "", kBins2D, 0.0, kBins2D, kBins2D, 0.0, 1.0);
    run(state, [&] {
        for (std::size_t i = 0; i < kValues; ++i)
            h.Fill(x[i], y[i]);
        benchmark::DoNotOptimize(h.GetEntries());
    });
}
BENCHMARK(Fill2D_Core)->Repetitions(kRepetitions);

#ifdef VELK_HAVE_BOOST_HISTOGRAM
namespace bh = boost::histogram;

void Fill1D_Boost(benchmark::State &state) {
    const auto &x = values(kBins1D, 1);
    auto h =
        bh::make_histogram_with(std::vector<double>(), bh::axis::regular<>(kBins1D, 0.0, kBins1D));
    run(state, [&] {
        for (double v : x)
            h(v);
        benchmark::DoNotOptimize(h.at(0));
    });
}
BENCHMARK(Fill1D_Boost)->Repetitions(kRepetitions);

void Fill2D_Boost(benchmark::State &state) {
    const auto &x = values(kBins2D, 2);
    const auto &y = values(1.0, 3);
    auto h = bh::make_histogram_with(std::vector<int>(), bh::axis::regular<>(kBins2D, 0.0, kBins2D),
                                     bh::axis::regular<>(kBins2D, 0.0, 1.0));
    run(state, [&] {
        for (std::size_t i = 0; i < kValues; ++i)
            h(x[i], y[i]);
        benchmark::DoNotOptimize(h.at(0, 0));
    });
}
BENCHMARK(Fill2D_Boost)->Repetitions(kRepetitions);
#endif

// Keeps each benchmark's best time per iteration for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            const std::string &name = run.run_name.function_name;
            const double time = run.GetAdjustedRealTime();
            const auto known = times_.find(name);
            if (known == times_.end() || time < known->second)
                times_[name] = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio(const std::string &ours, const std::string &reference) const {
        const auto a = times_.find(ours);
        const auto b = times_.find(reference);
        if (a == times_.end() || b == times_.end() || b->second <= 0.0)
            return;
        std::printf("%s / %s best time per fill: %.2f\n", ours.c_str(), reference.c_str(),
                    a->second / b->second);
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("Fill1D_Core", "Fill1D_Boost");
    reporter.printRatio("Fill2D_Core", "Fill2D_Boost");
    benchmark::Shutdown();
    return 0;
}
