/*
 * Builds the parts of run file names and handles the files' common last steps. The prefix readers
 * work on the folder that merovixFolder() returns, the time part comes from the run's start so
 * that files of one run share it, and finished files are closed with a check and then, if
 * configured, copied to the global data folder.
 */
#include "output/RunFileNames.h"

#include "analysis/Statistics.h"
#include "common/Logger.h"
#include "dpp/Configuration.h"
#include "output/RunOutputFailures.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace runfiles {

std::optional<QDir> merovixFolder() {
    const Configuration &configuration = *Configuration::i();
    const QString project = configuration.projectFolder ? configuration.projectFolder->absolutePath() : QString();
    QDir folder(project);
    // The empty test comes first because an empty QDir path means the working directory, whose own
    // subfolder could otherwise be taken for the project's.
    if (project.isEmpty() || !folder.cd(QStringLiteral(".merovix"))) {
        Logger::LogString(LoggerSeverity::ERROR, __LINE__, __FILE__,
                          QStringLiteral("Current project %1 doesn't have a .merovix folder").arg(project));
        return std::nullopt;
    }
    return folder;
}

QStringList prefixes(const QDir &merovix, const QString &fileName) {
    QStringList lines;
    QFile file(merovix.absoluteFilePath(fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

QString firstLine(const QDir &merovix, const QString &fileName) {
    QFile file(merovix.absoluteFilePath(fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QTextStream(&file).readLine();
}

QString compactUtc(const QDateTime &time) {
    // A start at 14:34:56 two hours ahead of UTC gives 20240501T123456Z; fractions of a second are
    // dropped.
    return time.toUTC().toString(Qt::ISODate).remove(QLatin1Char('-')).remove(QLatin1Char(':'));
}

QString timePart() {
    if (!Configuration::i()->runReportFileNameDateTime)
        return QString();
    return compactUtc(Statistics::i()->runStartTime) + QLatin1Char('_');
}

void closeChecked(QTextStream &stream, QFile &file) {
    // Text passes from the stream's buffer to the file's and then to the system. Both are flushed
    // before close(), which ignores its own flush errors.
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.flush())
        RunOutputFailures::report(file.fileName(), file.errorString());
    file.close();
}

void copyToGlobalFolder(const QString &filePath) {
    const Configuration &configuration = *Configuration::i();
    if (!configuration.copyReportToFolder || !QFile::exists(filePath))
        return;
    const QString destination = configuration.globalDataPath.absoluteFilePath(QFileInfo(filePath).fileName());
    // Without this test the remove below would delete the only copy of the file.
    if (QFileInfo(destination).absoluteFilePath() == QFileInfo(filePath).absoluteFilePath())
        return;
    // QFile::copy refuses to overwrite, so an older copy has to go first.
    QFile::remove(destination);
    QFile::copy(filePath, destination);
}

} // namespace runfiles
