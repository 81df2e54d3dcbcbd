/*
 * Keeps the rate history of one channel and draws it either as graphs over time or as histograms
 * of the rate values. New points go only into the data vectors; Draw then copies what is new into
 * the graphs and histograms before it touches the pad. The CAxis object holds the wanted ranges
 * and titles, and the apply functions carry them over to the graph frame or to the histogram axes.
 * Zooming and restoring change the CAxis ranges first and apply them afterwards.
 */
#include "analysis/CTGraph.h"

#include "root/FitResults.h"

#include "analysis/DataProcess.h"
#include "dpp/DPPChannel.h"
#include "dpp/Configuration.h"

#include <algorithm>

namespace {

// Each pair is marker colour, then line colour. The position is the trace's default and also the
// index that SetTraceColorVisible takes.
constexpr CTGraph::TraceColors kDefaultColors[MCS_TRACE_COUNT] = {
    {1, 922},   {601, 595}, {433, 427}, {616, 607}, {877, 876},
    {896, 901}, {632, 623}, {417, 409}, {401, 397}, {797, 800},
};
constexpr int kRateBins = 1000;
// Leaves 10 % free above the largest value, both for the histograms' rate range and for their
// count axis.
constexpr double kRateHeadroom = 1.1;
// Rate of the single starting point, and the lower end of the Y axis until a zoom or restore
// changes it.
constexpr double kStartRate = 0.001;
constexpr short kNameTextColor = 603;
constexpr short kMarkerStyle = 22;

// Null without a store or for a channel outside it; the limit functions then return 0.
const DataProcessCh *graphSettings(int channel) {
    const DataProcess *store = DataProcess::i();
    if (store == nullptr || channel < 0 ||
        static_cast<std::size_t>(channel) >= store->channelRecords.size())
        return nullptr;
    return &store->channelRecords[channel];
}

} // namespace

// Without a store the graph view (0) is used.
int CTGraph::viewMode() {
    const DataProcess *store = DataProcess::i();
    return store != nullptr ? store->mcsViewMode : 0;
}

// The colour roles swap here: the marker colour draws the outline and the line colour fills. The
// label becomes the histogram's name, which syncHistograms reads back when it has to rebuild one.
std::unique_ptr<velk::root::Histogram1D>
CTGraph::rateHistogram(const QString &label, const TraceColors &colors, double upper) {
    auto h =
        std::make_unique<velk::root::Histogram1D>(label.toStdString(), "", kRateBins, 0.0, upper);
    h->Attributes().lineColor = colors.markerColor;
    h->Attributes().fillColor = colors.lineColor;
    return h;
}

QString CTGraph::traceName(int trace) {
    const Configuration *config = Configuration::i();
    return config != nullptr
               ? Configuration::nameOf(config->mcsTraceNames, static_cast<mcsTrace_t>(trace))
               : QString();
}

// Null also when the channel number is at or above the count of DPP channels, so callers must test
// the result before using its labels.
const DPPChannel *CTGraph::dppChannel() const {
    const Configuration *config = Configuration::i();
    if (config == nullptr || channel < 0 ||
        static_cast<unsigned>(channel) >= config->GetNumberOfDPPChannels())
        return nullptr;
    return config->GetDPPChannel(static_cast<unsigned>(channel));
}

