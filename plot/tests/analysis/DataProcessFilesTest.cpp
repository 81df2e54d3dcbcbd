/*
 * Saves regions of interest and calibration points to ROOT files and loads them back, checking
 * file names, key layout, what a load replaces and how a wrong file is reported. A channel
 * argument of -1 selects the project file with the whole store, and a channel number selects a
 * single-channel file. An empty path means the autosave files in the project's hidden folder. The
 * tests change or clear the store between saving and loading, so that what they find afterwards
 * comes from the file. User warnings collect in reports, the quieter messages in log.
 */
#include "StoreFixture.h"

#include "RootFileReader.h"
#include "RootFileWriter.h"
#include "RootObjectStreamers.h"
#include "common/LocalizedException.h"

#include <velktest/TempDir.h>

#include <QDir>
#include <QFileInfo>

namespace {

class DataProcessFilesTest : public StoreFixture {
protected:
    // The records must exist before a test indexes them by channel. The mode is ONLINE because
    // autosaving does nothing in OFFLINE.
    DataProcessFilesTest() {
        store.DefineVectorsSize();
        config.runningMode = ONLINE;
    }

    QString path(const char *name) const { return QString::fromStdString(dir.file(name)); }
    // The hidden folder is created inside the temporary directory and is not removed again, so a
    // test that needs it absent has to call this with false first.
    void openProject(bool withHiddenFolder) {
        if (withHiddenFolder)
            QDir(path("")).mkpath(QStringLiteral(".merovix"));
        config.projectFolder = std::make_unique<QDir>(path(""));
    }
    RegionOfInterest roi(double low, double high, double energy) {
        RegionOfInterest r(low, high);
        r.energy = energy;
        r.centroid = (low + high) / 2; // a result: not read back
        return r;
    }
    static CalibrationPoint point(double adc, double energy, bool used) {
        CalibrationPoint p;
        p.SetPoint(adc, energy);
        p.SetUsed(used);
        return p;
    }
    // Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a function with
    // a result. If opening fails, r stays null and the list comes back empty, so the caller's
    // comparison fails too.
    std::vector<std::string> topKeys(const QString &file) {
        std::unique_ptr<rootfile::RootFileReader> r;
        EXPECT_TRUE(rootfile::RootFileReader::open(file.toStdString(), r));
        std::vector<std::string> names;
        // The conditional gives a vector by value in both branches, and the range-for keeps that
        // temporary alive for the loop.
        for (const auto &k : r ? r->keys() : std::vector<rootfile::RootKey>{})
            names.push_back(k.name);
        return names;
    }
    QVector<RegionOfInterest> &rois(unsigned ch, plotType_t p) {
        return store.channelRecords[ch].rois[p];
    }

