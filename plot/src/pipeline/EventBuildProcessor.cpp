/*
 * Holds at most one event per listed channel and merges a group that is close in time into one
 * event of the virtual channel. For each event, Process_AddBack first closes or thins the held
 * group if the window has passed, then holds the event, and builds at once when the group is
 * complete. buildEvent sends the result to histograms, statistics, tree, list and socket and
 * empties the slots. nHeld must equal the number of filled slots throughout.
 */
#include "pipeline/EventBuildProcessor.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "pipeline/EventChannel.h"
#include "analysis/FillBlock.h"
#include "dpp/VirtualChannel.h"
#include "output/COutput.h"
#include "output/CTTree.h"
#include "output/DataSocketSender.h"
#include "root/CTHisto.h"

#include <algorithm>
#include <cmath>
#include <limits>

void EventBuildProcessor::initialize(CTTree *tree_, COutput *list_, DataSocketSender *socket_,
                                     filterLevel_t level_, FillBlock *fills_) {
    const int n = Configuration::i()->evtBldNCh;
    // resize alone would keep events left from an earlier run.
    held.fill(std::nullopt);
    if (n >= 0)
        held.resize(n);
    level = level_;
    tree = tree_;
    list = list_;
    socket = socket_;
    fills = fills_;
    nHeld = 0;
    earliestTimeStamp = 0;
    previousAverageTime = -1.0;
}

void EventBuildProcessor::ProcessEvent(const DPPData &event) {
    const int ch = absoluteChannelOf(*Configuration::i(), event);
    if (ch >= 0)
        ProcessEvent(event, static_cast<unsigned>(ch));
}

void EventBuildProcessor::ProcessEvent(const DPPData &event, unsigned ch) {
    if (Configuration::i()->evtBldMode == ADDBACK)
        Process_AddBack(event, ch);
}

int EventBuildProcessor::abschToRelch(unsigned absoluteChannel) const {
    const Configuration &config = *Configuration::i();
    // The smallest of the three sizes keeps the index valid in both lists, even if the
    // configuration no longer matches the slots.
    const int used = std::min<int>({config.evtBldNCh, config.evtBldChannels.size(), held.size()});
    for (int i = 0; i < used; ++i) {
        if (config.evtBldChannels[i] == absoluteChannel)
            return i;
    }
    return -1;
}

// Only for a filled slot, otherwise nHeld would drift from the slots.
void EventBuildProcessor::release(int slot) {
    held[slot].reset();
    --nHeld;
}

void EventBuildProcessor::Process_AddBack(const DPPData &event, unsigned ch) {
    const Configuration &config = *Configuration::i();
    const int slot = abschToRelch(ch);
    if (slot < 0)
        return;
    const double window = config.evtBldTimeWindow;
    if (unsignedIntervalNs(event.timeStamp, earliestTimeStamp) > window) {
        // The second condition matters for a majority of 0: buildEvent divides by nHeld.
        if (nHeld >= config.evtBldMajority && nHeld > 0) {
            buildEvent();
        } else {
            earliestTimeStamp = std::numeric_limits<std::uint64_t>::max();
            for (int i = 0; i < held.size(); ++i) {
                if (!held[i])
                    continue;
                // The window slides on instead of starting afresh. With 100 ns, a majority of 3
                // and events held at 0 and 60 ns, a new one at 120 drops the first, and 60 becomes
                // the earliest.
                if (unsignedIntervalNs(event.timeStamp, held[i]->timeStamp) > window)
                    release(i);
                else if (held[i]->timeStamp < earliestTimeStamp)
                    earliestTimeStamp = held[i]->timeStamp;
            }
        }
    }
    // The first event of a channel stays in the group; a further one is dropped.
    if (held[slot])
        return;
    if (nHeld == 0)
        earliestTimeStamp = event.timeStamp;
    held[slot].emplace(event);
    ++nHeld;
    if (nHeld == config.evtBldNCh) {
        buildEvent();
        earliestTimeStamp = 0;
    }
}

void EventBuildProcessor::buildEvent() {
    const Configuration &config = *Configuration::i();
    DataProcess &store = *DataProcess::i();
    double sumEnergy = 0.0;
    double sumTime = 0.0;
    for (const std::optional<DPPData> &h : held) {
        if (!h)
            continue;
        sumEnergy += h->calibratedEnergy;
        sumTime += static_cast<double>(h->timeStamp) * 1e-12 / 1e-9;
    }
    const double t = sumTime / nHeld;
    const unsigned v = config.GetVirtualChannel(0)->absoluteIndex;
    double memberXmax;
    {
        // Each plot lock has its own block, so the two are not held together and neither is held
        // during the filling below.
        const QMutexLocker lock = store.LockerPlot(config.evtBldChannels[0], ENERGY);
        memberXmax = store.GetHisto(config.evtBldChannels[0], ENERGY)->getXmax(true);
    }
    double energy;
    double energyCal;
    {
        const QMutexLocker lock = store.LockerPlot(v, ENERGY);
        const CTHisto &virtualEnergy = *store.GetHisto(v, ENERGY);
        // Scales the calibrated sum from the first listed channel's range to the virtual channel's
        // raw range: a sum of 1500 with ranges 3000 and 4096 and gain 1 gives 2048.
        energy = sumEnergy * virtualEnergy.getXmax(false) * config.virtualChannelCoarseGain /
                 memberXmax;
        energyCal = virtualEnergy.getConvertedValue(energy, AXIS_X);
    }
    if (fills != nullptr)
        forEachVirtualFill(energy, t, previousAverageTime, [&](plotType_t p, double x, double y) {
            fills->add(v, p, levelBit(level), x, y);
        });
    else
        store.UpdateVirtualChHistograms(level, 0, energy, t, previousAverageTime);
    // Rounded: the ns sums carry the error of the ps-to-ns factors (0 and 50 ns
    // would otherwise build at 24.999 ns).
    const auto timeStamp = static_cast<std::uint64_t>(std::llround(t * 1000.0));
    // A member spectrum whose calibrated range is 0 makes the sum not a
    // number: its record then carries 0 instead of an undefined cast.
    const bool representable = std::isfinite(energy) && std::abs(energy) < 9.0e18;
    // The bound of 9.0e18 lies just below the largest long long. The second cast keeps the low 16
    // bits, so 70000 becomes 4464.
    const auto e = representable ? static_cast<unsigned short>(static_cast<long long>(energy)) : 0;
    Statistics &statistics = *Statistics::i();
    // The unfiltered builder feeds the trigger count and time tag, the filtered one the output
    // count.
    if (level == UNFILTERED) {
        statistics.setTimetagOut(timeStamp, v);
        statistics.incrementTrgCntEvt(v, 1);
    } else if (level == FILTERED) {
        statistics.incrementOutEvt(v);
    }
    if (tree != nullptr)
        tree->Fill(level, 0, timeStamp, e, energyCal);
    if (list != nullptr)
        list->Fill(level, config.GetNumberOfDPPChannels(), timeStamp, e, energyCal);
    if (level == FILTERED && socket != nullptr)
        socket->SendBinaryEventToClient(static_cast<unsigned short>(config.GetNumberOfDPPChannels()),
                                        timeStamp, e, energyCal);
    // Set after the histograms, which need the previous built event's time.
    previousAverageTime = t;
    held.fill(std::nullopt);
    nHeld = 0;
}
