#pragma once

#include "analysis/EvtAndRate.h"

#include <QString>
#include <QVector>

// What the run summaries (run information file, PDF report) say of one
// channel: its times and, stage by stage, its counters with their labels.
struct ChannelSummary {
    struct Counter {
        QString label; // "Input counts = ", or a particle label + " counts = "
        const EvtAndRate *counter;
        bool particle; // one of the two PSD particle classes
    };
    QString realTime; // h:mm:ss.mmm
    QString liveTime;
    QString deadTime; // percent with two decimals
    QVector<Counter> counters;
};

// Reads the statistics of the process-wide instances; the particle counters
// only for a PSD channel. The counters point into Statistics.
ChannelSummary summarizeChannel(unsigned ch);

// Seconds as h:mm:ss.mmm, rounded to the millisecond.
QString clockText(double seconds);

// The run-average rate with its error, as the summaries print it.
QString averageRateText(const EvtAndRate &counter);
