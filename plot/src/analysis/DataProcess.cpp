/*
 * Keeps one record per channel, and every histogram or graph in it is used through that plot's own
 * lock. Setup sizes the record list, then creates the locks and plots of each channel; until that
 * second step a new record has neither. Events arrive one at a time or as a block, are turned into
 * values per plot type, and land in the channel's plots, while drawing, clearing, renaming and
 * writing take the same locks from the other side. Cuts, calibrations and regions of interest sit
 * beside the plots in the record, and a calibration reaches a histogram's axis only when it is
 * handed over separately.
 */
#include "analysis/DataProcess.h"

#include "analysis/FillBlock.h"
#include "analysis/MeasurementFormat.h"
#include "dpp/Channel.h"
#include "dpp/DPPBoard.h"
#include "dpp/DPPChannel.h"
#include "dpp/DPPData.h"
#include "dpp/Configuration.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"
#include "root/CTWave.h"

#include <stdexcept>
#include <string>

namespace {

// Relies on the enumeration order: the types from ENERGY to TOF_ENERGY are contiguous and index
// the histogram arrays directly. MCS lies outside this range because its plot is a graph.
bool isHistoSlot(plotType_t p) {
    return p >= ENERGY && p <= TOF_ENERGY;
}

// The leading part of the histogram range, and the types that have a shown counter.
bool isOneD(plotType_t p) {
    return p >= ENERGY && p <= DELTA_T;
}

} // namespace

DataProcess::DataProcess(Configuration &configuration) : configuration(configuration) {}

// Resizing keeps the existing leading records with their plots. Added records hold null locks and
// null plots, so InitializeChannel must run for them before anything fills or draws.
void DataProcess::DefineVectorsSize() {
    channelRecords.resize(configuration.GetTotalNumberOfChannels());
}

// Replaces the locks themselves, so nobody may hold or wait for a lock of this channel during the
// call.
void DataProcess::InitializeChannel(unsigned int ch) {
    DataProcessCh &record = channelRecords[ch];
    for (int p = 0; p < HISTO_PLOT_COUNT; ++p) {
        record.histogramMutexes[p] = std::make_unique<QRecursiveMutex>();
        RecreateHisto(ch, static_cast<plotType_t>(p));
    }
    // Must come before RecreateGraph, which locks this mutex; a locker given a null mutex would
    // silently protect nothing.
    record.mcsGraphMutex = std::make_unique<QRecursiveMutex>();
    RecreateGraph(ch);
}

// Channels from i upwards move up by one, so indices held elsewhere go stale. The new record is
// empty until InitializeChannel, and i equal to the record count appends.
void DataProcess::InsertElement(unsigned int i) {
    channelRecords.insert(channelRecords.begin() + i, DataProcessCh());
}

// Needs i below the record count. Later channels move down by one: after removing 2, the former
// channel 3 answers to index 2, still under its old plot names until UpdatePlotName runs.
void DataProcess::RemoveElement(unsigned int i) {
    channelRecords.erase(channelRecords.begin() + i);
}

CTHisto *DataProcess::GetHisto(unsigned int ch, plotType_t p) const {
    if (ch >= channelRecords.size() || !isHistoSlot(p))
        throw std::out_of_range("no histogram of channel " + std::to_string(ch) + ", plot type " +
                                std::to_string(static_cast<int>(p)));
    // Can be null for a record that has not been initialized yet.
    return channelRecords[ch].histograms[p].get();
}

QRecursiveMutex *DataProcess::GetHistoMtx(unsigned int ch, plotType_t p) const {
    if (ch >= channelRecords.size() || !isHistoSlot(p))
        throw std::out_of_range("no histogram lock of channel " + std::to_string(ch) +
                                ", plot type " + std::to_string(static_cast<int>(p)));
    return channelRecords[ch].histogramMutexes[p].get();
}

// Unlike GetHistoMtx this returns null instead of throwing, since QMutexLocker accepts null and
// then locks nothing. Callers must therefore check the plot type, or rely on a valid one, before
// touching the plot.
QRecursiveMutex *DataProcess::plotMutex(unsigned int ch, plotType_t p) const {
    if (ch >= channelRecords.size())
        return nullptr;
    if (p == MCS)
        return channelRecords[ch].mcsGraphMutex.get();
    if (!isHistoSlot(p))
        return nullptr;
    return channelRecords[ch].histogramMutexes[p].get();
}

