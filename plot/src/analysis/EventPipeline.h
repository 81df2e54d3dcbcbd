#pragma once

#include "analysis/CoincidenceProcessor.h"
#include "analysis/CutProcessor.h"
#include "analysis/EventBuildProcessor.h"
#include "common/Enumerations.h"

#include <QVector>

#include <array>

class COutput;
class CTTree;
class DataSocketSender;
class DPPData;

// The analysis stages of one intake thread (live reader or list replay),
// run per event in one order: RAW level, add-back at UNFILTERED, cuts,
// coincidence (feeding FILTERED and the FILTERED add-back), UNFILTERED
// level, real time. The caller counts triggers and dead time, checks the
// quality flags and rejections, and handles marker events. Built in the
// GUI thread with its intake thread; used only by that thread.
class EventPipeline {
public:
    EventPipeline();

    // Run start: the run's writers, any of them null.
    void initialize(CTTree *tree, COutput *list, DataSocketSender *socket);
    // End of a live run: pending coincidence events are dropped uncounted.
    void clean() { coincidence.clean(); }
    // passedChecks: the event passed the quality and rejection checks.
    void ProcessEvent(const DPPData &event, bool passedChecks);

private:
    void fillLevel(filterLevel_t level, const DPPData &event, unsigned ch);

    CutProcessor cuts;
    EventBuildProcessor level1Builder;
    EventBuildProcessor level2Builder;
    CoincidenceProcessor coincidence;
    // ps of each channel's previous event by level; all ones: none yet.
    std::array<QVector<unsigned long>, FILTER_LEVEL_COUNT> prevTimetag;
    CTTree *tree = nullptr;
    COutput *list = nullptr;
};
