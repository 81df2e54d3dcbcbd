// The controller's board, channel and waveform settings: the model changes,
// and plot names, sources, actions and the waveform plot follow.
#include "windows/MerovixPlot.h"

#include "common/CBool.h"
#include "common/Logger.h"
#include "dpp/DPPBoard.h"
#include "guiIO/StdInThread.h"
#include "guiIO/StdOut.h"
#include "root/CTWave.h"

namespace {

// The line number is a parameter because __LINE__ written in here would name this helper instead
// of the place that failed.
void error(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::ERROR, line, QStringLiteral(__FILE__), message);
}

// Plot types whose names carry the channel's name.
constexpr plotType_t kNamedPlots[] = {ENERGY,        PSD,           TIME_DISTRIBUTION, DELTA_T,
                                      ENERGY_PSD,    ENERGY_ENERGY, TOF_ENERGY,        MCS};

} // namespace

// stdInThread must exist before this call. With Qt's default connection type, a signal emitted
// from another thread is queued and the slot runs in the window's thread, where widgets have to be
// handled.
void MerovixPlot::connectBoardCommands() {
    StdInThread *r = stdInThread;
    connect(r, &StdInThread::changeBA, this, &MerovixPlot::changeBoardActive);
    connect(r, &StdInThread::changeBC, this, &MerovixPlot::changeBoardConnected);
    connect(r, &StdInThread::changeLABEL, this, &MerovixPlot::changeBoardLabel);
    connect(r, &StdInThread::changeCHLABEL, this, &MerovixPlot::changeChannelLabel);
    connect(r, &StdInThread::changeCE, this, &MerovixPlot::changeChannelEnable);
    connect(r, &StdInThread::changeDM, this, &MerovixPlot::changeDiscriminationMode);
    connect(r, &StdInThread::changeTHO, this, &MerovixPlot::changeTriggerHoldOff);
    connect(r, &StdInThread::changeTPZ, this, &MerovixPlot::changeTrapPoleZero);
    connect(r, &StdInThread::changeRL, this, &MerovixPlot::changeRecordLength);
    connect(r, &StdInThread::changeWD, this, &MerovixPlot::changeWaveDownsampling);
    connect(r, &StdInThread::changeATFR, this, &MerovixPlot::changeAnalogTracesFineResEnable);
    connect(r, &StdInThread::enableWV, this, &MerovixPlot::changeEnableWave);
}

// Channels without a record are skipped, so callers may pass any channel of a board without
// checking first.
void MerovixPlot::renamePlots(unsigned a) {
    if (!hasRecord(a))
        return;
    for (plotType_t p : kNamedPlots)
        dataProcess.UpdatePlotName(a, p);
}

// Walks all channels of all boards, because the partner of a renamed channel can be anywhere, and
// renamePlots covers only the channel it is given.
void MerovixPlot::renamePartnerPlots() {
    // Time-difference and energy-pair names carry a partner's name.
    for (unsigned j = 0; j < configuration.GetTotalNumberOfChannels(); ++j) {
        if (!hasRecord(j))
            continue;
        dataProcess.UpdatePlotName(j, DELTA_T);
        dataProcess.UpdatePlotName(j, ENERGY_ENERGY);
    }
}

