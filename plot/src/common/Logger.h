#pragma once

#include <QElapsedTimer>
#include <QString>

#include <fstream>

class QRecursiveMutex;

// Severity of a log line. DEBUG and STAT lines are dropped before any lock
// is taken, so the controller traffic logged at DEBUG costs one comparison.
enum class LoggerSeverity : int { INFO = 0, ERROR = 1, WARN = 2, DEBUG = 3, STAT = 4 };

// The plot program's one log file. All state is process-wide: the single
// Logger object made in main opens the file and its destruction closes it.
// Any thread may call LogString; lines never interleave.
class Logger {
public:
    explicit Logger(const QString &path);
    ~Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // Writes "[seconds][TAG][line@file]:message". Callers pass __LINE__ and
    // __FILE__ of their own source.
    static void LogString(LoggerSeverity severity, int sourceLine, QString sourceFile,
                          const QString &message);
    static QString SevToString(LoggerSeverity severity);
    static double elapsedSeconds();

private:
    static std::ofstream logFile;
    static QRecursiveMutex *loggerMtx;
    static QElapsedTimer logTimer;
};
