#pragma once

#include "analysis/DataProcessCh.h"
#include "analysis/ValueError.h"
#include "common/Enumerations.h"

#include <QMutexLocker>
#include <QString>
#include <QVector>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class Configuration;
class CTGraph;
class FillBlock;
class CTWave;
class DPPData;
struct RootDirectory;
namespace rootfile {
struct RootKey;
struct RootStatus;
}
namespace velk::root {
class Pad;
}

// The process-wide histogram store: one record per absolute channel (DPP
// channels board after board, then the virtual channels). Owned by the main
// window, reached everywhere through i().
//
// Every fill by the intake thread and every draw, clear, zoom, rename,
// rebuild or write by the GUI thread takes the plot's own lock; the intake
// thread never holds two. The intake thread's pipeline fills a block of
// events at a time (FillHistograms), one lock per plot and block. Record management (DefineVectorsSize,
// InsertElement, RemoveElement, EmptyVectors) runs only while no intake
// thread processes events. ROI, calibration-point and cut edits take no lock.
class DataProcess {
public:
    explicit DataProcess(Configuration &configuration);
    DataProcess(const DataProcess &) = delete;
    DataProcess &operator=(const DataProcess &) = delete;

    static DataProcess *i() { return instance; }
    static void initialize_i(DataProcess *store) { instance = store; }

    // One record per channel of the configuration: new records are fresh,
    // surplus ones at the end are destroyed.
    void DefineVectorsSize();
    // The seven histograms and the count-rate graph, each with its lock,
    // built from the channel's settings.
    void InitializeChannel(unsigned int ch);
    void InsertElement(unsigned int i);
    void RemoveElement(unsigned int i);
    void EmptyVectors() { channelRecords.clear(); }
    // Unlocked; std::out_of_range for a channel past the records or a plot
    // type outside ENERGY..TOF_ENERGY.
    CTHisto *GetHisto(unsigned int ch, plotType_t p) const;
    QRecursiveMutex *GetHistoMtx(unsigned int ch, plotType_t p) const;

    // The plot's lock (a histogram slot, or the graph for MCS); for any other
    // plot type a locker that holds nothing.
    QMutexLocker LockerPlot(unsigned int ch, plotType_t p) const {
        return QMutexLocker(plotMutex(ch, p));
    }
    // The same, on the heap, never null: for callers collecting several.
    std::unique_ptr<QMutexLocker> LockerPlotPtr(unsigned int ch, plotType_t p) const {
        return std::make_unique<QMutexLocker>(plotMutex(ch, p));
    }

    // Filling (intake thread), each under the plot's lock.
    void FillHistogram(unsigned int ch, plotType_t p, filterLevel_t level, double x);
    void FillHistogram(unsigned int ch, plotType_t p, filterLevel_t level, double x, double y);
    // One point at t s: ten rates and ten errors in mcsTrace_t order.
    void FillGraph(unsigned int ch, double t, const double *rates, const double *errors);
    // Energy, time interval since the channel's previous event at the level
    // (all ones before the first) and, on PSD boards, PSD and PSD vs energy.
    void UpdateHistograms(filterLevel_t level, const DPPData &ev, unsigned long previousTimeTag);
    // A block's fills, plot by plot, each plot's under its lock held once:
    // a window sees a plot before or after the block, never half of it.
    void FillHistograms(FillBlock &block);
    // previousTime -1.0: no earlier event of the virtual channel.
    void UpdateVirtualChHistograms(filterLevel_t level, unsigned int virtualIndex, double energy,
                                   double time, double previousTime);
    // The event goes to the waveform plot when it is of the shown board and
    // channel and the last capture is at least 150 ms old.
    void UpdateWaveforms(const DPPData &ev);

    // Plot management (GUI thread).
    QString plotName(unsigned int ch, plotType_t p) const;
    void UpdatePlotName(unsigned int ch, plotType_t p);
    void RecreateGraph(unsigned int ch);
    void DrawGraph(unsigned int ch, velk::root::Pad &pad);
    // The live histogram of the slot onto the pad, with its ROIs when `rois`.
    void DrawHistogram(unsigned int ch, plotType_t p, bool rois, velk::root::Pad &pad);
    void ClearGraph(unsigned int ch);
    void UnZoomPlot(unsigned int ch, plotType_t p);
    void ClearHistogram(unsigned int ch, plotType_t p);
    // Owned by the caller.
    CTHisto *CloneHisto(unsigned int ch, plotType_t p) const;
    // Into the given directory, with uncalibrated axes.
    rootfile::RootStatus WritePlot(unsigned int ch, plotType_t p, filterLevel_t level,
                                   const RootDirectory &where);
    // Trace 0 to 9 of the count-rate graph.
    rootfile::RootStatus WriteGraph(unsigned int ch, int trace, const RootDirectory &where);
    void IncreaseShown(unsigned int ch, plotType_t p);
    void DecreaseShown(unsigned int ch, plotType_t p);
    bool IsShownPlot(unsigned int ch, plotType_t p) const;
    unsigned int PlotShownSize(plotType_t p) const;