CTGraph::CTGraph(int channel, const QString &name)
    : channel(channel), name(name), paveStats(0.78, 0.90, 0.93, 0.95, "BLNDC") {
    for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
        traceLabels[i] = traceName(i);
        traceColors[i] = kDefaultColors[i];
    }
    // DPP channels name their two particle classes.
    if (const DPPChannel *ch = dppChannel()) {
        traceLabels[MCS_PARTICLE0] = ch->particleBelowLabel;
        traceLabels[MCS_PARTICLE1] = ch->particleAboveLabel;
    }
    axis = std::make_unique<CAxis>(0.0, 100.0, kStartRate, 1.1, QStringLiteral("Elapsed time (s)"),
                                   QStringLiteral("Event rate (cps)"), 1.0f, 1.8f);
    // Must come before the graphs are built, because they take their first point from these
    // vectors.
    ResetAll();
    for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
        const std::span<const double> t(time.constData(), time.size());
        const std::span<const double> r(rates[i].constData(), rates[i].size());
        const std::span<const double> e(rateErrors[i].constData(), rateErrors[i].size());
        const std::vector<double> noXErrors(time.size(), 0.0);
        graphs[i] = std::make_unique<velk::root::Graph>(t, r, noXErrors, e);
        graphs[i]->SetName((traceLabels[i] + name).toStdString());
        graphs[i]->Attributes().markerStyle = kMarkerStyle;
        graphs[i]->Attributes().markerColor = traceColors[i].markerColor;
        graphs[i]->Attributes().lineColor = traceColors[i].lineColor;
        histos[i] = rateHistogram(traceLabels[i], traceColors[i], kRateHeadroom);
    }
    // Reads trace 0's graph, the axis object and every histogram, so it can only run once all of
    // them exist.
    RestoreAxisProperties();
    ResetVisibility();
    setupPaveStats();
}

// Graphs, histograms and axis are cloned so that the two objects share none of them. Fit
// functions, fit texts and the showStats flag are not taken over, so the copy starts without fits;
// the legend needs no copying because Draw rebuilds it.
CTGraph::CTGraph(const CTGraph &other)
    : channel(other.channel), name(other.name), time(other.time), rates(other.rates),
      rateErrors(other.rateErrors), traceLabels(other.traceLabels), traceColors(other.traceColors),
      traceVisible(other.traceVisible), paveStats(0.78, 0.90, 0.93, 0.95, "BLNDC"),
      nameText(other.nameText), graphFrame(other.graphFrame) {
    if (other.axis)
        axis = std::make_unique<CAxis>(*other.axis);
    for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
        if (other.graphs[i])
            graphs[i] = std::make_unique<velk::root::Graph>(*other.graphs[i]);
        if (other.histos[i])
            histos[i] = other.histos[i]->Clone();
    }
    // The box holds a pointer to the name text. It is set up afresh here so that it points at this
    // object's text and not at the one in `other`.
    setupPaveStats();
}

CTGraph::~CTGraph() = default;

// Touches the vectors only. The graphs and histograms still hold the old points until the next
// Draw finds them longer than the vectors.
void CTGraph::ResetAll() {
    time = {0.0};
    for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
        rates[i] = {kStartRate};
        rateErrors[i] = {0.0};
    }
}

// Every vector grows by one, which keeps time, rates and errors the same length; the sync
// functions index them together and rely on that.
void CTGraph::AddDataPoints(double t, const double *values, const double *errors) {
    time.append(t);
    for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
        rates[i].append(values[i]);
        rateErrors[i].append(errors[i]);
    }
}

void CTGraph::syncGraphs() {
    for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
        velk::root::Graph &g = *graphs[i];
        const int m = static_cast<int>(rates[i].size());
        // The graph's own point count marks how far it has been filled, so a normal Draw copies
        // just the points added since the last one.
        int n = g.GetN();
        if (n > m) {
            // The vectors were reset: start over.
            for (int j = n - 1; j >= 0; --j)
                g.RemovePoint(j);
            // With the old points gone, the loop below copies the vectors from their first value.
            n = 0;
        }
        for (int j = n; j < m; ++j) {
            g.SetPoint(j, time[j], rates[i][j]);
            g.SetPointError(j, 0.0, rateErrors[i][j]);
        }
    }
}

