/*
 * Takes each event through the RAW, UNFILTERED and FILTERED levels and hands it to the histograms,
 * writers and socket. An event that no stage can alter or drop goes through one combined path; any
 * other is staged level by level, with FILTERED left to the coincidence stage. All stages share
 * one fill block and one table of previous timestamps per level and channel, so both paths must
 * keep that table in step. initialize has to run before the first event, since it sizes the table.
 */
#include "pipeline/EventPipeline.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "pipeline/EventChannel.h"
#include "output/COutput.h"
#include "output/CTTree.h"
#include "output/DataSocketSender.h"

EventPipeline::EventPipeline() = default;

void EventPipeline::initialize(CTTree *tree_, COutput *list_, DataSocketSender *socket_) {
    tree = tree_;
    list = list_;
    socket = socket_;
    const unsigned channels = Configuration::i()->GetTotalNumberOfChannels();
    for (std::vector<unsigned long> &prev : prevTimetag)
        prev.assign(channels, ~0UL);
    fills.reset(channels);
    level1Builder.initialize(tree, list, socket, UNFILTERED, &fills);
    level2Builder.initialize(tree, list, socket, FILTERED, &fills);
    // The coincidence stage gets the FILTERED timestamps by pointer, as it, not processInBlock,
    // handles that level on the staged path.
    coincidence.initialize(&prevTimetag[FILTERED], tree, list, socket, &level2Builder, fills);
}

void EventPipeline::ProcessEvent(const DPPData &event, bool passedChecks) {
    if (const std::optional<EventChannel> where = eventChannelOf(*Configuration::i(), event)) {
        processInBlock(event, *where, passedChecks);
        endBlock();
    }
}

bool EventPipeline::sameAtEveryLevel(unsigned ch) const {
    const Configuration &config = *Configuration::i();
    if (!CoincidenceProcessor::deliversEveryEvent(config.coincidenceMode) ||
        config.evtBldMode == ADDBACK)
        return false;
    const auto &cut = DataProcess::i()->channelRecords[ch].cuts;
    return !cut[CUT_ENERGY].apply && !cut[CUT_PSD].apply && !cut[CUT_TIME].apply;
}

void EventPipeline::stageLevel(filterLevel_t level, const DPPData &event,
                               const EventChannel &where, double psd) {
    unsigned long &previous = prevTimetag[level][where.index];
    fills.addEvent(where.index, levelBit(level), event, where.psdBoard, previous, psd);
    // Stored only after addEvent, which needs the time of the event before this one.
    previous = event.timeStamp;
}

void EventPipeline::write(LevelSet levels, const DPPData &event, const EventChannel &where) {
    if (tree != nullptr)
        tree->Fill(levels, event, static_cast<int>(where.index));
    if (list != nullptr)
        list->Fill(levels, event, where.index, where.psdBoard);
}

// What the stages would do three times over, once: the cut stage only notes
// the time, the coincidence stage counts the event delivered, and the
// histograms and writers take it for all levels in one go. The PSD, a
// division, is computed once for the particle count and the fills.
void EventPipeline::processAtEveryLevel(const DPPData &event, const EventChannel &where) {
    const unsigned ch = where.index;
    const double psd = event.getPsd();
    cuts.noteUncutEvent(event.timeStamp, ch);
    coincidence.countDeliveredSingle(event, ch, psd);
    const unsigned long previous = prevTimetag[RAW][ch];
    // The levels disagree once an event has failed its checks: with events at 100, 200 (failed)
    // and 300, RAW's previous time is 200 but UNFILTERED's is still 100. One shared fill would
    // then give a wrong time difference, so each level is staged on its own.
    if (prevTimetag[UNFILTERED][ch] == previous && prevTimetag[FILTERED][ch] == previous) {
        fills.addEvent(ch, kAllLevels, event, where.psdBoard, previous, psd);
        for (std::vector<unsigned long> &prev : prevTimetag)
            prev[ch] = event.timeStamp;
    } else {
        forEachLevel(kAllLevels,
                     [&](filterLevel_t level) { stageLevel(level, event, where, psd); });
    }
    write(kAllLevels, event, where);
    if (socket != nullptr)
        socket->SendBinaryEventToClient(event);
}

void EventPipeline::processInBlock(const DPPData &event, const EventChannel &where,
                                   bool passedChecks) {
    const unsigned ch = where.index;
    // Before initialize the tables are empty, so this drops every event; later it drops channels
    // beyond the configured count.
    if (ch >= prevTimetag[RAW].size())
        return;
    if (passedChecks && sameAtEveryLevel(ch)) {
        processAtEveryLevel(event, where);
    } else {
        const double psd = where.psdBoard ? event.getPsd() : 0.0;
        stageLevel(RAW, event, where, psd);
        if (passedChecks) {
            level1Builder.ProcessEvent(event, ch);
            // A true result from the cuts keeps the event from the coincidence stage, though it is
            // still staged at UNFILTERED.
            if (!cuts.ProcessEvent(event, ch))
                coincidence.ProcessEvent(event, ch);
            stageLevel(UNFILTERED, event, where, psd);
        }
        // RAW and UNFILTERED write the same record: encoded once.
        write(passedChecks ? levelBit(RAW) | levelBit(UNFILTERED) : levelBit(RAW), event, where);
    }
    Statistics::i()->noteEventTime(event.timeStamp, ch);
}
