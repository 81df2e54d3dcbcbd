#pragma once

#include "dpp/Channel.h"

class DPPBoard;

// One channel of a board. Binning and time ranges are its board's: all
// channels of a board share them.
class DPPChannel : public Channel {
public:
    enum trigType_t : int { DISCR_MODE_LED = 0, DISCR_MODE_CFD = 1, UNDEFINED = 2 };

    DPPChannel(DPPBoard *board, unsigned index, trigType_t trigType, unsigned triggerHoldOff,
               double poleZero, bool enabled, const QString &label, int energyBins,
               const QString &particleBelowLabel, const QString &particleAboveLabel);

    bool isActive() const override; // the board's active flag
    bool hasPSD() const override;
    QString GetName() const override; // label "@" board label
    QString GetLabel() const override { return label; }
    double GetEx1() const override { return energyBins - 1.0; }
    int GetPSDbin() const override;
    int GetTDistbin() const override;
    int GetTDiffbin() const override;
    double GetTDistx0() const override;
    double GetTDistx1() const override;
    double GetTDiffx0() const override;
    double GetTDiffx1() const override;
    int GetE2Dbin() const override;
    int GetPSD2Dbin() const override;
    int GetTOF2Dbin() const override;

    DPPBoard *board; // the owner
    trigType_t trigType;
    unsigned triggerHoldOff;
    double poleZero;
    QString label;
    QString particleBelowLabel;
    QString particleAboveLabel;
};
