/*
 * Turns one board's settings into a live object that owns its channels and answers status,
 * trace-slot and lookup questions. The constructor stores the board-wide values first and then
 * builds one DPPChannel per index; each keeps a pointer back to this board and reads shared
 * binning through it. Trace slots are plain array positions, checked on every access. The static
 * lookups at the end search the boards held by Configuration, which may be absent, and translate
 * between ids, labels and positions.
 */
#include "DPPBoard.h"

#include "common/Logger.h"
#include "dpp/Configuration.h"

namespace {

// Rejects negative slots before the cast to an unsigned size. With slotCount 2, slots 0 and 1 pass
// while -1 and 2 fail.
bool inSlotRange(int slot, std::size_t slotCount) {
    return slot >= 0 && static_cast<std::size_t>(slot) < slotCount;
}

} // namespace

// Channels are created in the body, after the initializer list, so the board pointer they receive
// already leads to filled-in settings.
DPPBoard::DPPBoard(
    bool connected, bool active, int boardIndex, unsigned channelCount, const QString &label,
    const QString &modelName, const QString &serialNumber, const QString &univocalId,
    int adcBitCount, int tracesBitCount, const AnalogProbeLists &availableAnalogTraces,
    const DigitalProbeLists &availableDigitalTraces, const AnalogProbes &displayedAnalogTraces,
    const DigitalProbes &displayedDigitalTraces, int psdBins, int tDistBins, int tDiffBins,
    double tDistX0, double tDistX1, double tDiffX0, double tDiffX1, int e2dBins, int psd2dBins,
    int tof2dBins, int recordLength, unsigned waveDownsampling, bool analogTracesFineRes,
    int energyMaxBits, int sampleTime, int family, firmwareType_t firmwareType,
    unsigned rocFirmwareMajor, unsigned rocFirmwareMinor, unsigned rocFirmwareBuild,
    unsigned amcFirmwareMajor, unsigned amcFirmwareMinor, unsigned amcFirmwareBuild,
    const QVector<DPPChannel::trigType_t> &trigTypes, const QVector<unsigned> &triggerHoldOffs,
    const QVector<double> &poleZeros, const QVector<bool> &enabled, const QStringList &labels,
    const QVector<int> &energyBins, const QStringList &particleBelowLabels,
    const QStringList &particleAboveLabels)
    : active(active), connected(connected), label(label), modelName(modelName),
      serialNumber(serialNumber), univocalId(univocalId), firmwareType(firmwareType),
      rocFirmwareMajor(rocFirmwareMajor), rocFirmwareMinor(rocFirmwareMinor),
      rocFirmwareBuild(rocFirmwareBuild), amcFirmwareMajor(amcFirmwareMajor),
      amcFirmwareMinor(amcFirmwareMinor), amcFirmwareBuild(amcFirmwareBuild), family(family),
      adcBitCount(adcBitCount), tracesBitCount(tracesBitCount), boardIndex(boardIndex),
      channelCount(channelCount), firstAbsoluteChannel(0), psdBins(psdBins), tDistBins(tDistBins),
      tDiffBins(tDiffBins), tDistX0(tDistX0), tDistX1(tDistX1), tDiffX0(tDiffX0), tDiffX1(tDiffX1),
      e2dBins(e2dBins), psd2dBins(psd2dBins), tof2dBins(tof2dBins), energyMaxBits(energyMaxBits),
      sampleTime(sampleTime), recordLength(recordLength), waveDownsampling(waveDownsampling),
      analogTracesFineRes(analogTracesFineRes), availableAnalogTraces(availableAnalogTraces),
      availableDigitalTraces(availableDigitalTraces), displayedAnalogTraces(displayedAnalogTraces),
      displayedDigitalTraces(displayedDigitalTraces) {
    // Without a Configuration the offset stays 0. The count is read once, so the value depends on
    // when this board is built relative to the others being counted.
    if (const Configuration *config = Configuration::i())
        firstAbsoluteChannel = static_cast<int>(config->GetNumberOfDPPChannels());
    channels.reserve(static_cast<int>(channelCount));
    for (unsigned c = 0; c < channelCount; ++c) {
        const int i = static_cast<int>(c);
        // value(i) returns a default instead of failing past the end of a list. The trigger type
        // needs an explicit UNDEFINED, because a plain default of 0 would mean DISCR_MODE_LED.
        channels.append(new DPPChannel(this, c, trigTypes.value(i, DPPChannel::UNDEFINED),
                                       triggerHoldOffs.value(i), poleZeros.value(i),
                                       enabled.value(i), labels.value(i), energyBins.value(i),
                                       particleBelowLabels.value(i), particleAboveLabels.value(i)));
    }
}

