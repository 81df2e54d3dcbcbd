// N42: the document through Cn42Parser; counts, times, start and the
// regions of interest from its peak results.
#include "acquisition/ImportedSpectraReader.h"
#include "acquisition/SpectraReader.h"
#include "acquisition/SpectrumLineParsing.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "output/Cn42Parser.h"
#include "root/CTHisto.h"

#include <algorithm>

using namespace spectrumlines;

// The parser works from the file name, not from the stream. The calibration is compared first, so
// a mismatch throws before any statistics or counts are changed.
void SpectraReader::Read_n42() {
    const Cn42Parser parser(fileName);
    checkCalibration(parser.getCalibrationcoefficient());
    // A reader that fills targetHisto neither needs nor stores the start and the times; without
    // one all three are mandatory.
    if (!targetHisto) {
        const QDateTime start = parser.getStartDateTime();
        if (!start.isValid())
            throw LocalizedException(QStringLiteral("Cannot open spectrum. Invalid or missing StartDateTime field"),
                                     QString());
        const CQTime realTime = parser.getRealtime();
        if (realTime.unset)
            throw LocalizedException(
                QStringLiteral("Cannot open spectrum. Missing mandatory RealTimeDuration field"), QString());
        const CQTime liveTime = parser.getLivetime();
        if (liveTime.unset)
            throw LocalizedException(
                QStringLiteral("Cannot open spectrum. Missing mandatory LiveTimeDuration field"), QString());
        // Stored only after start, real and live time have all been checked, so a missing field
        // leaves the statistics as they were.
        Statistics::i()->runStartTime = start;
        fixTimes(realTime, liveTime);
    }
    const QString data = parser.getChanneldata();
    // Null stands for data that could not be decoded; a string that is merely empty goes on to the
    // bin check.
    if (data.isNull())
        throw LocalizedException(
            QStringLiteral("Cannot open spectrum. Unable to decode 'compressionCode'"),
            QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.compressioncode"));

    // This is the stored plot even when setBin writes to targetHisto; its X axis is needed for the
    // regions below.
    CTHisto &histo = histogram();
    DataProcess &store = *DataProcess::i();
    auto locker = store.LockerPlot(channel, plotType);
    int bin = 0;
    forEachN42Value(data, [&](double value) { setBin(++bin, value); });
    checkBinsRead(bin);

    if (plotType > DELTA_T)
        return; // regions of interest exist on one-dimensional plots only
    const QVector<double> starts = parser.getStartEnergyValues();
    const QVector<double> ends = parser.getEndEnergyValues();
    const QVector<double> gross = parser.getGrossCounts();
    const QVector<double> energies = parser.getSpectrumPeakEnergyValues();
    const QVector<double> expected = parser.getSpectrumPeakExpectedEnergyValues();
    const QVector<double> widths = parser.getSpectrumPeakFWHMValues();
    const QVector<double> netAreas = parser.getSpectrumPeakNetAreaValues();
    const QVector<double> netErrors = parser.getSpectrumPeakNetAreaUncertaintyValues();
    // The lists may differ in length, so each is tested before it is indexed. Two starts and three
    // energies make three regions, the third with both edges at 0.
    const int count = std::max({starts.size(), gross.size(), energies.size()});
    if (count == 0)
        return;
    // Reached only when the file brings regions of its own; otherwise the plot keeps the ones it
    // has.
    store.ClearAllROIs(channel, plotType);
    const bool calibrated = histo.isCalibrated(AXIS_X);
    auto raw = [&](double energy) { return histo.getInvertedValue(energy, AXIS_X); };
    for (int i = 0; i < count; ++i) {
        const bool edges = i < starts.size();
        RegionOfInterest roi(edges ? raw(starts[i]) : 0.0, edges && i < ends.size() ? raw(ends[i]) : 0.0);
        if (i < gross.size())
            roi.grossCounts = gross[i];
        if (i < energies.size()) {
            roi.centroid = calibrated ? energies[i] : raw(energies[i]);
            // A width has to be converted as the distance between two positions, or the
            // calibration's offset would enter it. If raw undoes 10 + 2c, a peak at 210 with width
            // 4 gives 100 - 98 = 2, while raw(4) would give -3.
            if (i < widths.size())
                roi.fwhm = calibrated ? widths[i] : raw(energies[i]) - raw(energies[i] - widths[i]);
        }
        if (i < expected.size())
            roi.energy = expected[i];
        if (i < netAreas.size())
            roi.netCounts = netAreas[i];
        if (i < netErrors.size())
            roi.netCountsError = netErrors[i];
        store.AddROI(channel, plotType, roi);
    }
}

void ImportedSpectraReader::probe_n42(unsigned &bins, CalibrationCoefficient &calibration) {
    const Cn42Parser parser(fileName);
    calibration = parser.getCalibrationcoefficient();
    const QString data = parser.getChanneldata();
    if (data.isNull())
        throw LocalizedException(
            QStringLiteral("Cannot open spectrum. Unable to decode 'compressionCode'"),
            QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.compressioncode"));
    // The callback does nothing, as only the returned number matters. One less is reported, and 0
    // stays 0 because the subtraction would otherwise wrap in the unsigned result.
    const int steps = forEachN42Value(data, [](double) {});
    bins = steps > 0 ? unsigned(steps - 1) : 0;
}
