// The controller's coincidence and event-building settings: a new pairing
// rebuilds the paired plots and their calibration, and event building adds
// or removes the virtual channel with its histograms.
#include "canvas/HistoWindowView.h"
#include "windows/GraphWindow.h"
#include "windows/MerovixPlot.h"

#include "analysis/PlotMemory.h"
#include "common/Logger.h"
#include "dpp/DPPBoard.h"
#include "dpp/VirtualChannel.h"
#include "guiIO/FieldConversion.h"
#include "guiIO/StdInThread.h"
#include "guiIO/StdOut.h"
#include "root/CTHisto.h"

namespace {

// The caller passes its own __LINE__, because the macro expanded in here would give the same
// number for each message. __FILE__ can stay inside, as the callers are all in this file.
void logAt(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

// Takes no lock itself: the caller must hold the plot's lock for as long as it uses the histogram.
void switchCalibration(CTHisto &histo, bool on, axisType_t axis) {
    // Every switch rebuilds the axis: only a change of state is made.
    if (histo.isCalibrated(axis) != on)
        histo.enableCalibration(on, axis);
}

// Filter for holdHistoWindows that accepts every histogram window, for changes that cannot be tied
// to a few plot types.
bool anyWindow(const HistoWindowView &) { return true; }

} // namespace

// Call this once per object: Qt keeps duplicate connections, and a slot connected twice runs twice
// for one signal. With the default connection type, a signal raised on another thread is queued
// and its slot runs in the thread this object lives in.
void MerovixPlot::connectCoincidenceCommands() {
    StdInThread *r = stdInThread;
    connect(r, &StdInThread::changeCM, this, &MerovixPlot::changeCoincidenceMode);
    connect(r, &StdInThread::changeCW, this, &MerovixPlot::changeCoincidenceWindow);
    connect(r, &StdInThread::changeRC, this, &MerovixPlot::changeReferenceChannel);
    connect(r, &StdInThread::changeRB, this, &MerovixPlot::changeReferenceBoard);
    connect(r, &StdInThread::changeEBM, this, &MerovixPlot::changeEvtBldMode);
    connect(r, &StdInThread::changeEBNC, this, &MerovixPlot::changeEvtBldNChannels);
    connect(r, &StdInThread::changeEBC, this, &MerovixPlot::changeEvtBldChannels);
    connect(r, &StdInThread::changeEBMAJ, this, &MerovixPlot::changeEvtBldMajority);
    connect(r, &StdInThread::changeEBTW, this, &MerovixPlot::changeEvtBldTimeWindow);
}

// Runs a change of pairing as a transaction. The paired windows are held, apply changes the
// configuration, and the paired plots are rebuilt from it. If memory runs out, undo must put back
// exactly what apply changed, and the plots are rebuilt once more for the old pairing. Returns
// false when the new pairing was refused, even if the old one was restored in full.
bool MerovixPlot::changePairing(const std::function<void()> &apply,
                                const std::function<void()> &undo) {
    // Held before apply, because the histograms these windows show are replaced further down. The
    // three types are the same ones that recreatePairedPlots rebuilds; a type added there has to
    // be added here too.
    const QList<HeldWindow> held = holdHistoWindows([](const HistoWindowView &w) {
        const plotType_t t = w.getType();
        return t == DELTA_T || t == ENERGY_ENERGY || t == TOF_ENERGY;
    });
    apply();
    bool rebuilt = true;
    // Works from whatever pairing the configuration holds at the call, so the same lambda serves
    // the new setting and, after undo, the old one.
    auto recreatePairedPlots = [this] {
        // More paired plots could take more memory than all plots may have.
        if (!plotmemory::fits(configuration))
            throw BinningRefused();
        // While the store has no records yet, every channel is skipped and the change is one of
        // configuration alone.
        for (unsigned ch = 0; ch < configuration.GetTotalNumberOfChannels(); ++ch) {
            if (!hasRecord(ch))
                continue;
            for (plotType_t p : {DELTA_T, ENERGY_ENERGY, TOF_ENERGY})
                dataProcess.RecreateHisto(ch, p);
        }
        // The rebuilt plots take their coefficients and calibrated state again from the energy
        // plots, which this rebuild leaves alone.
        repairCalibration();
    };
    try {
        recreatePairedPlots();
    } catch (const std::bad_alloc &) {
        reportBadAlloc();
        rebuilt = false;
        // The old setting must be back before the second pass. The first pass may have stopped
        // halfway, with some channels already rebuilt for the new pairing, so all of them are
        // rebuilt again.
        undo();
        // A second failure is only logged, since the windows held above still have to be released
        // below.
        try {
            recreatePairedPlots();
        } catch (const std::bad_alloc &) {
            logAt(LoggerSeverity::ERROR, __LINE__,
                  QStringLiteral("Unable to restore the coincidence histograms"));
        }
    }
    // From here on, success and rollback take the same path: both have replaced histograms under
    // the held windows.
    upgradeGlobalSource(globalChannelIndex());
    releaseHistoWindows(held, Release::SourcesAndRedraw);
    updateActions();
    destroyAllDisabledWindows();
    return rebuilt;
}

// Makes the paired plots follow the energy plots. The calibrated state of a channel's ENERGY plot
// decides its X axes, and that of its partner decides the Y axis of ENERGY_ENERGY. The energy
// plots themselves are only read.
void MerovixPlot::repairCalibration() {
    for (unsigned i = 0; i < configuration.GetTotalNumberOfChannels(); ++i) {
        if (!hasRecord(i) || configuration.GetChannel(i)->isDTimeReference())
            continue;
        const CalibrationCoefficient &own = dataProcess.channelRecords[i].energyCalibration;
        const bool x = dataProcess.GetHisto(i, ENERGY)->isCalibrated(AXIS_X);
        // Stays false for a channel without a partner, which leaves its Y axis uncalibrated. With
        // COUPLES, channel 5 takes Y from channel 4, while channel 0 has no partner.
        bool y = false;
        {
            // The inner block ends this lock before the one for TOF_ENERGY is taken, so the two
            // plots are not locked at the same time.
            QMutexLocker lock = dataProcess.LockerPlot(i, ENERGY_ENERGY);
            CTHisto &pairs = *dataProcess.GetHisto(i, ENERGY_ENERGY);
            pairs.setCalibrationCoefficients(own, AXIS_X);
            // The mode has to be tested as well: outside these two modes coincidencePartner
            // returns channel 0 if that has a record, which is no real partner.
            const bool paired = configuration.coincidenceMode == COUPLES ||
                                configuration.coincidenceMode == ONE2ALL;
            if (const std::optional<unsigned> partner = coincidencePartner(i); paired && partner) {
                pairs.setCalibrationCoefficients(
                    dataProcess.channelRecords[*partner].energyCalibration, AXIS_Y);
                y = dataProcess.GetHisto(*partner, ENERGY)->isCalibrated(AXIS_X);
            }
            // The coefficients are set before the switch, since switching on builds the axis from
            // them.
            switchCalibration(pairs, x, AXIS_X);
            switchCalibration(pairs, y, AXIS_Y);
        }
        QMutexLocker lock = dataProcess.LockerPlot(i, TOF_ENERGY);
        CTHisto &tof = *dataProcess.GetHisto(i, TOF_ENERGY);
        tof.setCalibrationCoefficients(own, AXIS_X);
        switchCalibration(tof, x, AXIS_X);
    }
}

void MerovixPlot::changeCoincidenceMode(const QString &value) {
    const auto found = configuration.coincidenceModeNames.constFind(value);
    if (found == configuration.coincidenceModeNames.cend())
        logAt(LoggerSeverity::ERROR, __LINE__,
              QStringLiteral("Unknown key '") + value +
                  QStringLiteral("' for coincidenceMode. Using default '") +
                  QStringLiteral("SINGLES") + QStringLiteral("'."));
    // An unknown name is applied as SINGLES, so it ends a pairing that is in force instead of
    // leaving it alone.
    const coincidenceMode_t mode = found == configuration.coincidenceModeNames.cend() ? SINGLES : *found;
    const coincidenceMode_t old = configuration.coincidenceMode;
    if (mode == old)
        return;
    // Both lambdas run before changePairing returns, so the locals they capture by reference still
    // exist. After a refusal the controller is sent the mode that is in force again.
    if (!changePairing([&] { configuration.coincidenceMode = mode; },
                       [&] { configuration.coincidenceMode = old; }))
        CommandSTDout::setCoincidenceMode(old);
}

// Only stored: the pairing tests look at the mode and the reference channel, so no plot has to be
// rebuilt.
void MerovixPlot::changeCoincidenceWindow(double value) { configuration.coincidenceWindow = value; }

// The value has the form channel@board: "3@X" names channel 3 on the board with code X. A
// malformed value or an unknown board or channel leaves the reference as it was.
void MerovixPlot::changeReferenceChannel(const QString &value) {
    const QStringList parts = value.split(QLatin1Char('@'));
    bool isNumber = false;
    const int number = parts.first().toInt(&isNumber, 10);
    // A channel that is not a number would name channel 0, which was not given.
    if (parts.size() < 2 || !isNumber) {
        logAt(LoggerSeverity::WARN, __LINE__,
              QStringLiteral("Wrong Reference Channel format: found '") + value +
                  QStringLiteral("'. Ignoring command"));
        return;
    }
    const int b = DPPBoard::findBoardUnivocalCode(parts[1]);
    if (b == -2) {
        logAt(LoggerSeverity::ERROR, __LINE__,
              QStringLiteral("Wrong Reference Channel board: found board '") +
                  QStringLiteral("-2") + QStringLiteral("' from '") + value + QLatin1Char('\''));
        return;
    }
    const DPPBoard *board = b >= 0 ? configuration.GetBoard(static_cast<unsigned>(b)) : nullptr;
    // Negative numbers are stopped before the casts, which would turn -1 into 4294967295.
    const DPPChannel *channel =
        board != nullptr && number >= 0 ? board->getChildChannel(static_cast<unsigned>(number)) : nullptr;
    // One test ends the command both for a channel that was not found and for the one that is
    // already the reference, which needs no rebuild.
    if (channel == nullptr || channel->absoluteIndex == configuration.referenceChannel)
        return;
    const int old = configuration.referenceChannel;
    changePairing([&] { configuration.referenceChannel = channel->absoluteIndex; },
                  [&] { configuration.referenceChannel = old; });
}

void MerovixPlot::changeReferenceBoard(const QString &value) {
    const int b = DPPBoard::findBoardUnivocalCode(value);
    if (b < 0) {
        logAt(LoggerSeverity::WARN, __LINE__,
              QStringLiteral("Wrong Reference Board format: found board '") + QString::number(b) +
                  QStringLiteral("' from '") + value + QStringLiteral("'. Ignoring command"));
        return;
    }
    configuration.referenceBoard = b;
}

// Keeps the model's channel list and the store's records in step: ADDBACK needs a virtual channel
// in both, EVTBLD_NONE in neither. A failed addition is taken back completely, the mode included.
void MerovixPlot::changeEvtBldMode(const QString &value) {
    const eventBuildingMode_t old = configuration.evtBldMode;
    const auto found = configuration.eventBuildingModeNames.constFind(value);
    if (found == configuration.eventBuildingModeNames.cend())
        logAt(LoggerSeverity::ERROR, __LINE__,
              QStringLiteral("Unknown value '") + value +
                  QStringLiteral("' for eventBuildingMode. Using default'") +
                  QStringLiteral("NONE") + QStringLiteral("'."));
    // An unknown name counts as EVTBLD_NONE and therefore removes an existing virtual channel,
    // unless a run is open.
    const eventBuildingMode_t mode =
        found == configuration.eventBuildingModeNames.cend() ? EVTBLD_NONE : *found;
    // The pipeline of an open run holds the channel records: the virtual
    // channel is neither added nor removed under it.
    if (mode != old && dataProcess.acquisitionRunning != 0) {
        logAt(LoggerSeverity::WARN, __LINE__,
              QStringLiteral("Event building mode cannot change during a run. Keeping '") +
                  Configuration::nameOf(configuration.eventBuildingModeNames, old) +
                  QStringLiteral("'"));
        CommandSTDout::setEventBuildingMode(old);
        return;
    }
    configuration.evtBldMode = mode;
    const bool present = configuration.GetNumberOfVirtualChannels() > 0;
    // The channel is already present or absent as the mode wants it, so storing the mode was all
    // there was to do.
    if ((mode == ADDBACK) == present)
        return;

    const QList<HeldWindow> held = holdHistoWindows(anyWindow);
    // Virtual channels follow the DPP channels, so this count is also the virtual channel's
    // absolute index: with 16 DPP channels, 0 to 15, it is 16.
    const unsigned first = configuration.GetNumberOfDPPChannels();
    // The store's records follow the model's channels only once they are built.
    const bool stored = dataProcess.channelRecords.size() >= first;
    if (mode == EVTBLD_NONE) {
        // A count-rate window keeps its channel's graph on its canvas (and in
        // its fit panel): the one on the virtual channel closes before the
        // record and its graph go.
        for (PlotWindow &slot : plotWindows) {
            // The cast gives null for an empty slot and for a window of another type, so both are
            // passed over.
            const auto *graph = qobject_cast<GraphWindow *>(slot.window.data());
            if (graph != nullptr && graph->getCurrentGraphIndex() >= first)
                destroyWindow(slot);
        }
        configuration.RemoveVirtualChannel(0);
        // A size of exactly first means the store holds the DPP channels alone and has no record
        // to remove.
        if (stored && dataProcess.channelRecords.size() > first)
            dataProcess.RemoveElement(first);
    } else {
        // Each flag is set right after its step succeeded, so the handler undoes just what was
        // done. If InsertElement throws, added is true and inserted false, and only the model's
        // channel is taken out.
        bool added = false;
        bool inserted = false;
        try {
            configuration.AddVirtualChannel(new VirtualChannel(0));
            added = true;
            if (stored) {
                dataProcess.InsertElement(first);
                inserted = true;
                dataProcess.InitializeChannel(first);
                // The record gets the coefficients first; the two calls after it name only a
                // channel, plot and axis, and pass on what the record holds.
                dataProcess.SetCalibrationCoefficients(first,
                                                       {configuration.virtualChannelCalibrationC0,
                                                        configuration.virtualChannelCalibrationC1,
                                                        configuration.virtualChannelCalibrationC2},
                                                       configuration.virtualChannelCalibrationUnit);
                dataProcess.SetHistoCalibrationCoefficients(first, ENERGY, AXIS_X);
                dataProcess.SetHistoCalibrationCoefficients(first, ENERGY_PSD, AXIS_X);
            }
        } catch (const std::bad_alloc &) {
            reportBadAlloc();
            CommandSTDout::setEventBuildingMode(old);
            // The old mode stays in force: nothing of the channel is kept.
            if (inserted)
                dataProcess.RemoveElement(first);
            // Undone in reverse order: the store's record goes before the model's channel.
            if (added)
                configuration.RemoveVirtualChannel(0);
            // The new mode was stored before the channel was built, so it has to be put back by
            // hand.
            configuration.evtBldMode = old;
        }
    }
    upgradeGlobalSource(globalChannelIndex());
    releaseHistoWindows(held, Release::Sources);
    // The other count-rate windows list the channels anew.
    for (GraphWindow *graph : openWindowsOf<GraphWindow>())
        graph->upgradeSource(static_cast<int>(graph->getCurrentGraphIndex()));
}

// Called after the number or the choice of event-building channels has changed. Without a virtual
// channel or its record there is nothing to rebuild, and the new setting simply stays in the
// configuration.
void MerovixPlot::rebuildVirtualEnergyPlot() {
    if (configuration.GetNumberOfVirtualChannels() == 0)
        return;
    const auto v = static_cast<unsigned>(configuration.GetVirtualChannel(0)->absoluteIndex);
    if (!hasRecord(v))
        return;
    const QList<HeldWindow> held = holdHistoWindows(anyWindow);
    try {
        dataProcess.RecreateHisto(v, ENERGY);
    } catch (const std::bad_alloc &) {
        // RecreateHisto keeps the old histogram when the new one cannot be built.
        reportBadAlloc();
    }
    // Placed after the handler so that a failed rebuild releases the windows too.
    releaseHistoWindows(held, Release::FreezeOnly);
}

void MerovixPlot::changeEvtBldNChannels(int count) {
    const int old = configuration.evtBldNCh;
    configuration.evtBldNCh = count;
    if (count != old)
        rebuildVirtualEnergyPlot();
}

// The slot is a zero-based position in evtBldChannels, and the value names the channel as
// channel@board. An unknown channel or a slot outside the list changes nothing.
void MerovixPlot::changeEvtBldChannels(int slot, const QString &value) {
    const std::optional<unsigned> index = configuration.findAbsoluteChIdx(value.split(QLatin1Char('@')));
    if (!index || slot < 0 || slot >= configuration.evtBldChannels.size())
        return;
    // Read before the replacement overwrites it; naming the same channel again then costs no
    // rebuild.
    const unsigned old = configuration.evtBldChannels[slot];
    configuration.ReplaceEvtBld_Channel(slot, *index);
    if (*index != old)
        rebuildVirtualEnergyPlot();
}

// Only stored: unlike the number and choice of channels, the majority does not rebuild the energy
// plot.
void MerovixPlot::changeEvtBldMajority(int majority) { configuration.evtBldMajority = majority; }

void MerovixPlot::changeEvtBldTimeWindow(double window) { configuration.evtBldTimeWindow = window; }