// Applies the new flag between remembering and restoring the selected sources, then brings
// actions, windows and the board tree in line. An unknown board or an unchanged value returns
// early, so a repeated command sends no traces again.
void MerovixPlot::changeBoardActive(const QString &board, const QString &value) {
    DPPBoard *b = commandTargetBoard(commandBoard(board));
    const bool active = CBool::toBool(value);
    if (b == nullptr || b->active == active)
        return;
    // Taken before the flag changes, so that the selection is recorded while the old set of
    // sources still holds.
    const Sources kept = rememberSources();
    b->active = active;
    if (active) {
        // An activated board is sent its displayed traces again. Slots that offer no traces are
        // skipped. The analog slot number is itself the traceType_t value, while digital trace d
        // is offset, so d = 0 maps to DIGITAL_TRACE_0.
        for (int slot = 0; slot < ANALOG_TRACE_SLOTS; ++slot) {
            if (!b->getAvailableAnalogTraces(slot).isEmpty())
                CommandSTDout::setTrace(b->boardIndex, static_cast<traceType_t>(slot),
                                        b->getDisplayedAnalogTrace(slot));
        }
        for (int d = 0; d < DIGITAL_TRACE_SLOTS; ++d) {
            // Fine resolution takes the place of digital traces 1 and 2.
            if (b->analogTracesFineRes && (d == 1 || d == 2))
                continue;
            if (!b->getAvailableDigitalTraces(d).isEmpty())
                CommandSTDout::setTrace(b->boardIndex,
                                        static_cast<traceType_t>(DIGITAL_TRACE_0 + d),
                                        b->getDisplayedDigitalTrace(d));
        }
    }
    restoreSources(kept, false);
    // Actions and windows are handled after the flag has changed, because both depend on which
    // channels are active now.
    updateActions();
    destroyAllDisabledWindows();
    updateOnlineBoardTree();
    // Tests connected, not active: deactivating the last active board emits nothing as long as
    // some board is still connected.
    const bool anyConnected = std::any_of(configuration.boards.cbegin(), configuration.boards.cend(),
                                          [](const DPPBoard *each) { return each->connected; });
    if (!anyConnected)
        emit noConnectedBoards();
}

void MerovixPlot::changeBoardConnected(const QString &board, const QString &value) {
    const bool connected = CBool::toBool(value);
    DPPBoard *b = commandTargetBoard(commandBoard(board));
    // A board absent from the model can still have its status shown, so the tree is updated
    // directly from the identifier in the command.
    if (b == nullptr) {
        updateBoardStatusInTree(board, connected);
        return;
    }
    if (b->connected == connected)
        return;
    b->connected = connected;
    updateOnlineBoardTree();
}

void MerovixPlot::changeBoardLabel(const QString &board, const QString &label) {
    DPPBoard *b = commandTargetBoard(commandBoard(board));
    if (b == nullptr || b->label == label)
        return;
    b->label = label;
    // Every channel of the board gets new plot names first; renamePartnerPlots then reaches the
    // channels of other boards that name one of these as partner.
    for (const DPPChannel *c : b->channels)
        renamePlots(static_cast<unsigned>(c->absoluteIndex));
    renamePartnerPlots();
    refreshNamesAndSources();
}

// Sets the label, resolves a clash within the board, and refreshes names only if the final label
// differs from the old one.
void MerovixPlot::changeChannelLabel(const QString &board, int channel, const QString &label) {
    const int index = commandBoard(board);
    DPPBoard *b = commandTargetBoard(index);
    DPPChannel *changed = commandTargetChannel(index, channel);
    if (changed == nullptr)
        return;
    const QString before = changed->GetLabel();
    // The bare label "CH" is completed with the channel number, so "CH" for channel 3 becomes
    // "CH3". Other labels are taken as given.
    const QString given =
        label == QLatin1String("CH") ? label + QString::number(channel) : label;
    changed->label = given;
    // Two channels of one board never share a name: both get their number.
    for (DPPChannel *other : b->channels) {
        // Names are read afresh on each pass, after an earlier match may have added a suffix. If
        // channel 5 is labelled "Det" while channel 2 already has that name, they become "Det_5"
        // and "Det_2".
        if (other == changed || other->GetName() != changed->GetName())
            continue;
        changed->label = given + QLatin1Char('_') + QString::number(changed->index);
        other->label = given + QLatin1Char('_') + QString::number(other->index);
        renamePlots(static_cast<unsigned>(other->absoluteIndex));
    }
    // Compares the finished label, including number and suffix, so sending "CH" to a channel 3
    // already labelled "CH3" causes no refresh when nothing clashes.
    if (changed->label == before)
        return;
    renamePlots(static_cast<unsigned>(changed->absoluteIndex));
    renamePartnerPlots();
    refreshNamesAndSources();
}

// Follows the same order as changeBoardActive: remember the sources, change the flag, restore,
// then update actions and windows. No traces are sent, and a repeated value returns early.
void MerovixPlot::changeChannelEnable(const QString &board, int channel, const QString &value) {
    DPPChannel *c = commandTargetChannel(commandBoard(board), channel);
    const bool on = CBool::toBool(value);
    if (c == nullptr || c->enabled == on)
        return;
    const Sources kept = rememberSources();
    c->enabled = on;
    restoreSources(kept, true);
    updateActions();
    destroyAllDisabledWindows();
}

