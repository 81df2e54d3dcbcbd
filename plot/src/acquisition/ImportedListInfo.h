#pragma once

#include "common/CalibrationCoefficient.h"

#include <QVector>

// What the probe of an imported list file found: its boards and channels,
// the fields and traces its records carry, and per channel an energy
// calibration taken from the file's own calibrated energies.
struct ImportedListInfo {
    unsigned boards = 0;       // highest board number seen + 1
    QVector<unsigned> channels; // per board: highest channel number seen + 1
    bool waveforms = false;
    bool shortEnergy = false;
    // By the import's absolute channel index (the boards' channels in order).
    QVector<CalibrationCoefficient> calibrations;
    QVector<unsigned> traceLengths; // per board: samples of its first trace
    QVector<bool> signedTraces;     // per board: a negative sample was seen
    QVector<unsigned> sampleBits;   // per board: bits of the largest sample
    QVector<unsigned> energyBits;   // per board: bits of the largest energy
};
