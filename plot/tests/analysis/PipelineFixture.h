#pragma once

#include "../output/ListReadBack.h"
#include "../output/OutputFixture.h"

#include "pipeline/EventPipeline.h"
#include "output/COutput.h"

#include <memory>
#include <utility>
#include <vector>

// The output fixture with a virtual channel, BIN lists of every level and a
// pipeline fed with events of (absolute channel, ns) on boards A and B.
class PipelineFixture : public OutputFixture {
protected:
    using Hit = std::pair<unsigned, double>; // absolute channel, ns

    PipelineFixture() {
        addVirtualChannel();
        build();
        statistics.clear();
        config.saveRaw = config.saveUnfiltered = config.saveFiltered = true;
        config.fileFormatList = LIST_BIN;
        config.setEnergyListSaving(BOTH);
        config.coincidenceWindow = 1.0; // us
    }

    static DPPData event(unsigned ch, double ns, uint16_t energy = 100) {
        const auto ps = static_cast<uint64_t>(ns * 1000.0);
        DPPData ev(static_cast<uint16_t>(ch / 8), static_cast<uint16_t>(ch % 8), ps, energy,
                   energy / 2, 0, 1);
        ev.calibratedEnergy = energy;
        return ev;
    }

    void start() {
        list = std::make_unique<COutput>(out.path(), QStringLiteral("run7"), LIST_BIN,
                                         static_cast<int>(config.GetTotalNumberOfChannels()));
        pipeline = std::make_unique<EventPipeline>();
        pipeline->initialize(nullptr, list.get(), nullptr);
    }
    void feed(const std::vector<Hit> &hits) {
        for (const auto &[ch, ns] : hits)
            pipeline->ProcessEvent(event(ch, ns), true);
    }
    // The records of a level's list once the run's lists are closed.
    std::vector<ListReadBack::Record> records(const char *file) {
        list.reset();
        return ListReadBack::read({out.filePath(QString::fromLatin1(file))}).records;
    }
    std::vector<Hit> delivered() {
        std::vector<Hit> hits;
        for (const ListReadBack::Record &r : records("FILTERED/DataF_run7.BIN"))
            hits.emplace_back(r.event.board == 0xFFFF ? 99 : r.event.board * 8u + r.event.channel,
                              static_cast<double>(r.event.timeStamp) / 1000.0);
        return hits;
    }
    uint64_t singles(unsigned ch) const { return statistics.channels[ch].singlesEvt.now; }

    std::unique_ptr<COutput> list;
    std::unique_ptr<EventPipeline> pipeline;
};
