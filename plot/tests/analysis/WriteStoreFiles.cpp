// Writes a project ROI file and a calibration-point file through the
// histogram store, with manifests for tests/rootcheck/check.mjs, so that an
// independent reader (jsroot) opens what the store saves.
//
// usage: store_rootcheck_write <output folder>

#include "Manifest.h"
#include "TestBoards.h"

#include "analysis/DataProcess.h"
#include "dpp/Configuration.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <vector>

namespace {

// Indexed by the plotType_t value in main, so the order must follow that enumeration.
const char *const kDirectories[] = {"Energy", "PSD", "Time", "DeltaT"};

// An ROI over [low, low + 8) with a small peak in its bins.
RegionOfInterest peakRoi(double low, double energy) {
    RegionOfInterest roi(low, low + 8.0);
    std::vector<double> edges;
    // The cells hold an underflow first and an overflow last, so 8 bins need 9 edges but 10 cells.
    // Both outer cells are 0 here.
    std::vector<double> cells{0.0};
    for (int i = 0; i <= 8; ++i)
        edges.push_back(low + i);
    for (double c : {2.0, 5.0, 20.0, 60.0, 80.0, 55.0, 18.0, 4.0})
        cells.push_back(c);
    cells.push_back(0.0);
    roi.setBins(edges);
    roi.setContents(cells);
    // Repeats the tallest cell, 80; change it along with the contents.
    roi.setHistosMax(80.0, 80.0);
    roi.energy = energy;
    roi.noFit();
    return roi;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder))
        return 1;

    Configuration config;
    Configuration::initialize_i(&config);
    config.AddBoardAndChannels(makeTestBoard({.id = "A", .label = "A", .channels = 4}));
    config.runningMode = ONLINE;
    DataProcess store(config);
    store.DefineVectorsSize();

    QJsonArray rois;
    // Channels 0 to 2 get two ROIs in each of three plot types, 18 in all; channel 3 gets none.
    for (unsigned ch = 0; ch < 3; ++ch) {
        for (int k = 0; k < 3; ++k) {
            const auto type = static_cast<plotType_t>(k);
            for (int i = 0; i < 2; ++i) {
                // The edges depend on index and channel, so a mixed-up entry shows: channel 2 with
                // i = 1 covers 202 to 210. Only energy plots carry an energy, 1323.4 for i = 1.
                const RegionOfInterest roi = peakRoi(100.0 * (i + 1) + ch, k == 0 ? 661.7 * (i + 1) : 0);
                store.AddROI(ch, type, roi);
                // Index first, then channel: the second ROI of channel 2 is ROI1_2. The ;1
                // appended below is ROOT's cycle number, the first version stored under a key.
                const QString key = QStringLiteral("ROI%1_%2").arg(i).arg(ch);
                rois.append(QJsonObject{
                    {"path", QStringLiteral("%1/%2;1").arg(QLatin1String(kDirectories[k]), key)},
                    {"class", "RegionOfInterest"},
                    {"fields", QJsonObject{{"lowEdge", roi.lowEdge},
                                           {"highEdge", roi.highEdge},
                                           {"energy", roi.energy},
                                           {"centroid", roi.centroid},
                                           {"fwhm", roi.fwhm},
                                           {"grossCounts", roi.grossCounts},
                                           {"grossCountsError", roi.grossCountsError}}},
                    {"histoContents", rootcheck::numbers(roi.histo.Cells())}});
            }
        }
    }
    store.SaveROIs(folder + QStringLiteral("/store.groi"), -1, -1);

    QJsonArray points;
    QJsonArray pointKeys;
    // Steps over channels 1 and 2, so only 0 and 3 have points and the manifest lists six keys.
    for (unsigned ch = 0; ch < 4; ch += 3) {
        for (int i = 0; i < 3; ++i) {
            CalibrationPoint p;
            p.SetPoint(250.5 * (i + 1) + ch, 661.657 * (i + 1));
            // The middle point is marked unused, so both states of the flag are written.
            p.SetUsed(i != 1);
            store.AddCalibrationPoint(ch, p);
            const QString key = QStringLiteral("Pnt%1_%2").arg(i).arg(ch);
            pointKeys.append(key);
            points.append(QJsonObject{{"path", key + QStringLiteral(";1")},
                                      {"class", "CalibrationPoint"},
                                      {"fields", QJsonObject{{"fAdcChannel", p.AdcChannel()},
                                                             {"fEnergy", p.Energy()},
                                                             {"fUsed", p.IsUsed() ? 1 : 0}}}});
        }
    }
    // Given without a suffix, unlike the ROI file above; the manifest expects store.gcalpts.
    store.SaveCalibrationPoints(folder + QStringLiteral("/store"), -1);

    // The && skips the second manifest when the first one fails, and the exit code is then 1.
    const bool ok =
        rootcheck::saveManifest(folder, QStringLiteral("store-roi"),
             QJsonObject{{"file", "store.groi"},
                         {"keys", QJsonArray{"Energy", "PSD", "Time", "DeltaT"}},
                         {"objects", rois}}) &&
        rootcheck::saveManifest(folder, QStringLiteral("store-calibration"),
             QJsonObject{{"file", "store.gcalpts"}, {"keys", pointKeys}, {"objects", points}});
    // The store is emptied while the configuration is still installed; then the pointer to the
    // local config is withdrawn before config is destroyed.
    store.EmptyVectors();
    Configuration::initialize_i(nullptr);
    return ok ? 0 : 1;
}