// No range check here: the caller guarantees an existing channel and a histogram type. The unused
// second coordinate is passed as 0.0.
void DataProcess::FillHistogram(unsigned int ch, plotType_t p, filterLevel_t level, double x) {
    QMutexLocker lock(channelRecords[ch].histogramMutexes[p].get());
    channelRecords[ch].histograms[p]->FillData(level, x, 0.0);
}

void DataProcess::FillHistogram(unsigned int ch, plotType_t p, filterLevel_t level, double x,
                                double y) {
    QMutexLocker lock(channelRecords[ch].histogramMutexes[p].get());
    channelRecords[ch].histograms[p]->FillData(level, x, y);
}

void DataProcess::FillGraph(unsigned int ch, double t, const double *rates,
                            const double *errors) {
    QMutexLocker lock(channelRecords[ch].mcsGraphMutex.get());
    channelRecords[ch].mcsGraph->AddDataPoints(t, rates, errors);
}

void DataProcess::UpdateHistograms(filterLevel_t level, const DPPData &ev,
                                   unsigned long previousTimeTag) {
    // The event's board and channel come from the data stream.
    const DPPBoard *board = configuration.GetBoard(ev.board);
    // A board or channel number the configuration does not know ends in a null channel, and the
    // event is dropped. The record count is tested as well, because the configuration and the
    // record list are sized separately.
    const DPPChannel *channel = board ? board->getChildChannel(ev.channel) : nullptr;
    if (channel == nullptr || static_cast<unsigned>(channel->absoluteIndex) >= channelRecords.size())
        return;
    const auto ch = static_cast<unsigned int>(channel->absoluteIndex);
    forEachEventFill(ev, board->firmwareType == DPP_PSD, previousTimeTag,
                     [&](plotType_t p, double x, double y) { FillHistogram(ch, p, level, x, y); });
}

// Deviates from one lock around each fill on purpose: a lock pair per fill
// costs about half of an event's time in the pipeline and keeps the fills'
// cache misses from overlapping. The GUI side's locking is unchanged, and
// no two plot locks are held together.
void DataProcess::FillHistograms(FillBlock &block) {
    block.drain([this](unsigned ch, plotType_t p, auto &&forEachLevelsFills) {
        if (ch >= channelRecords.size())
            return;
        // The lock is taken before the histogram pointer is read, because a rebuild may replace
        // the object. It stays held for all levels of this plot and is released before the next
        // plot's turn.
        DataProcessCh &record = channelRecords[ch];
        QMutexLocker lock(record.histogramMutexes[p].get());
        CTHisto &histogram = *record.histograms[p];
        forEachLevelsFills([&histogram](filterLevel_t level, std::span<const double> x,
                                        std::span<const double> y) {
            histogram.FillEach(level, x, y);
        });
    });
}

void DataProcess::UpdateVirtualChHistograms(filterLevel_t level, unsigned int virtualIndex,
                                            double energy, double time, double previousTime) {
    // Virtual channels follow the DPP channels: with 16 of those, virtual index 1 is record 17.
    const unsigned int ch = configuration.GetNumberOfDPPChannels() + virtualIndex;
    forEachVirtualFill(energy, time, previousTime,
                       [&](plotType_t p, double x, double y) { FillHistogram(ch, p, level, x, y); });
}

void DataProcess::UpdateWaveforms(const DPPData &ev) {
    constexpr qint64 kCapturePeriodMs = 150;
    // The null test comes first because no plot exists without a configuration. Events arriving
    // within the period are skipped, not queued, which limits captures to about six per second.
    if (wavePlot == nullptr || ev.board != wavePlot->getBoard() ||
        ev.channel != wavePlot->getChannel() || wavePlot->getElapsedTime() < kCapturePeriodMs)
        return;
    wavePlot->restartTimer();
    wavePlot->setWaveEvent(ev);
}

