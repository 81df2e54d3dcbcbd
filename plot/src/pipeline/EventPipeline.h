#pragma once

#include "pipeline/CoincidenceProcessor.h"
#include "pipeline/CutProcessor.h"
#include "pipeline/EventBuildProcessor.h"
#include "analysis/FillBlock.h"
#include "common/Enumerations.h"

#include <array>
#include <vector>

class COutput;
class CTTree;
class DataSocketSender;
class DPPData;
struct EventChannel;

// The analysis stages of one intake thread (live reader or list replay),
// run per event in one order: RAW level, add-back at UNFILTERED, cuts,
// coincidence (feeding FILTERED and the FILTERED add-back), UNFILTERED
// level, real time. The caller counts triggers and dead time, checks the
// quality flags and rejections, and handles marker events. Built in the
// GUI thread with its intake thread; used only by that thread.
//
// Events go through in blocks (a live packet, a buffer half): the lists,
// trees and counters get each event at once, the histograms get a block's
// fills when it ends.
class EventPipeline {
public:
    EventPipeline();

    // Run start: the run's writers, any of them null.
    void initialize(CTTree *tree, COutput *list, DataSocketSender *socket);
    // End of a live run: pending coincidence events are dropped uncounted.
    void clean() { coincidence.clean(); }
    // passedChecks: the event passed the quality and rejection checks.
    // One event as a block of its own.
    void ProcessEvent(const DPPData &event, bool passedChecks);
    // One event of a block, its channel looked up by the caller.
    void processInBlock(const DPPData &event, const EventChannel &where, bool passedChecks);
    // The block's fills into the histograms.
    void endBlock() { fills.flush(); }

private:
    // SINGLES without add-back and without a cut switched on for the
    // channel: an event that passed the checks reaches every level as it is.
    bool sameAtEveryLevel(unsigned ch) const;
    void processAtEveryLevel(const DPPData &event, const EventChannel &where);
    // psd: the event's getPsd(), needed on a PSD board only.
    void stageLevel(filterLevel_t level, const DPPData &event, const EventChannel &where,
                    double psd);
    void write(LevelSet levels, const DPPData &event, const EventChannel &where);

    CutProcessor cuts;
    EventBuildProcessor level1Builder;
    EventBuildProcessor level2Builder;
    CoincidenceProcessor coincidence;
    FillBlock fills;
    // ps of each channel's previous event by level; all ones: none yet.
    std::array<std::vector<unsigned long>, FILTER_LEVEL_COUNT> prevTimetag;
    CTTree *tree = nullptr;
    COutput *list = nullptr;
    DataSocketSender *socket = nullptr;
};
