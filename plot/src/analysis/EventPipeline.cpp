/*
 * Passes each event through the analysis stages and hands it to the histograms and writers of its
 * level. The per-channel time stamps in prevTimetag link successive events, and the coincidence
 * stage shares the FILTERED table. initialize must run first: it sizes these tables, and
 * ProcessEvent drops events whose channel lies outside them.
 */
#include "analysis/EventPipeline.h"

#include "acquisition/Statistics.h"
#include "analysis/DataProcess.h"
#include "analysis/EventChannel.h"
#include "output/COutput.h"
#include "output/CTTree.h"

EventPipeline::EventPipeline() = default;

void EventPipeline::initialize(CTTree *tree_, COutput *list_, DataSocketSender *socket) {
    tree = tree_;
    list = list_;
    const int n = static_cast<int>(Configuration::i()->GetTotalNumberOfChannels());
    for (QVector<unsigned long> &prev : prevTimetag)
        prev.fill(~0UL, n);
    level1Builder.initialize(tree, list, socket, UNFILTERED);
    level2Builder.initialize(tree, list, socket, FILTERED);
    coincidence.initialize(&prevTimetag[FILTERED], tree, list, socket, &level2Builder);
}

void EventPipeline::fillLevel(filterLevel_t level, const DPPData &event, unsigned ch) {
    // The histograms need the previous time stamp, so it is overwritten only afterwards.
    DataProcess::i()->UpdateHistograms(level, event, prevTimetag[level][ch]);
    prevTimetag[level][ch] = event.timeStamp;
    if (tree != nullptr)
        tree->Fill(level, event);
    if (list != nullptr)
        list->Fill(level, event);
}

void EventPipeline::ProcessEvent(const DPPData &event, bool passedChecks) {
    const int ch = absoluteChannelOf(*Configuration::i(), event);
    if (ch < 0 || ch >= prevTimetag[RAW].size())
        return;
    const auto c = static_cast<unsigned>(ch);
    fillLevel(RAW, event, c);
    if (passedChecks) {
        level1Builder.ProcessEvent(event);
        // A true result keeps the event out of coincidence only; it still reaches the UNFILTERED
        // level.
        if (!cuts.ProcessEvent(event))
            coincidence.ProcessEvent(event);
        fillLevel(UNFILTERED, event, c);
    }
    Statistics::i()->setTimetagOut(event.timeStamp, c);
}
