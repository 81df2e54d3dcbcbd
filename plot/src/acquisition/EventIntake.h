#pragma once

#include "analysis/EventPipeline.h"
#include "root/core/Random.h"

#include <functional>
#include <vector>

class COutput;
class CTTree;
class DataSocketSender;
class DPPData;

// The per-event intake step of a run, shared by the live reader and the list
// consumer: dead-time and trigger bookkeeping, the quality flags and their
// alarms, the RAW level, the pile-up and saturation rejections, the analysis
// stages of EventPipeline, the real time, and the end-of-run markers. Built
// in the GUI thread (sized to the loaded configuration), used by one intake
// thread. Nothing here allocates per event.
class EventIntake {
public:
    // Alarm codes raised by events: 0 PLL lock loss, 1 ADC over temperature,
    // 2 ADC shutdown, 3 sorting memory limit; called in the intake thread.
    using AlarmHandler = std::function<void(int code)>;

    explicit EventIntake(AlarmHandler alarm);

    // Run start: the stages get the run's writers (any may be null), the
    // counters and the end-of-run markers start from zero.
    void beginRun(CTTree *tree, COutput *list, DataSocketSender *socket);
    // Run end: pending coincidence events are dropped.
    void endRun() { pipeline.clean(); }

    // One event through the whole step. Events of a board or channel the
    // configuration lacks are skipped.
    void analyse(const DPPData &event);
    // Only the end-of-run bookkeeping of an event (the live reader's
    // parse-only mode).
    void noteEndOfRun(const DPPData &event);

    // Every enabled channel of an active board has delivered its end-of-run
    // marker (flag 0x2000). Counted once per channel: markers of disabled
    // channels, repeated markers and the event builder's virtual channels,
    // which get no marker from the server, cannot end a run early or keep it
    // open for ever.
    bool allChannelsEnded() const;
    unsigned endOfRunCount() const { return endOfRunMarkers; }

    // The run's one generator: dead-time draws here, energy dithering in
    // the live reader.
    velk::root::Random &randomGenerator() { return random; }

private:
    // The DPP channel's absolute index; -1 for an unknown board or channel.
    int dppChannelOf(const DPPData &event) const;
    void checkDeadTimeFlags(const DPPData &event, unsigned ch);
    // Raises the alarms; false for non-physics events (no level is filled).
    bool checkAlarms(const DPPData &event);
    // Whether the event passes the late-sorting and rejection tests.
    bool passesRejections(const DPPData &event, unsigned ch);
    void markEndOfRun(const DPPData &event, unsigned ch);

    AlarmHandler alarm;
    velk::root::Random random;
    EventPipeline pipeline;
    std::vector<char> saturated; // by DPP channel: previous event flagged 0x400
    std::vector<char> ended;     // by DPP channel: end-of-run marker seen
    unsigned endOfRunMarkers = 0;
};
