#pragma once

#include "core/Pad.h"
#include "core/PaveStats.h"

#include <QProgressDialog>
#include <QString>

#include <deque>

class RootCanvas;

// The PDF run report: a run information page, then for every active and
// enabled channel a statistics page and its plot pages (energy, PSD, time,
// time difference, PSD versus energy, count rates), printed through canvases
// that are never shown. Built, written and destroyed at each closing of a
// run's outputs; without the project's ".merovix" folder nothing is written.
class CReport {
public:
    CReport();
    // Copies the report to the global data folder when asked to.
    ~CReport();
    CReport(const CReport &) = delete;
    CReport &operator=(const CReport &) = delete;

    // Nothing unless the PDF report setting is on.
    void write();
    const QString &fileName() const { return reportFileName; }

private:
    void open();
    void writeRunInfo();
    void writeChannelStats(unsigned int ch);
    void writeChannelPlots(unsigned int ch);
    void close();
    void print(RootCanvas &canvas, const QString &suffix, const QString &option);
    // One text at page coordinates (0 to 1) with the writer's current size.
    void drawLatex(velk::root::Pad &pad, double x, double y, const QString &text);

    QProgressDialog progress;
    QString reportFileName;
    bool printed = true; // every page so far, and the opening and closing of the file
    velk::root::Latex latex;
    // Texts of the page being written; the pad refers to them.
    std::deque<velk::root::PadText> pageTexts;
};
