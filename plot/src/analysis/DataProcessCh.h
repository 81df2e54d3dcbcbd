#pragma once

#include "analysis/Cut.h"
#include "analysis/RegionOfInterest.h"
#include "common/CalibrationCoefficient.h"
#include "common/CalibrationPoint.h"

#include <QRecursiveMutex>
#include <QVector>

#include <array>
#include <memory>

class CTGraph;
class CTHisto;

// Histogram slots of a record: plot types ENERGY to TOF_ENERGY.
inline constexpr int HISTO_PLOT_COUNT = 7;
// Plot types with a ROI list, a shown counter and a cut: ENERGY to DELTA_T.
inline constexpr int ONE_D_PLOT_COUNT = 4;

// The histogram store's record of one channel (absolute index): its plots
// with one recursive lock each, and the analysis settings the pipeline and
// the windows share. Either every plot and lock exists (after
// DataProcess::InitializeChannel) or none does. Moved, never copied: a move
// exchanges the plots with the source.
class DataProcessCh {
public:
    DataProcessCh();
    // Each plot is deleted while its lock is held, then the lock.
    ~DataProcessCh();
    DataProcessCh(const DataProcessCh &) = delete;
    DataProcessCh &operator=(const DataProcessCh &) = delete;
    DataProcessCh(DataProcessCh &&other) noexcept;
    DataProcessCh &operator=(DataProcessCh &&other) noexcept;

    std::array<std::unique_ptr<CTHisto>, HISTO_PLOT_COUNT> histograms;
    std::array<std::unique_ptr<QRecursiveMutex>, HISTO_PLOT_COUNT> histogramMutexes;
    std::array<int, ONE_D_PLOT_COUNT> shownCount{}; // windows showing the plot
    std::unique_ptr<CTGraph> mcsGraph;               // count-rate graph (plot type MCS)
    std::unique_ptr<QRecursiveMutex> mcsGraphMutex;
    int mcsShownCount = 0;

    // Count-rate graph settings, written by the graph settings panel.
    double dwellTime = 1.0; // s between two graph points; read by the intake thread
    double t0 = 0.0;        // s, start of the "Time interval" X range
    double t1 = 100.0;      // s, end of the "Time interval" X range
    double tRecent = 100.0; // s, length of the "Most recent" X window
    int xAxisMode = 1;      // 0 "Time interval", 1 "Most recent"

    // Written by the GUI thread, read by the intake thread without a lock: a
    // new value takes effect at the latest with the next event.
    std::array<Cut, 4> cuts;         // by cutVariable_t
    std::array<bool, 2> rejections{}; // by rejectionType_t
    CalibrationCoefficient energyCalibration;
    // The list reader's way back from a replayed calibrated energy to ADC channels.
    CalibrationCoefficient offlineSourceCalibration;
    QVector<CalibrationPoint> calibrationPoints;
    std::array<QVector<RegionOfInterest>, ONE_D_PLOT_COUNT> rois; // GUI thread only
    double psdThreshold = 0.0; // PSD below: particle 0, at or above: particle 1

private:
    void swapPlots(DataProcessCh &other) noexcept;
    void copySettings(const DataProcessCh &other);
    void freePlots();
};
