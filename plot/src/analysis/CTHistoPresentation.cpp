/*
 * Prepares and draws a channel's histogram together with its statistics box, regions of interest
 * and fits. Draw is the entry point: it refreshes the statistics of every level, has the ROI
 * objects refilled and refitted when they are wanted, and then draws spectrum, ROIs, fits and box
 * in that order. In rate mode it also leaves behind a histogram scaled to cps, which
 * applySubtraction needs later to take off a background and write the result back as counts.
 */
#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "dpp/Configuration.h"
#include "root/CTHisto.h"

#include "root/FitResults.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

// Both level tables are indexed by filterLevel_t and must follow the order of that enumeration.
constexpr short kLevelFillColor[FILTER_LEVEL_COUNT] = {599, 595, 592};
constexpr short kLevelLineColor[FILTER_LEVEL_COUNT] = {603, 602, 601};
constexpr short kBehindFillColor = 920;
constexpr short kBehindLineColor = 922;

// Six significant digits below 100000, else three decimals with the
// exponent written compactly: 123456 -> "1.235E5".
QString statsNumber(double value) {
    const QString text = value < 100000.0 ? QString("%1").arg(value, 0, 'g', -1)
                                          : QString("%1").arg(value, 0, 'e', 3);
    // Only exponents from 0 to 9 are shortened: "1.235e+05" becomes "1.235E5", while "1.000e+10"
    // stays as it is.
    return QString(text).replace("e+0", "E");
}

// Drops the pointers only; the texts themselves belong to someone else, here the statsLines of the
// histogram.
void removeLinesContaining(velk::root::PaveStats &box, const char *needle) {
    std::erase_if(box.lines, [needle](const velk::root::Latex *line) {
        return line->text.find(needle) != std::string::npos;
    });
}

// Adds an empty underflow and overflow bin around the contents: {3, 5} becomes {0, 3, 5, 0}.
std::vector<double> framed(const std::vector<double> &contents) {
    std::vector<double> out;
    out.reserve(contents.size() + 2);
    out.push_back(0.0);
    out.insert(out.end(), contents.begin(), contents.end());
    out.push_back(0.0);
    return out;
}

// The bins of one ROI or side band, collected bin by bin.
struct BinRun {
    // Lower edges of the bins plus the upper edge of the last one, so a closed run of 3 bins has 4
    // edges and 3 contents.
    std::vector<double> edges;
    std::vector<double> contents;
    double maximum = 0.0;
};

// Null when there is no store, or when the channel or plot type lies outside it. A non-null result
// therefore proves that the store exists, and callers use DataProcess::i() after it without a
// further test.
QVector<RegionOfInterest> *roiList(int channel, plotType_t plotType) {
    DataProcess *store = DataProcess::i();
    if (store == nullptr || channel < 0 ||
        static_cast<std::size_t>(channel) >= store->channelRecords.size() || plotType < 0 ||
        plotType >= ONE_D_PLOT_COUNT)
        return nullptr;
    return &store->channelRecords[channel].rois[plotType];
}

} // namespace