    // Cuts, rejections, calibration.
    void SetCutVal(cutVariable_t v, unsigned int ch, cutLevel_t level, double value);
    void SetCutApply(cutVariable_t v, unsigned int ch, bool on) {
        channelRecords[ch].cuts[v].apply = on;
    }
    double GetCalibratedCutValue(unsigned int ch, plotType_t p, cutVariable_t v,
                                 cutLevel_t level) const;
    bool atLeastOneCut(unsigned int ch) const;
    bool atLeastOneRejection(unsigned int ch) const;
    void SetCalibrationCoefficients(unsigned int ch, const QVector<double> &coefficients,
                                    const QString &unit);
    void SetHistoCalibrationCoefficients(unsigned int ch, plotType_t p, axisType_t axis);
    void SetOfflinesourceCalibrationCoefficients();
    bool IsCalibrationDefined(unsigned int ch) const;

    // Calibration points and regions of interest (GUI thread, no lock).
    void AddCalibrationPoint(unsigned int ch, CalibrationPoint point) {
        channelRecords[ch].calibrationPoints.append(point);
    }
    void InsertCalibrationPoint(unsigned int ch, int i, CalibrationPoint point) {
        channelRecords[ch].calibrationPoints.insert(i, point);
    }
    void RemoveCalibrationPoint(unsigned int ch, int i) {
        channelRecords[ch].calibrationPoints.remove(i);
    }
    void ClearCalibrationPoints(unsigned int ch) { channelRecords[ch].calibrationPoints.clear(); }
    void AddROI(unsigned int ch, plotType_t p, const RegionOfInterest &roi) {
        channelRecords[ch].rois[p].append(roi);
    }
    void RemoveROI(unsigned int ch, plotType_t p, unsigned int i) {
        channelRecords[ch].rois[p].remove(static_cast<int>(i));
    }
    void ClearAllROIs(unsigned int ch, plotType_t p) { channelRecords[ch].rois[p].clear(); }
    // The first ROI in list order with lowEdge <= x <= highEdge; -1 for none.
    int FindROIidxByPoint(unsigned int ch, plotType_t p, double x) const;
    int RoiFitMode(plotType_t p) const { return roiFitModes[p]; }

    // Time axes under the time-stamp resolution floor.
    unsigned int GetMinimumBinWidth_ps(unsigned int ch) const;
    // Upper edge (ns) giving the smallest bin width that is a whole multiple
    // of the floor and not below the requested one; 0.0 for plot types other
    // than TIME_DISTRIBUTION, DELTA_T and TOF_ENERGY.
    double GetConstrainedHMax(unsigned int ch, plotType_t p) const;
    void SetHistoXmin(unsigned int ch, plotType_t p, double value);
    void SetHistoXmax(unsigned int ch, plotType_t p, double value);
    void SetHistoYmin(unsigned int ch, plotType_t p, double value);
    void SetHistoYmax(unsigned int ch, plotType_t p, double value);
    void RebinXHisto(unsigned int ch, plotType_t p, int bins);
    void RebinYHisto(unsigned int ch, plotType_t p, int bins);
    // A new histogram in the slot from the channel's settings; uncalibrated.
    void RecreateHisto(unsigned int ch, plotType_t p);

    // ROI and calibration-point files. ch -1: every channel; plot -1: plot
    // types ENERGY to DELTA_T; an empty path: the project's autosave file.
    void SaveROIs(QString path, int ch, int plot);
    void LoadROIs(QString path, int ch, int plot);
    void SaveCalibrationPoints(QString path, int ch);
    void LoadCalibrationPoints(QString path, int ch);
    static QString printMeasurementError(const ValueError &measurement, QString unit,
                                         bool base1024, int precision);

    Configuration &configuration;
    std::vector<DataProcessCh> channelRecords;
    // 1 while the run-state machine acquires or processes; written only by it.
    int acquisitionRunning = 0;
    int mcsViewMode = 0; // count-rate graphs: 0 "cps vs time", 1 "cps histogram"
    // Made and deleted by the main window once the records exist; null while
    // no configuration is loaded.
    CTWave *wavePlot = nullptr;
    std::array<int, ONE_D_PLOT_COUNT> roiFitModes{}; // by plot type, see RegionOfInterest

private:
    QRecursiveMutex *plotMutex(unsigned int ch, plotType_t p) const;
    // The channel's name and the two names that take a partner channel.
    struct PlotNames {
        QString name;
        QString timeDifference;
        QString energyPair;
    };
    PlotNames plotNames(unsigned int ch) const;
    // The constrained edge of a time axis, logged when it differs from the
    // configured one.
    double constrainedEdge(unsigned int ch, plotType_t p, const QString &messageTemplate) const;
    QString autosavePath(const QString &extension) const;
    bool autosaveDisabled() const;
    // The file a save writes; none for an autosave that is off.
    std::optional<QString> savePath(const QString &path, int ch, const QString &projectExtension,
                                    const QString &channelExtension) const;
    std::size_t savedChannelCount() const;
    // The record a loaded key goes to; none (logged) for a key naming no channel.
    std::optional<std::size_t> loadTarget(const rootfile::RootKey &key, int ch,
                                          const QString &path) const;

    static inline DataProcess *instance = nullptr;
};
