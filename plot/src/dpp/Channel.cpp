/*
 * Implements what board channels and virtual channels share: the initial state, the index as
 * default name, and two queries answered through the registered Configuration. With none
 * registered they return false and 0.
 */
#include "Channel.h"

#include "dpp/DPPBoard.h"
#include "dpp/DPPChannel.h"
#include "dpp/Configuration.h"

Channel::Channel(unsigned index, bool enabled)
    : absoluteIndex(0), index(index), enabled(enabled), energyBins(0), recordedEnergyBins(0) {}

QString Channel::GetName() const {
    return QString::number(index);
}

bool Channel::isDTimeReference() const {
    const Configuration *config = Configuration::i();
    if (!config)
        return false;
    switch (config->coincidenceMode) {
    case COUPLES:
        // Parity is that of the absolute index: 0, 2 and 4 are references, 1, 3 and 5 are not,
        // whatever their index on the board.
        return absoluteIndex % 2 == 0;
    case ONE2ALL:
        return absoluteIndex == config->referenceChannel;
    default:
        return false;
    }
}

unsigned Channel::getRelativeIDFromLabel(const QString &univocalId, const QString &label) {
    const Configuration *config = Configuration::i();
    const int position = DPPBoard::findBoardUnivocalCode(univocalId);
    const DPPBoard *board =
        (config && position >= 0) ? config->GetBoard(static_cast<unsigned>(position)) : nullptr;
    if (!board)
        return 0;
    // The first match wins when labels repeat. A result of 0 may also be a real channel 0.
    for (const DPPChannel *channel : board->channels) {
        if (channel->GetLabel() == label)
            return channel->index;
    }
    return 0;
}
