#include "output/CInfoOutput.h"

#include "acquisition/Statistics.h"
#include "analysis/DataProcess.h"
#include "root/CTGraph.h"
#include "root/CTHisto.h"
#include "common/CQTime.h"
#include "common/Logger.h"
#include "guiIO/Configuration.h"
#include "output/RunFileNames.h"

#include <cmath>

namespace {

QString clockText(double seconds) {
    CQTime time(0, 0, 0, 0);
    time.setMSecs(static_cast<uint64_t>(std::floor(seconds * 1000.0 + 0.5)));
    return time.toString();
}

QString rateText(const EvtAndRate &counter) {
    return DataProcess::printMeasurementError(ValueError{counter.integral, counter.integralError}, QString(), false, 0);
}

} // namespace

CInfoOutput::CInfoOutput() {
    const std::optional<QDir> merovix = runfiles::merovixFolder();
    if (!merovix)
        return;
    const Configuration &configuration = *Configuration::i();
    const QString name = runfiles::firstLine(*merovix, QStringLiteral("prefix_id.txt")) + runfiles::timePart() +
                         configuration.runId + QStringLiteral("_info.txt");
    file.setFileName(configuration.outputPath.absoluteFilePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__,
                          QStringLiteral("Cannot open run info output file ") + file.fileName());
        return;
    }
    Logger::LogString(LoggerSeverity::INFO, __LINE__, __FILE__,
                      QStringLiteral("Writing run info output file ") + file.fileName());
    stream.setDevice(&file);
}

CInfoOutput::~CInfoOutput() {
    const bool opened = file.isOpen();
    stream.flush();
    file.close();
    if (opened)
        runfiles::copyToGlobalFolder(file.fileName());
}

void CInfoOutput::write() {
    if (!stream.device())
        return;
    const Configuration &configuration = *Configuration::i();
    Statistics &statistics = *Statistics::i();
    DataProcess &store = *DataProcess::i();
    stream << "Run ID = " << configuration.runId << '\n';
    stream << "Start time = " << statistics.runStartTime.toString() << '\n';
    stream << "Stop time = " << statistics.runStopTime.toString() << '\n';
    stream << '\n';

    const unsigned total = configuration.GetTotalNumberOfChannels();
    for (unsigned ch = 0; ch < total; ++ch) {
        const Channel *channel = configuration.GetChannel(ch);
        if (!channel || !channel->enabled || !channel->isActive())
            continue;
        const double deadFraction = statistics.getDeadFraction(ch);
        statistics.update_nEvtIcr(ch);
        const ChannelData &data = statistics.channels[ch];
        const double realTime = double(data.timetagOut.now) * 1e-12;
        stream << channel->GetName() << '\n';
        stream << "\tEnergy calibration: " << store.channelRecords[ch].energyCalibration.toTString() << '\n';
        stream << "\tReal time = " << clockText(realTime) << '\n';
        stream << "\tLive time = " << clockText(realTime * (1.0 - deadFraction)) << '\n';
        stream << "\tDead time = " << QString::number(deadFraction * 100.0, 'f', 2) << " %" << '\n';
        const std::pair<const char *, const EvtAndRate *> lines[] = {
            {"\tInput counts = ", &data.nEvtIcr},        {"\tPile up counts = ", &data.rejEvt[REJ_PILEUP]},
            {"\tSaturation counts = ", &data.rejEvt[REJ_SATURATION]}, {"\tE cut counts = ", &data.cutEvt[CUT_ENERGY]},
            {"\tPSD cut counts = ", &data.cutEvt[CUT_PSD]}, {"\tT cut counts = ", &data.cutEvt[CUT_TIME]},
            {"\tSingles counts = ", &data.singlesEvt},    {"\tOutput counts = ", &data.outEvt},
        };
        for (const auto &[label, counter] : lines)
            stream << label << counter->now << "; average rate (cps) = " << rateText(*counter) << '\n';
        if (channel->hasPSD()) {
            const DPPChannel *dpp = configuration.GetDPPChannel(ch);
            const QString labels[] = {dpp->particleBelowLabel, dpp->particleAboveLabel};
            for (int particle = PARTICLE_BELOW; particle <= PARTICLE_ABOVE; ++particle)
                stream << "\t\t" << labels[particle] << " counts = " << data.particleEvt[particle].now
                       << "; average rate (cps) = " << rateText(data.particleEvt[particle]) << '\n';
        }
        stream << '\n';
    }
    stream.flush();
}