void CTGraph::syncHistograms() {
    for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
        const int m = static_cast<int>(rates[i].size());
        // More entries than values means that the vectors were reset, so the histogram has to be
        // filled from the start again.
        if (histos[i]->GetEntries() > m)
            histos[i]->Reset();
        // The entry count is the cursor: only values not yet counted are filled.
        for (int k = static_cast<int>(histos[i]->GetEntries()); k < m; ++k) {
            const double v = rates[i][k];
            // A rate equal to the upper limit does not widen the range. The negated test also
            // sends NaN to Fill, so it never becomes a new limit.
            if (!(v > histos[i]->GetXaxis().GetXmax())) {
                histos[i]->Fill(v);
                continue;
            }
            // A rate above the range widens every histogram; the traces
            // before this one refill at the next Draw.
            for (int h = 0; h < MCS_TRACE_COUNT; ++h) {
                const QString histoName = QString::fromStdString(histos[h]->GetName());
                // All histograms get the same new range, which lets other methods read the limit
                // from the first one. A rate of 50 cps gives 0 to 55 cps, in 1000 bins of 0.055.
                histos[h] = rateHistogram(histoName, traceColors[h], kRateHeadroom * v);
            }
            // The loop's increment turns this into 0, so the current trace is counted again from
            // its first value into the new, empty histogram.
            k = -1;
        }
    }
}

// Covers hidden traces too, but leaves out the underflow and overflow bins.
double CTGraph::largestBinContent() const {
    double largest = 0.0;
    for (const auto &h : histos) {
        for (int bin = 1; bin <= kRateBins; ++bin)
            largest = std::max(largest, h->GetBinContent(bin));
    }
    return largest;
}

void CTGraph::Draw(velk::root::Pad &pad) {
    // Both syncs come first because the axis limits set below are read from trace 0's graph and
    // the histograms are drawn as they stand.
    syncGraphs();
    syncHistograms();
    if (viewMode() == 0) {
        pad.Draw(&graphFrame, "");
        RestoreAxisProperties();
        for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
            if (traceVisible[i])
                pad.Draw(graphs[i].get(), "LP");
        }
    } else {
        RestoreAxisProperties();
        // Stays 0 when no visible trace has a filled bin; trace 0's histogram then provides the
        // frame, even if it is hidden.
        int first = 0;
        double highest = 0.0;
        for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
            if (!traceVisible[i])
                continue;
            for (int bin = 1; bin <= kRateBins; ++bin) {
                if (histos[i]->GetBinContent(bin) > highest) {
                    highest = histos[i]->GetBinContent(bin);
                    first = i;
                }
            }
        }
        // The tallest goes first so that its frame holds every other.
        pad.Draw(histos[first].get(), "");
        for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
            if (traceVisible[i] && i != first)
                pad.Draw(histos[i].get(), "sames");
        }
    }
    // Named as the window's selectors name them: the particle classes by
    // the channel's labels of now, which the controller may have changed.
    const DPPChannel *dpp = dppChannel();
    legend.entries.clear();
    for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
        if (!traceVisible[i])
            continue;
        QString label = traceLabels[i];
        if (dpp != nullptr && i == MCS_PARTICLE0)
            label = dpp->particleBelowLabel;
        else if (dpp != nullptr && i == MCS_PARTICLE1)
            label = dpp->particleAboveLabel;
        if (label.isEmpty())
            label = traceName(i);
        // Taken from the graph and not from traceColors, since SetTraceColorVisible may have given
        // the trace another pair.
        const velk::root::DrawAttributes &a = graphs[i]->Attributes();
        legend.entries.push_back({label.toStdString(), a.markerColor, a.lineColor});
    }
    if (!legend.entries.empty())
        pad.Draw(&legend, "");
    drawFitResults(pad, fitFunctions, showStats, fitBox, fitLines);
    pad.Draw(&paveStats, "");
}

// The box's lines are pointers to texts, so they are cleared together with the texts in fitLines.
void CTGraph::DeleteRelatedFunctions() {
    fitFunctions.clear();
    fitLines.clear();
    fitBox.lines.clear();
}

