#pragma once

// Sums the spectra of an import-and-sum into the import channel's energy
// histogram: counts bin by bin, real and live times added, the earliest
// start kept. The import state has already checked that the spectra share
// binning and calibration and loaded a configuration of that binning.
class ImportedSpectraSumBuilder {
public:
    // Reader failures propagate unchanged; what was summed before stays.
    void run();
};
