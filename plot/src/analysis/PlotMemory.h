// The binning the run model gives each two-dimensional plot, and the memory
// all of them need at every filter level, against what they may have
// together (common/InputLimits.h). The controller's bin counts and settings
// files are checked by it before any plot is built.
#pragma once

#include "common/Enumerations.h"

#include <cstdint>

class Configuration;

struct Binning2D {
    int x = 0;
    int y = 0;
};

namespace plotmemory {

// The channel whose energy is the Y axis of channel ch's energy-versus-energy
// plot: its pair's first channel, the reference channel, or ch itself.
unsigned energyPartner(const Configuration &config, unsigned ch);
// The bins of plot p (ENERGY_PSD, ENERGY_ENERGY or TOF_ENERGY) of channel ch.
Binning2D binning(const Configuration &config, unsigned ch, plotType_t p);
// Bytes the counts of every two-dimensional plot of the model take.
std::int64_t bytes(const Configuration &config);
// Whether those stay within what the two-dimensional plots may take.
bool fits(const Configuration &config);

} // namespace plotmemory
