// The controller's bin counts: the model takes the new count, the store
// rebuilds the plots of that axis (keeping the contents of one-dimensional
// plots that shrink), and what is expressed in energy channels is rescaled
// and reported back.
#include "canvas/HistoWindowView.h"
#include "windows/MerovixPlot.h"

#include "analysis/PlotMemory.h"
#include "common/InputLimits.h"
#include "common/Logger.h"
#include "dpp/DPPBoard.h"
#include "dpp/EnergyDivisor.h"
#include "dpp/VirtualChannel.h"
#include "guiIO/StdInThread.h"
#include "guiIO/StdOut.h"
#include "root/CTHisto.h"

#include <array>
#include <cmath>
#include <memory>

namespace {

// The caller passes its own __LINE__, since inside this helper the macro would give the same line
// for every message.
void warn(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::WARN, line, QStringLiteral(__FILE__), message);
}

void error(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::ERROR, line, QStringLiteral(__FILE__), message);
}

const QString kUnknownType =
    QStringLiteral("Changing histogram binning for unknown type. Command ignored");
const QString kNegativeBins =
    QStringLiteral("Negative histogram binning is not valid. Command ignored");
// The upper limit is put into the text once, when this constant is initialised, so the message
// always quotes the same limit the checks compare against.
const QString kTooManyBins = QStringLiteral("Histogram binning above %1 bins is not valid. Command ignored")
                                 .arg(inputlimits::kAxisBins);

// Whether the two-dimensional plots of the model still fit the memory they
// may have with `count` set to `bins`; the count stays as it was. Else the
// WARN of a binning that is not valid.
bool plotsFitWith(const Configuration &config, int &count, int bins) {
    // The count is changed in place only for the length of the check. `count` must therefore be a
    // field that the fit check reaches through `config`; a copy of it would make the check measure
    // the old size.
    const int old = count;
    count = bins;
    const bool fits = plotmemory::fits(config);
    count = old;
    if (!fits)
        warn(__LINE__, QStringLiteral("Histogram binning whose two-dimensional plots need more than "
                                      "%1 MiB is not valid. Command ignored")
                           .arg(inputlimits::plotMemoryBytes() >> 20));
    return fits;
}

using LevelClones = std::array<std::unique_ptr<CTHisto::Histo1D>, FILTER_LEVEL_COUNT>;

// Takes one owned copy per filter level, and a level may come back null. The callers hold the
// plot's lock around this call. If a later clone throws bad_alloc, the copies already made are
// freed by their unique_ptrs.
LevelClones cloneLevels(const CTHisto &histo) {
    LevelClones clones;
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level)
        clones[level] = histo.CloneHisto1DObj(static_cast<filterLevel_t>(level));
    return clones;
}

// Each old bin's whole counts go again into the rebuilt histogram, at the
// position `at` gives for the bin (in raw units).
template <typename Position>
void refill(CTHisto &histo, const LevelClones &clones, Position &&at) {
    // Levels without a clone are skipped, so passing an empty LevelClones makes the whole refill
    // do nothing. The rebuild paths rely on this when there is nothing to keep.
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        const CTHisto::Histo1D *old = clones[level].get();
        if (old == nullptr)
            continue;
        // ROOT numbers the visible bins from 1 to GetNbinsX(); bin 0 (underflow) and the bin after
        // the last (overflow) are not carried over.
        for (int j = 1; j <= old->GetNbinsX(); ++j) {
            // The content is cut to a whole number, so 2.7 gives two fills. Each count is filled
            // singly, which makes the run time grow with the total counts and not with the number
            // of bins.
            const auto n = static_cast<long long>(old->GetBinContent(j));
            const double x = at(*old, j);
            for (long long k = 0; k < n; ++k)
                histo.FillData(static_cast<filterLevel_t>(level), x, 0.0);
        }
    }
}

