#pragma once

#include "analysis/EventChannel.h"
#include "analysis/EventPipeline.h"
#include "root/core/Random.h"

#include <functional>
#include <optional>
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
    void endRun() {
        pipeline.endBlock();
        pipeline.clean();
    }

    // One event through the whole step. Events of a board or channel the
    // configuration lacks are skipped. Its histogram fills wait for the end
    // of its block.
    void analyse(const DPPData &event);
    // The same for an event whose channel the caller has looked up (the
    // live reader, once per packet).
    void analyse(const DPPData &event, const EventChannel &where);
    // The end of a block of events (a live packet, a buffer half): the
    // histograms get the block's fills, each plot under its lock once.
    void endBlock() { pipeline.endBlock(); }
    // Only the end-of-run bookkeeping of an event (the live reader's
    // parse-only mode).
    void noteEndOfRun(const DPPData &event);

    // Every enabled channel of an active board has delivered its end-of-run
    // marker (flag 0x2000). Counted once per channel: markers of disabled
    // channels, repeated markers and the event builder's virtual channels,
    // which get no marker from the server, cannot end a run early or keep it
    // open for ever.
    bool allChannelsEnded() const;

    // The run's one generator: dead-time draws here, energy dithering in
    // the live reader.
    velk::root::Random &randomGenerator() { return random; }

private:
    // The event's DPP channel; none for an unknown board or channel.
    std::optional<EventChannel> dppChannelOf(const DPPData &event) const;
    void checkDeadTimeFlags(const DPPData &event, const EventChannel &where);
    // Raises the alarms; false for non-physics events (no level is filled).
    bool checkAlarms(const DPPData &event);
    // Whether the event passes the late-sorting and rejection tests.
    bool passesRejections(const DPPData &event, unsigned ch);
    void markEndOfRun(const DPPData &event, unsigned ch);
    // The channel's trigger hold-off in ps, converted again only when the
    // setting changed.
    unsigned long holdOffPs(unsigned ch, const DPPChannel &channel);

    AlarmHandler alarm;
    velk::root::Random random;
    EventPipeline pipeline;
    std::vector<char> saturated; // by DPP channel: previous event flagged 0x400
    std::vector<char> ended;     // by DPP channel: end-of-run marker seen
    struct HoldOff {
        unsigned ns = 0;
        unsigned long ps = 0; // of ns
    };
    std::vector<HoldOff> holdOffs; // by DPP channel
};