// Without a partner all three names are equal. In COUPLES mode only the odd channel of a pair has
// one: channel 5 takes channel 4, giving "name5 - name4" for the time difference and "name4_name5"
// for the energy pair.
DataProcess::PlotNames DataProcess::plotNames(unsigned int ch) const {
    auto nameOf = [this](int c) {
        const Channel *channel = c >= 0 ? configuration.GetChannel(static_cast<unsigned>(c)) : nullptr;
        return channel ? channel->GetName() : QString();
    };
    PlotNames names;
    names.name = nameOf(static_cast<int>(ch));
    names.timeDifference = names.name;
    names.energyPair = names.name;
    // Virtual channels have no partner, so they leave with the plain name.
    if (ch >= configuration.GetNumberOfDPPChannels())
        return names;
    // Stays negative for the reference channel itself, for even channels of a couple and when the
    // reference channel is negative.
    int partner = -1;
    if (configuration.coincidenceMode == COUPLES && ch % 2 == 1)
        partner = static_cast<int>(ch) - 1;
    else if (configuration.coincidenceMode == ONE2ALL &&
             static_cast<int>(ch) != configuration.referenceChannel)
        partner = configuration.referenceChannel;
    if (partner >= 0) {
        const QString other = nameOf(partner);
        names.timeDifference = names.name + QStringLiteral(" - ") + other;
        names.energyPair = other + QStringLiteral("_") + names.name;
    }
    return names;
}

QString DataProcess::plotName(unsigned int ch, plotType_t p) const {
    const PlotNames names = plotNames(ch);
    switch (p) {
    case ENERGY:
        return QStringLiteral("Energy ") + names.name;
    case PSD:
        return QStringLiteral("PSD ") + names.name;
    case TIME_DISTRIBUTION:
        return QStringLiteral("Time ") + names.name;
    case DELTA_T:
        return QStringLiteral("#DeltaT ") + names.timeDifference;
    case ENERGY_PSD:
        return QStringLiteral("PSDvsE ") + names.name;
    case ENERGY_ENERGY:
        return QStringLiteral("EvsE ") + names.energyPair;
    case TOF_ENERGY:
        return QStringLiteral("#DeltaTvsE ") + names.name;
    case MCS:
        return QStringLiteral("MCS ") + names.name;
    default:
        return QString();
    }
}

void DataProcess::UpdatePlotName(unsigned int ch, plotType_t p) {
    // For a type that is neither a histogram nor MCS the locker is empty and no branch below runs.
    QMutexLocker lock(plotMutex(ch, p));
    if (isHistoSlot(p))
        channelRecords[ch].histograms[p]->SetName(plotName(ch, p));
    else if (p == MCS)
        channelRecords[ch].mcsGraph->SetName(plotName(ch, p));
}

void DataProcess::RecreateGraph(unsigned int ch) {
    // Held over both steps, so a drawing thread never meets the empty pointer between freeing the
    // old graph and building the new one.
    QMutexLocker lock(channelRecords[ch].mcsGraphMutex.get());
    channelRecords[ch].mcsGraph.reset();
    channelRecords[ch].mcsGraph = std::make_unique<CTGraph>(static_cast<int>(ch), plotName(ch, MCS));
}

void DataProcess::DrawGraph(unsigned int ch, velk::root::Pad &pad) {
    QMutexLocker lock(channelRecords[ch].mcsGraphMutex.get());
    channelRecords[ch].mcsGraph->Draw(pad);
}

void DataProcess::DrawHistogram(unsigned int ch, plotType_t p, bool rois, velk::root::Pad &pad) {
    // Taken before GetHisto so the pointer stays valid while drawing; GetHisto still throws for a
    // type without a histogram, and the locker then unlocks on the way out.
    QMutexLocker lock = LockerPlot(ch, p);
    GetHisto(ch, p)->Draw(pad, rois, false, "");
}

void DataProcess::ClearGraph(unsigned int ch) {
    QMutexLocker lock(channelRecords[ch].mcsGraphMutex.get());
    channelRecords[ch].mcsGraph->ResetAll();
}