// Mode 0 starts at the fixed t0. Mode 1 shows the last tRecent seconds: with tRecent 60 and the
// last point at 200 s the axis starts at 140, and with the last point at 30 s it starts at 0.
double CTGraph::currentX0limit() const {
    const DataProcessCh *s = graphSettings(channel);
    if (s == nullptr)
        return 0.0;
    const double last = time.isEmpty() ? 0.0 : time.last();
    if (s->xAxisMode == 0)
        return s->t0;
    if (s->xAxisMode == 1)
        return s->tRecent > last ? 0.0 : last - s->tRecent;
    return 0.0;
}

// Counterpart of currentX0limit. In mode 1 the axis ends at the last point, but not before
// tRecent: with tRecent 60 it ends at 200 for a last point at 200 s, and at 60 for one at 30 s.
double CTGraph::currentX1limit() const {
    const DataProcessCh *s = graphSettings(channel);
    if (s == nullptr)
        return 0.0;
    const double last = time.isEmpty() ? 0.0 : time.last();
    if (s->xAxisMode == 0)
        return s->t1;
    if (s->xAxisMode == 1)
        return s->tRecent > last ? s->tRecent : last;
    return 0.0;
}

// Clamps the wanted range to the frame's full range, so xLow and xHigh must be current before this
// is called.
void CTGraph::applyGraphXRange() {
    graphFrame.xFirst = std::max(axis->x0, graphFrame.xLow);
    graphFrame.xLast = std::min(axis->x1, graphFrame.xHigh);
}

void CTGraph::applyGraphYRange() {
    graphFrame.yFirst = axis->y0;
    graphFrame.yLast = axis->y1;
}

void CTGraph::applyHistoXRange() {
    for (auto &h : histos)
        h->GetXaxis().SetRangeUser(axis->x0, axis->x1);
}

void CTGraph::applyHistoYRange() {
    for (auto &h : histos)
        h->SetYRangeUser(axis->y0, axis->y1);
}

// Writes the axis object's settings to the axes of both views. The Y range in the axis object is
// only read, so a Y zoom survives a redraw.
void CTGraph::RestoreAxisProperties() {
    // The Y limits of the graphs' frame follow trace 0's points.
    const velk::root::Frame data = graphs[0]->GetFrame();
    graphFrame.yLow = data.ymin;
    graphFrame.yHigh = data.ymax;
    // Set before applyGraphXRange, which clamps against these two limits.
    graphFrame.xLow = currentX0limit();
    graphFrame.xHigh = currentX1limit();
    applyGraphXRange();
    applyGraphYRange();
    graphFrame.xTitle = axis->xTitle.toStdString();
    graphFrame.xTitleColor = axis->xTitleColor;
    graphFrame.xTitleOffset = axis->xTitleOffset;
    graphFrame.yTitle = axis->yTitle.toStdString();
    graphFrame.yTitleColor = axis->yTitleColor;
    graphFrame.yTitleOffset = axis->yTitleOffset;

    applyHistoXRange();
    applyHistoYRange();
    for (auto &h : histos) {
        // The histograms count rates: the rate is their X axis.
        h->GetXaxis().SetTitle(axis->yTitle.toStdString());
        h->GetXaxis().SetTitleColor(axis->xTitleColor);
        h->GetXaxis().SetTitleOffset(axis->xTitleOffset);
        h->GetYaxis().SetTitle("Counts");
        h->GetYaxis().SetTitleColor(axis->yTitleColor);
        h->GetYaxis().SetTitleOffset(axis->yTitleOffset);
    }
}

// The axis object serves both views: its X range is seconds in view 0 and cps in view 1.
void CTGraph::SetXRangeUser() {
    if (viewMode() == 0)
        applyGraphXRange();
    else
        applyHistoXRange();
}

void CTGraph::SetYRangeUser() {
    if (viewMode() == 0)
        applyGraphYRange();
    else
        applyHistoYRange();
}

