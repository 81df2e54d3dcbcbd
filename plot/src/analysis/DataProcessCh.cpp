/*
 * Moves and destroys a channel's record, keeping each plot together with the lock that guards it.
 * Moves swap the plots and copy the plain settings, and destruction frees each plot under its
 * lock.
 */
#include "analysis/DataProcessCh.h"

#include "analysis/CTGraph.h"
#include "root/CTHisto.h"

#include <utility>

DataProcessCh::DataProcessCh() = default;

DataProcessCh::~DataProcessCh() {
    freePlots();
}

DataProcessCh::DataProcessCh(DataProcessCh &&other) noexcept {
    *this = std::move(other);
}

// The source keeps the target's former plots and ends with empty lists.
DataProcessCh &DataProcessCh::operator=(DataProcessCh &&other) noexcept {
    if (this == &other)
        return *this;
    // When a vector erases an element, these swaps pass the removed record's plots to the last
    // element, whose destructor frees them.
    swapPlots(other);
    copySettings(other);
    calibrationPoints = std::move(other.calibrationPoints);
    rois = std::move(other.rois);
    return *this;
}

void DataProcessCh::swapPlots(DataProcessCh &other) noexcept {
    histograms.swap(other.histograms);
    // Swapped along with the histograms, so each mutex still guards the same object.
    histogramMutexes.swap(other.histogramMutexes);
    mcsGraph.swap(other.mcsGraph);
    mcsGraphMutex.swap(other.mcsGraphMutex);
}

// A new plain setting must be added here, or it is lost when records shift.
void DataProcessCh::copySettings(const DataProcessCh &other) {
    shownCount = other.shownCount;
    mcsShownCount = other.mcsShownCount;
    dwellTime = other.dwellTime;
    t0 = other.t0;
    t1 = other.t1;
    tRecent = other.tRecent;
    xAxisMode = other.xAxisMode;
    cuts = other.cuts;
    rejections = other.rejections;
    energyCalibration = other.energyCalibration;
    offlineSourceCalibration = other.offlineSourceCalibration;
    psdThreshold = other.psdThreshold;
}

void DataProcessCh::freePlots() {
    for (int p = 0; p < HISTO_PLOT_COUNT; ++p) {
        if (histogramMutexes[p]) {
            // The inner scope unlocks the mutex before it is destroyed below.
            QMutexLocker lock(histogramMutexes[p].get());
            histograms[p].reset();
        }
        histograms[p].reset();
        histogramMutexes[p].reset();
    }
    if (mcsGraphMutex) {
        QMutexLocker lock(mcsGraphMutex.get());
        mcsGraph.reset();
    }
    mcsGraph.reset();
    mcsGraphMutex.reset();
}
