/*
 * Supplies the Channel interface from fields held in the object itself, so the getters need no
 * board. The values are a snapshot that stays in force until copySettingsFromConfiguration() runs
 * again.
 */
#pragma once

#include "dpp/Channel.h"

// The channel that software event building fills; its binning and ranges
// are its own, copied from Configuration's virtual-channel settings.
class VirtualChannel : public Channel {
public:
    // Passes true to Channel as the enabled flag.
    explicit VirtualChannel(unsigned index);

    void copySettingsFromConfiguration();

    bool isActive() const override { return true; }
    bool hasPSD() const override { return false; }
    QString GetName() const override; // index "@", then "AddBack" when adding back
    QString GetLabel() const override { return QString(); }
    // 4096 bins give 4095, the index of the last bin.
    double GetEx1() const override { return energyBins - 1.0; }
    int GetPSDbin() const override { return psdBins; }
    int GetTDistbin() const override { return tDistBins; }
    int GetTDiffbin() const override { return tDiffBins; }
    double GetTDistx0() const override { return tDistX0; }
    double GetTDistx1() const override { return tDistX1; }
    double GetTDiffx0() const override { return tDiffX0; }
    double GetTDiffx1() const override { return tDiffX1; }
    int GetE2Dbin() const override { return e2dBins; }
    int GetPSD2Dbin() const override { return psd2dBins; }
    int GetTOF2Dbin() const override { return tof2dBins; }

    // These zeros remain in place when no Configuration exists at construction, so callers can
    // meet a bin count of 0 and an empty range.
    int psdBins = 0;
    int tDistBins = 0;
    int tDiffBins = 0;
    double tDistX0 = 0.0;
    double tDistX1 = 0.0;
    double tDiffX0 = 0.0;
    double tDiffX1 = 0.0;
    int e2dBins = 0;
    int psd2dBins = 0;
    int tof2dBins = 0;
};
