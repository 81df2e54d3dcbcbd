// TXT3: the calibration line (not for time spectra), real and live time,
// then "channel count energy" per bin.
#include "acquisition/ImportedSpectraReader.h"
#include "acquisition/SpectraReader.h"
#include "acquisition/SpectrumLineParsing.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"

#include <QStringList>

#include <cmath>

using namespace spectrumlines;

void SpectraReader::Read_txt3() {
    // Time spectra have no calibration line, so their first line is already the real time; reading
    // one here would shift all that follows.
    if (plotType != TIME_DISTRIBUTION && plotType != DELTA_T) {
        checkCalibration(txt3Calibration(requireLine()));
    }
    auto timeLine = [this] {
        const QStringList pieces = requireLine().split(QStringLiteral(" = "));
        if (pieces.size() < 2)
            throw spectrumfailure::corrupted();
        return CQTime::fromString(pieces[1]);
    };
    const CQTime realTime = timeLine();
    if (!targetHisto)
        Statistics::i()->setFixedRealtime(realTime, channel);
    const CQTime liveTime = timeLine();
    fixTimes(realTime, liveTime);

    histogram();
    auto locker = DataProcess::i()->LockerPlot(channel, plotType);
    // Step becomes the energy difference of the first two channels in two parts: with energies 10
    // and 12, channel 0 makes it -10 and channel 1 adds 12, which leaves 2.
    double firstEnergy = 0.0, step = 0.0;
    int i = 0;
    for (; !stream.atEnd(); ++i) {
        const QStringList parts = stream.readLine().split(QLatin1Char(' '));
        if (parts.size() != 3)
            throw spectrumfailure::corrupted();
        const int channelNumber = integerOf(parts[0]);
        const double energy = parts[2].toDouble();
        if (channelNumber == 0) {
            firstEnergy = energy;
            step -= energy;
        } else if (channelNumber == 1) {
            step += energy;
        }
        // A line whose channel number is not its index still passes if its energy lies that many
        // steps from the first. With first energy 10 and step 2, energy 20 fits index 5.
        if (channelNumber != i && std::nearbyint(std::fabs((energy - firstEnergy) / step)) != i)
            throw spectrumfailure::corrupted();
        // The bin follows from the line's position; the channel number serves only for the check
        // above.
        setBin(i + 1, integerOf(parts[1]));
    }
    checkBinsRead(i);
}

// Must take the header lines in the same order as Read_txt3, with the same exception for time
// spectra. A file that ends after them is corrupted.
void ImportedSpectraReader::probe_txt3(unsigned &bins, CalibrationCoefficient &calibration) {
    if (plotType != TIME_DISTRIBUTION && plotType != DELTA_T)
        calibration = txt3Calibration(requireLine());
    requireLine(); // real time
    requireLine(); // live time
    if (stream.atEnd())
        throw spectrumfailure::corrupted();
    const unsigned lines = countLines();
    bins = lines + 1;
}
