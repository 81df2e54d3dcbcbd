// Events per second of the board simulator: generation and encoding of
// whole block transfers, one core. Reference: copying the same words.
#include "board.h"
#include "environment.h"

#include "velksim/registers.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace r = velksim::reg;

// Takes the first board of a bench parsed from text; null means the parser refused the text, and
// runBoard reports that as a skipped benchmark.
std::unique_ptr<velksim::Board> makeBoard(const std::string &amc, uint32_t config) {
    velksim::Bench bench;
    std::string error;
    const std::string text = "[board]\namc = " + amc +
                             "\nchannels = 16\nfamily = 14\n[channel *]\nrate = 1000000\n"
                             "pileup = 0.01\nsaturation = 0.001\nneutron_fraction = 0.2\n";
    if (!velksim::parseBench(text, bench, error))
        return nullptr;
    auto board = std::make_unique<velksim::Board>(bench.boards[0]);
    board->writeRegister(r::kBoardConfig, config);
    board->writeRegister(r::kBroadcastEventsPerAggregate, 256);
    // BM_SimPhaTraces64 passes 2 + 32 words per event to go with this record length, so change the
    // two together.
    board->writeRegister(r::kBroadcastRecordLength, 8);
    board->writeRegister(r::kAggregatesPerBlt, 64);
    return board;
}

// Events in a block: channel-aggregate sizes over the event size.
size_t countEvents(const std::vector<uint32_t> &words, uint32_t sizeMask, uint32_t eventWords) {
    size_t events = 0;
    // The low 28 bits of a board aggregate's first word give its size in words, which leads to the
    // next one; the size must not be zero or the walk would stand still.
    for (size_t p = 0; p < words.size(); p += words[p] & 0x0FFFFFFF) {
        const size_t end = p + (words[p] & 0x0FFFFFFF);
        // Channel aggregates follow four header words and have two of their own: with two-word
        // events, a size of 514 counts as (514 - 2) / 2 = 256 events.
        for (size_t q = p + 4; q < end; q += words[q] & sizeMask)
            events += ((words[q] & sizeMask) - 2) / eventWords;
    }
    return events;
}

// sizeMask and eventWords must match the format that amc and config select, since countEvents has
// no other knowledge of the layout.
void runBoard(benchmark::State &state, const std::string &amc, uint32_t config, uint32_t sizeMask,
              uint32_t eventWords) {
    velksim::useManualClock(true);
    auto board = makeBoard(amc, config);
    if (!board) {
        state.SkipWithError("bench text refused");
        return;
    }
    board->start();
    std::vector<uint32_t> block;
    size_t events = 0;
    for (auto _ : state) {
        velksim::advanceManualClock(1'000'000); // 1 ms: 16 000 events
        // At 1000 events per channel and 256 per aggregate, a step ends on average with a partly
        // filled aggregate.
        board->writeRegister(r::kManualFlush, 1);
        // One step may take several blocks; an empty block ends the drain. Counting them is part
        // of the measured time.
        for (board->formBlock(block, size_t{1} << 24); !block.empty();
             board->formBlock(block, size_t{1} << 24)) {
            events += countEvents(block, sizeMask, eventWords);
            benchmark::DoNotOptimize(block.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    velksim::useManualClock(false);
}

void BM_SimPhaNoTraces(benchmark::State &state) {
    runBoard(state, "139.140", 0, 0x1FFFFF, 2);
}
void BM_SimPsdNoTraces(benchmark::State &state) {
    runBoard(state, "136.10", 0, 0x3FFFFF, 2);
}
// Each event takes 34 words here, 32 of them for the trace.
void BM_SimPhaTraces64(benchmark::State &state) {
    runBoard(state, "139.140", r::kCfgWaveforms, 0x1FFFFF, 2 + 32);
}

// Reference: writing the same number of words per event without generating.
void BM_ReferenceCopy(benchmark::State &state) {
    // Two words for each of 16 000 events, as in one step of the runs without traces.
    std::vector<uint32_t> source(16000 * 2, 0x12345678), target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * 4);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 16000);
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 16000,
                                                    benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SimPhaNoTraces);
BENCHMARK(BM_SimPsdNoTraces);
BENCHMARK(BM_SimPhaTraces64);
BENCHMARK(BM_ReferenceCopy);
BENCHMARK_MAIN();
