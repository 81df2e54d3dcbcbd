// What the fill benchmarks share: spectrum-like values, a run that counts
// fills and allocations, and a reporter that prints best-time ratios.
#pragma once

#include "AllocationCounter.h"
#include "core/Histogram1D.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fillbench {

constexpr std::size_t kValues = 1 << 16;
// On a shared machine the least disturbed repetition is the one to compare.
constexpr int kRepetitions = 5;

// Spectrum-like values: a continuum with peaks, a few beyond the range.
inline const std::vector<double> &values(double range, unsigned seed) {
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

// The plain histogram's fill loop: the reference the wrappers are measured against.
inline void fillBareHistogram1D(benchmark::State &state, int bins) {
    const auto &x = values(bins, 1);
    velk::root::Histogram1D h("E", "", bins, 0.0, bins);
    run(state, [&] {
        for (double v : x)
            h.Fill(v);
        benchmark::DoNotOptimize(h.GetEntries());
    });
}

// A benchmark main that ends with the ratio lines of (ours, reference) pairs.
inline int runWithRatios(int argc, char **argv,
                         std::initializer_list<std::pair<const char *, const char *>> ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto &[ours, reference] : ratios)
        reporter.printRatio(ours, reference);
    benchmark::Shutdown();
    return 0;
}

} // namespace fillbench
