/*
 * Tests an event against its channel's energy, PSD and time cuts in that order and stops at the
 * first that rejects it, so an event is counted under one cut at most. The state kept between
 * events is the time stamp per channel in previousTimeStamps. An event rejected by energy or PSD
 * does not reach the time test and leaves that stamp as it was.
 */
#include "pipeline/CutProcessor.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "pipeline/EventChannel.h"

namespace {

// A cut with an undefined edge lets everything pass, even when switched on.
bool active(const Cut &cut) {
    return cut.apply && cut.lowDefined && cut.highDefined;
}

// Both edges defined and the switch on; the edges themselves pass.
bool outside(const Cut &cut, double value) {
    return active(cut) && (value < cut.low || value > cut.high);
}

const Cut &cutOf(unsigned ch, cutVariable_t v) { return DataProcess::i()->channelRecords[ch].cuts[v]; }

} // namespace

CutProcessor::CutProcessor()
    : previousTimeStamps(Configuration::i()->GetNumberOfDPPChannels(), kUnsetTimeStamp) {}

// An event of an unknown channel is reported as not cut.
bool CutProcessor::ProcessEvent(const DPPData &event) {
    const int ch = absoluteChannelOf(*Configuration::i(), event);
    return ch >= 0 && ProcessEvent(event, static_cast<unsigned>(ch));
}

bool CutProcessor::ProcessEvent(const DPPData &event, unsigned c) {
    if (c >= previousTimeStamps.size())
        return false;
    if (Process_E(event, c)) {
        Statistics::i()->incrementCutEvt(CUT_ENERGY, c);
        return true;
    }
    if (Process_PSD(event, c)) {
        Statistics::i()->incrementCutEvt(CUT_PSD, c);
        return true;
    }
    if (Process_T(event, c)) {
        Statistics::i()->incrementCutEvt(CUT_TIME, c);
        return true;
    }
    return false;
}

bool CutProcessor::Process_E(const DPPData &event, unsigned ch) const {
    return outside(cutOf(ch, CUT_ENERGY), event.energyRebinned);
}

bool CutProcessor::Process_PSD(const DPPData &event, unsigned ch) const {
    const Cut &cut = cutOf(ch, CUT_PSD);
    // Checking active first spares the PSD calculation when the cut is off.
    return active(cut) && outside(cut, event.getPsd());
}

bool CutProcessor::Process_T(const DPPData &event, unsigned ch) {
    const Cut &cut = cutOf(ch, CUT_TIME);
    const std::uint64_t previous = previousTimeStamps[ch];
    // Stored even when the cut is off or rejects this event. With a lower edge of 100 ns, events
    // at 0, 50 and 120 ns lose both later ones: the intervals are 50 and 70.
    previousTimeStamps[ch] = event.timeStamp;
    if (!active(cut) || previous == kUnsetTimeStamp)
        return false;
    // A stamp earlier than the previous one wraps to a huge interval.
    const double d = unsignedIntervalNs(event.timeStamp, previous);
    return d < cut.low || d > cut.high;
}
