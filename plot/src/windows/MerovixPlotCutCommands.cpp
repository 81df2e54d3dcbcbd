// The controller's cut, rejection, time-range, gain, particle-discrimination
// and calibration settings: model and store change at once, and the open
// windows that show the channel follow.
#include "canvas/HistoWindowView.h"
#include "windows/MerovixPlot.h"

#include "common/CBool.h"
#include "common/Logger.h"
#include "dpp/DPPBoard.h"
#include "dpp/VirtualChannel.h"
#include "guiIO/FieldConversion.h"
#include "guiIO/StdInThread.h"
#include "root/CTHisto.h"
#include "canvas/RootCanvas.h"

#include <QAction>
#include <QThread>

namespace {

// How long a cut that was switched on is shown; the GUI thread blocks meanwhile.
constexpr unsigned long kCutFlashMs = 500;

// A copy local to this file, so that __FILE__ names the file the message comes from.
void logAt(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

// A missing action is passed over. QAction::setChecked emits toggled on a change of state but not
// triggered, which matters when a slot is connected to either.
void check(QAction *action, bool on) {
    if (action != nullptr)
        action->setChecked(on);
}

// A missing action counts as disabled.
bool enabled(const QAction *action) { return action != nullptr && action->isEnabled(); }

// Factors from nanoseconds to the unit of the axis: 2500 becomes 2.5 for TIME_US and 0.0025 for
// TIME_MS. Other units leave the value unchanged.
double timeUnitScale(timeUnit_t unit) {
    switch (unit) {
    case TIME_US:
        return 0.001;
    case TIME_MS:
        return 1e-6;
    default:
        return 1.0;
    }
}

} // namespace

void MerovixPlot::connectCutCommands() {
    StdInThread *r = stdInThread;
    connect(r, &StdInThread::changeCEL, this, &MerovixPlot::changeCutEnergyLow);
    connect(r, &StdInThread::changeCEH, this, &MerovixPlot::changeCutEnergyHigh);
    connect(r, &StdInThread::changeCPL, this, &MerovixPlot::changeCutPSDLow);
    connect(r, &StdInThread::changeCPH, this, &MerovixPlot::changeCutPSDHigh);
    connect(r, &StdInThread::changeCTL, this, &MerovixPlot::changeCutTimeLow);
    connect(r, &StdInThread::changeCTH, this, &MerovixPlot::changeCutTimeHigh);
    connect(r, &StdInThread::changeCEE, this, &MerovixPlot::changeCutEnergyEnable);
    connect(r, &StdInThread::changeCPE, this, &MerovixPlot::changeCutPSDEnable);
    connect(r, &StdInThread::changeCTE, this, &MerovixPlot::changeCutTimeEnable);
    connect(r, &StdInThread::changeRPUR, this, &MerovixPlot::changeRejPUREnable);
    connect(r, &StdInThread::changeRSAT, this, &MerovixPlot::changeRejSATEnable);
    connect(r, &StdInThread::changeTL, this, &MerovixPlot::changeTimeLow);
    connect(r, &StdInThread::changeTH, this, &MerovixPlot::changeTimeHigh);
    connect(r, &StdInThread::changeECG, this, &MerovixPlot::changeEnergyCoarseGain);
    connect(r, &StdInThread::changePIDDISC, this, &MerovixPlot::changeParticleDisc);
    connect(r, &StdInThread::changePIDLB, this, &MerovixPlot::changeParticleBelowDiscLabel);
    connect(r, &StdInThread::changePIDLA, this, &MerovixPlot::changeParticleAboveDiscLabel);
    connect(r, &StdInThread::changeECAL, this, &MerovixPlot::changeEnergyCalibration);
}

// The signals do not say which variable or edge they mean, so each of these slots adds that as a
// fixed argument and leaves the work to changeCut, changeCutEnable or changeRejEnable.
void MerovixPlot::changeCutEnergyLow(const QString &board, int channel, double value) {
    changeCut(board, channel, value, CUT_ENERGY, CUT_LOW);
}
void MerovixPlot::changeCutEnergyHigh(const QString &board, int channel, double value) {
    changeCut(board, channel, value, CUT_ENERGY, CUT_HIGH);
}
void MerovixPlot::changeCutPSDLow(const QString &board, int channel, double value) {
    changeCut(board, channel, value, CUT_PSD, CUT_LOW);
}
void MerovixPlot::changeCutPSDHigh(const QString &board, int channel, double value) {
    changeCut(board, channel, value, CUT_PSD, CUT_HIGH);
}
void MerovixPlot::changeCutTimeLow(const QString &board, int channel, double value) {
    changeCut(board, channel, value, CUT_TIME, CUT_LOW);
}
void MerovixPlot::changeCutTimeHigh(const QString &board, int channel, double value) {
    changeCut(board, channel, value, CUT_TIME, CUT_HIGH);
}
void MerovixPlot::changeCutEnergyEnable(const QString &board, int channel, const QString &value) {
    changeCutEnable(board, channel, value, CUT_ENERGY);
}
void MerovixPlot::changeCutPSDEnable(const QString &board, int channel, const QString &value) {
    changeCutEnable(board, channel, value, CUT_PSD);
}
void MerovixPlot::changeCutTimeEnable(const QString &board, int channel, const QString &value) {
    changeCutEnable(board, channel, value, CUT_TIME);
}
void MerovixPlot::changeRejPUREnable(const QString &board, int channel, const QString &value) {
    changeRejEnable(board, channel, value, REJ_PILEUP);
}
void MerovixPlot::changeRejSATEnable(const QString &board, int channel, const QString &value) {
    changeRejEnable(board, channel, value, REJ_SATURATION);
}

// Stores one edge of a cut, works out whether the edges count as set, and brings the open windows
// up to date. Whether the cut is applied is left as it is; changeCutEnable handles that.
void MerovixPlot::changeCut(const QString &board, int channel, double value,
                            cutVariable_t variable, cutLevel_t level) {
    const std::optional<unsigned> a = storedChannel(commandBoard(board), channel);
    if (!a)
        return;
    dataProcess.SetCutVal(variable, *a, level, value);
    // Looked at after SetCutVal, so that the test below sees the new edge together with the other
    // one.
    Cut &cut = dataProcess.channelRecords[*a].cuts[variable];
    // An edge counts as set by its flag; both edges at 0.0 mean no cut.
    if (cut.low == 0.0 && cut.high == 0.0) {
        // Both flags go, also that of the edge the command did not name. With low at 0.0 and high
        // at 200, low still counts as set; once high becomes 0.0 too, the cut is gone.
        cut.lowDefined = false;
        cut.highDefined = false;
    } else {
        cut.setDefined(level, true);
    }
    // One set edge is enough for the panel to keep its values, but the cut can be applied only
    // when both are set.
    refreshCutWindows(*a, variable, cut.lowDefined || cut.highDefined,
                      cut.lowDefined && cut.highDefined);
}

// A channel's cut can show in another channel's window: the energy of the time reference is the Y
// axis of its partners' ENERGY_ENERGY plots. Each branch therefore works out which axis the
// changed cut belongs to and looks up the state of the other one.
void MerovixPlot::refreshCutWindows(unsigned a, cutVariable_t variable, bool any, bool both) {
    const bool energyCut = variable == CUT_ENERGY;
    const bool reference = configuration.GetChannel(a)->isDTimeReference();
    for (HistoWindowView *w : openWindowsOf<HistoWindowView>()) {
        const plotType_t t = w->getType();
        const unsigned c = w->getCurrentHistoIndex();
        auto *w2 = dynamic_cast<HistoWindow2DView *>(w);
        // The panel is updated before it is reset, and the reset happens only when no edge is
        // left. Lines still on the canvas would mark the old edges, so they are cleared in either
        // case.
        auto refresh = [&] {
            w->updateCutDefinitionPanel();
            if (!any)
                w->resetCutDefinitionPanel();
            if (RootCanvas *canvas = w->getRootCanvas())
                canvas->clearCutLines();
        };
        // The comparison comes first, so plotType2cutVariable is asked only about types up to
        // TIME_DISTRIBUTION. It depends on the order of the enum values, so a new plot type has to
        // be placed with care.
        if (t <= TIME_DISTRIBUTION && plotType2cutVariable(t) == variable && c == a) {
            refresh();
            w->set_applyCUTAct_enablement(both);
        } else if (w2 && t == ENERGY_PSD && c == a && (energyCut || variable == CUT_PSD)) {
            refresh();
            // X carries the energy cut and Y the PSD cut. The argument both describes the variable
            // that changed, so it fills that axis, and the other axis is read from the record.
            w2->set_applyCUT2DAct_enablement(energyCut ? both : cutFullyDefined(a, CUT_ENERGY),
                                             energyCut ? cutFullyDefined(a, CUT_PSD) : both);
        } else if (w2 && t == TOF_ENERGY && c == a && energyCut) {
            refresh();
            // Only the energy cut on X is handled for this plot, so its Y side stays disabled.
            w2->set_applyCUT2DAct_enablement(both, false);
        } else if (w2 && t == ENERGY_ENERGY && energyCut && reference) {
            // The window belongs to another channel here, so that channel needs a record before
            // its cut is read below.
            if (!pairedWithReference(a, c) || !hasRecord(c))
                continue;
            refresh();
            // The changed cut is that of the reference and so goes to Y, while X takes the cut of
            // the window's own channel.
            w2->set_applyCUT2DAct_enablement(cutFullyDefined(c, CUT_ENERGY), both);
        } else if (w2 && t == ENERGY_ENERGY && energyCut && c == a) {
            const std::optional<unsigned> partner = coincidencePartner(a);
            refresh();
            // Without a partner the Y side stays disabled; the optional is tested before its value
            // is used.
            w2->set_applyCUT2DAct_enablement(both, partner && cutFullyDefined(*partner, CUT_ENERGY));
        }
    }
}

// Switches a cut on or off in the store and shows the new state in the windows that carry it. A
// command that repeats the present state returns early, so it does not flash the cut again.
void MerovixPlot::changeCutEnable(const QString &board, int channel, const QString &value,
                                  cutVariable_t variable) {
    const std::optional<unsigned> a = storedChannel(commandBoard(board), channel);
    if (!a)
        return;
    const bool on = CBool::toBool(value);
    if (dataProcess.channelRecords[*a].cuts[variable].apply == on)
        return;
    // Done before the windows, because the loop below can take long: each window that flashes the
    // cut blocks for 500 ms, so three of them take 1.5 s.
    dataProcess.SetCutApply(variable, *a, on);

    const bool energyCut = variable == CUT_ENERGY;
    const bool reference = configuration.GetChannel(*a)->isDTimeReference();
    for (HistoWindowView *w : openWindowsOf<HistoWindowView>()) {
        const plotType_t t = w->getType();
        const unsigned c = w->getCurrentHistoIndex();
        auto *w2 = dynamic_cast<HistoWindow2DView *>(w);
        if (t <= TIME_DISTRIBUTION && plotType2cutVariable(t) == variable && c == *a) {
            if (on)
                showCut(*w, *a, t, variable, false);
            check(w->getApplyCUTAct(), on);
            // The action for the cut is enabled only while the cut is not applied.
            w->set_CUTAct_enablement(!on);
            continue;
        }
        if (w2 == nullptr)
            continue;
        // Which axis of the 2D window carries the cut, if any.
        bool onX = false;
        bool onY = false;
        if (t == ENERGY_PSD && c == *a && (energyCut || variable == CUT_PSD)) {
            onX = energyCut;
            onY = !energyCut;
        } else if (t == ENERGY_ENERGY && energyCut) {
            // With COUPLES and reference 4, a command for channel 4 marks Y in the window of
            // channel 5, and a command for channel 5 marks X in that same window.
            onY = reference && pairedWithReference(*a, c);
            onX = !reference && c == *a;
        } else if (t == TOF_ENERGY && energyCut && c == *a) {
            onX = true;
        }
        // The cases above set at most one of the two flags, so the else branch misses nothing.
        if (onX) {
            if (on)
                showCut(*w, *a, ENERGY, CUT_ENERGY, false);
            check(w2->getApplyCUTXAct(), on);
            // The call sets both axes at once. The present state of the Y action is read and
            // handed back, so that only X changes.
            w2->set_CUT2DAct_enablement(!on, enabled(w2->getCUTYAct()));
        } else if (onY) {
            // The plot type passed on decides which calibration converts the edges: an energy cut
            // on Y uses the energy plot of the reference, not that of the window's channel.
            if (on)
                showCut(*w, *a, energyCut ? ENERGY : PSD, variable, true);
            check(w2->getApplyCUTYAct(), on);
            w2->set_CUT2DAct_enablement(enabled(w2->getCUTXAct()), !on);
        }
    }
}

// Flashes the cut on the canvas: draws both edges and the box between them, waits, then takes them
// away. The edges are first converted to the units of the given plot of channel a, which may be
// another channel than the window's own. A window without a canvas is skipped.
void MerovixPlot::showCut(HistoWindowView &window, unsigned a, plotType_t plot,
                          cutVariable_t variable, bool horizontal) {
    RootCanvas *canvas = window.getRootCanvas();
    if (canvas == nullptr)
        return;
    double low = dataProcess.GetCalibratedCutValue(a, plot, variable, CUT_LOW);
    double high = dataProcess.GetCalibratedCutValue(a, plot, variable, CUT_HIGH);
    if (plot == TIME_DISTRIBUTION) {
        // The time axis may be shown in a larger unit than the edges: on a TIME_US axis, edges at
        // 1500 and 3000 are drawn at 1.5 and 3.
        const double scale = timeUnitScale(dataProcess.GetHisto(a, TIME_DISTRIBUTION)->timeUnit);
        low *= scale;
        high *= scale;
    }
    if (horizontal) {
        canvas->DrawHCutLine(low, CUT_LOW);
        canvas->DrawHCutLine(high, CUT_HIGH);
        canvas->DrawHCutBox(low, high);
    } else {
        canvas->DrawCutLine(low, CUT_LOW);
        canvas->DrawCutLine(high, CUT_HIGH);
        canvas->DrawCutBox(low, high);
    }
    // Commands queued for this object wait as well until the sleep is over.
    QThread::msleep(kCutFlashMs);
    canvas->clearCutLines();
    canvas->clearCutBox();
}

// Accepts "true" and "false" in any letter case. Other text is logged and leaves the flag as it
// was, instead of being read as one of the two.
void MerovixPlot::changeRejEnable(const QString &board, int channel, const QString &value,
                                  rejectionType_t type) {
    const std::optional<unsigned> a = storedChannel(commandBoard(board), channel);
    if (!a)
        return;
    const QString lower = value.toLower();
    if (lower != QLatin1String("true") && lower != QLatin1String("false")) {
        logAt(LoggerSeverity::ERROR, __LINE__,
              QStringLiteral("Invalid option '") + value +
                  QStringLiteral("' for changeRejEnable function."));
        return;
    }
    dataProcess.channelRecords[*a].rejections[type] = CBool::toBool(value);
}

void MerovixPlot::changeTimeLow(const QString &board, int channel, int plotType, double value) {
    changeTimeEdge(board, channel, plotType, value, false);
}
void MerovixPlot::changeTimeHigh(const QString &board, int channel, int plotType, double value) {
    changeTimeEdge(board, channel, plotType, value, true);
}

namespace {

// Shared by the board branch and the virtual-channel branch of changeTimeEdge.
const QString kOnlyTAndTof =
    QStringLiteral("Changing histogram edges is supported only for T and TOF. Command ignored");

// Returns a reference so that the caller can compare and assign the same edge. The two flags pick
// one of four: time distribution or time difference, upper or lower.
double &timeEdgeOf(DPPBoard &board, bool distribution, bool high) {
    if (distribution)
        return high ? board.tDistX1 : board.tDistX0;
    return high ? board.tDiffX1 : board.tDiffX0;
}

double &timeEdgeOf(VirtualChannel &channel, bool distribution, bool high) {
    if (distribution)
        return high ? channel.tDistX1 : channel.tDistX0;
    return high ? channel.tDiffX1 : channel.tDiffX0;
}

// The same choice among the configuration's own settings, which exist apart from any virtual
// channel.
double &virtualTimeSetting(Configuration &config, bool distribution, bool high) {
    if (distribution)
        return high ? config.virtualChannelTmax : config.virtualChannelTmin;
    return high ? config.virtualChannelTOFmax : config.virtualChannelTOFmin;
}

} // namespace

// Moves one edge of a time axis. A board index changes the whole board, -1 the virtual channels,
// and any other result of the lookup ends the command. The channel argument differs between the
// two: for a board it must be -1, for virtual channels -1 means all of them and another value
// names one by position.
void MerovixPlot::changeTimeEdge(const QString &board, int channel, int plotType, double value,
                                 bool high) {
    const int b = commandBoard(board);
    const bool isTimePlot = plotType == TIME_DISTRIBUTION || plotType == DELTA_T;
    const bool distribution = plotType == TIME_DISTRIBUTION;
    const auto type = static_cast<plotType_t>(plotType);
    if (b >= 0) {
        DPPBoard &dpp = *configuration.GetBoard(static_cast<unsigned>(b));
        if (channel != -1) {
            logAt(LoggerSeverity::WARN, __LINE__,
                  QStringLiteral("Changing histogram settings for specific DPPchannel is not "
                                 "supported. Command ignored"));
            return;
        }
        if (!isTimePlot) {
            logAt(LoggerSeverity::WARN, __LINE__, kOnlyTAndTof);
            return;
        }
        double &edge = timeEdgeOf(dpp, distribution, high);
        // Compared exactly: a repeated command sends the same number and must not rebuild the
        // histograms again.
        if (edge == value)
            return;
        const auto first = static_cast<unsigned>(dpp.firstAbsoluteChannel);
        // The range excludes its end: a board with first channel 16 and 16 channels covers 16 to
        // 31.
        const unsigned end = first + dpp.channelCount;
        const QList<HeldWindow> held = holdHistoWindows([&](const HistoWindowView &w) {
            const unsigned c = w.getCurrentHistoIndex();
            // The time difference is also the Y axis of TOF_ENERGY, so those windows are held too
            // when DELTA_T changes.
            return c >= first && c < end &&
                   (w.getType() == type || (type == DELTA_T && w.getType() == TOF_ENERGY));
        });
        // Set once the windows are held, and before the loop, in which each channel is asked for
        // its edge again.
        edge = value;
        for (unsigned k = first; k < end; ++k) {
            if (!hasRecord(k))
                continue;
            const Channel &c = *configuration.GetChannel(k);
            if (distribution) {
                const double e = high ? c.GetTDistx1() : c.GetTDistx0();
                high ? dataProcess.SetHistoXmax(k, TIME_DISTRIBUTION, e)
                     : dataProcess.SetHistoXmin(k, TIME_DISTRIBUTION, e);
                continue;
            }
            const double e = high ? c.GetTDiffx1() : c.GetTDiffx0();
            high ? dataProcess.SetHistoXmax(k, DELTA_T, e) : dataProcess.SetHistoXmin(k, DELTA_T, e);
            // The same edge lies on X in DELTA_T and on Y in TOF_ENERGY; both are set so that the
            // two plots cover the same range.
            high ? dataProcess.SetHistoYmax(k, TOF_ENERGY, e)
                 : dataProcess.SetHistoYmin(k, TOF_ENERGY, e);
        }
        releaseHistoWindows(held, Release::Redraw);
        return;
    }
    if (b != -1)
        return;
    for (unsigned i = 0; i < configuration.GetNumberOfVirtualChannels(); ++i) {
        if (channel != -1 && channel != static_cast<int>(i))
            continue;
        if (!isTimePlot) {
            logAt(LoggerSeverity::WARN, __LINE__, kOnlyTAndTof);
            return;
        }
        VirtualChannel &vc = *configuration.GetVirtualChannel(i);
        double &edge = timeEdgeOf(vc, distribution, high);
        if (edge == value)
            continue;
        const auto v = static_cast<unsigned>(vc.absoluteIndex);
        const QList<HeldWindow> held = holdHistoWindows([&](const HistoWindowView &w) {
            // Only the named plot is changed for a virtual channel, so windows of other types need
            // not be held.
            return w.getType() == type && w.getCurrentHistoIndex() == v;
        });
        edge = value;
        // The configuration keeps its own copy, which remains when changeEvtBldMode removes the
        // channel.
        virtualTimeSetting(configuration, distribution, high) = value;
        if (hasRecord(v))
            high ? dataProcess.SetHistoXmax(v, type, edge) : dataProcess.SetHistoXmin(v, type, edge);
        releaseHistoWindows(held, Release::FreezeOnly);
    }
}

void MerovixPlot::changeEnergyCoarseGain(const QString &board, int channel, double value) {
    // Only the virtual channel's key sets the gain; a real code is looked up
    // for its warning alone.
    if (board != DPPBoard::PSEUDO_BOARD_ID) {
        DPPBoard::findBoardUnivocalCode(board);
        return;
    }
    // The gain is one setting for all virtual channels, so a command that names a single one is
    // ignored.
    if (channel == -1)
        configuration.virtualChannelCoarseGain = value;
}

// The threshold lives in the store's record, so a channel without one is passed over.
void MerovixPlot::changeParticleDisc(const QString &board, int channel, double value) {
    if (const std::optional<unsigned> a = storedChannel(commandBoard(board), channel))
        dataProcess.channelRecords[*a].psdThreshold = value;
}

void MerovixPlot::changeParticleBelowDiscLabel(const QString &board, int channel,
                                               const QString &label) {
    // The labels belong to the model's channel, so unlike the threshold they can be set before the
    // store has a record.
    if (DPPChannel *c = commandTargetChannel(commandBoard(board), channel)) {
        c->particleBelowLabel = label;
        updateCurrentGraphTraces();
    }
}

void MerovixPlot::changeParticleAboveDiscLabel(const QString &board, int channel,
                                               const QString &label) {
    if (DPPChannel *c = commandTargetChannel(commandBoard(board), channel)) {
        c->particleAboveLabel = label;
        updateCurrentGraphTraces();
    }
}

// Changes one part of a channel's energy calibration: 0 to 2 select a number, 3 the unit. The new
// calibration goes to the record, then to the axes that show this energy, then to the virtual
// energy plots that use the channel, and last to its open energy windows.
void MerovixPlot::changeEnergyCalibration(const QString &board, int channel, int coefficient,
                                          const QString &value) {
    const int b = commandBoard(board);
    std::optional<unsigned> a;
    if (b == -1) {
        // These settings are stored even when no record exists yet: changeEvtBldMode reads them
        // when it adds a virtual channel.
        switch (coefficient) {
        case 0:
            configuration.virtualChannelCalibrationC0 = FieldConversion::toReal(value);
            break;
        case 1:
            configuration.virtualChannelCalibrationC1 = FieldConversion::toReal(value);
            break;
        case 2:
            configuration.virtualChannelCalibrationC2 = FieldConversion::toReal(value);
            break;
        case 3:
            configuration.virtualChannelCalibrationUnit = value;
            break;
        default:
            break;
        }
        // A channel such as -1 names no single virtual channel, so the command ends with the
        // settings stored and no histogram changed.
        if (channel < 0 || static_cast<unsigned>(channel) >= configuration.GetNumberOfVirtualChannels())
            return;
        const auto v = static_cast<unsigned>(
            configuration.GetVirtualChannel(static_cast<unsigned>(channel))->absoluteIndex);
        if (hasRecord(v))
            a = v;
    } else {
        a = storedChannel(b, channel);
    }
    if (!a)
        return;

    // A copy, so that the parts the command does not name are kept: setting coefficient 1 to 0.5
    // turns 0, 1, 0 into 0, 0.5, 0. The record keeps its old values until the axes are switched
    // off.
    CalibrationCoefficient next = dataProcess.channelRecords[*a].energyCalibration;
    if (coefficient >= 0 && coefficient <= 2) {
        const double number = FieldConversion::toReal(value);
        if (number == next.coefficients[static_cast<std::size_t>(coefficient)])
            return;
        next.coefficients[static_cast<std::size_t>(coefficient)] = number;
    } else if (coefficient == 3) {
        if (value == next.unit)
            return;
        next.unit = value;
    }

    // Axes shown calibrated are switched off around the change, so they are
    // rebuilt on the new coefficients when switched back on.
    QVector<PlotAxis> calibrated;
    // Noted before anything is switched off, because afterwards the histograms no longer tell
    // which axes were calibrated. The list keeps the order of energyAxes.
    for (const PlotAxis &axis : energyAxes(*a, true)) {
        if (dataProcess.GetHisto(axis.channel, axis.plot)->isCalibrated(axis.axis))
            calibrated << axis;
    }
    for (const PlotAxis &axis : calibrated) {
        // Each lock lasts for one pass of the loop, so only one plot is locked here at a time.
        QMutexLocker lock = dataProcess.LockerPlot(axis.channel, axis.plot);
        dataProcess.GetHisto(axis.channel, axis.plot)->enableCalibration(false, axis.axis);
    }
    // The record must hold the new coefficients before the loop below passes them on to the
    // histograms, uncalibrated ones included.
    dataProcess.SetCalibrationCoefficients(
        *a, {next.coefficients[0], next.coefficients[1], next.coefficients[2]}, next.unit);
    for (const PlotAxis &axis : energyAxes(*a, true))
        dataProcess.SetHistoCalibrationCoefficients(axis.channel, axis.plot, axis.axis);
    // Virtual channels built from this channel rebuild their energy plot;
    // only the first evtBldNCh entries that exist take part.
    const int used = std::min<int>(configuration.evtBldNCh, configuration.evtBldChannels.size());
    // A negative count is raised to 0, since mid with a length of -1 would return the whole list.
    // With a count of 2, a channel in the third entry causes no rebuild.
    if (configuration.evtBldChannels.mid(0, std::max(used, 0)).contains(*a)) {
        for (const VirtualChannel *vc : configuration.virtualChannels) {
            if (hasRecord(static_cast<unsigned>(vc->absoluteIndex)))
                dataProcess.RecreateHisto(static_cast<unsigned>(vc->absoluteIndex), ENERGY);
        }
    }
    // Only the axes noted above are switched on again; one that was shown in raw units stays that
    // way.
    for (const PlotAxis &axis : calibrated) {
        QMutexLocker lock = dataProcess.LockerPlot(axis.channel, axis.plot);
        dataProcess.GetHisto(axis.channel, axis.plot)->enableCalibration(true, axis.axis);
    }

    // As energyAxes puts the ENERGY plot first, it is also first in this list if it was
    // calibrated. The test for an empty list must come before first(), which needs an element.
    const bool energyWasCalibrated = !calibrated.isEmpty() && calibrated.first().plot == ENERGY &&
                                     calibrated.first().channel == *a;
    for (HistoWindowView *w : openWindowsOf<HistoWindowView>()) {
        if (w->getType() != ENERGY || w->getCurrentHistoIndex() != *a)
            continue;
        w->setCalibDialogCoefficients(dataProcess.channelRecords[*a].energyCalibration);
        // Asked only now that the record holds the new coefficients, as they may have made the
        // calibration defined or undefined.
        w->set_applyCalibrationAct_enablement(dataProcess.IsCalibrationDefined(*a));
        // The panel needs new values only if the axis was calibrated; on a raw axis the edges do
        // not move with the coefficients.
        if (cutFullyDefined(*a, CUT_ENERGY) && energyWasCalibrated)
            w->updateCutDefinitionPanel();
        w->updateRoiWidget(false);
    }
}
