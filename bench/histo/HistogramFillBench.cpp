// Fills per second of Histogram1D and Histogram2I, one call a fill and all
// values in one call, and the same fills into Boost.Histogram (dense
// storage, regular axes) as the reference. Prints the ratio of our time per
// fill to the reference's, and counts allocations made while filling (the
// target is none).

#include "AllocationCounter.h"
#include "FillBenchSupport.h"
#include "core/Histogram1D.h"
#include "core/Histogram2D.h"

#include <benchmark/benchmark.h>

#ifdef VELK_HAVE_BOOST_HISTOGRAM
#include <boost/histogram.hpp>
#endif

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {
using namespace fillbench;

constexpr int kBins1D = 16384;
constexpr int kBins2D = 1024;
void Fill1D_Core(benchmark::State &state) { fillBareHistogram1D(state, kBins1D); }
BENCHMARK(Fill1D_Core)->Repetitions(kRepetitions);

// The energy-versus-PSD plot filled with every pair by fill(h, x, y).
template <typename Fill> void fillCore2D(benchmark::State &state, Fill fill) {
    const auto &x = values(kBins2D, 2);
    const auto &y = values(1.0, 3);
    velk::root::Histogram2I h("PSD_E", "", kBins2D, 0.0, kBins2D, kBins2D, 0.0, 1.0);
    run(state, [&] {
        fill(h, x, y);
        benchmark::DoNotOptimize(h.GetEntries());
    });
}

void Fill2D_Core(benchmark::State &state) {
    fillCore2D(state, [](auto &h, const auto &x, const auto &y) {
        for (std::size_t i = 0; i < kValues; ++i)
            h.Fill(x[i], y[i]);
    });
}
BENCHMARK(Fill2D_Core)->Repetitions(kRepetitions);

// The same values given all at once, as the analysis pipeline fills a
// block's values for one plot.
void Fill1D_CoreBatch(benchmark::State &state) {
    const auto &x = values(kBins1D, 1);
    velk::root::Histogram1D h("E", "", kBins1D, 0.0, kBins1D);
    run(state, [&] {
        h.FillEach(x);
        benchmark::DoNotOptimize(h.GetEntries());
    });
}
BENCHMARK(Fill1D_CoreBatch)->Repetitions(kRepetitions);

void Fill2D_CoreBatch(benchmark::State &state) {
    fillCore2D(state, [](auto &h, const auto &x, const auto &y) { h.FillEach(x, y); });
}
BENCHMARK(Fill2D_CoreBatch)->Repetitions(kRepetitions);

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

void Fill1D_BoostBatch(benchmark::State &state) {
    const auto &x = values(kBins1D, 1);
    auto h =
        bh::make_histogram_with(std::vector<double>(), bh::axis::regular<>(kBins1D, 0.0, kBins1D));
    run(state, [&] {
        h.fill(x);
        benchmark::DoNotOptimize(h.at(0));
    });
}
BENCHMARK(Fill1D_BoostBatch)->Repetitions(kRepetitions);

void Fill2D_BoostBatch(benchmark::State &state) {
    const std::array<std::vector<double>, 2> xy{values(kBins2D, 2), values(1.0, 3)};
    auto h = bh::make_histogram_with(std::vector<int>(), bh::axis::regular<>(kBins2D, 0.0, kBins2D),
                                     bh::axis::regular<>(kBins2D, 0.0, 1.0));
    run(state, [&] {
        h.fill(xy);
        benchmark::DoNotOptimize(h.at(0, 0));
    });
}
BENCHMARK(Fill2D_BoostBatch)->Repetitions(kRepetitions);
#endif

} // namespace

int main(int argc, char **argv) {
    return runWithRatios(argc, argv,
                         {{"Fill1D_Core", "Fill1D_Boost"},
                          {"Fill2D_Core", "Fill2D_Boost"},
                          {"Fill1D_CoreBatch", "Fill1D_BoostBatch"},
                          {"Fill2D_CoreBatch", "Fill2D_BoostBatch"}});
}
