// Fills per second of CTHisto (raw and calibrated axis) against a bare
// Histogram1D fill, and of the BIN list writer against encoding the same
// events into a buffer. Allocation counts show the fills allocate nothing.

#include "FillBenchSupport.h"
#include "TestBoards.h"

#include "dpp/DPPData.h"
#include "dpp/Configuration.h"
#include "output/BinEncoder.h"
#include "output/COutput.h"
#include "root/CTHisto.h"

#include <QTemporaryDir>

#include <cstring>
#include <memory>

namespace {
using namespace fillbench;

constexpr int kBins = 16384;

// One PSD board, levels saved, BIN lists with E, C and S.
struct Setup {
    // Registers config globally before the boards go in. The RAW folder is made here because
    // ListFill_Bin writes its list at that level under this folder.
    Setup() {
        Configuration::initialize_i(&config);
        config.AddBoardAndChannels(makeTestBoard({.id = "P", .label = "P", .firmware = DPP_PSD}));
        config.saveRaw = true;
        config.setEnergyListSaving(BOTH);
        QDir(folder.path()).mkdir("RAW");
    }
    Configuration config;
    QTemporaryDir folder;
};

// One instance for the whole program, made by whichever benchmark asks first, so each calls it
// before using anything that reads the configuration.
Setup &setup() {
    static Setup s;
    return s;
}

void Fill_Histogram1D(benchmark::State &state) { fillBareHistogram1D(state, kBins); }
BENCHMARK(Fill_Histogram1D)->Repetitions(kRepetitions);

// The histogram has as many bins as units of range, 16384 over 0 to 16384, so each bin is one unit
// wide.
void FillData_Raw(benchmark::State &state) {
    setup();
    const auto &x = values(kBins, 1);
    CTHisto h(0, ENERGY, "E", kBins, 0.0, kBins);
    run(state, [&] {
        for (double v : x)
            h.FillData(UNFILTERED, v, 0.0);
        // Reading a bin back gives the fills a visible result, so they cannot be dropped as dead
        // code.
        benchmark::DoNotOptimize(h.GetBinContent(UNFILTERED, 1, 0));
    });
}
BENCHMARK(FillData_Raw)->Repetitions(kRepetitions);

void FillData_Calibrated(benchmark::State &state) {
    setup();
    // Same range and seed as FillData_Raw, which leaves the enabled calibration as the only
    // difference between the two.
    const auto &x = values(kBins, 1);
    CTHisto h(0, ENERGY, "E", kBins, 0.0, kBins);
    CalibrationCoefficient c;
    c.setCoefficient({1.5, 0.75, 1e-6}, "keV");
    h.setCalibrationCoefficients(c, AXIS_X);
    h.enableCalibration(true, AXIS_X);
    run(state, [&] {
        for (double v : x)
            h.FillData(UNFILTERED, v, 0.0);
        benchmark::DoNotOptimize(h.GetBinContent(UNFILTERED, 1, 0));
    });
}
BENCHMARK(FillData_Calibrated)->Repetitions(kRepetitions);

// Events of board 0 with channels 0 to 7 in turn and times 1000 apart: i = 9 gives channel 1 at
// time 9000. The energy is shifted up by 100.
std::vector<DPPData> events() {
    const auto &e = values(4096, 2);
    std::vector<DPPData> out;
    for (std::size_t i = 0; i < kValues; ++i)
        out.emplace_back(0, static_cast<uint16_t>(i % 8), i * 1000,
                         static_cast<uint16_t>(e[i] + 100), 50, 0, 1);
    return out;
}

void Encode_Copy(benchmark::State &state) {
    setup();
    const std::vector<DPPData> list = events();
    // Read from the registered configuration, so setup() has to come first. It makes the encoded
    // fields follow the same saving options as the list writer's.
    const RecordLayout layout = RecordLayout::fromConfiguration();
    // Allowing 64 bytes an event lets both buffers be allocated once, outside the measured body.
    // An encoded record must never be longer than that.
    std::vector<unsigned char> scratch(64), buffer(64 * kValues);
    run(state, [&] {
        // Starts again at 0 on each pass, so the buffer is overwritten and never outgrown.
        std::size_t at = 0;
        for (const DPPData &e : list) {
            const int n = BinEncoder::EncodeEvent(scratch.data(), e, layout);
            std::memcpy(buffer.data() + at, scratch.data(), static_cast<std::size_t>(n));
            at += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(buffer.data());
    });
}
BENCHMARK(Encode_Copy)->Repetitions(kRepetitions);

void ListFill_Bin(benchmark::State &state) {
    Setup &s = setup();
    const std::vector<DPPData> list = events();
    // Created before run() and destroyed after it, so opening and final closing stay out of the
    // measured body. The 8 covers the channels 0 to 7 that events() produces.
    auto writer = std::make_unique<COutput>(s.folder.path(), "bench", LIST_BIN, 8);
    run(state, [&] {
        for (const DPPData &e : list)
            writer->Fill(RAW, e);
    });
}
BENCHMARK(ListFill_Bin)->Repetitions(kRepetitions);

} // namespace

// Each pair names a benchmark and then its reference: the histogram fills are set against the bare
// fill, the list writer against encoding into memory.
int main(int argc, char **argv) {
    return runWithRatios(argc, argv,
                         {{"FillData_Raw", "Fill_Histogram1D"},
                          {"FillData_Calibrated", "Fill_Histogram1D"},
                          {"ListFill_Bin", "Encode_Copy"}});
}