// The raw position of an old bin's centre: the clone is binned in the shown
// units (calibrated, or a time unit other than ns).
double rawCentre(const CTHisto &histo, const CTHisto::Histo1D &old, int j) {
    // The time scale is divided out before the calibration is undone. The coefficients used are
    // those `histo` has now, not those in force when the clone was made; the energy rebin of a
    // virtual channel depends on that difference.
    double x = old.GetBinCenter(j);
    if (histo.plotType == TIME_DISTRIBUTION || histo.plotType == DELTA_T)
        x /= histo.timeScale;
    return histo.getUnCalibratedValue(x, AXIS_X);
}

// What an energy rebin rescales, kept to be put back when it fails.
struct EnergySettings {
    // Only the energy cut and the regions of the energy plot are kept here, because an energy
    // rebin rescales no other cut or region.
    CalibrationCoefficient calibration;
    Cut cut;
    QVector<RegionOfInterest> rois;
};

} // namespace

void MerovixPlot::connectRebinCommand() {
    // With Qt's default connection type the slot runs in the thread this object lives in, even
    // when the signal is emitted from another one.
    connect(stdInThread, &StdInThread::rebin, this, &MerovixPlot::histoRebin);
}

// Called first in the bad_alloc handlers, before the old count is reported and the old plots are
// rebuilt.
void MerovixPlot::reportBadAlloc() {
    CommandSTDout::forwardPopup(QMessageBox::Critical,
                                QStringLiteral("services.handlers.popupoutputhandler.error.badalloc"),
                                QStringLiteral("Cannot perform this action. Maximum amount of memory "
                                               "allocation for this application has been reached"));
}

// Checks the request and sends it on: a board index from 0 goes to rebinBoard, -1 means the
// virtual channels, and any other result drops the command without a message. For virtual
// channels, `channel` -1 selects all of them, otherwise it is the index of one.
void MerovixPlot::histoRebin(const QString &board, int channel, int plotType, int binsX,
                             int binsY) {
    const int b = commandBoard(board);
    if (b >= 0) {
        rebinBoard(b, channel, static_cast<plotType_t>(plotType), binsX, binsY);
        return;
    }
    if (b != -1)
        return;
    // The range is tested on the plain int, before the cast to plotType_t. Virtual channels accept
    // types up to ENERGY_PSD only; rebinBoard has its own, wider range.
    if (plotType < ENERGY || plotType > ENERGY_PSD) {
        warn(__LINE__, kUnknownType);
        return;
    }
    // ENERGY_PSD can change either axis, so one positive count is enough. If both are positive,
    // binsX wins here and in rebinVirtualChannel, and binsY is ignored.
    if (plotType == ENERGY_PSD ? (binsX < 1 && binsY < 1) : binsX < 1) {
        warn(__LINE__, kNegativeBins);
        return;
    }
    if (binsX > inputlimits::kAxisBins || binsY > inputlimits::kAxisBins) {
        warn(__LINE__, kTooManyBins);
        return;
    }
    for (unsigned i = 0; i < configuration.GetNumberOfVirtualChannels(); ++i) {
        if (channel != -1 && channel != static_cast<int>(i))
            continue;
        const VirtualChannel &vc = *configuration.GetVirtualChannel(i);
        int current = 0;
        switch (plotType) {
        case ENERGY:
            current = vc.energyBins;
            break;
        case PSD:
            current = vc.psdBins;
            break;
        case TIME_DISTRIBUTION:
            current = vc.tDistBins;
            break;
        case DELTA_T:
            current = vc.tDiffBins;
            break;
        default:
            // For ENERGY_PSD the X count is compared with e2dBins and the Y count with psd2dBins,
            // the same choice rebinVirtualChannel makes when it stores the count.
            current = binsX > 0 ? vc.e2dBins : vc.psd2dBins;
            break;
        }
        // The unchanged count ends the whole command, later channels too.
        if (current == (plotType == ENERGY_PSD && binsX < 1 ? binsY : binsX))
            return;
        rebinVirtualChannel(i, static_cast<plotType_t>(plotType), binsX, binsY);
    }
}

