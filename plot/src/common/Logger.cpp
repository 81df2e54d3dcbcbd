/*
 * Writes the process-wide log, one flushed line per message. The constructor opens the file,
 * creates the lock and starts the clock that stamps the lines; the destructor takes this down
 * again. LogString first drops DEBUG and STAT, then lets the line limits write their ended
 * summaries, and only then formats its own line under the lock.
 */
#include "Logger.h"

#include "logging/LogLineLimit.h"

#include <QRecursiveMutex>

#include <iomanip>

std::ofstream Logger::logFile;
QRecursiveMutex *Logger::loggerMtx = nullptr;
QElapsedTimer Logger::logTimer;

Logger::Logger(const QString &path) {
    // An unopenable path leaves the stream failed: later lines are dropped.
    logFile.clear();
    logFile.open(path.toUtf8().toStdString(), std::ios::out | std::ios::trunc);
    loggerMtx = new QRecursiveMutex();
    logTimer.start();
}

Logger::~Logger() {
    // The summaries come back through LogString, so this has to run while the lock exists and the
    // file is open.
    velk::logging::LogLineLimit::flushAll();
    delete loggerMtx;
    loggerMtx = nullptr;
    logFile.close();
}

QString Logger::SevToString(LoggerSeverity severity) {
    switch (severity) {
    case LoggerSeverity::INFO:
        return QStringLiteral("[INFO]");
    case LoggerSeverity::ERROR:
        return QStringLiteral("[ERROR]");
    case LoggerSeverity::WARN:
        return QStringLiteral("[WARN]");
    case LoggerSeverity::DEBUG:
        return QStringLiteral("[DEBUG]");
    case LoggerSeverity::STAT:
        return QStringLiteral("[STAT]");
    }
    return QStringLiteral("[?]");
}

double Logger::elapsedSeconds() {
    // Reads 0 until a Logger has started the timer; after that 1500 ms give 1.5.
    return logTimer.isValid() ? static_cast<double>(logTimer.elapsed()) / 1000.0 : 0.0;
}

void Logger::LogString(LoggerSeverity severity, int sourceLine, QString sourceFile,
                       const QString &message) {
    if (severity == LoggerSeverity::DEBUG || severity == LoggerSeverity::STAT)
        return;
    // Lines held back by a flooding source are summarised before any later line.
    velk::logging::LogLineLimit::flushEnded();
    // Builds made on the maker's platform name sources "..\src\folder\file".
    sourceFile.remove(QStringLiteral("..\\src\\"), Qt::CaseSensitive);

    // Null while no Logger exists; the stream is closed then and the line is lost.
    QRecursiveMutex *mutex = loggerMtx;
    if (mutex)
        mutex->lock();
    logFile << std::fixed << std::setprecision(3) << '[' << elapsedSeconds() << ']'
            << SevToString(severity).toStdString() << '[' << sourceLine << '@'
            << sourceFile.toUtf8().toStdString() << "]:" << message.toUtf8().toStdString() << '\n';
    // Flushing each line keeps it in the file even if the program crashes right after.
    logFile.flush();
    if (mutex)
        mutex->unlock();
}
