#pragma once

#include "common/Logger.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Opens the process-wide log in a temporary folder for one test and reads
// back what was written.
class LogCapture {
public:
    LogCapture() : logger(std::make_unique<Logger>(path())) {}

    QString path() const { return folder.filePath(QStringLiteral("MerovixPlotLog.txt")); }

    QStringList lines() const {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    int count(const QString &part) const { return static_cast<int>(lines().filter(part).size()); }

private:
    QTemporaryDir folder;
    std::unique_ptr<Logger> logger;
};
