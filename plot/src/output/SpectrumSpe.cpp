// SPE: key lines ("$MEAS_TIM:", "$DATE_MEA:", "$DATA:", ...) each followed
// by its values; "$DATA:" declares the last channel N and gives N + 1 counts.
#include "output/CSpectrumOutput.h"
#include "output/SpectrumFileSupport.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"

void CSpectrumOutput::write_spe(const QString &fileName, unsigned int channel, plotType_t plot,
                                filterLevel_t level) {
    spectrum::SpectrumFile out(fileName, writeFailure);
    // Also vouches for the channel number, which the time functions and the record lookup below
    // use unchecked.
    const CTHisto &histogram = spectrum::histogramOf(channel, plot);
    DataProcess &store = *DataProcess::i();

    // Live time first, then real time: 5 s with a tenth of it dead gives "4.5 5".
    out << "$MEAS_TIM:\n"
        << spectrum::liveTimeSeconds(channel) << ' ' << spectrum::realTimeSeconds(channel) << '\n';
    out << "$DATE_MEA:\n"
        << Statistics::i()->runStartTime.toString(QStringLiteral("MM-dd-yyyy hh:mm:ss")).toStdString() << '\n';
    {
        // The block limits the lock to the bin reads; calibration and points are written after its
        // release.
        auto locker = store.LockerPlot(channel, plot);
        const int bins = histogram.GetNbinsX();
        // With 1024 bins the line reads 0 and 1024, and 1025 counts follow. The last one is bin
        // 1025, the overflow bin, which keeps the declared range and the number of lines in step.
        out << "$DATA:\n0\t" << bins << '\n';
        for (int bin = 1; bin <= bins + 1; ++bin)
            out << histogram.GetBinContent(level, bin, 0) << '\n';
    }
    const DataProcessCh &record = store.channelRecords[channel];
    const CalibrationCoefficient &calibration = record.energyCalibration;
    out << "$ENER_FIT:\n"
        << calibration.C_keV(0) << ' ' << calibration.C_keV(1) << ' ' << calibration.C_keV(2) << '\n';
    // The key is left out altogether when there are no points, so a count of zero is never
    // written.
    if (!record.calibrationPoints.isEmpty()) {
        out << "$ENER_DATA:\n" << record.calibrationPoints.size() << '\n';
        for (const CalibrationPoint &point : record.calibrationPoints)
            out << point.AdcChannel() << ' ' << point.Energy() << '\n';
    }
    out << "$DATA_ID:\n" << path.toStdString() << '\n';
}
