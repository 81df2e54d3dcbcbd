/*
 * Takes decoded events one at a time and turns each into dead-time and trigger counts, alarm
 * calls, an accept-or-reject decision and a hand-over to the pipeline, then records end-of-run
 * markers. The per-channel vectors sized in the constructor carry state from one event to the next
 * and bound the channel indices accepted here. beginRun belongs before the first event of a run,
 * since it gives the pipeline its writers and clears the counters and markers. allChannelsEnded
 * compares those markers with the configuration as it stands when asked.
 */
#include "acquisition/EventIntake.h"

#include "acquisition/Statistics.h"
#include "analysis/DataProcess.h"
#include "analysis/EventChannel.h"
#include "dpp/DPPBoard.h"
#include "dpp/DPPData.h"
#include "guiIO/Configuration.h"

#include <chrono>
#include <cstdint>

namespace {

// Bits of DPPData::flags. The doubled names are not treated alike: 0x900 (both rollover bits) adds
// 1024 triggers once, while 0x11 (both lost bits) makes two separate draws.
constexpr uint32_t kLostBefore = 0x1;
constexpr uint32_t kNoPhysics = 0x8;
constexpr uint32_t kLostBeforeToo = 0x10;
constexpr uint32_t kSaturationA = 0x80;
constexpr uint32_t kTriggerRollover = 0x100;
constexpr uint32_t kSaturation = 0x400;
constexpr uint32_t kTriggerRolloverToo = 0x800;
constexpr uint32_t kLateSorted = 0x1000;
constexpr uint32_t kEndOfRun = 0x2000;
constexpr uint32_t kPileUp = 0x8000;
constexpr uint32_t kAlarms[] = {0x80000, 0x100000, 0x200000, 0x400000};
constexpr uint32_t kAnyAlarm = 0x80000 | 0x100000 | 0x200000 | 0x400000;
constexpr unsigned kTriggerRolloverCount = 1024;

// A different sequence every run, as the dead-time draws expect.
unsigned long freshSeed() {
    return static_cast<unsigned long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
}

} // namespace

EventIntake::EventIntake(AlarmHandler alarmHandler)
    : alarm(std::move(alarmHandler)), random(freshSeed()) {
    // The sizes are fixed here for the life of the object; a channel index beyond them is skipped
    // later rather than growing the vectors.
    const unsigned n = Configuration::i()->GetNumberOfDPPChannels();
    saturated.assign(n, 0);
    ended.assign(n, 0);
    holdOffs.assign(n, HoldOff{});
}

void EventIntake::beginRun(CTTree *tree, COutput *list, DataSocketSender *socket) {
    pipeline.initialize(tree, list, socket);
    Statistics::i()->clear();
    std::fill(ended.begin(), ended.end(), 0);
}

std::optional<EventChannel> EventIntake::dppChannelOf(const DPPData &event) const {
    const std::optional<EventChannel> where = eventChannelOf(*Configuration::i(), event);
    if (where && where->index < saturated.size())
        return where;
    return std::nullopt;
}

void EventIntake::analyse(const DPPData &event) {
    if (const std::optional<EventChannel> where = dppChannelOf(event))
        analyse(event, *where);
}

void EventIntake::analyse(const DPPData &event, const EventChannel &where) {
    // A caller's lookup has not passed through dppChannelOf, so the index is checked against the
    // vectors here as well.
    if (where.index >= saturated.size())
        return;
    checkDeadTimeFlags(event, where);
    // The rejection result is passed on rather than used as a gate, so a rejected physics event
    // still reaches the pipeline. Non-physics events do not.
    if (checkAlarms(event))
        pipeline.processInBlock(event, where, passesRejections(event, where.index));
    // Outside the condition above, so that a non-physics event carrying the marker, such as flags
    // 0x2008, still ends its channel.
    markEndOfRun(event, where.index);
}

void EventIntake::noteEndOfRun(const DPPData &event) {
    if (const std::optional<EventChannel> where = dppChannelOf(event))
        markEndOfRun(event, where->index);
}

