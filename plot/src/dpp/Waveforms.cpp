/*
 * Creates zero-filled traces and translates probe codes into display names. Codes come straight
 * from a fixed table except one, whose name depends on the board's family or the channel's trigger
 * type and is looked up through Configuration.
 */
#include "Waveforms.h"

#include "dpp/DPPBoard.h"
#include "dpp/DPPChannel.h"
#include "dpp/Configuration.h"

#include <array>

namespace {

constexpr int CFD_OR_SMOOTHED = 7;

// Indexed by probe code; code 7 is resolved per board and channel.
// clang-format off
constexpr std::array<const char *, 51> PROBE_NAMES = {
    /*  0 */ "None", "Input", "RC-CR", "RC-CR2",
    /*  4 */ "Trapezoid", "Baseline", "Threshold", "",
    /*  8 */ "Trapezoid-BSL", "RT Disc. Width", "Armed", "Peak Run",
    /* 12 */ "Peaking", "TRG Validation Win.", "BSL Holdoff", "TRG Holdoff",
    /* 16 */ "TRG Validation", "Acq. Veto", "BMF Veto", "Ext. TRG",
    /* 20 */ "Over Threshold", "Shaped TRG", "Coincidence", "Pileup",
    /* 24 */ "Gate", "Short Gate", "Trigger", "Busy",
    /* 28 */ "Pileup Trigger", "Shape Disc.", "UNKNOWN TRACE", "UNKNOWN TRACE",
    /* 32 */ "UNKNOWN TRACE", "Fast Triangle", "UNKNOWN TRACE", "Baseline Freeze",
    /* 36 */ "Inhibit Flag", "Peak Ready", "Time Filter Armed", "UNKNOWN TRACE",
    /* 40 */ "UNKNOWN TRACE", "Smoothed input", "ADC Saturation", "ADC Sat. Protection",
    /* 44 */ "Post Saturation EVT", "Energy Saturation", "Pileup Guard", "Charge Ready",
    /* 48 */ "Charge Saturation", "Negative Over Thr.", "Trap. Baseline",
};
// clang-format on

// Families whose probe 7 is always the CFD signal.
bool alwaysCfd(int family) {
    return family == 5 || family == 4113 || family == 4260 || family == 4391;
}

// An empty name means the signal can't be determined: no Configuration, no such board or channel,
// or a trigger type that is neither LED nor CFD.
QString cfdOrSmoothedName(int boardPosition, int channelNumber) {
    const Configuration *config = Configuration::i();
    const DPPBoard *board = (config && boardPosition >= 0)
                                ? config->GetBoard(static_cast<unsigned>(boardPosition))
                                : nullptr;
    if (!board)
        return QString();
    // Decided before the channel lookup, so boards of these families get a name even with an
    // invalid channel number.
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

// A negative count gives an empty trace instead of reaching the container as a size.
Waveforms::Waveforms(virtualProbe_t probe, int sampleCount)
    : probe(probe), samples(sampleCount > 0 ? sampleCount : 0, 0) {}

QString Waveforms::getStringValue(virtualProbe_t probe, int board, int channel) {
    // Has to come before the table lookup, because entry 7 there is blank. Only this code uses the
    // board and channel arguments.
    if (probe == CFD_OR_SMOOTHED)
        return cfdOrSmoothedName(board, channel);
    // The table covers codes 0 to 50: 41 gives "Smoothed input", while -1 and 51 end here.
    if (probe < 0 || probe >= static_cast<virtualProbe_t>(PROBE_NAMES.size()))
        return QStringLiteral("UNKNOWN TRACE");
    return QString::fromLatin1(PROBE_NAMES[static_cast<std::size_t>(probe)]);
}
