/*
 * Prints a run's PDF report page by page. The constructor fixes the file name and sets up the
 * progress dialog; write() opens the document, prints the run page and then the statistics and
 * plots of each active, enabled channel, and closes it; the destructor copies the file to the
 * global folder. All output goes through print(), which remembers whether anything failed and
 * drops the texts of the finished page. An empty reportFileName means there is no report, and both
 * write() and the destructor check for it.
 */
#include "canvas/CReport.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "common/SafeFileName.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"
#include "output/ChannelSummary.h"
#include "output/RunFileNames.h"
#include "output/RunOutputFailures.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"
#include "canvas/RootCanvas.h"

#include <QIcon>

#include <memory>

namespace {

constexpr short kTextAlign = 13; // left, top
constexpr short kTextFont = 42;

// The histogram pages of a channel, in order, with whether each is shown.
bool hasHistogramPage(plotType_t type, const Channel &channel, const Configuration &config) {
    // This tells only whether the channel and the coincidence mode allow the page;
    // writeChannelPlots also needs the histogram to exist. The time difference page is limited to
    // two coincidence modes and left out for the channel that is the time reference.
    switch (type) {
    case PSD:
    case ENERGY_PSD:
        return channel.hasPSD();
    case DELTA_T:
        return (config.coincidenceMode == COUPLES || config.coincidenceMode == ONE2ALL) &&
               !channel.isDTimeReference();
    default:
        return true;
    }
}

} // namespace

CReport::CReport()
    : progress(QStringLiteral("Creating PDF report"), QStringLiteral("Cancel"), 0,
               static_cast<int>(Configuration::i()->GetTotalNumberOfChannels())) {
    const std::optional<QDir> merovix = runfiles::merovixFolder();
    if (!merovix)
        return; // logged; write() then prints nothing
    const Configuration &config = *Configuration::i();
    const QString name = runfiles::firstLine(*merovix, QStringLiteral("prefix_id.txt")) +
                         runfiles::timePart() + safeFileNamePart(config.runId) +
                         QStringLiteral(".pdf");
    // The name is built once and kept, because opening, every page and closing must all address
    // the same file.
    reportFileName = config.outputPath.absoluteFilePath(name);
    latex.textFont = kTextFont;
    progress.setWindowModality(Qt::WindowModal);
    // This removes the button that the label in the initialiser created; write() has no check for
    // a cancel.
    progress.setCancelButton(nullptr);
    progress.setWindowIcon(QIcon(QStringLiteral(":gui/src/main/resources/images/icon32x32.png")));
    // The dialog appears only if the work is expected to take longer than 3 s, so a short report
    // shows none.
    progress.setMinimumDuration(3000);
    progress.setWindowTitle(QStringLiteral("Merovix Plot"));
    progress.setWindowFlags(progress.windowFlags() & ~Qt::WindowContextHelpButtonHint &
                            ~Qt::WindowCloseButtonHint);
}

// The copy waits for destruction so that write() has closed the document by then; the report
// reaches the global folder only once this object is gone.
CReport::~CReport() {
    if (!reportFileName.isEmpty())
        runfiles::copyToGlobalFolder(reportFileName);
}

void CReport::write() {
    const Configuration &config = *Configuration::i();
    // Without a file name the report has nowhere to go.
    if (!config.pdfReport || reportFileName.isEmpty())
        return;
    open();
    writeRunInfo();
    const unsigned total = config.GetTotalNumberOfChannels();
    for (unsigned ch = 0; ch < total; ++ch) {
        const Channel *channel = config.GetChannel(ch);
        // writeChannelStats and writeChannelPlots dereference the channel without a check, so they
        // rely on this filter.
        if (channel == nullptr || !channel->isActive() || !channel->enabled)
            continue;
        writeChannelStats(ch);
        writeChannelPlots(ch);
        // Progress follows the channel index and not the pages written: with only channels 0 and 3
        // of 4 in use, the bar goes to 1 and then to 4.
        progress.setValue(static_cast<int>(ch + 1));
    }
    close();
    // Checked after close(), since the closing print can fail too and counts like a page.
    if (!printed)
        RunOutputFailures::report(reportFileName, QStringLiteral("the PDF writer could not write it"));
}

void CReport::print(RootCanvas &canvas, const QString &suffix, const QString &option) {
    // Print() stands on the left so that it runs even after an earlier failure; the other way
    // round, && would skip all the remaining pages. One failure keeps printed false to the end.
    printed = canvas.Print((reportFileName + suffix).toUtf8().constData(),
                           option.toUtf8().constData()) &&
              printed;
    // Cleared only after printing, because the pad was given pointers to these texts.
    pageTexts.clear();
}

// Takes font and size from the shared latex member, so textSize must be set before the call. The
// pad gets a pointer to the element stored in pageTexts and not to the local line, which is gone
// on return.
void CReport::drawLatex(velk::root::Pad &pad, double x, double y, const QString &text) {
    velk::root::Latex line = latex;
    line.x = x;
    line.y = y;
    line.text = text.toStdString();
    pageTexts.push_back({line, kTextAlign, false});
    pad.Draw(&pageTexts.back(), "");
}

// The suffixes follow ROOT's convention: the name with "[" opens a multi-page file without adding
// a page, the plain name adds one, and "]" closes it. The canvas here only serves to make the
// call.
void CReport::open() {
    RootCanvas canvas(ENERGY, nullptr, nullptr);
    print(canvas, QStringLiteral("["), QStringLiteral("pdf"));
}

