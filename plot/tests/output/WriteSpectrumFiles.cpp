// Writes a run's ROOT spectra and count-rate files through the spectrum
// writer, with manifests for tests/rootcheck/check.mjs, so that an
// independent reader (jsroot) opens what the program saves.
//
// usage: spectrum_rootcheck_write <output folder>

#include "Manifest.h"
#include "RunFolderTool.h"
#include "TestBoards.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "dpp/Configuration.h"
#include "output/CSpectrumOutput.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"
#include "root/RootObjectWriting.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// Turns a record into the manifest's form. The keys are what the checking script reads, so a
// renamed key has to change there too.
QJsonObject describe(const QString &path, const rootfile::Th1dRecord &h) {
    return QJsonObject{{"path", path},
                       {"class", "TH1D"},
                       {"title", QString::fromStdString(h.title)},
                       {"xtitle", QString::fromStdString(h.x.title)},
                       {"ytitle", QString::fromStdString(h.y.title)},
                       {"ytitleOffset", double(h.y.titleOffset)},
                       {"nbins", h.x.bins},
                       {"xmin", h.x.low},
                       {"xmax", h.x.high},
                       {"entries", h.stats.entries},
                       {"edges", rootcheck::numbers(h.x.edges)},
                       {"fillColor", h.fill.color},
                       {"lineColor", h.line.color},
                       {"contents", rootcheck::numbers(h.contents)}};
}

QJsonObject describe(const QString &path, const rootfile::GraphRecord &g) {
    // The class follows the record, since a graph with errors is stored as a different ROOT class.
    return QJsonObject{{"path", path},
                       {"class", g.hasErrors ? "TGraphErrors" : "TGraph"},
                       {"npoints", int(g.x.size())},
                       {"x", rootcheck::numbers(g.x)},
                       {"y", rootcheck::numbers(g.y)}};
}

// The one file of the folder whose name begins with `prefix`.
QString onlyFile(const QString &folder, const QString &prefix) {
    // The names end with the time of writing, which is not known here, so the file is found by its
    // beginning.
    const QStringList names = QDir(folder).entryList({prefix + QStringLiteral("*.root")}, QDir::Files);
    // No match and several matches both give an empty name, which main takes as a failure.
    return names.size() == 1 ? names[0] : QString();
}

} // namespace

// Fills a small store, lets the writer save it, then describes the same objects from memory for
// the manifests. It returns 2 when the folder cannot be prepared and 1 when a file is missing,
// misplaced or its manifest cannot be saved.
int main(int argc, char **argv) {
    const std::optional<QString> made = freshRunFolder(argc, argv);
    if (!made)
        return 2;
    const QString folder = *made;

    Configuration config;
    // The store and the statistics are built on the configuration, so it is set up and registered
    // first; the end of main unregisters them in the reverse order.
    Configuration::initialize_i(&config);
    config.AddBoardAndChannels(makeTestBoard({.id = "A", .label = "A", .channels = 2}));
    config.runningMode = ONLINE;
    DataProcess store(config);
    DataProcess::initialize_i(&store);
    Statistics statistics(config);
    Statistics::initialize_i(&statistics);
    // The storage has to be sized before single channels are initialized and filled.
    store.DefineVectorsSize();
    for (unsigned ch = 0; ch < 2; ++ch) {
        store.InitializeChannel(ch);
        // Each channel gets 20 entries, four in each of five values: 10 to 14 for channel 0 and 20
        // to 24 for channel 1, so mixed-up channels would show.
        for (int k = 0; k < 20; ++k)
            store.FillHistogram(ch, ENERGY, RAW, 10.0 * (ch + 1) + k % 5);
        // One rate per trace in trace order, with all errors zero.
        const double rates[MCS_TRACE_COUNT] = {5, 4, 3, 2, 1, 1, 1, 1, 0, 0};
        const double errors[MCS_TRACE_COUNT] = {};
        store.FillGraph(ch, 1.0, rates, errors);
    }
    // A calibrated axis is stored uncalibrated.
    store.channelRecords[1].energyCalibration.setCoefficient({1.0, 2.0, 0.0}, QStringLiteral("keV"));
    // The coefficients are set on the record, then passed to the histogram, then switched on. With
    // 1 and 2 the value 20 would read 1 + 2 * 20 = 41, so a calibrated axis in the file could not
    // be taken for the stored one. Channel 0 stays uncalibrated for comparison.
    store.SetHistoCalibrationCoefficients(1, ENERGY, AXIS_X);
    store.GetHisto(1, ENERGY)->enableCalibration(true, AXIS_X);

    CSpectrumOutput(folder, QStringLiteral("run7")).WriteRootHistos();

    QJsonArray spectra;
    for (unsigned ch = 0; ch < 2; ++ch) {
        CTHisto *h = store.GetHisto(ch, ENERGY);
        // Switched off only after the file is written; done earlier, it would hide a writer that
        // stores the calibrated axis.
        h->enableCalibration(false, AXIS_X);
        rootfile::Th1dRecord record = toRootRecord(*h->getHisto1D(RAW));
        // The file uses cleaned names, so the path has to be built from the same cleaning. The
        // ";1" added to it is the ROOT cycle, the first version of a key.
        record.name = cleanedObjectName(QString::fromStdString(record.name)).toStdString();
        spectra.append(describe(QStringLiteral("ENERGY/%1;1").arg(QString::fromStdString(record.name)), record));
    }
    QJsonArray graphs;
    const CTGraph &graph = *store.channelRecords[0].mcsGraph;
    // Two traces with different rates, 5 and 1, so that one saved in place of the other is
    // noticed.
    for (int trace : {0, 4}) {
        rootfile::GraphRecord record = toRootRecord(*graph.graphs[trace]);
        graphs.append(describe(QStringLiteral("MCS/%1;1").arg(cleanedObjectName(QString::fromStdString(record.name))),
                               record));
    }

    const QString raw = onlyFile(folder + QStringLiteral("/RAW"), QStringLiteral("HmerovixR_run7_"));
    const QString mcs = onlyFile(folder + QStringLiteral("/OTHER"), QStringLiteral("Gmerovix_run7_"));
    // Only RAW was filled, so the other level folders must stay empty: a level without data gets
    // no file.
    const bool onlyThese = QDir(folder + QStringLiteral("/UNFILTERED")).isEmpty() &&
                           QDir(folder + QStringLiteral("/FILTERED")).isEmpty();
    auto save = [&](const char *kind, const QJsonObject &entry) {
        return rootcheck::saveManifest(folder, QLatin1String(kind), entry);
    };
    // The chain stops at the first failure, so no manifest is written for files that are missing
    // or misplaced.
    const bool ok = !raw.isEmpty() && !mcs.isEmpty() && onlyThese &&
                    save("spectrum-root", QJsonObject{{"file", "RAW/" + raw},
                                                      {"keys", QJsonArray{"ENERGY", "TIME_DISTRIBUTION"}},
                                                      {"objects", spectra}}) &&
                    save("spectrum-mcs",
                         QJsonObject{{"file", "OTHER/" + mcs}, {"keys", QJsonArray{"MCS"}}, {"objects", graphs}});
    if (!ok)
        std::fprintf(stderr, "spectrum files missing or misplaced (RAW: %s, OTHER: %s)\n", qPrintable(raw),
                     qPrintable(mcs));
    // The histograms and the graph used above belong to the store, so it is emptied only after the
    // manifests are saved.
    store.EmptyVectors();
    Statistics::initialize_i(nullptr);
    DataProcess::initialize_i(nullptr);
    Configuration::initialize_i(nullptr);
    return ok ? 0 : 1;
}
