#pragma once

#include "common/Enumerations.h"

#include <QString>
#include <QStringList>

#include <array>

// One channel's energy spectrum at one filter level as an N42 document:
// instrument and detector, calibration, start, real and live time, the
// channel data, the regions of interest as energy windows and their peak
// results. Every text is taken at construction, under the energy plot's
// lock; WriteXMLN42File only writes them.
class Cn42Spectrum {
public:
    // channel: an absolute index inside the histogram store.
    Cn42Spectrum(unsigned int channel, filterLevel_t level);
    ~Cn42Spectrum();

    // Throws SpectrumWriteError "Error opening file " + name when the file
    // cannot be written.
    void WriteXMLN42File(const QString &fileName) const;

    QString instrumentId, manufacturerName, modelName, classCode;
    std::array<QString, 3> componentNames, componentVersions;
    QString detectorId, detectorCategoryCode, detectorKindCode;
    QString calibrationId, coefficientValues;
    QString measurementId, measurementClassCode, startDateTime, realTimeDuration;
    QString spectrumId, spectrumDetectorReference, spectrumCalibrationReference, liveTimeDuration;
    QString compressionCode, channelData;
    QString grossCountsId, grossCountsDetectorReference, grossCountsWindowsReference, countData;
    QString energyWindowsId, windowStartEnergyValues, windowEndEnergyValues;
    QString analysisReference;
    QStringList peakIds, peakEnergies, peakExpectedEnergies, peakWidths, peakNetAreas, peakNetAreaUncertainties;
};