// Rebins one axis for a board. Energy belongs to a single channel and goes through rebinEnergy;
// every other type has one count for the whole board, and each of its channels with a record is
// rebuilt. Nothing is changed until all the checks have passed.
void MerovixPlot::rebinBoard(int b, int channel, plotType_t type, int binsX, int binsY) {
    if (type < ENERGY || type > TOF_ENERGY) {
        warn(__LINE__, kUnknownType);
        return;
    }
    if (type == ENERGY && channel == -1) {
        warn(__LINE__, QStringLiteral("Changing histogram settings for entire DPPBoard is not "
                                      "supported for Energy. Command ignored"));
        return;
    }
    if (type != ENERGY && channel != -1) {
        warn(__LINE__, QStringLiteral("Changing histogram settings for specific DPPchannel is "
                                      "only supported for Energy. Command ignored"));
        return;
    }
    DPPBoard &dpp = *configuration.GetBoard(static_cast<unsigned>(b));
    // Filled only for ENERGY, by the assignment inside the next condition. Later code may
    // dereference it only where type is ENERGY.
    std::optional<unsigned> a;
    if (type == ENERGY && !(a = storedChannel(b, channel)))
        return;
    // ENERGY_PSD and TOF_ENERGY change their Y axis here. Their X axis is energy and is rebinned
    // through ENERGY_ENERGY, which takes binsX.
    const int bins = type == ENERGY_PSD || type == TOF_ENERGY ? binsY : binsX;
    if (bins < 1) {
        warn(__LINE__, kNegativeBins);
        return;
    }
    if (bins > inputlimits::kAxisBins) {
        warn(__LINE__, kTooManyBins);
        return;
    }
    // Indexed by plotType_t, so the entries must stay in the order of that enum. The null first
    // entry is never dereferenced: it is null only when type is not ENERGY, and then another entry
    // is picked.
    const std::array<int *, HISTO_PLOT_COUNT> counts{
        a ? &configuration.GetChannel(*a)->energyBins : nullptr,
        &dpp.psdBins,
        &dpp.tDistBins,
        &dpp.tDiffBins,
        &dpp.psd2dBins,
        &dpp.e2dBins,
        &dpp.tof2dBins};
    int &count = *counts[type];
    if (count == bins || (type >= ENERGY_PSD && !plotsFitWith(configuration, count, bins)))
        return;

    // The board's channels form the half-open range [first, end) of absolute channel numbers.
    const auto first = static_cast<unsigned>(dpp.firstAbsoluteChannel);
    const unsigned end = first + dpp.channelCount;
    auto onBoard = [&](unsigned c) { return c >= first && c < end; };
    const bool couples = configuration.coincidenceMode == COUPLES;
    const bool one2all = configuration.coincidenceMode == ONE2ALL;
    const auto reference = static_cast<unsigned>(configuration.referenceChannel);
    // The windows are collected before any plot is rebuilt and released at the very end, also
    // after a failure. The predicate picks every window showing an axis that changes, which can
    // include plots of another type or, in the coincidence modes, of another channel.
    const QList<HeldWindow> held = holdHistoWindows([&](const HistoWindowView &w) {
        const plotType_t t = w.getType();
        const unsigned c = w.getCurrentHistoIndex();
        if (type == ENERGY) {
            // These three plots all have this channel's energy as their X axis.
            if (t == ENERGY || t == ENERGY_PSD || t == TOF_ENERGY)
                return c == *a;
            // With COUPLES a window on channel a + 1 is held as well. With ONE2ALL a change of the
            // reference channel holds every ENERGY_ENERGY window, since its energy is an axis of
            // them all.
            return t == ENERGY_ENERGY && ((couples && (c == *a || c == *a + 1)) ||
                                          (one2all && (c == *a || *a == reference)));
        }
        if (type == ENERGY_ENERGY) {
            if (t == ENERGY_PSD || t == TOF_ENERGY)
                return onBoard(c);
            return t == ENERGY_ENERGY &&
                   ((couples && onBoard(c)) || (one2all && (onBoard(c) || onBoard(reference))));
        }
        return t == type && onBoard(c);
    });

    if (type == ENERGY) {
        rebinEnergy({*a, b, channel, dpp.energyMaxBits}, bins);
    } else {
        // `count` refers into the configuration, so this copy is the only record of the old value
        // once it is overwritten.
        const int old = count;
        count = bins;
        try {
            for (unsigned k = first; k < end; ++k) {
                if (hasRecord(k))
                    rebuildBoardPlot(k, type, old, bins);
            }
        } catch (const std::bad_alloc &) {
            reportBadAlloc();
            CommandSTDout::setBinCount(type, b, -1, old);
            // The configuration gets the old count back before the plots are rebuilt, so both
            // agree again. Channels rebuilt before the failure are included, as the loop covers
            // the whole board.
            count = old;
            try {
                for (unsigned k = first; k < end; ++k) {
                    // An old count of 0 tells rebuildOneDPlot that the plot does not shrink, so
                    // this second pass makes no clones and needs less memory. The former contents
                    // are not copied back.
                    if (hasRecord(k))
                        rebuildBoardPlot(k, type, 0, old);
                }
            } catch (const std::bad_alloc &) {
                // A second failure is only logged; the held windows are still released below.
                error(__LINE__, QStringLiteral("Unable to restore the histograms of board %1").arg(b));
            }
        }
    }
    releaseRebinnedWindows(held);
}

