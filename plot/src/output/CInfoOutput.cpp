/*
 * Writes a plain text summary of a run from the configuration, the statistics and the channel
 * records. The constructor picks the name and opens the file, write() puts the text into it, and
 * the destructor closes and copies it. The stream gets its device after a successful open, so
 * write() takes a missing device as no file, while the destructor asks the file itself.
 */
#include "output/CInfoOutput.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"
#include "common/CQTime.h"
#include "common/Logger.h"
#include "dpp/Configuration.h"
#include "output/ChannelSummary.h"
#include "common/SafeFileName.h"
#include "output/RunFileNames.h"
#include "output/RunOutputFailures.h"

#include <cmath>


CInfoOutput::CInfoOutput() {
    const std::optional<QDir> merovix = runfiles::merovixFolder();
    if (!merovix)
        return;
    const Configuration &configuration = *Configuration::i();
    // Prefix, time part and run id are cleaned as one string; the suffix is added afterwards and
    // so reaches the name unchanged.
    const QString name = safeFileNamePart(runfiles::firstLine(*merovix, QStringLiteral("prefix_id.txt")) +
                                          runfiles::timePart() + configuration.runId) +
                         QStringLiteral("_info.txt");
    file.setFileName(configuration.outputPath.absoluteFilePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__,
                          QStringLiteral("Cannot open run info output file ") + file.fileName());
        RunOutputFailures::report(file.fileName(), file.errorString());
        return;
    }
    Logger::LogString(LoggerSeverity::INFO, __LINE__, __FILE__,
                      QStringLiteral("Writing run info output file ") + file.fileName());
    stream.setDevice(&file);
}

CInfoOutput::~CInfoOutput() {
    if (!file.isOpen())
        return;
    // Closed before copying, so that text still held by the stream is in the file that gets
    // copied.
    runfiles::closeChecked(stream, file);
    runfiles::copyToGlobalFolder(file.fileName());
}

void CInfoOutput::write() {
    if (!stream.device())
        return;
    const Configuration &configuration = *Configuration::i();
    const Statistics &statistics = *Statistics::i();
    DataProcess &store = *DataProcess::i();
    stream << "Run ID = " << configuration.runId << '\n';
    stream << "Start time = " << statistics.runStartTime.toString() << '\n';
    stream << "Stop time = " << statistics.runStopTime.toString() << '\n';
    stream << '\n';

    const unsigned total = configuration.GetTotalNumberOfChannels();
    for (unsigned ch = 0; ch < total; ++ch) {
        const Channel *channel = configuration.GetChannel(ch);
        // A null, disabled or inactive channel is left out, yet ch keeps counting, so it stays the
        // absolute index used for the summary and the record.
        if (!channel || !channel->enabled || !channel->isActive())
            continue;
        const ChannelSummary summary = summarizeChannel(ch);
        stream << channel->GetName() << '\n';
        stream << "\tEnergy calibration: " << store.channelRecords[ch].energyCalibration.toTString() << '\n';
        stream << "\tReal time = " << summary.realTime << '\n';
        stream << "\tLive time = " << summary.liveTime << '\n';
        stream << "\tDead time = " << summary.deadTime << '\n';
        // Particle counters are indented one tab deeper than the rest.
        for (const ChannelSummary::Counter &c : summary.counters)
            stream << (c.particle ? "\t\t" : "\t") << c.label << c.counter->now
                   << "; average rate (cps) = " << averageRateText(*c.counter) << '\n';
        stream << '\n';
    }
    stream.flush();
}
