/*
 * Counts events per channel and bytes per board, and turns them into rates, a dead fraction and
 * count-rate graph points. Each analysed event's picosecond time tag goes to noteEventTime, which
 * stores it as the channel's real time, the base of the integral rates. update() takes the
 * instantaneous rates over the time since prev and then moves prev forward. The graph traces hold
 * previous values of their own, so dwell time and update interval do not disturb each other.
 * clear() sizes the records and has to come before any indexed access.
 */
#include "analysis/Statistics.h"

#include "analysis/DataProcess.h"
#include "common/CQTime.h"
#include "core/Random.h"
#include "dpp/DPPBoard.h"
#include "dpp/DPPChannel.h"
#include "dpp/Configuration.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPs = 1e-12;

// A zero time gives a factor of 0, so no infinity is handed to the rate methods before a channel's
// first event.
double reciprocal(double t) {
    return t == 0.0 ? 0.0 : 1.0 / t;
}

// The counters whose integral rates follow the real time, and whose
// instantaneous rates update() refreshes.
template <typename Visit> void forEachAnalysisCounter(ChannelData &c, Visit &&visit) {
    // The input estimate nEvtIcr and the server's throughput are not visited; callers that need
    // them handle them separately.
    visit(c.outEvt);
    for (EvtAndRate &r : c.rejEvt)
        visit(r);
    for (EvtAndRate &r : c.cutEvt)
        visit(r);
    visit(c.singlesEvt);
    for (EvtAndRate &r : c.particleEvt)
        visit(r);
}

} // namespace

Statistics::Statistics(Configuration &config) : configuration(config) {
    clear();
}

bool Statistics::isDppChannel(unsigned ch) const {
    return ch < configuration.GetNumberOfDPPChannels();
}

void Statistics::update_nEvtIcr(unsigned ch) {
    ChannelData &c = channels[ch];
    uint64_t input = 0;
    if (configuration.runningMode == IMPORTED_SPECTRA || !isDppChannel(ch)) {
        input = c.trgCntEvt.now;
    } else {
        // The trigger count replaces the sum when it is larger; late-sorted and emulated events
        // are added after that comparison. With 2 pile-up and 1 saturation rejections, 3 singles
        // and 10 delivered events the sum is 16; 20 triggers raise it to 20, and 1 late-sorted
        // plus 4 emulated events make 25.
        uint64_t s = c.rejEvt[0].now + c.rejEvt[1].now + c.cutEvt[0].now + c.cutEvt[1].now +
                     c.cutEvt[2].now + c.singlesEvt.now + c.outEvt.now;
        s = std::max(s, c.trgCntEvt.now);
        s += c.oldsortEvt.now + c.emulatedEvt.now;
        switch (configuration.GetDPPChannel(ch)->board->firmwareType) {
        case DPP_PHA:
            input = s;
            break;
        case DPP_PSD:
        case DPP_QDC:
            input = s + c.puFlagEvt.now;
            break;
        default:
            input = 0;
            break;
        }
    }
    c.nEvtIcr.now = input;
    c.nEvtIcr.updateIntegral(reciprocal(static_cast<double>(c.timetagOut.now) * kPs));
}

// Refreshes the input estimate first, so the result fits the counters of this moment. With an
// input of 25, of which 10 were delivered, 1 saturated and 3 were singles, it gives 1 - 14/25 =
// 0.44.
double Statistics::getDeadFraction(unsigned ch) {
    update_nEvtIcr(ch);
    const ChannelData &c = channels[ch];
    const uint64_t n = c.nEvtIcr.now;
    if (n == 0 || !isDppChannel(ch))
        return 0.0;
    // Pile-up rejections are not in the delivered-or-accounted sum.
    const uint64_t p = c.outEvt.now + c.rejEvt[REJ_SATURATION].now + c.singlesEvt.now +
                       c.cutEvt[0].now + c.cutEvt[1].now + c.cutEvt[2].now;
    return 1.0 - static_cast<double>(p) / static_cast<double>(n);
}

void Statistics::incrementPoissonEvt(velk::root::Random &rnd, unsigned ch, unsigned long dt,
                                     bool oneLess) {
    ChannelData &c = channels[ch];
    // Uses the integral rate last stored by update_nEvtIcr; nothing is refreshed here. A gap of
    // 2,000,000 ps at 1e6 events per second gives a mean of 2.
    const double mean = static_cast<double>(dt) * kPs * c.nEvtIcr.integral;
    int n = rnd.Poisson(mean);
    // A draw of 0 stays 0, as a negative count would wrap around in the cast to the unsigned
    // counter.
    if (oneLess && n > 0)
        --n;
    c.emulatedEvt.now += static_cast<uint64_t>(n);
}

