/*
 * Gives the format writers a checked output stream, checked access to the histogram store and the
 * channel times. Errors that can be raised at once are thrown as SpectrumWriteError; a failure
 * found only when the stream closes goes into the caller's string, since it surfaces in a
 * destructor. File failures are also reported to the run's record, while a wrong channel or plot
 * type is only thrown.
 */
#include "output/SpectrumFileSupport.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"
#include "output/CSpectrumOutput.h"
#include "output/RunOutputFailures.h"

#include <cerrno>
#include <cstring>
#include <locale>

namespace spectrum {

SpectrumFile::SpectrumFile(const QString &fileName, QString &failure)
    : std::ofstream(fileName.toUtf8().constData(), std::ios::out | std::ios::trunc), name(fileName),
      failure(failure) {
    if (!is_open())
        failOpening(fileName, QString::fromLocal8Bit(std::strerror(errno)));
    // A global locale could write a decimal comma or group digits; this must precede the first
    // output.
    imbue(std::locale::classic());
}

SpectrumFile::~SpectrumFile() {
    // Closing flushes the last buffer, so the state is complete only afterwards; fail() also keeps
    // errors from earlier writes.
    close();
    if (!fail())
        return;
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    RunOutputFailures::report(name, reason);
    failure = QStringLiteral("Error writing file %1: %2").arg(name, reason);
}

void failOpening(const QString &fileName, const QString &reason) {
    RunOutputFailures::report(fileName, reason);
    throw SpectrumWriteError(QStringLiteral("Error opening file %1").arg(fileName).toStdString());
}

void failWriting(const QString &fileName, const QString &reason) {
    RunOutputFailures::report(fileName, reason);
    throw SpectrumWriteError(
        QStringLiteral("Error writing file %1: %2").arg(fileName, reason).toStdString());
}

void requireChannel(unsigned int channel) {
    if (channel >= DataProcess::i()->channelRecords.size())
        throw SpectrumWriteError(
            QStringLiteral("Cannot save spectrum: channel %1 is not in the histogram store").arg(channel)
                .toStdString());
}

// Takes no lock itself: callers hold the plot's locker while they read bins through the returned
// reference.
CTHisto &histogramOf(unsigned int channel, plotType_t plot) {
    requireChannel(channel);
    // The type indexes the histogram array below, so it is checked first.
    if (plot < ENERGY || plot > TOF_ENERGY)
        throw SpectrumWriteError(
            QStringLiteral("Cannot save plot type %1 in this spectrum format").arg(int(plot)).toStdString());
    CTHisto *histogram = DataProcess::i()->channelRecords[channel].histograms[plot].get();
    if (!histogram)
        throw SpectrumWriteError(
            QStringLiteral("Cannot save spectrum: channel %1 has no plots").arg(channel).toStdString());
    return *histogram;
}

double realTimeSeconds(unsigned int channel) {
    // The factor turns picoseconds into seconds: 5e12 gives 5 s. The channel is not checked here;
    // the writers call histogramOf() before.
    return double(Statistics::i()->channels[channel].timetagOut.now) * 1e-12;
}

double liveTimeSeconds(unsigned int channel) {
    Statistics *statistics = Statistics::i();
    // With 5 s of real time and a dead fraction of 0.1 this gives 4.5 s.
    return double(statistics->channels[channel].timetagOut.now) *
           (1.0 - statistics->getDeadFraction(channel)) * 1e-12;
}

} // namespace spectrum
