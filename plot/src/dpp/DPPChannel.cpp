/*
 * Presents a board's channel through the Channel interface. Trigger settings, labels and energy
 * bins are stored per channel, while activity, PSD support, binning and ranges are read from the
 * board at each call, so a change to the board shows at once in its channels. The board pointer is
 * used unchecked and must stay valid for the channel's whole life.
 */
#include "DPPChannel.h"

#include "dpp/DPPBoard.h"

DPPChannel::DPPChannel(DPPBoard *board, unsigned index, trigType_t trigType,
                       unsigned triggerHoldOff, double poleZero, bool enabled, const QString &label,
                       int energyBins, const QString &particleBelowLabel,
                       const QString &particleAboveLabel)
    : Channel(index, enabled), board(board), trigType(trigType), triggerHoldOff(triggerHoldOff),
      poleZero(poleZero), label(label), particleBelowLabel(particleBelowLabel),
      particleAboveLabel(particleAboveLabel) {
    // energyBins belongs to the base class, so the initializer list can't set it, and the
    // parameter hides it without this->.
    this->energyBins = energyBins;
}

bool DPPChannel::isActive() const {
    return board->active;
}
bool DPPChannel::hasPSD() const {
    return board->firmwareType == DPP_PSD;
}
QString DPPChannel::GetName() const {
    return label + QLatin1Char('@') + board->label;
}
int DPPChannel::GetPSDbin() const {
    return board->psdBins;
}
int DPPChannel::GetTDistbin() const {
    return board->tDistBins;
}
int DPPChannel::GetTDiffbin() const {
    return board->tDiffBins;
}
double DPPChannel::GetTDistx0() const {
    return board->tDistX0;
}
double DPPChannel::GetTDistx1() const {
    return board->tDistX1;
}
double DPPChannel::GetTDiffx0() const {
    return board->tDiffX0;
}
double DPPChannel::GetTDiffx1() const {
    return board->tDiffX1;
}
int DPPChannel::GetE2Dbin() const {
    return board->e2dBins;
}
int DPPChannel::GetPSD2Dbin() const {
    return board->psd2dBins;
}
int DPPChannel::GetTOF2Dbin() const {
    return board->tof2dBins;
}
