/*
 * Turns a channel's list of gamma lines into the table that sample() draws pulse energies from.
 * build() adds up the lines as a density over at most 4096 bins, normalises it, and converts it
 * into an alias table with 4096 slots. A draw then costs one table access whatever the shape of
 * the spectrum. build() has to run before the first sample(), since the table is empty until then,
 * and a second call replaces the spectrum.
 */
#include "energy_distribution.h"

#include <algorithm>
#include <cmath>

namespace velksim {

namespace {

constexpr double kElectronMassKeV = 511.0;

// Density of one line: a Gaussian peak plus, for the continuum share, a
// flat Compton shelf up to the edge.
void addLine(std::vector<double> &density, double channelsPerKeV, double binWidth,
             const GammaLine &line, const ChannelConfig &config, double lineShare) {
    const double peak = line.energyKeV * channelsPerKeV / binWidth;
    const double fwhmKeV = config.resolutionPct / 100.0 * 661.7 * std::sqrt(line.energyKeV / 661.7);
    // The floor of 0.3 bins keeps a very narrow line from vanishing between bin centres: a centre
    // at most 0.5 bins away still gets exp(-1.39), about a quarter of the peak height.
    const double sigma = std::max(fwhmKeV / 2.3548 * channelsPerKeV / binWidth, 0.3);
    const double bins = static_cast<double>(density.size());
    const double peakWeight = line.weight * lineShare * (1.0 - config.continuum);
    for (int b = std::max(0, static_cast<int>(peak - 6 * sigma));
         b < std::min(static_cast<int>(bins), static_cast<int>(peak + 6 * sigma) + 1); ++b) {
        const double x = (b + 0.5 - peak) / sigma;
        density[b] += peakWeight * std::exp(-0.5 * x * x) / (sigma * 2.5066);
    }
    // Highest energy one Compton scatter can leave in the detector: a 661.7 keV line gives 661.7 /
    // (1 + 511 / 1323.4), about 477 keV.
    const double edgeKeV = line.energyKeV / (1.0 + kElectronMassKeV / (2.0 * line.energyKeV));
    const double edge = std::min(edgeKeV * channelsPerKeV / binWidth, bins);
    if (edge >= 1.0) {
        const double shelf = line.weight * lineShare * config.continuum / edge;
        for (int b = 0; b < static_cast<int>(edge); ++b)
            density[b] += shelf;
    }
}

} // namespace

void EnergyDistribution::build(const ChannelConfig &config, uint32_t energyBits, uint32_t maxEnergy) {
    // With 14 energy bits the shift is 2 and the mask 3, so each of the 4096 bins spans four
    // channels; with 10 bits there are 1024 bins of one channel.
    binShift_ = energyBits > kBinBits ? energyBits - kBinBits : 0;
    binMask_ = (1u << binShift_) - 1;
    maxEnergy_ = maxEnergy;
    const size_t bins = size_t{1} << (energyBits - binShift_);
    std::vector<double> density(bins, 0.0);
    const double channelsPerKeV =
        std::ldexp(1.0, static_cast<int>(energyBits)) / config.fullScaleKeV;
    const double binWidth = std::ldexp(1.0, static_cast<int>(binShift_));
    double totalWeight = 0;
    for (const GammaLine &l : config.lines)
        totalWeight += l.weight;
    for (const GammaLine &l : config.lines)
        addLine(density, channelsPerKeV, binWidth, l, config, 1.0 / totalWeight);
    double sum = 0;
    for (double d : density)
        sum += d;
    if (!(sum > 0)) { // no line in range: flat
        std::fill(density.begin(), density.end(), 1.0);
        sum = static_cast<double>(bins);
    }

    // Vose's alias method, with the bin index drawn from kBinBits bits.
    const size_t slots = size_t{1} << kBinBits;
    std::vector<double> scaled(slots, 0.0);
    // The scaled values add up to the number of slots, so 1.0 is a fair share. With fewer bins
    // than slots, the slots past the last bin stay 0 and hand their draws to an alias.
    for (size_t b = 0; b < bins; ++b)
        scaled[b] = density[b] / sum * static_cast<double>(slots);
    table_.assign(slots, Entry{0, 0});
    std::vector<uint32_t> small, large;
    for (uint32_t i = 0; i < slots; ++i)
        (scaled[i] < 1.0 ? small : large).push_back(i);
    while (!small.empty() && !large.empty()) {
        const uint32_t s = small.back(), l = large.back();
        small.pop_back();
        // A share of 0.25 becomes threshold 1073741824: a quarter of the picks keep s and the rest
        // go to l, which pays the missing 0.75 below. The cap keeps a share that rounds to 2^32
        // inside 32 bits.
        table_[s] = {static_cast<uint32_t>(std::min(scaled[s] * 4294967296.0, 4294967295.0)), l};
        scaled[l] -= 1.0 - scaled[s];
        if (scaled[l] < 1.0) {
            large.pop_back();
            small.push_back(l);
        }
    }
    // What is left over in either list is a full slot up to rounding. Its alias is itself, so the
    // one pick that is not below the threshold lands there too.
    for (uint32_t i : large)
        table_[i] = {0xFFFFFFFFu, i};
    for (uint32_t i : small)
        table_[i] = {0xFFFFFFFFu, i};
}

} // namespace velksim
