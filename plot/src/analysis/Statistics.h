#pragma once

#include "analysis/EvtAndRate.h"
#include "common/Enumerations.h"

#include <QDateTime>

#include <array>
#include <vector>

class CQTime;
class Configuration;
class DataProcess;
namespace velk::root {
class Random;
}

// Bytes read from one board, as the server reports them.
struct BoardData {
    EvtAndRate dataThroughput;
};

// What happened to one channel's events in the pipeline, counted per run.
struct ChannelData {
    EvtAndRate nEvtIcr;    // estimated input, recomputed by update_nEvtIcr
    EvtAndRate throughput; // counted by the server
    EvtAndRate outEvt;     // delivered to the FILTERED level
    std::array<EvtAndRate, 2> rejEvt;      // by rejectionType_t
    std::array<EvtAndRate, 4> cutEvt;      // by cutVariable_t; 3 is never counted
    EvtAndRate singlesEvt;                 // dropped by the coincidence stage
    std::array<EvtAndRate, 2> particleEvt; // by particle_t
    ValuePrev timetagOut;                  // ps of the last analysed event: the real time
    uint64_t mcsTimetag = 0;               // ps of the last count-rate graph point
    std::array<EvtAndRate, MCS_TRACE_COUNT> mcsRate;
    ValuePrev trgCntEvt;
    ValuePrev emulatedEvt; // lost events drawn by the emulation
    ValuePrev puFlagEvt;   // events flagged pile-up (0x8000)
    ValuePrev oldsortEvt;  // events flagged late-sorted (0x1000)
};

// The process-wide counts and rates per board and channel. Counters are
// written by the intake thread of the running run, rates recomputed once a
// second by the GUI thread; no lock: each counter has one writer at a time
// and readers may see it some events behind. Indices are trusted (below the
// record counts, which only clear changes).
class Statistics {
public:
    explicit Statistics(Configuration &configuration);
    Statistics(const Statistics &) = delete;
    Statistics &operator=(const Statistics &) = delete;

    static Statistics *i() { return instance; }
    static void initialize_i(Statistics *statistics) { instance = statistics; }

    void incrementTrgCntEvt(unsigned ch, unsigned n) { channels[ch].trgCntEvt.now += n; }
    void incrementOutEvt(unsigned ch) { ++channels[ch].outEvt.now; }
    void incrementPUflagEvt(unsigned ch) { ++channels[ch].puFlagEvt.now; }
    void incrementOldsortEvt(unsigned ch) { ++channels[ch].oldsortEvt.now; }
    void incrementSinglesEvt(unsigned ch) { ++channels[ch].singlesEvt.now; }
    void incrementCutEvt(cutVariable_t v, unsigned ch) { ++channels[ch].cutEvt[v].now; }
    void incrementRejEvt(rejectionType_t r, unsigned ch) { ++channels[ch].rejEvt[r].now; }
    void incrementParticleEvt(particle_t p, unsigned ch) { ++channels[ch].particleEvt[p].now; }
    // Events lost in dt ps at the current input rate (one less when the
    // event at hand is one of them).
    void incrementPoissonEvt(velk::root::Random &rnd, unsigned ch, unsigned long dt, bool oneLess);
    // Events that arrive in unbroken succession within satTime ns of each
    // other from the start of an interval of dt ps.
    void incrementSatEmulation(velk::root::Random &rnd, unsigned ch, unsigned long dt,
                               double satTime);

    // Time tag (ps) of an analysed event, once per event: the real time,
    // during list replay the stop time and, once per dwell time, a
    // count-rate graph point. Integral rates wait until they are read
    // (updateIntegralRates).
    void noteEventTime(unsigned long timetag, unsigned ch);
    // The same with the channel's integral rates at once.
    void setTimetagOut(unsigned long timetag, unsigned ch);
    // Integral rates of the channel's analysis counters over its real
    // time: by the one-second update, the run's end and the run summaries.
    void updateIntegralRates(unsigned ch);
    void updateIntegralRates();
    void setThroughputRate(unsigned ch, const ValuePrev &sample);
    void setDataThroughputRate(unsigned board, const ValuePrev &sample);
    // Real time and live fraction of an imported spectrum.
    void setFixedRealtime(const CQTime &realTime, unsigned ch);
    void setFixedLiveFraction(double fraction, unsigned ch);

    void update_nEvtIcr(unsigned ch);
    double getDeadFraction(unsigned ch);
    // Instantaneous rates over the event time since the previous call, and
    // the integral rates.
    void update();
    // Records sized to the configuration, every field zero, in place.
    void clear();
    // Instantaneous rates to zero; counts and integral rates stay.
    void clearRates();

    Configuration &configuration;
    std::vector<BoardData> boards;
    std::vector<ChannelData> channels;
    QDateTime runStartTime;
    QDateTime runStopTime; // during list replay advanced with the event time

private:
    bool isDppChannel(unsigned ch) const;
    // Rates of the counters update() refreshes for a channel.
    void updateChannelRates(unsigned ch, bool dppChannel);
    // The ten count-rate traces over the time since the last point, into the
    // store's graph.
    void addGraphPoint(unsigned ch, double elapsedSeconds, double sinceLastPoint,
                       DataProcess &store);

    // The replay's stop time last set, in ms after the start; -1: none.
    qint64 stopTimeMs = -1;

    static inline Statistics *instance = nullptr;
};
