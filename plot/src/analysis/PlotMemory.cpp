/*
 * Derives the bins of each two-dimensional plot from the channel settings and sums the memory of
 * the plots that hold levels, so that fits can compare the total with the limit.
 */
#include "analysis/PlotMemory.h"

#include "common/InputLimits.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"
#include "root/CTHisto.h"

#include <algorithm>

namespace plotmemory {

unsigned energyPartner(const Configuration &config, unsigned ch) {
    // Rounds down to the even channel of the pair: 4 and 5 both give 4.
    if (config.coincidenceMode == COUPLES)
        return ch - ch % 2;
    const int reference = config.referenceChannel;
    // A negative or too large reference falls through to ch, so binning looks up an existing
    // channel for any valid ch.
    if (config.coincidenceMode == ONE2ALL && reference >= 0 &&
        static_cast<unsigned>(reference) < config.GetTotalNumberOfChannels())
        return static_cast<unsigned>(reference);
    return ch;
}

Binning2D binning(const Configuration &config, unsigned ch, plotType_t p) {
    const Channel &c = *config.GetChannel(ch);
    // The energy axes bin the N - 1 ADC channels of the energy plot.
    const int energy = c.GetE2Dbin() - 1;
    switch (p) {
    case ENERGY_PSD:
        return {energy, c.GetPSD2Dbin()};
    case ENERGY_ENERGY:
        return {energy, config.GetChannel(energyPartner(config, ch))->GetE2Dbin() - 1};
    case TOF_ENERGY:
        return {energy, c.GetTOF2Dbin()};
    default:
        return {};
    }
}

std::int64_t bytes(const Configuration &config) {
    std::int64_t total = 0;
    for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch) {
        for (plotType_t p : {ENERGY_PSD, ENERGY_ENERGY, TOF_ENERGY}) {
            if (!CTHisto::holdsLevels(&config, static_cast<int>(ch), p))
                continue;
            const Binning2D b = binning(config, ch, p);
            // A 2D energy bin setting of 0 gives an axis of -1, which is raised to 0 before the
            // size is computed.
            total += CTHisto::cellBytes2D(std::max(b.x, 0), std::max(b.y, 0));
        }
    }
    return total;
}

bool fits(const Configuration &config) {
    return bytes(config) <= inputlimits::plotMemoryBytes();
}

} // namespace plotmemory
