/*
 * Logs count rates as semicolon-separated lines while a run goes on. The constructor opens one
 * file per prefix, and a one-second timer then calls addLine, which adds the same line to the open
 * streams. Files and streams sit in parallel vectors: index i of both belongs to prefix i, and a
 * null stream means nothing can be written there. Header and lines visit the channels through the
 * same helper, so the columns match as long as the enabled, active set stays the same.
 */
#include "output/CMCSOutput.h"

#include "analysis/Statistics.h"
#include "common/Logger.h"
#include "dpp/Configuration.h"
#include "common/SafeFileName.h"
#include "output/RunFileNames.h"
#include "output/RunOutputFailures.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

// Enabled, active DPP channels in absolute order: the columns of a line.
template <typename Visit> void forEachRateChannel(Visit &&visit) {
    const Configuration &configuration = *Configuration::i();
    const unsigned count = configuration.GetNumberOfDPPChannels();
    for (unsigned ch = 0; ch < count; ++ch) {
        const DPPChannel *channel = configuration.GetDPPChannel(ch);
        if (channel && channel->enabled && channel->isActive())
            visit(ch, *channel);
    }
}

} // namespace

CMCSOutput::CMCSOutput() : lineTimer(new QTimer) {
    const std::optional<QDir> merovix = runfiles::merovixFolder();
    if (!merovix)
        return;
    const QStringList projectPrefixes = runfiles::prefixes(*merovix, QStringLiteral("prefix_id.txt"));
    const QStringList globalPrefixes = runfiles::prefixes(*merovix, QStringLiteral("global_prefix_id.txt"));
    // Filled with null first, so that an early return leaves entries closeAll can skip. After such
    // a return the timer is not started, and files opened before it stay open until the
    // destructor.
    projectFiles.fill(nullptr, projectPrefixes.size());
    projectStreams.fill(nullptr, projectPrefixes.size());
    globalFiles.fill(nullptr, globalPrefixes.size());
    globalStreams.fill(nullptr, globalPrefixes.size());

    for (int i = 0; i < projectPrefixes.size(); ++i)
        if (!createFile(projectPrefixes[i], projectFiles[i], projectStreams[i]))
            return;

    // A fresh listing: a QDir keeps the entries it listed before.
    const QDir output(Configuration::i()->outputPath.absolutePath());
    for (int i = 0; i < globalPrefixes.size(); ++i) {
        // Only an earlier count-rate file of this prefix is appended to, never
        // a report or information file that happens to share it.
        QString latest;
        const QFileInfoList entries = output.entryInfoList(QDir::NoFilter, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &entry : entries)
            if (entry.isFile() && entry.fileName().startsWith(globalPrefixes[i]) &&
                entry.fileName().endsWith(QLatin1String(".csv")))
                latest = entry.absoluteFilePath();
        // The loop above keeps the last match in name order. Without one, a new file with a header
        // is started; an existing file gets no second header.
        if (latest.isEmpty()) {
            if (!createFile(globalPrefixes[i], globalFiles[i], globalStreams[i]))
                return;
            continue;
        }
        globalFiles[i] = new QFile(latest);
        if (!globalFiles[i]->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__,
                              QStringLiteral("Cannot append to MCS output file ") + latest);
            RunOutputFailures::report(latest, globalFiles[i]->errorString());
            return;
        }
        Logger::LogString(LoggerSeverity::INFO, __LINE__, __FILE__,
                          QStringLiteral("Appending to MCS output file ") + latest);
        globalStreams[i] = new QTextStream(globalFiles[i]);
    }

    connect(lineTimer, &QTimer::timeout, this, &CMCSOutput::addLine);
    lineTimer->setInterval(1000);
    lineTimer->start();
}

bool CMCSOutput::createFile(const QString &prefix, QFile *&file, QTextStream *&stream) {
    const Configuration &configuration = *Configuration::i();
    const QString name = configuration.outputPath.absoluteFilePath(
        safeFileNamePart(prefix + runfiles::timePart() + configuration.runId) + QStringLiteral(".csv"));
    // Stored through the reference before opening, so that a file that fails to open still belongs
    // to the vector and closeAll deletes it; its stream stays null.
    file = new QFile(name);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__,
                          QStringLiteral("Cannot open MCS output file ") + name);
        RunOutputFailures::report(name, file->errorString());
        return false;
    }
    Logger::LogString(LoggerSeverity::INFO, __LINE__, __FILE__, QStringLiteral("Writing MCS output file ") + name);
    stream = new QTextStream(file);
    *stream << "TIME;";
    // Two cells per channel, above before below, the order addLine uses. Two channels give five
    // cells with TIME, and the line ends in a semicolon.
    forEachRateChannel([&](unsigned, const DPPChannel &channel) {
        *stream << channel.particleAboveLabel << " rate (cps) " << channel.GetName() << ';'
                << channel.particleBelowLabel << " rate (cps) " << channel.GetName() << ';';
    });
    *stream << Qt::endl;
    return true;
}

void CMCSOutput::addLine() {
    // Read once, so that the files carry the same time for this line.
    const QString now = runfiles::compactUtc(QDateTime::currentDateTime());
    QVector<QTextStream *> streams;
    for (QTextStream *stream : projectStreams + globalStreams)
        if (stream)
            streams << stream;
    for (QTextStream *stream : streams)
        *stream << now << ';';
    const Statistics &statistics = *Statistics::i();
    forEachRateChannel([&](unsigned ch, const DPPChannel &) {
        const ChannelData &data = statistics.channels[ch];
        for (QTextStream *stream : streams)
            *stream << data.particleEvt[PARTICLE_ABOVE].rate << ';' << data.particleEvt[PARTICLE_BELOW].rate << ';';
    });
    // Qt::endl also flushes, so a finished line does not wait in the stream for the next one.
    for (QTextStream *stream : streams)
        *stream << Qt::endl;
}

void CMCSOutput::closeAll(QVector<QFile *> &files, QVector<QTextStream *> &streams) {
    for (int i = 0; i < files.size(); ++i) {
        if (!files[i])
            continue;
        if (streams[i])
            runfiles::closeChecked(*streams[i], *files[i]);
        // The stream points at the file, so it is deleted first.
        delete streams[i];
        streams[i] = nullptr;
        files[i]->close();
        runfiles::copyToGlobalFolder(files[i]->fileName());
        delete files[i];
        files[i] = nullptr;
    }
}

CMCSOutput::~CMCSOutput() {
    // Stopped first, so that no line is due while the streams are deleted. The timer has no
    // parent, hence the delete at the end.
    lineTimer->stop();
    closeAll(projectFiles, projectStreams);
    closeAll(globalFiles, globalStreams);
    delete lineTimer;
}
