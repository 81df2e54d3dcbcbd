#pragma once

#include "common/Enumerations.h"
#include "core/Graph.h"
#include "core/Histogram1D.h"
#include "core/Pad.h"
#include "core/PaveStats.h"
#include "root/CAxis.h"
#include "root/RootObjectWriting.h"

#include <QString>
#include <QVector>

class DPPChannel;
class QDialog;

#include <array>
#include <memory>

// The count-rate plot of one channel: ten rate traces against elapsed run
// time, each kept as data vectors, as a rate-versus-time graph (view 0,
// "cps vs time") and as a histogram of its rate values (view 1, "cps
// histogram"). The view is the store's mcsViewMode, read afresh by every
// operation that depends on it; the X axis mode and limits are the
// channel's graph settings in the store.
//
// Takes no lock: callers hold the store's graph lock of the channel.
class CTGraph {
public:
    struct TraceColors {
        short markerColor; // graph marker, histogram line
        short lineColor;   // graph line, histogram fill
    };

    CTGraph(int channel, const QString &name);
    // Independent copy for off-screen drawing.
    CTGraph(const CTGraph &other);
    CTGraph &operator=(const CTGraph &) = delete;
    ~CTGraph();

    // One point per dwell period; values and errors hold 10 doubles each.
    void AddDataPoints(double t, const double *values, const double *errors);
    // Leaves the one starting point (0 s, 0.001 cps); Draw resynchronises.
    void ResetAll();
    // Brings graphs and histograms up to date with the vectors (only what
    // was added since the last Draw) and draws the current view.
    void Draw(velk::root::Pad &pad);

    void UnZoom();
    void RestoreXRange();
    void RestoreYRange();
    void SetXRangeUser();
    void SetYRangeUser();
    void RestoreAxisProperties();
    double currentX0limit() const;
    double currentX1limit() const;
    CAxis *getAxisProperties() const { return axis.get(); }

    // Shows trace `trace` in the colour pair `colorIndex`; indices outside
    // 0-9 are ignored.
    void SetTraceColorVisible(int trace, int colorIndex);
    void ResetVisibility();
    void setupPaveStats();
    // The fit box of the rate histograms is drawn while shown.
    void SetStats(bool on) { showStats = on; }
    void DeleteRelatedFunctions();
    // Our fit dialog on the first rate histogram (view 1) or the first
    // trace's rates (view 0); it deletes itself when closed. Defined with
    // the dialog, in the canvas library.
    QDialog *FitPanel();
    void SetName(const QString &newName);
    QString getGraphName() const { return name; }
    // The trace's graph under its cleaned name; nothing (success) for an
    // index without a graph.
    rootfile::RootStatus Write(int trace, const RootDirectory &where) const;

    int channel;
    std::array<std::unique_ptr<velk::root::Graph>, MCS_TRACE_COUNT> graphs;
    std::array<std::unique_ptr<velk::root::Histogram1D>, MCS_TRACE_COUNT> histos;
    std::unique_ptr<CAxis> axis;
    QString name;
    QVector<double> time; // s since run start
    std::array<QVector<double>, MCS_TRACE_COUNT> rates;
    std::array<QVector<double>, MCS_TRACE_COUNT> rateErrors;
    std::array<QString, MCS_TRACE_COUNT> traceLabels;
    std::array<TraceColors, MCS_TRACE_COUNT> traceColors;
    std::array<bool, MCS_TRACE_COUNT> traceVisible{};
    velk::root::PaveStats paveStats;
    velk::root::Latex nameText;
    // The axes every graph is drawn on in view 0.
    velk::root::GraphFrame graphFrame;
    // Names the visible traces, right of the frame.
    velk::root::Legend legend{0.995, 0.88, {}};
    bool showStats = false;
    std::vector<std::unique_ptr<velk::root::Function>> fitFunctions;
    velk::root::PaveStats fitBox{0.60, 0.45, 0.98, 0.68};
    std::vector<velk::root::Latex> fitLines;

private:
    // The configuration's name of the trace ("Input", ..., "Particle1").
    static QString traceName(int trace);
    // The channel's DPP record; none for a virtual channel.
    const DPPChannel *dppChannel() const;
    static int viewMode();
    static std::unique_ptr<velk::root::Histogram1D>
    rateHistogram(const QString &label, const TraceColors &colors, double upper);
    void syncGraphs();
    void syncHistograms();
    double largestBinContent() const;
    void applyGraphXRange();
    void applyGraphYRange();
    void applyHistoXRange();
    void applyHistoYRange();
};
