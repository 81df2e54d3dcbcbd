// The boards, channels and coincidence partners the "SET" slots act on.
#include "windows/MerovixPlot.h"

#include "dpp/DPPBoard.h"
#include "dpp/VirtualChannel.h"

// Returns -1 for the virtual channels and 0 or more for a board. Callers without a branch for -1
// end up with no channel, because storedChannel finds none for a negative board.
int MerovixPlot::commandBoard(const QString &code) const {
    // Imported spectra keep their channels on a board with the pseudo code,
    // and have no virtual channel: the code names that board then.
    if (code == DPPBoard::PSEUDO_BOARD_ID && configuration.GetNumberOfVirtualChannels() > 0)
        return -1;
    return DPPBoard::findBoardUnivocalCode(code);
}

// The store can lag behind the model, so both bounds are checked; an index that passes is valid in
// either.
bool MerovixPlot::hasRecord(unsigned absoluteChannel) const {
    return absoluteChannel < dataProcess.channelRecords.size() &&
           absoluteChannel < configuration.GetTotalNumberOfChannels();
}

DPPBoard *MerovixPlot::commandTargetBoard(int board) const {
    return board >= 0 ? configuration.GetBoard(static_cast<unsigned>(board)) : nullptr;
}

DPPChannel *MerovixPlot::commandTargetChannel(int board, int channel) const {
    const DPPBoard *b = commandTargetBoard(board);
    return b != nullptr && channel >= 0 ? b->getChildChannel(static_cast<unsigned>(channel))
                                        : nullptr;
}

// An unknown board, an unknown channel and a channel without a record all give an empty result, so
// callers need one test.
std::optional<unsigned> MerovixPlot::storedChannel(int board, int channel) const {
    const DPPChannel *c = commandTargetChannel(board, channel);
    if (c == nullptr || !hasRecord(static_cast<unsigned>(c->absoluteIndex)))
        return std::nullopt;
    return static_cast<unsigned>(c->absoluteIndex);
}

// With COUPLES, reference 4 pairs with channel 5 alone; with ONE2ALL, it pairs with every channel
// but itself.
bool MerovixPlot::pairedWithReference(unsigned reference, unsigned channel) const {
    switch (configuration.coincidenceMode) {
    case COUPLES:
        return channel == reference + 1;
    case ONE2ALL:
        return channel != reference;
    default:
        return false;
    }
}

// With COUPLES, channel 5 gives 4, and channel 0 gives -1 and so no partner. Other modes leave the
// value at 0, so the caller has to know the mode.
std::optional<unsigned> MerovixPlot::coincidencePartner(unsigned a) const {
    long partner = 0;
    if (configuration.coincidenceMode == COUPLES)
        partner = static_cast<long>(a) - 1;
    else if (configuration.coincidenceMode == ONE2ALL)
        partner = configuration.referenceChannel;
    if (partner < 0 || !hasRecord(static_cast<unsigned>(partner)))
        return std::nullopt;
    return static_cast<unsigned>(partner);
}

// The channel must have a record: it is indexed here without a check.
bool MerovixPlot::cutFullyDefined(unsigned a, cutVariable_t variable) const {
    const Cut &cut = dataProcess.channelRecords[a].cuts[variable];
    return cut.lowDefined && cut.highDefined;
}

// Lists the axes that show this channel's energy. ENERGY has to stay first, as
// changeEnergyCalibration relies on it.
QVector<MerovixPlot::PlotAxis> MerovixPlot::energyAxes(unsigned a, bool allPlots) const {
    QVector<PlotAxis> axes{{a, ENERGY, AXIS_X}, {a, ENERGY_PSD, AXIS_X}};
    if (!allPlots)
        return axes;
    axes << PlotAxis{a, TOF_ENERGY, AXIS_X};
    if (!configuration.GetChannel(a)->isDTimeReference()) {
        axes << PlotAxis{a, ENERGY_ENERGY, AXIS_X};
        return axes;
    }
    // The reference's energy lies on the Y axis of its partners' plots, not on a plot of its own.
    for (unsigned m = 0; m < configuration.GetTotalNumberOfChannels(); ++m) {
        if (hasRecord(m) && pairedWithReference(a, m))
            axes << PlotAxis{m, ENERGY_ENERGY, AXIS_Y};
    }
    return axes;
}