// `oldBins` matters only to the one-dimensional types, where it decides whether contents are kept.
// The two-dimensional plots are rebinned without a refill.
void MerovixPlot::rebuildBoardPlot(unsigned k, plotType_t type, int oldBins, int bins) {
    switch (type) {
    case PSD:
    case TIME_DISTRIBUTION:
    case DELTA_T:
        rebuildOneDPlot(k, type, oldBins, bins);
        dataProcess.UnZoomPlot(k, type);
        break;
    case ENERGY_PSD:
    case TOF_ENERGY:
        dataProcess.RebinYHisto(k, type, bins);
        dataProcess.UnZoomPlot(k, type);
        break;
    case ENERGY_ENERGY:
        // The 2D energy axes bin the N - 1 ADC channels of the energy plot.
        dataProcess.RebinXHisto(k, ENERGY_PSD, bins - 1);
        dataProcess.RebinXHisto(k, TOF_ENERGY, bins - 1);
        // The energy of a time reference channel lies on the Y axis of the plots of the channels
        // paired with it, so those are rebinned instead of an X axis of its own.
        if (configuration.GetChannel(k)->isDTimeReference()) {
            for (unsigned m = 0; m < configuration.GetTotalNumberOfChannels(); ++m) {
                if (hasRecord(m) && pairedWithReference(k, m))
                    dataProcess.RebinYHisto(m, ENERGY_ENERGY, bins - 1);
            }
        } else {
            dataProcess.RebinXHisto(k, ENERGY_ENERGY, bins - 1);
        }
        dataProcess.UnZoomPlot(k, ENERGY_ENERGY);
        break;
    default:
        break;
    }
}

// Keeps the contents only when the count falls: 1000 to 500 clones and refills, 500 to 1000 does
// neither.
void MerovixPlot::rebuildOneDPlot(unsigned v, plotType_t type, int oldBins, int bins) {
    const bool shrinks = oldBins > bins;
    LevelClones clones;
    if (shrinks) {
        // Each lock ends with its block, so it is not held across RebinXHisto. The histogram is
        // looked up again after the rebin instead of keeping a reference from before it.
        QMutexLocker lock = dataProcess.LockerPlot(v, type);
        clones = cloneLevels(*dataProcess.GetHisto(v, type));
    }
    dataProcess.RebinXHisto(v, type, bins);
    if (shrinks) {
        QMutexLocker lock = dataProcess.LockerPlot(v, type);
        CTHisto &histo = *dataProcess.GetHisto(v, type);
        refill(histo, clones, [&histo](const CTHisto::Histo1D &old, int j) {
            return rawCentre(histo, old, j);
        });
    }
}

