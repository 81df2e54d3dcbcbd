/*
 * Gives output tests a populated store, statistics and a temporary folder to write into, plus
 * small helpers to fill histograms and to read or write text files. The statistics object is
 * installed globally for the life of the fixture.
 */
#pragma once

#include "../analysis/StoreFixture.h"

#include "analysis/Statistics.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

// The store fixture with statistics installed, every channel built and an
// output folder holding the four run sub-folders.
class OutputFixture : public StoreFixture {
protected:
    OutputFixture() {
        Statistics::initialize_i(&statistics);
        build();
        statistics.clear();
        for (const char *sub : {"RAW", "UNFILTERED", "FILTERED", "OTHER"})
            QDir(out.path()).mkpath(QString::fromLatin1(sub));
        config.outputPath = QDir(out.path());
        config.runId = QStringLiteral("run7");
    }
    // This body runs before the members are destroyed, so the global pointer is cleared while
    // `statistics` still exists.
    ~OutputFixture() override { Statistics::initialize_i(nullptr); }

    CTHisto &histo(unsigned ch, plotType_t p) { return *store.channelRecords[ch].histograms[p]; }

    static QStringList linesOf(const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("<missing>")};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // A final newline is no extra line: "a\nb\n" gives two lines, and an empty file gives
        // none.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    static QString writeText(const QString &path, const QByteArray &text) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    void setRealTime(unsigned ch, double seconds) {
        // The time tag counts picoseconds: 2 s is stored as 2000000000000.
        statistics.channels[ch].timetagOut.now = static_cast<uint64_t>(seconds * 1e12);
    }

    QTemporaryDir out;
    Statistics statistics{config};
};