void CReport::close() {
    RootCanvas canvas(ENERGY, nullptr, nullptr);
    print(canvas, QStringLiteral("]"), QStringLiteral("pdf"));
}

void CReport::writeRunInfo() {
    const Configuration &config = *Configuration::i();
    RootCanvas canvas(ENERGY, nullptr, nullptr);
    canvas.Clear("");
    velk::root::Pad &pad = canvas.cd(0);
    latex.textSize = 0.05f;
    drawLatex(pad, 0.05, 0.95, QStringLiteral("Run information"));
    latex.textSize = 0.03f;
    drawLatex(pad, 0.1, 0.85, "Run ID = " + config.runId);
    const Statistics &statistics = *Statistics::i();
    // A stop time earlier than the start would give a negative length, so then too both lines
    // below are left out.
    drawLatex(pad, 0.1, 0.75, "Start time = " + statistics.runStartTime.toString(Qt::TextDate));
    // Without a stop time the run has no length to give.
    if (statistics.runStopTime.isValid() && statistics.runStopTime >= statistics.runStartTime) {
        drawLatex(pad, 0.1, 0.65,
                  "Stop time = " + statistics.runStopTime.toString(Qt::TextDate));
        // msecsTo() gives milliseconds and clockText gets seconds: 90500 becomes 90.5.
        drawLatex(pad, 0.1, 0.55,
                  "Run length = " +
                      clockText(double(statistics.runStartTime.msecsTo(statistics.runStopTime)) /
                                1000.0));
    }
    print(canvas, QString(), QStringLiteral("Title:Run information"));
}

void CReport::writeChannelStats(unsigned int ch) {
    const Channel &channel = *Configuration::i()->GetChannel(ch);
    RootCanvas canvas(ENERGY, nullptr, nullptr);
    canvas.Clear("");
    velk::root::Pad &pad = canvas.cd(0);
    latex.textSize = 0.05f;
    drawLatex(pad, 0.05, 0.97, channel.GetName());
    latex.textSize = 0.03f;
    const ChannelSummary summary = summarizeChannel(ch);
    drawLatex(pad, 0.1, 0.9,
              "Energy calibration: " +
                  QString(DataProcess::i()->channelRecords[ch].energyCalibration.toTString()));
    drawLatex(pad, 0.1, 0.85, "Real time = " + summary.realTime);
    drawLatex(pad, 0.1, 0.8, "Live time = " + summary.liveTime);
    drawLatex(pad, 0.1, 0.75, "Dead time = " + summary.deadTime);
    // The counters follow below the fixed lines in steps of 0.05: the third row stands at 0.6, and
    // the fourteenth, at 0.05, is the last above zero.
    double y = 0.7;
    for (const ChannelSummary::Counter &c : summary.counters) {
        drawLatex(pad, 0.1, y, c.label + QString::number(c.counter->now));
        drawLatex(pad, 0.5, y, "rate (cps) = " + averageRateText(*c.counter));
        y -= 0.05;
    }
    print(canvas, QString(), "Title:" + channel.GetName());
}

void CReport::writeChannelPlots(unsigned int ch) {
    const Configuration &config = *Configuration::i();
    const Channel &channel = *config.GetChannel(ch);
    DataProcess &store = *DataProcess::i();
    DataProcessCh &record = store.channelRecords[ch];
    // One cut on the channel or any coincidence mode is enough for the filtered data: a channel
    // without cuts still prints FILTERED in COUPLES mode.
    const filterLevel_t level =
        store.atLeastOneCut(ch) || config.coincidenceMode != SINGLES ? FILTERED : UNFILTERED;
    for (plotType_t type : {ENERGY, PSD, TIME_DISTRIBUTION, DELTA_T, ENERGY_PSD}) {
        if (!hasHistogramPage(type, channel, config) || !record.histograms[type])
            continue;
        RootCanvas canvas(type, nullptr, nullptr);
        velk::root::Pad &pad = canvas.cd(0);
        // Level and zoom are changed on this local object and not through the record's own
        // histogram.
        CTHisto copy(record.histograms[type].get());
        canvas.setWindowTitle(copy.name); // names the page in the outline
        copy.currentLevel = level;
        copy.UnZoom();
        const bool oneD = type != ENERGY_PSD;
        copy.Draw(pad, oneD, false, "");
        // A negative result means the plot type has no cut variable. It is tested before cuts is
        // indexed, and the two-dimensional ENERGY_PSD page gets no cut box at all.
        const int variable = plotType2cutVariable(type);
        if (oneD && variable >= 0 && record.cuts[variable].apply)
            canvas.DrawCutBox(record.cuts[variable].low, record.cuts[variable].high);
        canvas.Update(false);
        print(canvas, QString(), QStringLiteral("pdf"));
    }
    // The MCS page comes last for this reason: anything added below it would be skipped for a
    // channel without a graph.
    if (!record.mcsGraph)
        return;
    RootCanvas canvas(MCS, nullptr, nullptr);
    canvas.resetXAutoscale();
    canvas.resetYAutoscale();
    velk::root::Pad &pad = canvas.cd(0);
    CTGraph copy(*record.mcsGraph);
    canvas.setWindowTitle(copy.getGraphName());
    // Without PSD the loop ends before MCS_PARTICLE0, so that trace and those after it are not
    // switched on here.
    const int traces = channel.hasPSD() ? MCS_TRACE_COUNT : MCS_PARTICLE0;
    for (int t = 0; t < traces; ++t)
        copy.SetTraceColorVisible(t, t);
    copy.Draw(pad);
    copy.UnZoom();
    canvas.Modified();
    print(canvas, QString(), QStringLiteral("pdf"));
}
