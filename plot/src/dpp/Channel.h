#pragma once

#include <QString>

// A channel as every part of the program sees it: a board's channel
// (DPPChannel) or a channel that software event building adds
// (VirtualChannel). Deleted through this base.
class Channel {
public:
    Channel(unsigned index, bool enabled);
    virtual ~Channel() = default;
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    virtual bool isActive() const = 0;
    virtual bool hasPSD() const = 0;
    virtual QString GetName() const; // the decimal index
    virtual QString GetLabel() const = 0;
    virtual double GetEx1() const = 0; // upper end of the energy axis
    virtual int GetPSDbin() const = 0;
    virtual int GetTDistbin() const = 0;
    virtual int GetTDiffbin() const = 0;
    virtual double GetTDistx0() const = 0;
    virtual double GetTDistx1() const = 0;
    virtual double GetTDiffx0() const = 0;
    virtual double GetTDiffx1() const = 0;
    virtual int GetE2Dbin() const = 0;
    virtual int GetPSD2Dbin() const = 0;
    virtual int GetTOF2Dbin() const = 0;

    // COUPLES: every even absolute index; ONE2ALL: the reference channel.
    bool isDTimeReference() const;

    // Index on its board of the first channel of board `univocalId` whose
    // label is `label`; 0 when the board or the label is not found.
    static unsigned getRelativeIDFromLabel(const QString &univocalId, const QString &label);

    int absoluteIndex; // assigned when Configuration adds the channel
    unsigned index;    // on its board, or the virtual channel's number
    bool enabled;
    int energyBins;
    // Bin count the replayed or imported data were recorded with; replay
    // divides recorded energies by recordedEnergyBins / energyBins.
    int recordedEnergyBins;
};