void Statistics::incrementSatEmulation(velk::root::Random &rnd, unsigned ch, unsigned long dt,
                                       double satTime) {
    ChannelData &c = channels[ch];
    const double interval = static_cast<double>(dt) * kPs;
    if (!(interval > 0.0))
        return;
    const double tau = 1.0 / c.nEvtIcr.integral;
    const double limit = satTime * 1e-9;
    double elapsed = 0.0;
    for (;;) {
        const double gap = rnd.Exp(tau);
        // Negated so that a NaN gap also ends the loop. With an interval of 5 us and a limit of 2
        // us, gaps of 1.5, 1.8 and 2.4 us count two events; a third gap of 1.9 us would be counted
        // as well, and the elapsed 5.2 us would then end the loop.
        if (!(gap <= limit))
            return;
        ++c.emulatedEvt.now;
        elapsed += gap;
        if (!(interval > elapsed))
            return;
    }
}

void Statistics::noteEventTime(unsigned long timetag, unsigned ch) {
    ChannelData &c = channels[ch];
    // Stored before a graph point is made, because addGraphPoint reads the real time from here.
    c.timetagOut.now = timetag;
    const double t = static_cast<double>(timetag) * kPs;
    if (configuration.runningMode == OFFLINE || configuration.runningMode == IMPORTED_LIST) {
        // Set only when the millisecond changes: building the time is dear.
        const auto ms = static_cast<qint64>(t / 0.001);
        if (ms != stopTimeMs) {
            runStopTime = runStartTime.addMSecs(ms);
            stopTimeMs = ms;
        }
    }
    DataProcess *store = DataProcess::i();
    if (store == nullptr || ch >= store->channelRecords.size())
        return;
    const double sinceLastPoint = static_cast<double>(c.timetagOut.now - c.mcsTimetag) * kPs;
    if (sinceLastPoint > store->channelRecords[ch].dwellTime)
        addGraphPoint(ch, t, sinceLastPoint, *store);
}

void Statistics::setTimetagOut(unsigned long timetag, unsigned ch) {
    noteEventTime(timetag, ch);
    updateIntegralRates(ch);
}

void Statistics::updateIntegralRates(unsigned ch) {
    ChannelData &c = channels[ch];
    // The factor covers the time from tag 0, unlike the one in updateChannelRates, which covers
    // the time since the last update().
    const double x = reciprocal(static_cast<double>(c.timetagOut.now) * kPs);
    forEachAnalysisCounter(c, [x](EvtAndRate &r) { r.updateIntegral(x); });
}

void Statistics::updateIntegralRates() {
    for (unsigned ch = 0; ch < channels.size(); ++ch)
        updateIntegralRates(ch);
}

void Statistics::addGraphPoint(unsigned ch, double elapsedSeconds, double sinceLastPoint,
                               DataProcess &store) {
    ChannelData &c = channels[ch];
    update_nEvtIcr(ch);
    // The order fixes the trace number, shared by mcsRate and the arrays given to FillGraph.
    const std::array<uint64_t, MCS_TRACE_COUNT> sources{
        c.nEvtIcr.now,        c.rejEvt[REJ_PILEUP].now, c.rejEvt[REJ_SATURATION].now,
        c.cutEvt[0].now,      c.cutEvt[1].now,          c.cutEvt[2].now,
        c.singlesEvt.now,     c.outEvt.now,             c.particleEvt[0].now,
        c.particleEvt[1].now};
    std::array<double, MCS_TRACE_COUNT> rates{};
    std::array<double, MCS_TRACE_COUNT> errors{};
    const double x = 1.0 / sinceLastPoint;
    for (int k = 0; k < MCS_TRACE_COUNT; ++k) {
        EvtAndRate &trace = c.mcsRate[k];
        trace.now = sources[k];
        trace.updateRate(x);
        // This prev belongs to the trace's copy, not to the source counter, whose prev is moved by
        // update().
        trace.prev = trace.now;
        trace.tPrev = trace.tNow;
        rates[k] = trace.rate;
        errors[k] = trace.rateError;
    }
    store.FillGraph(ch, elapsedSeconds, rates.data(), errors.data());
    c.mcsTimetag = c.timetagOut.now;
}

