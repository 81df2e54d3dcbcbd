#pragma once

#include <QDir>
#include <QString>

#include <cstdio>
#include <optional>

// The output folder argument of a file-writing test tool, emptied and given
// the run's level folders; none (usage printed) for a wrong command line or
// a folder that cannot be made.
inline std::optional<QString> freshRunFolder(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return std::nullopt;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir(folder).removeRecursively();
    for (const char *sub : {"RAW", "UNFILTERED", "FILTERED", "OTHER"})
        if (!QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(sub)))
            return std::nullopt;
    return folder;
}