    velktest::TempDir dir;
};

TEST_F(DataProcessFilesTest, ProjectFileWithoutRoisHasFourEmptyDirectoriesAndClearsOnLoad) {
    // Neither a channel nor a plot is selected, so this writes a project file. The extension .groi
    // is appended because the name has none.
    store.SaveROIs(path("empty"), -1, -1);
    const QString file = path("empty.groi");
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(topKeys(file), (std::vector<std::string>{"Energy", "PSD", "Time", "DeltaT"}));
    // This region is not in the file. It has to vanish on load, which shows that loading replaces
    // the lists instead of adding to them.
    store.AddROI(3, TIME_DISTRIBUTION, roi(1, 2, 0));
    store.LoadROIs(file, -1, -1);
    EXPECT_TRUE(rois(3, TIME_DISTRIBUTION).isEmpty());
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(DataProcessFilesTest, ProjectFileRoundTripKeepsEdgesAndEnergyInKeyOrder) {
    store.AddROI(0, ENERGY, roi(100, 150, 661.7));
    store.AddROI(0, ENERGY, roi(300, 360, 1173.2));
    store.AddROI(9, PSD, roi(0.1, 0.3, 0));
    store.AddROI(15, DELTA_T, roi(-5, 5, 0));
    // An extension that matches in another case is kept as typed, so the file is all.GROI and not
    // all.GROI.groi.
    store.SaveROIs(path("all.GROI"), -1, -1);
    ASSERT_TRUE(QFileInfo::exists(path("all.GROI")));
    // Empties the three channels that were saved, so the sizes checked below can only come from
    // the file.
    for (unsigned ch : {0u, 9u, 15u})
        for (int p = 0; p < ONE_D_PLOT_COUNT; ++p)
            store.ClearAllROIs(ch, static_cast<plotType_t>(p));
    store.AddROI(4, ENERGY, roi(1, 2, 0)); // replaced by the file's (none)

    store.LoadROIs(path("all.GROI"), -1, -1);
    ASSERT_EQ(rois(0, ENERGY).size(), 2);
    EXPECT_EQ(rois(0, ENERGY)[0].lowEdge, 100.0);
    EXPECT_EQ(rois(0, ENERGY)[0].highEdge, 150.0);
    EXPECT_EQ(rois(0, ENERGY)[0].energy, 661.7);
    // The region was saved with a centroid of (100 + 150) / 2 = 125, so 0 means the load leaves
    // fit results at their default.
    EXPECT_EQ(rois(0, ENERGY)[0].centroid, 0.0);
    EXPECT_EQ(rois(0, ENERGY)[1].energy, 1173.2);
    ASSERT_EQ(rois(9, PSD).size(), 1);
    EXPECT_EQ(rois(9, PSD)[0].highEdge, 0.3);
    ASSERT_EQ(rois(15, DELTA_T).size(), 1);
    EXPECT_TRUE(rois(4, ENERGY).isEmpty());
}

TEST_F(DataProcessFilesTest, ChannelFileNamesAndLoadingIntoAnotherChannel) {
    store.AddROI(2, ENERGY, roi(10, 20, 5));
    store.AddROI(2, PSD, roi(0.2, 0.4, 0));
    // Selecting a channel and a plot makes a channel file. Its extension is .croi, again accepted
    // in any case and appended when missing.
    store.SaveROIs(path("one.CROI"), 2, ENERGY);
    store.SaveROIs(path("two"), 2, ENERGY);
    ASSERT_TRUE(QFileInfo::exists(path("one.CROI")));
    ASSERT_TRUE(QFileInfo::exists(path("two.croi")));
    // Only the chosen plot's directory is written: channel 2 also has a PSD region, but no PSD
    // directory appears.
    EXPECT_EQ(topKeys(path("two.croi")), std::vector<std::string>{"Energy"});

    // The caller's channel decides where the regions go, not the channel 2 from which the file was
    // saved.
    store.LoadROIs(path("two.croi"), 7, ENERGY);
    ASSERT_EQ(rois(7, ENERGY).size(), 1);
    EXPECT_EQ(rois(7, ENERGY)[0].lowEdge, 10.0);
    EXPECT_EQ(rois(7, ENERGY)[0].energy, 5.0);

    // A channel file offered as a project file is refused before anything is cleared, hence the
    // unchanged counts for channels 7 and 2 below.
    store.LoadROIs(path("two.croi"), -1, -1);
    EXPECT_TRUE(reports.contains(QStringLiteral(
        "POPUP:WARNING:services.handlers.popupoutputhandler.warning.roiprojectfile:"
        "Not a project ROI file")));
    EXPECT_EQ(rois(7, ENERGY).size(), 1);
    EXPECT_EQ(rois(2, PSD).size(), 1);
}

TEST_F(DataProcessFilesTest, WrongKindsOfFileAreReported) {
    store.AddROI(2, ENERGY, roi(10, 20, 5));
    store.AddROI(2, TIME_DISTRIBUTION, roi(1, 9, 0));
    store.SaveROIs(path("all"), -1, -1);
    // The reverse mix-up: a project file cannot be loaded into one channel, even though it does
    // hold energy regions for channel 2.
    store.LoadROIs(path("all.groi"), 2, ENERGY);
    EXPECT_TRUE(reports.contains(QStringLiteral(
        "POPUP:WARNING:services.handlers.popupoutputhandler.warning.roisinglefile:"
        "Not a single ROI file")));

    store.SaveROIs(path("energy"), 2, ENERGY);
    reports.clear();
    // The file is a valid channel file, but it holds Energy and not Time. The existing Time region
    // up to 9 must survive the refused load.
    store.LoadROIs(path("energy.croi"), 2, TIME_DISTRIBUTION);
    EXPECT_EQ(reports, QStringLiteral(
                           "POPUP:WARNING:services.handlers.popupoutputhandler.warning.filenotroi.T:"
                           "File does not contain Time ROIs\n"));
    ASSERT_EQ(rois(2, TIME_DISTRIBUTION).size(), 1);
    EXPECT_EQ(rois(2, TIME_DISTRIBUTION)[0].highEdge, 9.0);

    reports.clear();
    store.LoadROIs(path("missing.groi"), -1, -1); // cannot be opened: logged, nothing else
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(rois(2, ENERGY).size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("Cannot open ROI file")), 1);
}

// The number after the underscore in a region's key is its channel. Of the four keys, "ROIwithout"
// has no underscore, 99 lies beyond the 16 channels and -1 is below them. Only "ROI0_5" can be
// stored, which leaves three log lines.
TEST_F(DataProcessFilesTest, KeysNamingNoChannelOfTheStoreAreSkipped) {
    const std::string file = dir.file("foreign.groi");
    std::unique_ptr<rootfile::RootFileWriter> w;
    ASSERT_TRUE(rootfile::RootFileWriter::create(file, "", {}, w));
    for (const char *name : {"Energy", "PSD", "Time", "DeltaT"}) {
        rootfile::RootFileWriter::DirectoryId d = 0;
        // Creates all four directories, three of them empty, to give the file the same layout as a
        // saved project.
        ASSERT_TRUE(w->makeDirectory(rootfile::RootFileWriter::kTop, name, "", d));
        if (std::string(name) != "Energy")
            continue;
        for (const char *key : {"ROIwithout", "ROI0_99", "ROI0_-1", "ROI0_5"}) {
            rootfile::RegionOfInterestRecord r;
            r.lowEdge = 1;
            r.highEdge = 2;
            ASSERT_TRUE(w->writeObject(d, "RegionOfInterest", key, "", [&](auto &b) {
                rootfile::writeRegionOfInterest(b, r);
            }));
        }
    }
    // The writer has to be closed before the store opens the same file for reading.
    ASSERT_TRUE(w->close());
    store.LoadROIs(QString::fromStdString(file), -1, -1);
    EXPECT_EQ(rois(5, ENERGY).size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("names no channel, skipped")), 3);
    // With a channel selected, the four-directory layout is rejected as a whole, so channel 3 does
    // not pick up channel 5's region.
    store.LoadROIs(QString::fromStdString(file), 3, ENERGY); // not a single file
    EXPECT_TRUE(rois(3, ENERGY).isEmpty());
}

