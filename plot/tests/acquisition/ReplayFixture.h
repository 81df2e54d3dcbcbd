#pragma once

#include "OutputFixture.h"

#include "acquisition/EventBuffer.h"
#include "acquisition/ListReaderThread.h"
#include "output/COutput.h"
#include "output/CTTree.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// The output fixture (boards A: 8 PHA, B: 8 PSD, every channel built) with
// a project folder holding the recorded run "run1" and its level folders,
// and a test consumer that drains the replay buffer.
class ReplayFixture : public OutputFixture {
protected:
    ReplayFixture() {
        for (const char *level : {"RAW", "UNFILTERED", "FILTERED"})
            QDir(project.path()).mkpath(QStringLiteral("DAQ/run1/%1").arg(QLatin1String(level)));
        config.projectFolder = std::make_unique<QDir>(project.path());
        config.offlineRunName = QStringLiteral("run1");
        for (unsigned ch = 0; ch < config.GetNumberOfDPPChannels(); ++ch)
            config.GetChannel(ch)->recordedEnergyBins = config.GetChannel(ch)->energyBins;
    }

    QString runFolder() const { return project.filePath(QStringLiteral("DAQ/run1")); }
    QString levelPath(const QString &relative) const {
        return QDir(runFolder()).filePath(relative);
    }
    std::unique_ptr<COutput> listWriter(listOutputType_t type) {
        return std::make_unique<COutput>(runFolder(), QStringLiteral("run1"), type,
                                         static_cast<int>(config.GetTotalNumberOfChannels()));
    }
    std::unique_ptr<CTTree> treeWriter() {
        return std::make_unique<CTTree>(runFolder(), QStringLiteral("run1"), LIST_ROOT);
    }

    // An event of board b, channel c at ts ps; with samples >= 0 a trace
    // of that many samples.
    static DPPData event(int b, int c, uint64_t ts, uint16_t energy = 800, int samples = -1) {
        QVector<Waveforms> analog;
        if (samples >= 0) {
            Waveforms w(3, samples);
            for (int k = 0; k < samples; ++k)
                w.samples[k] = static_cast<int16_t>(k * 1000 - 5);
            analog.append(w);
        }
        return DPPData(static_cast<uint16_t>(b), static_cast<uint16_t>(c), ts, energy, 200,
                       0x10, 1, std::move(analog));
    }

    struct Replay {
        std::vector<DPPData> events;
        std::vector<EventBufferTag> tags;
    };

    // Runs the reader in its thread and takes every half it hands over,
    // here, until the half tagged last.
    Replay drain(ListReaderThread &reader) {
        Replay out;
        reader.start();
        for (bool last = false; !last;) {
            EventBufferTag tag;
            const std::vector<DPPData> &half = buffer.begin_reading(tag);
            out.tags.push_back(tag);
            for (std::uint64_t i = 0; i < tag.first; ++i)
                out.events.push_back(half[i]);
            buffer.end_reading();
            last = tag.second;
        }
        reader.wait();
        return out;
    }

    QTemporaryDir project;
    EventBuffer buffer{kEventBufferHalfSize, kEventBufferDurationMs, placeholderEvent()};
};
