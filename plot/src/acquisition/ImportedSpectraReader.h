#pragma once

#include "acquisition/SpectraReader.h"

// Reads a spectrum imported from outside a project into the import
// pseudo-channel 0, after probing the file for its binning and calibration
// (from which the import configuration is built). No binning check.
class ImportedSpectraReader : public SpectraReader {
public:
    // Opens the file; throws the open failure.
    ImportedSpectraReader(plotType_t plot, const QString &path);

    // One-dimensional probe: bin count and declared calibration; a format
    // without a calibration leaves `calibration` as it was.
    void GetInfoFromFile(unsigned &bins, CalibrationCoefficient &calibration);
    // Two-dimensional probe (CSV and JSON only).
    void GetInfoFromFile(unsigned &first, unsigned &second, CalibrationCoefficient &calibration);

private:
    // The lines left in the stream; refuses a file with more lines than an
    // axis has bins before reading on.
    unsigned countLines();
    // One probe per format, each in the source file of its format.
    void probe_txt(unsigned &bins);
    void probe_tka(unsigned &bins);
    void probe_txt3(unsigned &bins, CalibrationCoefficient &calibration);
    void probe_iec(unsigned &bins, CalibrationCoefficient &calibration);
    void probe_spe(unsigned &bins, CalibrationCoefficient &calibration);
    void probe_n42(unsigned &bins, CalibrationCoefficient &calibration);
    // Without `second`, the one-dimensional form of the probe.
    void probe_csv(unsigned &first, unsigned *second, CalibrationCoefficient &calibration);
    void probe_json(unsigned &first, unsigned *second, CalibrationCoefficient &calibration);
};
