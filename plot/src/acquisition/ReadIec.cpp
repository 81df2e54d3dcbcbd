// IEC: 68-character records tagged "A004"; times and channel count on
// line 2, calibration on line 4, counts from line 59 five a line.
#include "acquisition/ImportedSpectraReader.h"
#include "acquisition/SpectraReader.h"
#include "acquisition/SpectrumLineParsing.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"

using namespace spectrumlines;

// The first 58 lines are mandatory, because recordLine throws when the stream ends early: four
// header lines, then the 54 that are skipped.
void SpectraReader::Read_iec() {
    auto recordLine = [this] { return requireLine().remove(QStringLiteral("A004")); };
    recordLine();
    const QString times = recordLine();
    const IecTimes header = iecTimes(times);
    fixTimes(timeOfSeconds(header.realSeconds), timeOfSeconds(header.liveSeconds));
    const int bins = header.channels;
    if (checkBinning && bins != expectedBins + 1)
        throw spectrumfailure::binning();
    recordLine();
    checkCalibration(iecCalibration(recordLine()));
    for (int skipped = 0; skipped < 54; ++skipped)
        recordLine();

    // Called only for its check: it throws for an unknown channel or plot before the lock is asked
    // for.
    histogram();
    auto locker = DataProcess::i()->LockerPlot(channel, plotType);
    int bin = 1;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().remove(QStringLiteral("A004"));
        // The first six characters repeat the zero-based number of the line's first channel, so
        // full lines must start with 0, 5, 10 and so on.
        if (line.mid(0, 6).trimmed().toInt() != bin - 1)
            throw spectrumfailure::corrupted();
        // The last line may be used in part: with 8 bins the second line supplies only three
        // values.
        for (int field = 0; field < 5 && bin <= bins; ++field, ++bin)
            setBin(bin, line.mid(6 + 10 * field, 10).trimmed().toDouble());
    }
    checkBinsRead(bin - 1);
}

void ImportedSpectraReader::probe_iec(unsigned &bins, CalibrationCoefficient &calibration) {
    auto recordLine = [this] { return requireLine().remove(QStringLiteral("A004")); };
    recordLine();
    // A negative channel count becomes 0 here, as the unsigned conversion would turn it into a
    // huge number.
    bins = unsigned(std::max(0, iecTimes(recordLine()).channels));
    recordLine();
    calibration = iecCalibration(recordLine());
}