void EventIntake::checkDeadTimeFlags(const DPPData &event, const EventChannel &where) {
    const uint32_t flags = event.flags;
    if (flags & kNoPhysics)
        return;
    const unsigned ch = where.index;
    Statistics &statistics = *Statistics::i();
    if (flags & (kTriggerRollover | kTriggerRolloverToo))
        statistics.incrementTrgCntEvt(ch, kTriggerRolloverCount);
    // Pile-up takes precedence: an event with both bits (0x9000) is counted as pile-up only.
    if (flags & kPileUp)
        statistics.incrementPUflagEvt(ch);
    else if (flags & kLateSorted)
        statistics.incrementOldsortEvt(ch);
    const unsigned long sinceLast = event.timeStamp - statistics.channels[ch].timetagOut.now;
    if (flags & kLostBefore)
        statistics.incrementPoissonEvt(random, ch, sinceLast, true);
    if (flags & kLostBeforeToo)
        statistics.incrementPoissonEvt(random, ch, sinceLast, true);
    const DPPChannel &channel = *where.channel;
    // saturated[ch] still describes the channel's previous event here. It must be tested before
    // the assignment below replaces it with this event's flag.
    if (saturated[ch] && channel.poleZero != 0.0)
        statistics.incrementSatEmulation(random, ch, sinceLast, channel.poleZero);
    saturated[ch] = (flags & kSaturation) != 0;
    statistics.incrementPoissonEvt(random, ch, holdOffPs(ch, channel), false);
}

unsigned long EventIntake::holdOffPs(unsigned ch, const DPPChannel &channel) {
    HoldOff &h = holdOffs[ch];
    // A new HoldOff holds 0 ns and 0 ps, which already agree, so a zero setting needs no
    // conversion.
    if (h.ns != channel.triggerHoldOff) {
        h.ns = channel.triggerHoldOff;
        h.ps = static_cast<unsigned long>(static_cast<double>(h.ns) * 1e-9 / 1e-12);
    }
    return h.ps;
}

bool EventIntake::checkAlarms(const DPPData &event) {
    if ((event.flags & kAnyAlarm) == 0)
        return (event.flags & kNoPhysics) == 0;
    // The position in kAlarms is the code passed on: 0x100000 raises code 1, and two set bits make
    // two calls. This happens before the non-physics test, so such events raise their alarms too.
    for (int code = 0; code < static_cast<int>(std::size(kAlarms)); ++code) {
        if (event.flags & kAlarms[code])
            alarm(code);
    }
    return (event.flags & kNoPhysics) == 0;
}

bool EventIntake::passesRejections(const DPPData &event, unsigned ch) {
    const uint32_t flags = event.flags;
    if (flags & kLateSorted)
        return false;
    const auto &rejections = DataProcess::i()->channelRecords[ch].rejections;
    // Flags reject only where the channel has that rejection switched on. With both switched on,
    // 0x8400 is counted under REJ_PILEUP alone, because the first match returns.
    if ((flags & kPileUp) && rejections[REJ_PILEUP]) {
        Statistics::i()->incrementRejEvt(REJ_PILEUP, ch);
        return false;
    }
    if ((flags & (kSaturationA | kSaturation)) && rejections[REJ_SATURATION]) {
        Statistics::i()->incrementRejEvt(REJ_SATURATION, ch);
        return false;
    }
    return true;
}

void EventIntake::markEndOfRun(const DPPData &event, unsigned ch) {
    if ((event.flags & kEndOfRun) == 0)
        return;
    ended[ch] = 1;
}

bool EventIntake::allChannelsEnded() const {
    // Asked after every packet: a channel enabled or disabled during the run
    // counts as it is now.
    const Configuration &configuration = *Configuration::i();
    for (unsigned ch = 0; ch < ended.size(); ++ch) {
        const DPPChannel *channel = configuration.GetDPPChannel(ch);
        // If no channel is enabled on an active board, nothing is waited for and the answer is
        // true at once.
        if (channel != nullptr && channel->enabled && channel->board->active && !ended[ch])
            return false;
    }
    return true;
}
