/*
 * Adds several spectrum files into one histogram by reading them in turn into channel 0, cloning
 * the raw energy histogram after each and clearing it for the next. Each file's times come from
 * the statistics its read leaves behind, so they are collected before the next read. Afterwards
 * the clones are summed and written back to the same histogram, and the summed times and the
 * earliest start replace those of the last file.
 */
#include "acquisition/ImportedSpectraSumBuilder.h"

#include "acquisition/ImportedSpectraReader.h"
#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "dpp/Configuration.h"
#include "root/CTHisto.h"

#include <cmath>
#include <memory>
#include <vector>

void ImportedSpectraSumBuilder::run() {
    Configuration &configuration = *Configuration::i();
    Statistics &statistics = *Statistics::i();
    DataProcess &store = *DataProcess::i();
    if (configuration.importSpectraSumFiles.isEmpty())
        return; // nothing to start the sum from
    CTHisto &energy = *store.GetHisto(0, ENERGY);

    std::vector<std::unique_ptr<CTHisto::Histo1D>> copies;
    uint64_t realPs = 0, livePs = 0;
    QDateTime earliest;
    for (const QString &name : configuration.importSpectraSumFiles) {
        ImportedSpectraReader reader(ENERGY, configuration.importSpectraSumFolder + QLatin1Char('/') + name);
        reader.ReadFile();
        copies.push_back(energy.CloneHisto1DObj(RAW));
        energy.ResetAll();
        const ChannelData &data = statistics.channels[0];
        const uint64_t real = data.timetagOut.now;
        realPs += real;
        // Brings nEvtIcr up to date; the live time below is computed from it.
        statistics.update_nEvtIcr(0);
        const double input = double(statistics.channels[0].nEvtIcr.now);
        const double output = double(statistics.channels[0].outEvt.now);
        // Live time is real time scaled by output over input events: 100 s with 900 of 1000 events
        // gives 90 s. A file without input events adds nothing, which also avoids dividing by
        // zero.
        livePs += input > 0 ? static_cast<uint64_t>(double(real) * output / input) : 0;
        if (earliest.isNull() || statistics.runStartTime < earliest)
            earliest = statistics.runStartTime;
    }
    // The first clone serves as the accumulator, hence the loop from 1. It exists because an empty
    // file list has already returned.
    CTHisto::Histo1D &sum = *copies.front();
    for (std::size_t i = 1; i < copies.size(); ++i)
        sum.Add(*copies[i]);
    // Every cell, the last bin and the overflow included.
    for (int bin = 0; bin <= sum.GetNbinsX() + 1; ++bin)
        energy.SetBinContent(RAW, bin, std::trunc(sum.GetBinContent(bin)));

    CQTime real(0, 0, 0, 0), live(0, 0, 0, 0);
    // The sums are in picoseconds, and 1e-9 turns them into milliseconds: 2.5e12 becomes 2500.
    real.setMSecs(static_cast<uint64_t>(std::llround(double(realPs) * 1e-9)));
    live.setMSecs(static_cast<uint64_t>(std::llround(double(livePs) * 1e-9)));
    statistics.setFixedRealtime(real, 0);
    statistics.setFixedLiveFraction(live / real, 0);
    statistics.runStartTime = earliest;
    store.ClearAllROIs(0, ENERGY);
}
