#pragma once

// Names of the files named after a run (run information, count-rate files,
// PDF report): prefix + time part + run id + suffix, the prefixes read from
// the project's ".merovix" folder.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>

namespace runfiles {

// The project's ".merovix" folder; logs the missing-folder error and gives
// nothing when the project has none.
std::optional<QDir> merovixFolder();

// Non-empty lines of a prefix file of that folder, in file order; none when
// it cannot be read.
QStringList prefixes(const QDir &merovix, const QString &fileName);

// First line of that file, empty or not; empty when it cannot be read.
QString firstLine(const QDir &merovix, const QString &fileName);

// The run start in UTC as compact ISO text and "_" when run file names
// carry the date and time, else empty.
QString timePart();
// Compact UTC ISO text of a time: 20240501T123456Z.
QString compactUtc(const QDateTime &time);

// Flushes the stream and closes its file; a write that failed on the way
// (a full disk) is reported to the run's output failures.
void closeChecked(QTextStream &stream, QFile &file);

// With copyReportToFolder on, a copy of the file replaces the one of the
// same name in the global data folder (not when that is the file itself).
void copyToGlobalFolder(const QString &filePath);

} // namespace runfiles