void MerovixPlot::changeDiscriminationMode(const QString &board, int channel,
                                           const QString &value) {
    DPPChannel *c = commandTargetChannel(commandBoard(board), channel);
    if (c == nullptr)
        return;
    const auto found = configuration.trigTypeNames.constFind(value);
    if (found == configuration.trigTypeNames.cend())
        error(__LINE__, QStringLiteral("Unknown value '") + value +
                            QStringLiteral("' for trigType. Leaving UNDEFINED."));
    // An unknown name is logged and stored as UNDEFINED, replacing the former type. The signal
    // below goes out in either case, even when the value is the same as before.
    c->trigType = found == configuration.trigTypeNames.cend() ? DPPChannel::UNDEFINED : *found;
    emit changedDiscrMode(c->absoluteIndex);
}

void MerovixPlot::changeTriggerHoldOff(const QString &board, int channel, unsigned int value) {
    const int index = commandBoard(board);
    const DPPBoard *b = commandTargetBoard(index);
    if (b == nullptr)
        return;
    // Channel -1 addresses the whole board: -1 with 100 writes 100 to each of its channels, while
    // 2 with 100 writes only to channel 2. A channel that is not found is ignored.
    if (channel == -1) {
        for (DPPChannel *c : b->channels)
            c->triggerHoldOff = value;
    } else if (DPPChannel *c = commandTargetChannel(index, channel)) {
        c->triggerHoldOff = value;
    }
}

// Only stores the value: no signal or redraw follows, and an unknown channel leaves everything as
// it was.
void MerovixPlot::changeTrapPoleZero(const QString &board, int channel, double value) {
    if (DPPChannel *c = commandTargetChannel(commandBoard(board), channel))
        c->poleZero = value;
}

void MerovixPlot::changeAnalogTracesFineResEnable(const QString &board, const QString &value) {
    const int index = commandBoard(board);
    DPPBoard *b = commandTargetBoard(index);
    if (b == nullptr)
        return;
    // Besides notifying listeners, this flag decides whether changeBoardActive sends digital
    // traces 1 and 2 at the next activation.
    b->analogTracesFineRes = CBool::toBool(value);
    emit changedAnalogTracesFineRes(index);
}

void MerovixPlot::changeRecordLength(const QString &board, int length) {
    const int index = commandBoard(board);
    DPPBoard *b = commandTargetBoard(index);
    if (b == nullptr || b->recordLength == length)
        return;
    b->recordLength = length;
    // The length is stored first so the empty waveform is drawn with the new value. The equality
    // check above avoids a redraw for a repeated command.
    redrawEmptyWave(index);
}

void MerovixPlot::changeWaveDownsampling(const QString &board, const QString &value) {
    const int index = commandBoard(board);
    DPPBoard *b = commandTargetBoard(index);
    if (b == nullptr)
        return;
    const auto found = configuration.waveDownsamplingNames.constFind(value);
    if (found == configuration.waveDownsamplingNames.cend())
        error(__LINE__, QStringLiteral("Unknown value '") + value +
                            QStringLiteral("'for waveDownsampling. Using default value '") +
                            QStringLiteral("1") + QStringLiteral("'"));
    // An unknown name falls back to a factor of 1. Unlike the record length, an unchanged factor
    // is not filtered out, so every command for a known board redraws.
    b->waveDownsampling = found == configuration.waveDownsamplingNames.cend() ? 1u : *found;
    redrawEmptyWave(index);
}

void MerovixPlot::changeEnableWave(const QString &value) {
    const auto found = configuration.acquisitionModeNames.constFind(value);
    if (found == configuration.acquisitionModeNames.cend())
        error(__LINE__, QStringLiteral("Unknown value '") + value +
                            QStringLiteral("' for wavesEnabled. Using default '") +
                            QStringLiteral("LIST") + QStringLiteral("'."));
    // The end check comes first so that the iterator is dereferenced only when a name was found.
    // An unknown name therefore gives false, the list mode without waveforms.
    configuration.acquisitionMode = found != configuration.acquisitionModeNames.cend() && *found;
    updateActions();
    // updateActions has already refreshed the waveform action; windows need clearing only when
    // waveforms are switched off, since switching them on disables none.
    if (!configuration.acquisitionMode)
        destroyAllDisabledWindows();
}