TEST_F(DataProcessFilesTest, AutosaveOnlyWithAProjectAndNotOffline) {
    store.AddROI(1, ENERGY, roi(10, 20, 0));
    store.AddCalibrationPoint(1, point(100, 661.7, true));
    store.SaveROIs(QString(), -1, -1); // no project: nothing, no exception
    store.SaveCalibrationPoints(QString(), -1);

    // A project without the hidden folder is an error for saving and loading alike, unlike having
    // no project at all, which is passed over silently.
    openProject(false);
    EXPECT_THROW(store.SaveROIs(QString(), -1, -1), LocalizedException);
    // A plain try block is used here because the message and the empty localization key are
    // checked as well as the type.
    try {
        store.LoadCalibrationPoints(QString(), -1);
        ADD_FAILURE() << "no exception";
    } catch (const LocalizedException &e) {
        EXPECT_EQ(e.getMessage(), QStringLiteral("Folder doesn't exist"));
        EXPECT_TRUE(e.getLocalizationKey().isEmpty());
    }

    openProject(true);
    // The folder exists now, so the missing files below are due to the OFFLINE mode alone.
    config.runningMode = OFFLINE;
    store.SaveROIs(QString(), -1, -1);
    store.SaveCalibrationPoints(QString(), -1);
    EXPECT_FALSE(QFileInfo::exists(path(".merovix/autosave.groi")));
    EXPECT_FALSE(QFileInfo::exists(path(".merovix/autosave.gcalpts")));

    config.runningMode = ONLINE;
    store.SaveROIs(QString(), -1, -1);
    store.SaveCalibrationPoints(QString(), -1);
    ASSERT_TRUE(QFileInfo::exists(path(".merovix/autosave.groi")));
    ASSERT_TRUE(QFileInfo::exists(path(".merovix/autosave.gcalpts")));
    // Cleared first, so that the single region and the single point found afterwards must have
    // been read from the autosave files.
    store.ClearAllROIs(1, ENERGY);
    store.ClearCalibrationPoints(1);
    store.LoadROIs(QString(), -1, -1);
    store.LoadCalibrationPoints(QString(), -1);
    EXPECT_EQ(rois(1, ENERGY).size(), 1);
    EXPECT_EQ(store.channelRecords[1].calibrationPoints.size(), 1);
}