void Statistics::setThroughputRate(unsigned ch, const ValuePrev &sample) {
    EvtAndRate &r = channels[ch].throughput;
    r.takeSample(sample);
    r.updateRate();
    r.updateIntegral();
}

void Statistics::setDataThroughputRate(unsigned board, const ValuePrev &sample) {
    EvtAndRate &r = boards[board].dataThroughput;
    r.takeSample(sample);
    r.updateRate();
    r.updateIntegralWithOffset();
}

void Statistics::setFixedRealtime(const CQTime &realTime, unsigned ch) {
    // A file's real time beyond what the ps time tag holds (213 days) stays at its largest.
    constexpr double kTimeTagLimit = 18446744073709551616.0; // 2^64
    const double ps = static_cast<double>(realTime.toMSecs()) * 0.001 / kPs;
    // Compared before the cast, because converting a double of 2^64 or more to uint64_t is
    // undefined. One minute, 60000 ms, becomes 6e13 ps.
    channels[ch].timetagOut.now =
        ps < kTimeTagLimit ? static_cast<uint64_t>(ps) : std::numeric_limits<uint64_t>::max();
}

void Statistics::setFixedLiveFraction(double fraction, unsigned ch) {
    constexpr uint64_t kTriggers = 1000000000;
    channels[ch].trgCntEvt.now = kTriggers;
    // A file without a real time gives 0/0: taken as no dead time.
    const double live = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 1.0;
    // The clamp keeps the product within 1e9, which fits 32 bits. A fraction of 0.85 gives
    // 850,000,000 of the 1,000,000,000 triggers, and getDeadFraction returns 0.15 while the other
    // counters are 0.
    channels[ch].outEvt.now = static_cast<uint32_t>(live * 1e9);
}

void Statistics::updateChannelRates(unsigned ch, bool dppChannel) {
    ChannelData &c = channels[ch];
    // Without a new event since the last update() the difference is 0, and so is the factor.
    const double d = static_cast<double>(c.timetagOut.now - c.timetagOut.prev) * kPs;
    const double x = reciprocal(d);
    update_nEvtIcr(ch);
    c.nEvtIcr.updateRate(x);
    if (dppChannel)
        forEachAnalysisCounter(c, [x](EvtAndRate &r) { r.updateRate(x); });
    else
        c.outEvt.updateRate(x);
}

void Statistics::update() {
    const unsigned records = static_cast<unsigned>(channels.size());
    for (const DPPBoard *board : configuration.boards) {
        for (unsigned c = 0; c < board->channelCount; ++c) {
            const unsigned ch = static_cast<unsigned>(board->firstAbsoluteChannel) + c;
            if (ch < records)
                updateChannelRates(ch, true);
        }
    }
    const unsigned dppCount = configuration.GetNumberOfDPPChannels();
    for (unsigned v = 0; v < configuration.GetNumberOfVirtualChannels(); ++v) {
        // Virtual channels follow the DPP ones: with 16 DPP channels, virtual channel 0 uses
        // record 16.
        if (dppCount + v < records)
            updateChannelRates(dppCount + v, false);
    }
    updateIntegralRates();
    for (ChannelData &c : channels) {
        // Applied after the rates are done, since they still need the old prev. The lambda is
        // generic because timetagOut is a ValuePrev, not an EvtAndRate.
        auto advance = [](auto &r) {
            r.prev = r.now;
            r.tPrev = r.tNow;
        };
        advance(c.nEvtIcr);
        forEachAnalysisCounter(c, advance);
        advance(c.timetagOut);
    }
}

void Statistics::clear() {
    boards.resize(configuration.GetNumberOfBoards());
    channels.resize(configuration.GetTotalNumberOfChannels());
    // resize leaves existing records as they are, so it is the fill that zeroes them.
    std::fill(boards.begin(), boards.end(), BoardData{});
    std::fill(channels.begin(), channels.end(), ChannelData{});
    // With -1 the first replayed event sets the stop time even when it falls in millisecond 0.
    stopTimeMs = -1;
}

void Statistics::clearRates() {
    auto zero = [](EvtAndRate &r) {
        r.rate = 0.0;
        r.rateError = 0.0;
    };
    for (ChannelData &c : channels) {
        zero(c.nEvtIcr);
        zero(c.throughput);
        forEachAnalysisCounter(c, zero);
    }
    for (BoardData &b : boards)
        zero(b.dataThroughput);
}