// Replaces the level's statistics lines in its box. Old lines are found by their text and removed
// before setLine adds the new one; the other way round, the fresh line would be removed as well.
void CTHisto::updatePaveStats(filterLevel_t level) {
    const Histo1D *h1 = histo1D[level].get();
    const Histo2D *h2 = histo2D[level].get();
    if ((is2D && h2 == nullptr) || (!is2D && h1 == nullptr))
        return;
    velk::root::PaveStats &box = paveStats[level];
    auto setLine = [&](int k, const QString &text) {
        statsTexts[k][level] = text;
        statsLines[k][level].text = text.toStdString();
        statsLines[k][level].x = 0.0;
        statsLines[k][level].y = 0.0;
        box.lines.push_back(&statsLines[k][level]);
    };
    removeLinesContaining(box, "Entries");
    setLine(0, "Entries = " + statsNumber(is2D ? h2->GetEntries() : h1->GetEntries()));
    if (!is2D) {
        removeLinesContaining(box, "Underflow");
        // Bin 0 is the underflow and bin GetNbinsX() + 1 the overflow.
        setLine(1, "Underflow = " + statsNumber(h1->GetBinContent(0)));
        removeLinesContaining(box, "Overflow");
        setLine(2, "Overflow = " + statsNumber(h1->GetBinContent(h1->GetNbinsX() + 1)));
        // The label box is drawn over the filtered spectrum and shows the numbers of the
        // unfiltered one behind it. It points at the same texts as the level's own box.
        if (level == UNFILTERED) {
            removeLinesContaining(labelPave, "Entries");
            removeLinesContaining(labelPave, "Underflow");
            removeLinesContaining(labelPave, "Overflow");
            for (int k = 0; k < 3; ++k)
                labelPave.lines.push_back(&statsLines[k][UNFILTERED]);
        }
        return;
    }
    // This separator occurs in all three rows, so one call removes the whole table.
    removeLinesContaining(box, " | ");
    const int nx = h2->GetNbinsX();
    const int ny = h2->GetNbinsY();
    // One row: X underflow, the X bins in range, X overflow, over Y bins y0..y1.
    auto row = [&](int y0, int y1) {
        double under = 0.0, inside = 0.0, over = 0.0;
        for (int y = y0; y <= y1; ++y) {
            under += h2->GetBinContent(0, y);
            over += h2->GetBinContent(nx + 1, y);
            for (int x = 1; x <= nx; ++x)
                inside += h2->GetBinContent(x, y);
        }
        return statsNumber(under) + " | " + statsNumber(inside) + " | " + statsNumber(over);
    };
    // The rows run from top to bottom as on the plot: Y overflow, Y in range, Y underflow.
    setLine(3, row(ny + 1, ny + 1));
    setLine(4, row(1, ny));
    setLine(5, row(0, 0));
}

void CTHisto::Draw(velk::root::Pad &pad, bool rois, bool rate, const char *option) {
    const filterLevel_t level = currentLevel;
    if (!hasHisto(level))
        return;
    // Every level is refreshed, not just the current one, because the filtered view also shows the
    // unfiltered numbers in labelPave.
    for (int l = 0; l < FILTER_LEVEL_COUNT; ++l)
        updatePaveStats(static_cast<filterLevel_t>(l));
    // The ROI, rate and option arguments have no effect on 2D plots.
    if (is2D) {
        pad.Draw(histo2D[level].get(), "COLZ");
        if (showStats)
            pad.Draw(&paveStats[level], "");
        return;
    }
    if (rois) {
        // The fits work on the bins that the update has just filled, so the order matters.
        updateROIobjects();
        fitROIobjects();
    }
    Histo1D *shown = histo1D[level].get();
    shown->Attributes().fillColor = kLevelFillColor[level];
    shown->Attributes().lineColor = kLevelLineColor[level];
    if (level != FILTERED) {
        if (!rate) {
            pad.Draw(shown, option);
        } else {
            // A clone is scaled so that the histogram keeps its counts. It stays in the member
            // after drawing, where applySubtraction picks it up.
            rateHisto = shown->Clone();
            const double live = liveSeconds();
            // 500 counts in 250 s of live time become 2 cps. Without live time every bin becomes 0
            // instead of being divided by zero.
            rateHisto->Scale(live > 0.0 ? 1.0 / live : 0.0);
            rateHisto->GetYaxis().SetTitle("cps #upoint bin^{ -1}");
            pad.Draw(rateHisto.get(), std::string("HIST ") + option);
        }
        if (rois)
            drawRois(pad, true);
    } else {
        const Configuration *config = Configuration::i();
        const bool offlineSpectra = config != nullptr && config->runningMode == OFFLINE &&
                                    config->offlineMode == OFFLINE_SPECTRA;
        Histo1D *behind = histo1D[UNFILTERED].get();
        // In these cases the filtered spectrum is drawn alone; otherwise the unfiltered one goes
        // first, provides the frame and lies behind it.
        if (plotType == DELTA_T || offlineSpectra || behind == nullptr) {
            pad.Draw(shown, "");
        } else {
            behind->Attributes().fillColor = kBehindFillColor;
            behind->Attributes().lineColor = kBehindLineColor;
            pad.Draw(behind, option);
            pad.Draw(shown, "same][");
            pad.Draw(&labelPave, "");
        }
        if (rois)
            drawRois(pad, false);
    }
    drawFits(pad);
    if (showStats)
        pad.Draw(&paveStats[level], "");
}