// Rebins one virtual channel. Each exit after the windows are held must release them, including
// the energy path and the refusal for lack of memory.
void MerovixPlot::rebinVirtualChannel(unsigned i, plotType_t type, int binsX, int binsY) {
    VirtualChannel &vc = *configuration.GetVirtualChannel(i);
    const auto v = static_cast<unsigned>(vc.absoluteIndex);
    if (!hasRecord(v))
        return;
    const QList<HeldWindow> held = holdHistoWindows([&](const HistoWindowView &w) {
        return w.getCurrentHistoIndex() == v &&
               (w.getType() == type || (type == ENERGY && w.getType() == ENERGY_PSD));
    });
    if (type == ENERGY) {
        // Board -1 marks the target as virtual. The 0 for the energy bits is never read, because
        // rebinEnergy works out divisors for board channels only.
        rebinEnergy({v, -1, static_cast<int>(i), 0}, binsX);
        releaseRebinnedWindows(held);
        return;
    }
    // The counts of the axis being changed: the channel's and the setting
    // new virtual channels are built from.
    int *count = nullptr;
    int *setting = nullptr;
    int bins = binsX;
    // Names the count in the failure report and, for ENERGY_PSD, tells the rebuild which axis was
    // asked for.
    plotType_t key = type;
    switch (type) {
    case PSD:
        count = &vc.psdBins;
        setting = &configuration.virtualChannelPSDbin;
        break;
    case TIME_DISTRIBUTION:
        count = &vc.tDistBins;
        setting = &configuration.virtualChannelTbin;
        break;
    case DELTA_T:
        count = &vc.tDiffBins;
        setting = &configuration.virtualChannelTOFbin;
        break;
    default:
        if (binsX > 0) {
            count = &vc.e2dBins;
            setting = &configuration.virtualChannelE2dbin;
            key = ENERGY_ENERGY; // the virtual channel's E2D key
        } else {
            count = &vc.psd2dBins;
            setting = &configuration.virtualChannelPSD2dbin;
            bins = binsY;
        }
        break;
    }
    // This check must follow the switch, as it needs the field that `count` points to.
    if (type == ENERGY_PSD && !plotsFitWith(configuration, *count, bins)) {
        releaseRebinnedWindows(held);
        return;
    }
    const int old = *count;
    const int oldSetting = *setting;
    // Used for the new count and again for going back. A `from` of 0 skips the copying of
    // contents. The X axis gets one bin fewer than the count (1024 gives 1023), the Y axis the
    // full count.
    auto rebuild = [&](int from, int to) {
        if (type != ENERGY_PSD) {
            rebuildOneDPlot(v, type, from, to);
        } else if (key == ENERGY_ENERGY) {
            dataProcess.RebinXHisto(v, ENERGY_PSD, to - 1);
            dataProcess.UnZoomPlot(v, ENERGY_PSD);
        } else {
            dataProcess.RebinYHisto(v, ENERGY_PSD, to);
        }
    };
    *count = bins;
    *setting = bins;
    try {
        rebuild(old, bins);
    } catch (const std::bad_alloc &) {
        reportBadAlloc();
        CommandSTDout::setBinCount(key, -1, -1, old);
        *count = old;
        *setting = oldSetting;
        try {
            // A count below 1 means there was no earlier binning to go back to.
            if (old >= 1)
                rebuild(0, old);
        } catch (const std::bad_alloc &) {
            error(__LINE__, QStringLiteral("Unable to restore the histograms of virtual channel %1").arg(i));
        }
    }
    releaseRebinnedWindows(held);
}

