// Events per second through the histogram store's per-event fills
// (UpdateHistograms on a PSD board: energy, time interval, PSD and PSD vs
// energy, each under its plot's lock), with the same four fills straight
// into the histograms, without the store and its locks, as the reference.
// Counts allocations while filling (the target is none); one event counts
// as one fill.

#include "FillBenchSupport.h"
#include "TestBoards.h"

#include "analysis/DataProcess.h"
#include "dpp/DPPData.h"
#include "dpp/Configuration.h"
#include "root/CTHisto.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {
using namespace fillbench;

struct Bench {
    Bench() {
        Configuration::initialize_i(&config);
        config.AddBoardAndChannels(makeTestBoard({.id = "P", .label = "P", .firmware = DPP_PSD}));
        store.DefineVectorsSize();
        for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch)
            store.InitializeChannel(ch);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> energy(1, 4000);
        std::uniform_int_distribution<int> channel(0, 7);
        uint64_t t = 0;
        for (std::size_t i = 0; i < kValues; ++i) {
            t += 1000 + static_cast<uint64_t>(energy(rng)) * 100;
            const auto e = static_cast<uint16_t>(energy(rng));
            events.emplace_back(0, static_cast<uint16_t>(channel(rng)), t, e,
                                static_cast<uint16_t>(e / 3), 0, 4);
        }
    }
    ~Bench() {
        store.EmptyVectors();
        Configuration::initialize_i(nullptr);
    }
    Configuration config;
    DataProcess store{config};
    std::vector<DPPData> events;
};

Bench &bench() {
    static Bench b;
    return b;
}

void StoreUpdateHistograms(benchmark::State &state) {
    Bench &b = bench();
    run(state, [&] {
        unsigned long previous = ~0UL;
        for (const DPPData &ev : b.events) {
            b.store.UpdateHistograms(UNFILTERED, ev, previous);
            previous = ev.timeStamp;
        }
    });
}

void DirectFills(benchmark::State &state) {
    Bench &b = bench();
    run(state, [&] {
        unsigned long previous = ~0UL;
        for (const DPPData &ev : b.events) {
            DataProcessCh &r = b.store.channelRecords[ev.channel];
            const double e = ev.energyRebinned;
            r.histograms[ENERGY]->FillData(UNFILTERED, e, 0.0);
            if (previous != ~0UL)
                r.histograms[TIME_DISTRIBUTION]->FillData(
                    UNFILTERED, static_cast<double>(ev.timeStamp - previous) * 1e-3, 0.0);
            const double psd = ev.getPsd();
            r.histograms[PSD]->FillData(UNFILTERED, psd, 0.0);
            r.histograms[ENERGY_PSD]->FillData(UNFILTERED, e, psd);
            previous = ev.timeStamp;
        }
    });
}

BENCHMARK(StoreUpdateHistograms)->Repetitions(kRepetitions);
BENCHMARK(DirectFills)->Repetitions(kRepetitions);

} // namespace

int main(int argc, char **argv) {
    return runWithRatios(argc, argv, {{"StoreUpdateHistograms", "DirectFills"}});
}
