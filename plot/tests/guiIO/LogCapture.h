#pragma once

// Opens the program's log in a temporary folder for one test and reads it back.

#include "common/Logger.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

class LogCapture {
public:
    LogCapture() : logger(std::make_unique<Logger>(dir.filePath(QStringLiteral("log.txt")))) {}

    QString text() const {
        QFile file(dir.filePath(QStringLiteral("log.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir dir;
    std::unique_ptr<Logger> logger;
};