void CTHisto::DeleteFunctions() {
    fitFunctions.clear();
    fitLines.clear();
    fitBox.lines.clear();
}

void CTHisto::drawFits(velk::root::Pad &pad) {
    drawFitResults(pad, fitFunctions, showStats, fitBox, fitLines);
}

// With `onlyFilled`, regions whose histogram sums to 0 are skipped. The fit mode selects the
// curves: 0 linear background, 1 iso background, 3 Gauss; in any other mode only the ROI histogram
// is drawn.
void CTHisto::drawRois(velk::root::Pad &pad, bool onlyFilled) const {
    const QVector<RegionOfInterest> *list = roiList(channel, plotType);
    if (list == nullptr)
        return;
    const int mode = DataProcess::i()->RoiFitMode(plotType);
    for (const RegionOfInterest &roi : *list) {
        if (onlyFilled && roi.histo.Integral() == 0.0)
            continue;
        roi.DrawHisto(pad, "same][hist");
        if (mode == 0) {
            roi.DrawBkgFcnLinearBkg(pad, "same");
            roi.DrawFitFcnLinearBkg(pad, "same");
        } else if (mode == 1) {
            roi.DrawBkgFcnIsoBkg(pad, "same");
            roi.DrawFitFcnIsoBkg(pad, "same");
        } else if (mode == 3) {
            roi.DrawFitFcnGauss(pad, "same");
        }
    }
}