// The order of steps matters: clone the old plot, then rescale calibration, cut and regions, then
// rebuild. The clone must still have the old binning, and the rebuild of a virtual channel needs
// the new calibration. Memory can run out at several points, so the handler restores everything
// whatever had been reached.
void MerovixPlot::rebinEnergy(const EnergyTarget &t, int newBins) {
    const bool isVirtual = t.board < 0;
    Channel &channel = *configuration.GetChannel(t.a);
    DataProcessCh &record = dataProcess.channelRecords[t.a];
    const int old = channel.energyBins;
    const int oldSetting = configuration.virtualChannelEbin;
    // Copies by value, taken before the first change; `record` is a reference and is modified
    // below.
    const EnergySettings kept{record.energyCalibration, record.cuts[CUT_ENERGY], record.rois[ENERGY]};
    bool calibrationReported = false;
    bool cutReported = false;
    channel.energyBins = newBins;
    if (isVirtual)
        configuration.virtualChannelEbin = newBins;
    try {
        // Without a count before there is nothing to rescale or keep.
        if (old < 1) {
            rebuildEnergyPlots(t, newBins, LevelClones{}, 1);
            return;
        }
        // Factor from old to new energy channels. From 4096 to 2048 bins r is 0.5, so a cut from
        // 100 to 300 becomes 50 to 150, and region edges scale alike.
        const double r = static_cast<double>(newBins) / old;
        bool shrinks = r < 1.0;
        int f = 1;
        if (!isVirtual) {
            const int dOld = energyDivisor(t.energyBits, old);
            const int dNew = energyDivisor(t.energyBits, newBins);
            shrinks = dOld < dNew;
            // Integer division: divisors 2 and 8 give 4. When the divisor falls, f can be 0, but
            // then no clones exist and the refill never divides by it.
            f = dNew / dOld;
        }
        LevelClones clones;
        if (shrinks) {
            QMutexLocker lock = dataProcess.LockerPlot(t.a, ENERGY);
            clones = cloneLevels(*dataProcess.GetHisto(t.a, ENERGY));
        }
        if (dataProcess.IsCalibrationDefined(t.a)) {
            // A calibrated energy stays where it was on the new axis.
            const auto &c = record.energyCalibration.coefficients;
            // With r = 0.5, a linear coefficient of 0.5 becomes 1.0: old channel 1000 and new
            // channel 500 both give 500. The quadratic term needs r squared, and the offset does
            // not change.
            dataProcess.SetCalibrationCoefficients(
                t.a, {c[0], c[1] / r, c[2] / (r * r)}, record.energyCalibration.unit);
            reportEnergyCalibration(t);
            calibrationReported = true;
            for (const PlotAxis &axis : energyAxes(t.a, !isVirtual))
                dataProcess.SetHistoCalibrationCoefficients(axis.channel, axis.plot, axis.axis);
        }
        if (cutFullyDefined(t.a, CUT_ENERGY)) {
            const Cut &cut = record.cuts[CUT_ENERGY];
            dataProcess.SetCutVal(CUT_ENERGY, t.a, CUT_LOW, cut.low * r);
            dataProcess.SetCutVal(CUT_ENERGY, t.a, CUT_HIGH, cut.high * r);
            // Sent after the new calibration is in place, because the limits are reported as
            // calibrated values.
            reportEnergyCut(t);
            cutReported = true;
        }
        for (RegionOfInterest &roi : record.rois[ENERGY]) {
            roi.lowEdge *= r;
            roi.highEdge *= r;
        }
        rebuildEnergyPlots(t, newBins, clones, f);
    } catch (const std::bad_alloc &) {
        reportBadAlloc();
        CommandSTDout::setBinCount(ENERGY, t.board, isVirtual ? -1 : t.channel, old);
        // The old count stays in force, with what it had rescaled.
        channel.energyBins = old;
        if (isVirtual)
            configuration.virtualChannelEbin = oldSetting;
        // The record is restored before the reports below, which read their values from it.
        record.energyCalibration = kept.calibration;
        record.cuts[CUT_ENERGY] = kept.cut;
        record.rois[ENERGY] = kept.rois;
        for (const PlotAxis &axis : energyAxes(t.a, !isVirtual))
            dataProcess.SetHistoCalibrationCoefficients(axis.channel, axis.plot, axis.axis);
        // Only what was already announced with new values is sent again with the old ones.
        if (calibrationReported)
            reportEnergyCalibration(t);
        if (cutReported)
            reportEnergyCut(t);
        try {
            if (old >= 1)
                rebuildEnergyPlots(t, old, LevelClones{}, 1);
        } catch (const std::bad_alloc &) {
            error(__LINE__, QStringLiteral("Unable to restore the energy histograms of channel %1").arg(t.a));
        }
    }
}