void DataProcess::UnZoomPlot(unsigned int ch, plotType_t p) {
    QMutexLocker lock(plotMutex(ch, p));
    if (isHistoSlot(p))
        channelRecords[ch].histograms[p]->UnZoom();
    else if (p == MCS)
        channelRecords[ch].mcsGraph->UnZoom();
}

void DataProcess::ClearHistogram(unsigned int ch, plotType_t p) {
    QMutexLocker lock(plotMutex(ch, p));
    channelRecords[ch].histograms[p]->ResetAll();
}

// The lock covers only the copying, so the copy matches one moment between fills. It has no lock
// of its own afterwards.
CTHisto *DataProcess::CloneHisto(unsigned int ch, plotType_t p) const {
    QMutexLocker lock(plotMutex(ch, p));
    return new CTHisto(channelRecords[ch].histograms[p].get());
}

rootfile::RootStatus DataProcess::WritePlot(unsigned int ch, plotType_t p, filterLevel_t level,
                                            const RootDirectory &where) {
    // Held until the axes are switched back, so no draw sees the temporary raw axes.
    QMutexLocker lock(plotMutex(ch, p));
    CTHisto &h = *channelRecords[ch].histograms[p];
    // Stored histograms always carry raw axes.
    const bool calibratedX = h.isCalibrated(AXIS_X);
    const bool calibratedY = h.isCalibrated(AXIS_Y);
    if (calibratedX)
        h.enableCalibration(false, AXIS_X);
    if (calibratedY)
        h.enableCalibration(false, AXIS_Y);
    // The status is kept rather than returned at once, so a failed write also gets its calibrated
    // axes back. Only axes that were calibrated before are switched on again.
    rootfile::RootStatus status = h.Write(level, where);
    if (calibratedX)
        h.enableCalibration(true, AXIS_X);
    if (calibratedY)
        h.enableCalibration(true, AXIS_Y);
    return status;
}

rootfile::RootStatus DataProcess::WriteGraph(unsigned int ch, int trace,
                                             const RootDirectory &where) {
    QMutexLocker lock(channelRecords[ch].mcsGraphMutex.get());
    return channelRecords[ch].mcsGraph->Write(trace, where);
}

// A counter, not a flag, so a plot shown twice still counts as shown after one decrease.
// Two-dimensional types are ignored, and IsShownPlot reports false for them.
void DataProcess::IncreaseShown(unsigned int ch, plotType_t p) {
    if (isOneD(p))
        ++channelRecords[ch].shownCount[p];
    else if (p == MCS)
        ++channelRecords[ch].mcsShownCount;
}

void DataProcess::DecreaseShown(unsigned int ch, plotType_t p) {
    if (isOneD(p))
        --channelRecords[ch].shownCount[p];
    else if (p == MCS)
        --channelRecords[ch].mcsShownCount;
}

bool DataProcess::IsShownPlot(unsigned int ch, plotType_t p) const {
    if (isOneD(p))
        return channelRecords[ch].shownCount[p] != 0;
    if (p == MCS)
        return channelRecords[ch].mcsShownCount != 0;
    return false;
}

// Number of channels that have a shown counter for this type; 0 for types without one.
unsigned int DataProcess::PlotShownSize(plotType_t p) const {
    return (isOneD(p) || p == MCS) ? static_cast<unsigned int>(channelRecords.size()) : 0;
}

// Changes only the edge. Whether the edge counts as set, and whether the cut applies, are separate
// flags of the Cut.
void DataProcess::SetCutVal(cutVariable_t v, unsigned int ch, cutLevel_t level, double value) {
    Cut &cut = channelRecords[ch].cuts[v];
    if (level == CUT_LOW)
        cut.low = value;
    else if (level == CUT_HIGH)
        cut.high = value;
}

double DataProcess::GetCalibratedCutValue(unsigned int ch, plotType_t p, cutVariable_t v,
                                          cutLevel_t level) const {
    const Cut &cut = channelRecords[ch].cuts[v];
    double edge = 0.0;
    if (level == CUT_LOW)
        edge = cut.low;
    else if (level == CUT_HIGH)
        edge = cut.high;
    else
        return 0.0;
    // The stored edge is raw and is converted by the X axis of plot p, so p has to be a histogram
    // type with the cut's quantity on X. An edge that was never set is converted as 0.0.
    return channelRecords[ch].histograms[p]->getCalibratedValue(edge, AXIS_X);
}