// Works in two passes over the bins of the current level. The first gives each ROI the bins whose
// centres it contains; the second collects the side bands, whose position and width come from the
// ROI histograms filled by the first.
void CTHisto::updateROIobjects() {
    const Histo1D *h = histo1D[currentLevel].get();
    QVector<RegionOfInterest> *list = roiList(channel, plotType);
    if (h == nullptr || list == nullptr)
        return;
    const DataProcess &store = *DataProcess::i();
    const int n = list->size();
    const int nbins = h->GetNbinsX();
    auto roiOf = [&](int bin) {
        // The lookup takes uncalibrated values, so the calibrated bin centre is converted back
        // first.
        return store.FindROIidxByPoint(channel, plotType,
                                       getUnCalibratedValue(h->GetBinCenter(bin), AXIS_X));
    };
    std::vector<BinRun> runs(n);
    double globalMax = 0.0;
    for (int b = 1; b <= nbins; ++b) {
        const double c = h->GetBinContent(b);
        // Taken over the whole spectrum, including bins that belong to no ROI.
        globalMax = std::max(globalMax, c);
        const int i = roiOf(b);
        if (i < 0 || i >= n)
            continue;
        BinRun &run = runs[i];
        run.edges.push_back(h->GetBinLowEdge(b));
        // The next bin belongs elsewhere, so its lower edge closes this run. Bins 4 to 6 give the
        // lower edges of bins 4, 5, 6 and 7.
        if (roiOf(b + 1) != i)
            run.edges.push_back(h->GetBinLowEdge(b + 1));
        run.contents.push_back(c);
        run.maximum = std::max(run.maximum, c);
    }
    for (int i = 0; i < n; ++i) {
        RegionOfInterest &roi = (*list)[i];
        // No bin centre fell into this region; it is emptied so that it does not keep the bins of
        // an earlier update.
        if (runs[i].edges.empty()) {
            roi.resetHisto();
            continue;
        }
        roi.setBins(runs[i].edges);
        roi.setContents(framed(runs[i].contents));
        roi.setHistosMax(globalMax, runs[i].maximum);
    }
    std::vector<BinRun> left(n), right(n);
    for (int b = 1; b <= nbins; ++b) {
        const double centre = h->GetBinCenter(b);
        const double next = h->GetBinCenter(b + 1);
        for (int i = 0; i < n; ++i) {
            const velk::root::Histogram1D &roiHisto = (*list)[i].histo;
            const double lo = roiHisto.GetXaxis().GetXmin();
            const double hi = roiHisto.GetXaxis().GetXmax();
            const double s = roiHisto.GetStdDev();
            // Each band is half a standard deviation of the ROI histogram wide. For an ROI from
            // 100 to 120 with a deviation of 6, the left band takes centres from 97 up to below
            // 100 and the right one from 120 up to below 123.
            if (lo - s / 2 <= centre && centre < lo) {
                left[i].edges.push_back(h->GetBinLowEdge(b));
                if (next >= lo)
                    left[i].edges.push_back(h->GetBinLowEdge(b + 1));
                left[i].contents.push_back(h->GetBinContent(b));
            } else if (hi <= centre && centre < hi + s / 2) {
                right[i].edges.push_back(h->GetBinLowEdge(b));
                if (next >= hi + s / 2)
                    right[i].edges.push_back(h->GetBinLowEdge(b + 1));
                right[i].contents.push_back(h->GetBinContent(b));
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        RegionOfInterest &roi = (*list)[i];
        // A band is empty when no bin centre falls into it, as with a standard deviation of 0.
        if (left[i].edges.empty()) {
            roi.resetLHisto();
        } else {
            roi.setLBins(left[i].edges);
            roi.setLContents(framed(left[i].contents));
        }
        if (right[i].edges.empty()) {
            roi.resetRHisto();
        } else {
            roi.setRBins(right[i].edges);
            roi.setRContents(framed(right[i].contents));
        }
    }
}

// Runs the fit of the plot type's mode on every ROI. The mode numbers must agree with those in
// drawRois.
void CTHisto::fitROIobjects() {
    QVector<RegionOfInterest> *list = roiList(channel, plotType);
    if (list == nullptr)
        return;
    const int mode = DataProcess::i()->RoiFitMode(plotType);
    const int n = list->size();
    for (int i = 0; i < n; ++i) {
        RegionOfInterest &roi = (*list)[i];
        switch (mode) {
        case 0:
            roi.linearBkgFit();
            break;
        case 1:
            roi.isoFit();
            break;
        case 2:
            roi.noFit();
            break;
        case 3:
            roi.gaussFit();
            break;
        default:
            break;
        }
    }
}

// Needs the rate histogram of an earlier Draw in rate mode and does nothing without it. The
// background must be in cps per bin as well, since it is subtracted before the live time turns the
// rates back into counts.
void CTHisto::applySubtraction(const Histo1D &background) {
    Histo1D *shown = histo1D[currentLevel].get();
    if (!rateHisto || shown == nullptr)
        return;
    const double live = liveSeconds();
    rateHisto->Add(background, -1.0);
    double entries = 0.0;
    for (int j = 1; j <= nbinsX; ++j) {
        // Halves round upwards, also below zero: -2.5 gives -2.
        const double counts = std::floor(rateHisto->GetBinContent(j) * live + 0.5);
        // Overwrites the counts of the current level. With 2 cps, a background of 0.5 cps and 100
        // s of live time, the bin gets 150.
        shown->SetBinContent(j, counts);
        entries += counts;
    }
    // Set after the loop so that the entry count equals the sum of the rounded bins.
    shown->SetEntries(entries);
}

// Real time less the dead part, in seconds; 0 without statistics or for a channel outside them,
// which callers must not divide by.
double CTHisto::liveSeconds() const {
    Statistics *statistics = Statistics::i();
    if (statistics == nullptr || channel < 0 ||
        static_cast<std::size_t>(channel) >= statistics->channels.size())
        return 0.0;
    const double realPs = static_cast<double>(statistics->channels[channel].timetagOut.now);
    // The time tag counts picoseconds: 2e14 ps with a dead fraction of 0.1 gives 180 s.
    return realPs * (1.0 - statistics->getDeadFraction(channel)) * 1e-12;
}