void MerovixPlot::reportEnergyCalibration(const EnergyTarget &t) {
    const CalibrationCoefficient &c = dataProcess.channelRecords[t.a].energyCalibration;
    // Imported spectra carry the calibration of the whole import board.
    const bool imported = t.board >= 0 && configuration.runningMode == IMPORTED_SPECTRA;
    CommandSTDout::setCalibration(t.board, imported ? -1 : t.channel, c);
}

void MerovixPlot::reportEnergyCut(const EnergyTarget &t) {
    // One lock covers both limits, so they are read as a pair.
    QMutexLocker lock = dataProcess.LockerPlot(t.a, ENERGY);
    for (cutLevel_t level : {CUT_LOW, CUT_HIGH})
        CommandSTDout::defineCut(CUT_ENERGY, level, t.board, t.channel,
                                 dataProcess.GetCalibratedCutValue(t.a, ENERGY, CUT_ENERGY, level));
}

// Rebins the energy plot, refills it from `clones` and moves the upper end of the energy axis in
// the two-dimensional plots to bins - 1. `factor` is used for board channels only; virtual
// channels place old bins through the calibration.
void MerovixPlot::rebuildEnergyPlots(const EnergyTarget &t, int bins, const LevelClones &clones,
                                     int factor) {
    const double top = bins - 1;
    // The energy plot's lock stays held while the 2D plots' locks are taken.
    QMutexLocker lock = dataProcess.LockerPlot(t.a, ENERGY);
    CTHisto &histo = *dataProcess.GetHisto(t.a, ENERGY);
    histo.RebinX(bins - 1);
    if (t.board < 0) {
        dataProcess.UnZoomPlot(t.a, ENERGY);
        // The clone's centres are in calibrated units, and the histogram already has the rescaled
        // coefficients, so undoing the calibration lands directly on the new channel scale.
        refill(histo, clones, [&histo](const CTHisto::Histo1D &old, int j) {
            return rawCentre(histo, old, j);
        });
        dataProcess.SetHistoXmax(t.a, ENERGY_PSD, top);
        return;
    }
    // Integer division merges neighbouring bins: with factor 4, old bins 4 to 7 all go to position
    // 1, and bins 1 to 3 to position 0.
    refill(histo, clones, [factor](const CTHisto::Histo1D &, int j) {
        return static_cast<double>(j / factor);
    });
    dataProcess.UnZoomPlot(t.a, ENERGY);
    for (plotType_t p : {ENERGY_PSD, TOF_ENERGY}) {
        dataProcess.SetHistoXmax(t.a, p, top);
        dataProcess.UnZoomPlot(t.a, p);
    }
    // As in rebuildBoardPlot, a reference channel's energy is the Y axis of its partners' plots,
    // so their upper end moves instead.
    if (configuration.GetChannel(t.a)->isDTimeReference()) {
        for (unsigned m = 0; m < configuration.GetTotalNumberOfChannels(); ++m) {
            if (hasRecord(m) && pairedWithReference(t.a, m))
                dataProcess.SetHistoYmax(m, ENERGY_ENERGY, top);
        }
    } else {
        dataProcess.SetHistoXmax(t.a, ENERGY_ENERGY, top);
    }
    dataProcess.UnZoomPlot(t.a, ENERGY_ENERGY);
}

// Ends what holdHistoWindows began and must run on every path after it. The region widget is
// refreshed too, since an energy rebin may have moved the edges.
void MerovixPlot::releaseRebinnedWindows(const QList<HeldWindow> &held) {
    for (const HeldWindow &kept : held) {
        kept.window->freeze(false);
        kept.window->updateRoiWidget(true);
        kept.window->handle_update_Histo();
    }
}
