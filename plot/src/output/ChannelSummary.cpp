/*
 * Collects the times and event counters of one channel for the run summaries and turns times and
 * rates into text. summarizeChannel first has the shared Statistics instance refresh the channel,
 * then fills in the texts and a list of pointers to its counters. A caller reads the counters
 * through those pointers, so a later update in Statistics shows through an older summary.
 */
#include "output/ChannelSummary.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "common/CQTime.h"
#include "dpp/DPPChannel.h"
#include "dpp/Configuration.h"

#include <cmath>

ChannelSummary summarizeChannel(unsigned ch) {
    const Configuration &configuration = *Configuration::i();
    Statistics &statistics = *Statistics::i();
    const double deadFraction = statistics.getDeadFraction(ch);
    statistics.update_nEvtIcr(ch);
    statistics.updateIntegralRates(ch);
    // A reference, not a copy: the counter addresses taken below must stay valid after this
    // function returns.
    const ChannelData &data = statistics.channels[ch];
    // The factor turns picoseconds into seconds. With 100 s and a dead fraction of 0.25, the live
    // time is 75 s and the dead time "25.00 %".
    const double realTime = double(data.timetagOut.now) * 1e-12;
    ChannelSummary summary;
    summary.realTime = clockText(realTime);
    summary.liveTime = clockText(realTime * (1.0 - deadFraction));
    summary.deadTime = QString::number(deadFraction * 100.0, 'f', 2) + " %";
    summary.counters = {
        {"Input counts = ", &data.nEvtIcr, false},
        {"Pile up counts = ", &data.rejEvt[REJ_PILEUP], false},
        {"Saturation counts = ", &data.rejEvt[REJ_SATURATION], false},
        {"E cut counts = ", &data.cutEvt[CUT_ENERGY], false},
        {"PSD cut counts = ", &data.cutEvt[CUT_PSD], false},
        {"T cut counts = ", &data.cutEvt[CUT_TIME], false},
        {"Singles counts = ", &data.singlesEvt, false},
        {"Output counts = ", &data.outEvt, false},
    };
    const Channel *channel = configuration.GetChannel(ch);
    const DPPChannel *dpp = configuration.GetDPPChannel(ch);
    if (channel != nullptr && channel->hasPSD() && dpp != nullptr) {
        summary.counters.append(
            {dpp->particleBelowLabel + " counts = ", &data.particleEvt[PARTICLE_BELOW], true});
        summary.counters.append(
            {dpp->particleAboveLabel + " counts = ", &data.particleEvt[PARTICLE_ABOVE], true});
    }
    return summary;
}

QString clockText(double seconds) {
    CQTime time(0, 0, 0, 0);
    // Adding 0.5 before floor rounds to nearest: 3.7256 s gives 3726 ms. The cast is to an
    // unsigned type, so seconds must not be negative.
    time.setMSecs(static_cast<uint64_t>(std::floor(seconds * 1000.0 + 0.5)));
    return time.toString();
}

QString averageRateText(const EvtAndRate &counter) {
    return DataProcess::printMeasurementError(ValueError{counter.integral, counter.integralError},
                                              QString(), false, 0);
}