// Pointers handed out by getChildChannel() dangle once this has run.
DPPBoard::~DPPBoard() {
    qDeleteAll(channels);
}

// The connection is tested first, so a disconnected board gives 2 even when its active flag is
// set.
int DPPBoard::getStatus() const {
    if (!connected)
        return 2;
    return active ? 0 : 1;
}

// Uses the same order of tests as getStatus(), which keeps text and number in agreement; it is
// static so that callers can get the text without a board.
QString DPPBoard::textStatus(bool connected, bool active) {
    if (!connected)
        return QStringLiteral("Disconnected");
    return active ? QStringLiteral("Connected - Enabled") : QStringLiteral("Connected - Disabled");
}

QString DPPBoard::getAbsDescription() const {
    return modelName + QLatin1Char('[') + serialNumber + QLatin1Char(']');
}

// With probes in both analog slots, DIGITAL_TRACE_1 gives 1 + 2 = 3; with probes in only one of
// them it gives 1 + 1 = 2.
int DPPBoard::getTraceIndexFromTraceType(traceType_t trace) const {
    if (trace == ANALOG_TRACE_0 || trace == ANALOG_TRACE_1)
        return trace;
    if (trace < DIGITAL_TRACE_0 || trace > DIGITAL_TRACE_3)
        return -1;
    int shownAnalog = 0;
    // An analog slot counts when probes are available for it, not when one is currently displayed,
    // so changing the displayed probe does not move the digital traces.
    for (const ProbeList &list : availableAnalogTraces)
        shownAnalog += list.isEmpty() ? 0 : 1;
    return trace - DIGITAL_TRACE_0 + shownAnalog;
}

DPPBoard::ProbeList DPPBoard::getAvailableAnalogTraces(int slot) const {
    return inSlotRange(slot, availableAnalogTraces.size())
               ? availableAnalogTraces[static_cast<std::size_t>(slot)]
               : ProbeList();
}

DPPBoard::ProbeList DPPBoard::getAvailableDigitalTraces(int slot) const {
    return inSlotRange(slot, availableDigitalTraces.size())
               ? availableDigitalTraces[static_cast<std::size_t>(slot)]
               : ProbeList();
}

Waveforms::virtualProbe_t DPPBoard::getDisplayedAnalogTrace(int slot) const {
    return inSlotRange(slot, displayedAnalogTraces.size())
               ? displayedAnalogTraces[static_cast<std::size_t>(slot)]
               : 0;
}

Waveforms::virtualProbe_t DPPBoard::getDisplayedDigitalTrace(int slot) const {
    return inSlotRange(slot, displayedDigitalTraces.size())
               ? displayedDigitalTraces[static_cast<std::size_t>(slot)]
               : 0;
}

void DPPBoard::setDisplayedAnalogTrace(int slot, Waveforms::virtualProbe_t probe) {
    if (inSlotRange(slot, displayedAnalogTraces.size()))
        displayedAnalogTraces[static_cast<std::size_t>(slot)] = probe;
}

void DPPBoard::setDisplayedDigitalTrace(int slot, Waveforms::virtualProbe_t probe) {
    if (inSlotRange(slot, displayedDigitalTraces.size()))
        displayedDigitalTraces[static_cast<std::size_t>(slot)] = probe;
}

// Both bounds are tested because channelCount and channels are separate public members; changing
// one alone must not lead to an index past the list.
DPPChannel *DPPBoard::getChildChannel(unsigned i) const {
    return i < channelCount && i < static_cast<unsigned>(channels.size())
               ? channels[static_cast<int>(i)]
               : nullptr;
}

// The result is a list position, not the board's boardIndex. Callers must handle both negative
// results before using it as an index.
int DPPBoard::findBoardUnivocalCode(const QString &id) {
    if (const Configuration *config = Configuration::i()) {
        for (int position = 0; position < config->boards.size(); ++position) {
            if (config->boards[position]->univocalId == id)
                return position;
        }
    }
    // Tested only after the search, so a listed board carrying this id would still be found. The
    // pseudo board is expected to be missing from the list and therefore logs nothing.
    if (id == PSEUDO_BOARD_ID)
        return -1;
    Logger::LogString(LoggerSeverity::WARN, __LINE__, QStringLiteral(__FILE__),
                      QStringLiteral("Unable to find Board with univocal code ") + id);
    return -2;
}

// Labels need not be unique here: the earliest board in the list wins. The fallback id can be
// passed on to findBoardUnivocalCode(), which answers -1 for it when no board carries it.
QString DPPBoard::getUnivocalCodeFromLabel(const QString &label) {
    if (const Configuration *config = Configuration::i()) {
        for (const DPPBoard *board : config->boards) {
            if (board->label == label)
                return board->univocalId;
        }
    }
    return PSEUDO_BOARD_ID;
}