// In view 0 the full range is the one stored by the last RestoreAxisProperties; it is not worked
// out anew as in UnZoom.
void CTGraph::RestoreXRange() {
    if (viewMode() == 0) {
        axis->x0 = graphFrame.xLow;
        axis->x1 = graphFrame.xHigh;
        applyGraphXRange();
        return;
    }
    axis->x0 = 0.0;
    // The first histogram can stand for all, because syncHistograms widens them together.
    axis->x1 = histos[0]->GetXaxis().GetXmax();
    applyHistoXRange();
}

void CTGraph::RestoreYRange() {
    if (viewMode() == 0) {
        const velk::root::Frame data = graphs[0]->GetFrame();
        graphFrame.yLow = data.ymin;
        graphFrame.yHigh = data.ymax;
        axis->y0 = data.ymin;
        axis->y1 = data.ymax;
        applyGraphYRange();
        return;
    }
    axis->y0 = kStartRate;
    // A tallest bin of 200 counts gives an upper limit of 220.
    axis->y1 = kRateHeadroom * largestBinContent();
    applyHistoYRange();
}

// Resets both axes in one step and then applies them to the current view. In view 0 the X range is
// still clamped to the limits the frame holds at that moment.
void CTGraph::UnZoom() {
    if (viewMode() == 0) {
        const velk::root::Frame data = graphs[0]->GetFrame();
        axis->setRanges(currentX0limit(), currentX1limit(), data.ymin, data.ymax);
    } else {
        axis->setRanges(0.0, histos[0]->GetXaxis().GetXmax(), kStartRate,
                        kRateHeadroom * largestBinContent());
    }
    SetXRangeUser();
    SetYRangeUser();
}

// Any trace can take the default pair of any other. The histogram gets the same pair with the
// roles swapped, as in rateHistogram.
void CTGraph::SetTraceColorVisible(int trace, int colorIndex) {
    if (trace < 0 || trace >= MCS_TRACE_COUNT || colorIndex < 0 || colorIndex >= MCS_TRACE_COUNT)
        return;
    traceVisible[trace] = true;
    const TraceColors &c = traceColors[colorIndex];
    graphs[trace]->Attributes().markerColor = c.markerColor;
    graphs[trace]->Attributes().lineColor = c.lineColor;
    histos[trace]->Attributes().lineColor = c.markerColor;
    histos[trace]->Attributes().fillColor = c.lineColor;
}

// Hides every trace; each one comes back through SetTraceColorVisible.
void CTGraph::ResetVisibility() {
    traceVisible.fill(false);
}

void CTGraph::setupPaveStats() {
    paveStats.fillColor = 0;
    paveStats.cannotMove = true;
    paveStats.borderSize = 2;
    nameText.x = 0.0;
    nameText.y = 0.0;
    nameText.text = name.toStdString();
    nameText.textColor = kNameTextColor;
    // Stores the address of the member, so SetName can change the text in place without touching
    // the box.
    paveStats.lines = {&nameText};
}

// Renames the graphs and the name text; the histograms keep the trace label as their name.
void CTGraph::SetName(const QString &newName) {
    name = newName;
    for (int i = 0; i < MCS_TRACE_COUNT; ++i)
        graphs[i]->SetName((traceLabels[i] + name).toStdString());
    nameText.x = 0.0;
    nameText.y = 0.0;
    nameText.text = name.toStdString();
}

rootfile::RootStatus CTGraph::Write(int trace, const RootDirectory &where) const {
    if (trace < 0 || trace >= MCS_TRACE_COUNT || !graphs[trace])
        return rootfile::RootStatus::success();
    // The cleaned name goes on a copy, so the graph on display keeps its own.
    velk::root::Graph copy(*graphs[trace]);
    copy.SetName(cleanedObjectName(QString::fromStdString(copy.GetName())).toStdString());
    return writeRootObject(where, copy);
}
