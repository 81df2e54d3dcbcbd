#include "Waveforms.h"

#include "dpp/DPPBoard.h"
#include "dpp/DPPChannel.h"
#include "guiIO/Configuration.h"

#include <array>

namespace {

constexpr int CFD_OR_SMOOTHED = 7;

// Indexed by probe code; code 7 is resolved per board and channel.
constexpr std::array<const char *, 51> PROBE_NAMES = {"None",
                                                      "Input",
                                                      "RC-CR",
                                                      "RC-CR2",
                                                      "Trapezoid",
                                                      "Baseline",
                                                      "Threshold",
                                                      "",
                                                      "Trapezoid-BSL",
                                                      "RT Disc. Width",
                                                      "Armed",
                                                      "Peak Run",
                                                      "Peaking",
                                                      "TRG Validation Win.",
                                                      "BSL Holdoff",
                                                      "TRG Holdoff",
                                                      "TRG Validation",
                                                      "Acq. Veto",
                                                      "BMF Veto",
                                                      "Ext. TRG",
                                                      "Over Threshold",
                                                      "Shaped TRG",
                                                      "Coincidence",
                                                      "Pileup",
                                                      "Gate",
                                                      "Short Gate",
                                                      "Trigger",
                                                      "Busy",
                                                      "Pileup Trigger",
                                                      "Shape Disc.",
                                                      "UNKNOWN TRACE",
                                                      "UNKNOWN TRACE",
                                                      "UNKNOWN TRACE",
                                                      "Fast Triangle",
                                                      "UNKNOWN TRACE",
                                                      "Baseline Freeze",
                                                      "Inhibit Flag",
                                                      "Peak Ready",
                                                      "Time Filter Armed",
                                                      "UNKNOWN TRACE",
                                                      "UNKNOWN TRACE",
                                                      "Smoothed input",
                                                      "ADC Saturation",
                                                      "ADC Sat. Protection",
                                                      "Post Saturation EVT",
                                                      "Energy Saturation",
                                                      "Pileup Guard",
                                                      "Charge Ready",
                                                      "Charge Saturation",
                                                      "Negative Over Thr.",
                                                      "Trap. Baseline"};

// Families whose probe 7 is always the CFD signal.
bool alwaysCfd(int family) {
    return family == 5 || family == 4113 || family == 4260 || family == 4391;
}

QString cfdOrSmoothedName(int boardPosition, int channelNumber) {
    const Configuration *config = Configuration::i();
    const DPPBoard *board = (config && boardPosition >= 0)
                                ? config->GetBoard(static_cast<unsigned>(boardPosition))
                                : nullptr;
    if (!board)
        return QString();
    if (alwaysCfd(board->family))
        return QStringLiteral("CFD");
    const DPPChannel *channel =
        channelNumber >= 0 ? board->getChildChannel(static_cast<unsigned>(channelNumber)) : nullptr;
    if (!channel)
        return QString();
    switch (channel->trigType) {
    case DPPChannel::DISCR_MODE_LED:
        return QStringLiteral("Smoothed input");
    case DPPChannel::DISCR_MODE_CFD:
        return QStringLiteral("CFD");
    default:
        return QString();
    }
}

} // namespace

Waveforms::Waveforms(virtualProbe_t probe, int sampleCount)
    : probe(probe), samples(sampleCount > 0 ? sampleCount : 0, 0) {}

QString Waveforms::getStringValue(virtualProbe_t probe, int board, int channel) {
    if (probe == CFD_OR_SMOOTHED)
        return cfdOrSmoothedName(board, channel);
    if (probe < 0 || probe >= static_cast<virtualProbe_t>(PROBE_NAMES.size()))
        return QStringLiteral("UNKNOWN TRACE");
    return QString::fromLatin1(PROBE_NAMES[static_cast<std::size_t>(probe)]);
}