TEST_F(DataProcessFilesTest, CalibrationPointsRoundTripExactly) {
    store.AddCalibrationPoint(0, point(123.456789, 661.657, true));
    // 1e-300 is far below the range of a float, so it survives only if the values are stored in
    // full double precision.
    store.AddCalibrationPoint(0, point(1e-300, -0.0, false));
    store.AddCalibrationPoint(12, point(4000.25, 2614.5, true));
    store.SaveCalibrationPoints(path("points"), -1);
    // Points lie at the top of the file without directories. A key holds the point's index and
    // then its channel, so "Pnt1_0" is the second point of channel 0.
    EXPECT_EQ(topKeys(path("points.gcalpts")),
              (std::vector<std::string>{"Pnt0_0", "Pnt1_0", "Pnt0_12"}));
    store.AddCalibrationPoint(3, point(1, 1, true)); // not in the file: removed
    store.ClearCalibrationPoints(0);
    store.LoadCalibrationPoints(path("points.gcalpts"), -1);
    const auto &p0 = store.channelRecords[0].calibrationPoints;
    ASSERT_EQ(p0.size(), 2);
    EXPECT_EQ(p0[0].AdcChannel(), 123.456789);
    EXPECT_EQ(p0[0].Energy(), 661.657);
    EXPECT_TRUE(p0[0].IsUsed());
    EXPECT_EQ(p0[1].AdcChannel(), 1e-300);
    EXPECT_FALSE(p0[1].IsUsed());
    EXPECT_EQ(store.channelRecords[12].calibrationPoints.size(), 1);
    EXPECT_TRUE(store.channelRecords[3].calibrationPoints.isEmpty());
}

TEST_F(DataProcessFilesTest, ChannelPointFileReplacesTheChosenChannelsPoints) {
    store.AddCalibrationPoint(2, point(10, 100, true));
    store.AddCalibrationPoint(2, point(20, 200, false));
    store.SaveCalibrationPoints(path("two.CCALPTS"), 2);
    ASSERT_TRUE(QFileInfo::exists(path("two.CCALPTS")));
    store.AddCalibrationPoint(5, point(1, 1, true));
    store.AddCalibrationPoint(6, point(1, 1, true));
    // Channel 5's own point gives way to the two from the file. Channel 6 keeps its point and
    // channel 2, the source, keeps both.
    store.LoadCalibrationPoints(path("two.CCALPTS"), 5);
    const auto &p5 = store.channelRecords[5].calibrationPoints;
    ASSERT_EQ(p5.size(), 2);
    EXPECT_EQ(p5[0].Energy(), 100.0);
    EXPECT_EQ(p5[1].AdcChannel(), 20.0);
    EXPECT_FALSE(p5[1].IsUsed());
    EXPECT_EQ(store.channelRecords[6].calibrationPoints.size(), 1);
    EXPECT_EQ(store.channelRecords[2].calibrationPoints.size(), 2);
}

} // namespace
