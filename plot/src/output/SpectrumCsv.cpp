// CSV: two-dimensional plots as rows of X (the overflow row included) and
// the count-rate graph as a time column with ten rate and error pairs. For
// one-dimensional plots the file is left empty.
#include "output/CSpectrumOutput.h"
#include "output/SpectrumFileSupport.h"

#include "analysis/DataProcess.h"
#include "analysis/CTGraph.h"
#include "common/Logger.h"
#include "guiIO/StdOut.h"
#include "root/CTHisto.h"

#include <utility>

namespace {

// Each trace gives two columns, its rate and its error, so a row has 21 fields and no separator at
// its end. The rates and errors of all ten traces must be at least as long as the time column.
void writeGraph(std::ofstream &out, const CTGraph &graph) {
    constexpr int traces = 10;
    out << "Time;";
    for (int trace = 0; trace < traces; ++trace) {
        const std::string label = graph.traceLabels[trace].toStdString();
        out << label << ';' << label << " error" << (trace + 1 < traces ? ";" : "\n");
    }
    for (int m = 0; m < graph.time.size(); ++m) {
        out << graph.time[m] << ';';
        for (int trace = 0; trace < traces; ++trace)
            out << graph.rates[trace][m] << ';' << graph.rateErrors[trace][m] << (trace + 1 < traces ? ";" : "\n");
    }
}

} // namespace

void CSpectrumOutput::noteOneDimensionalCsv() {
    // The flag is set and tested in one step, so saving many one-dimensional plots warns once
    // while it stays set.
    if (std::exchange(oneDimensionalCsvNoted, true))
        return;
    const QString text = QStringLiteral("One-dimensional spectra cannot be saved as CSV; their files "
                                        "are left empty. Choose another format");
    Logger::LogString(LoggerSeverity::WARN, __LINE__, __FILE__, text);
    CommandSTDout::forwardPopup(QMessageBox::Warning,
                                QStringLiteral("services.handlers.popupoutputhandler.warning.spectrum.format.csv"),
                                text);
}

void CSpectrumOutput::write_csv(const QString &fileName, unsigned int channel, plotType_t plot,
                                filterLevel_t level) {
    // Opening truncates the file before any check, so a refused channel still leaves an empty file
    // behind.
    spectrum::SpectrumFile out(fileName, writeFailure);
    DataProcess &store = *DataProcess::i();
    // Handled first because the graph has its own field in the channel record and is not among the
    // histograms. A channel without a graph gives an empty file and no error.
    if (plot == MCS) {
        spectrum::requireChannel(channel);
        auto locker = store.LockerPlot(channel, MCS);
        if (const CTGraph *graph = store.channelRecords[channel].mcsGraph.get())
            writeGraph(out, *graph);
        return;
    }
    if (plot != ENERGY_PSD && plot != ENERGY_ENERGY && plot != TOF_ENERGY) {
        // Called for its checks alone: a bad channel or plot type must throw rather than end in
        // the mild warning below.
        spectrum::histogramOf(channel, plot); // refuses what is not in the store
        noteOneDimensionalCsv();
        return;
    }
    const CTHisto &histogram = spectrum::histogramOf(channel, plot);
    // Declared after the file, so it is released first and the file's final flush runs without it.
    auto locker = store.LockerPlot(channel, plot);
    const int nx = histogram.GetNbinsX();
    // ENERGY_ENERGY also gets the Y overflow bin, one column more than the other two-dimensional
    // plots.
    const int ny = histogram.GetNbinsY() + (plot == ENERGY_ENERGY ? 1 : 0);
    for (int x = 1; x <= nx + 1; ++x) {
        for (int y = 1; y <= ny; ++y)
            out << histogram.GetBinContent(level, x, y) << ';';
        // Every value already ends in a semicolon, so three bins a, b and c give the row
        // "a;b;c;;".
        out << ";\n";
    }
}