namespace {

template <typename Test>
bool anyOfBuiltChannels(const Configuration &config, std::size_t records, unsigned int ch,
                        Test &&test) {
    if (ch < config.GetNumberOfDPPChannels())
        return test(ch);
    // A virtual channel inherits the switches of the channels it is built from.
    const int used = std::min<int>(config.evtBldNCh, static_cast<int>(config.evtBldChannels.size()));
    for (int i = 0; i < used; ++i) {
        const unsigned int source = config.evtBldChannels[i];
        // Only DPP channels with a record are asked, which also keeps a virtual channel from being
        // built on another one here.
        if (source < config.GetNumberOfDPPChannels() && source < records && test(source))
            return true;
    }
    return false;
}

} // namespace

// Looks at the switch alone: a cut that is applied but has no edge set counts too.
bool DataProcess::atLeastOneCut(unsigned int ch) const {
    return anyOfBuiltChannels(configuration, channelRecords.size(), ch, [this](unsigned int c) {
        for (const Cut &cut : channelRecords[c].cuts) {
            if (cut.apply)
                return true;
        }
        return false;
    });
}

bool DataProcess::atLeastOneRejection(unsigned int ch) const {
    return anyOfBuiltChannels(configuration, channelRecords.size(), ch, [this](unsigned int c) {
        return channelRecords[c].rejections[0] || channelRecords[c].rejections[1];
    });
}

// Updates the record only. Histograms keep their previous coefficients until
// SetHistoCalibrationCoefficients is called for each axis.
void DataProcess::SetCalibrationCoefficients(unsigned int ch, const QVector<double> &coefficients,
                                             const QString &unit) {
    channelRecords[ch].energyCalibration.setCoefficient(
        std::vector<double>(coefficients.begin(), coefficients.end()), unit);
}

void DataProcess::SetHistoCalibrationCoefficients(unsigned int ch, plotType_t p, axisType_t axis) {
    QMutexLocker lock(plotMutex(ch, p));
    CTHisto &h = *channelRecords[ch].histograms[p];
    if (p == ENERGY_ENERGY && axis == AXIS_Y) {
        // The Y axis shows the partner's energy.
        int partner = -1;
        if (configuration.coincidenceMode == COUPLES)
            partner = static_cast<int>(ch) - 1;
        else if (configuration.coincidenceMode == ONE2ALL)
            partner = configuration.referenceChannel;
        if (partner >= 0 && static_cast<std::size_t>(partner) < channelRecords.size())
            h.setCalibrationCoefficients(channelRecords[partner].energyCalibration, axis);
        // Returns even without a partner, leaving the Y axis as it was rather than giving it this
        // channel's own calibration.
        return;
    }
    h.setCalibrationCoefficients(channelRecords[ch].energyCalibration, axis);
}

// Takes a copy, so later changes to the energy calibration do not alter it.
void DataProcess::SetOfflinesourceCalibrationCoefficients() {
    for (DataProcessCh &record : channelRecords)
        record.offlineSourceCalibration = record.energyCalibration;
}

// Coefficients 0, 1, 0 and all zeros count as undefined, while 0, 0.5, 0 counts as defined. At
// least three coefficients must be present.
bool DataProcess::IsCalibrationDefined(unsigned int ch) const {
    const auto &c = channelRecords[ch].energyCalibration.coefficients;
    return !(c[0] == 0.0 && c[2] == 0.0 && (c[1] == 1.0 || c[1] == 0.0));
}

// Both edges are inclusive. With regions 10 to 20 and 15 to 30, x = 17 gives index 0, the earlier
// entry.
int DataProcess::FindROIidxByPoint(unsigned int ch, plotType_t p, double x) const {
    const QVector<RegionOfInterest> &list = channelRecords[ch].rois[p];
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].lowEdge <= x && x <= list[i].highEdge)
            return i;
    }
    return -1;
}

QString DataProcess::printMeasurementError(const ValueError &measurement, QString unit,
                                           bool base1024, int precision) {
    return formatMeasurement(measurement, unit, base1024, precision);
}
