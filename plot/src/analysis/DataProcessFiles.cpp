// ROI files (".groi" every channel, ".croi" one channel and plot type) and
// calibration-point files (".gcalpts", ".ccalpts"): ROOT files with one key
// per object, named after its position in the channel's list and the
// channel ("ROI0_3", "Pnt2_5").

#include "analysis/DataProcess.h"

#include "RootFileReader.h"
#include "RootFileWriter.h"
#include "RootObjectStreamers.h"
#include "common/LocalizedException.h"
#include "common/Logger.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "root/RootObjectWriting.h"

#include <QDir>

#include <optional>

namespace {

using rootfile::RootFileReader;
using rootfile::RootFileWriter;
using rootfile::RootKey;
using rootfile::RootStatus;

// Directory of each plot type's ROIs, in the order they are written.
const char *const kRoiDirectories[ONE_D_PLOT_COUNT] = {"Energy", "PSD", "Time", "DeltaT"};
// savePath picks the project extension when ch is -1 and the channel extension when one channel is
// saved.
const QString kRoiProjectExtension = QStringLiteral(".groi");
const QString kRoiChannelExtension = QStringLiteral(".croi");
const QString kPointsProjectExtension = QStringLiteral(".gcalpts");
const QString kPointsChannelExtension = QStringLiteral(".ccalpts");

void logFileProblem(const QString &what, const QString &path, const RootStatus &status) {
    Logger::LogString(LoggerSeverity::WARN, __LINE__, QStringLiteral(__FILE__),
                      what + QStringLiteral(" ") + path + QStringLiteral(": ") +
                          QString::fromStdString(status.message));
}

// The match ignores case, so "run.GROI" stays as it is. Any other ending is kept and extended:
// "run.croi" saved as a project becomes "run.croi.groi".
QString withExtension(const QString &path, const QString &extension) {
    return path.endsWith(extension, Qt::CaseInsensitive) ? path : path + extension;
}

// The channel of a key "name_channel"; none for a name without "_".
std::optional<int> keyChannel(const std::string &keyName) {
    const QStringList fields = QString::fromStdString(keyName).split(QLatin1Char('_'));
    if (fields.size() < 2)
        return std::nullopt;
    // Only the second field counts: "ROI0_3" gives 3, and so does "ROI0_3_x".
    return fields[1].toInt(); // not a number: 0
}

// Copies the whole ROI, fit results and the three histograms included, into the layout that
// writeRegionOfInterest streams. LoadROIs takes back only the edges and the energy, so a field
// added here does not return on loading unless it is also copied there.
rootfile::RegionOfInterestRecord toRecord(const RegionOfInterest &roi) {
    rootfile::RegionOfInterestRecord r;
    r.lowEdge = roi.lowEdge;
    r.highEdge = roi.highEdge;
    r.histo = toRootRecord(roi.histo);
    r.lHisto = toRootRecord(roi.lHisto);
    r.rHisto = toRootRecord(roi.rHisto);
    r.energy = roi.energy;
    r.centroid = roi.centroid;
    r.centroidError = roi.centroidError;
    r.sigma = roi.sigma;
    r.sigmaError = roi.sigmaError;
    r.fwhm = roi.fwhm;
    r.fwhmError = roi.fwhmError;
    r.fwtm = roi.fwtm;
    r.fwtmError = roi.fwtmError;
    r.resolution = roi.resolution;
    r.resolutionError = roi.resolutionError;
    r.grossCounts = roi.grossCounts;
    r.grossCountsError = roi.grossCountsError;
    r.netCounts = roi.netCounts;
    r.netCountsError = roi.netCountsError;
    r.bkgCounts = roi.bkgCounts;
    r.bkgCountsError = roi.bkgCountsError;
    r.chi2n = roi.chi2n;
    r.histoMax = roi.histoMax;
    r.roiMax = roi.roiMax;
    r.bkgSlopeEstimate = roi.bkgSlopeEstimate;
    r.bkgInterceptEstimate = roi.bkgInterceptEstimate;
    r.linearFitParams = roi.linearFitParams;
    return r;
}

// Returns null after logging the reason, and the callers then give up the save. The word in what
// only completes the log text.
std::unique_ptr<RootFileWriter> createFile(const QString &path, const char *what) {
    std::unique_ptr<RootFileWriter> file;
    rootfile::RootWriterOptions options;
    options.compression = 101; // zlib, level 1
    const RootStatus s = RootFileWriter::create(path.toUtf8().toStdString(), "", options, file);
    if (!s) {
        logFileProblem(QStringLiteral("Cannot create %1 file").arg(QLatin1String(what)), path, s);
        return nullptr;
    }
    return file;
}

// Returns null after logging. Both loaders open the file before they clear a list, so a file that
// cannot be opened leaves the current ROIs or points as they were.
std::unique_ptr<RootFileReader> openFile(const QString &path, const char *what) {
    std::unique_ptr<RootFileReader> file;
    const RootStatus s = RootFileReader::open(path.toUtf8().toStdString(), file);
    if (!s) {
        logFileProblem(QStringLiteral("Cannot open %1 file").arg(QLatin1String(what)), path, s);
        return nullptr;
    }
    return file;
}

// Closing has a status of its own, so a save whose objects were all written can still be reported
// as failed here.
void closeFile(RootFileWriter &file, const QString &path, const char *what) {
    const RootStatus s = file.close();
    if (!s)
        logFileProblem(QStringLiteral("Cannot write %1 file").arg(QLatin1String(what)), path, s);
}

void warnPopup(const QString &key, const QString &text) {
    CommandSTDout::forwardPopup(QMessageBox::Warning, key, text);
}

} // namespace

// Consulted by savePath for an empty path only: a save to a named file also works without a
// project folder or in OFFLINE mode.
bool DataProcess::autosaveDisabled() const {
    return !configuration.projectFolder || configuration.runningMode == OFFLINE;
}

// Gives "autosave" plus the extension inside the project's ".merovix" folder. Throws a
// LocalizedException when there is no project folder or cd fails. The loaders call this directly,
// without asking autosaveDisabled, so their callers must expect the exception when they pass an
// empty path.
QString DataProcess::autosavePath(const QString &extension) const {
    QDir folder = configuration.projectFolder ? *configuration.projectFolder : QDir();
    if (!configuration.projectFolder || !folder.cd(QStringLiteral(".merovix")))
        throw LocalizedException(QStringLiteral("Folder doesn't exist"), QString());
    return folder.absoluteFilePath(QStringLiteral("autosave") + extension);
}

// An empty path means autosave. No value means that autosave is disabled and the caller has to
// return without writing; it is not an error and nothing is logged. With the ROI extensions, path
// "a" becomes "a.groi" for ch -1 and "a.croi" for channel 3.
std::optional<QString> DataProcess::savePath(const QString &path, int ch,
                                             const QString &projectExtension,
                                             const QString &channelExtension) const {
    if (path.isEmpty() && autosaveDisabled())
        return std::nullopt;
    const QString file = path.isEmpty() ? autosavePath(projectExtension) : path;
    return withExtension(file, ch == -1 ? projectExtension : channelExtension);
}

// The smaller of the two counts keeps channelRecords[c] in range and leaves out records beyond the
// configured channels.
std::size_t DataProcess::savedChannelCount() const {
    return std::min<std::size_t>(configuration.GetTotalNumberOfChannels(), channelRecords.size());
}

std::optional<std::size_t> DataProcess::loadTarget(const RootKey &key, int ch,
                                                   const QString &path) const {
    // A channel file goes to the chosen channel; a project file to the key's,
    // which a file of another configuration or program may not have.
    const std::optional<int> saved = keyChannel(key.name);
    // Key "ROI0_3" goes to record 3 when ch is -1, but to record 5 when ch is 5. The -1 from
    // value_or stands for a name without a channel.
    const int target = ch == -1 ? saved.value_or(-1) : ch;
    // A name without "_" is refused even when ch already fixes the target. The sign is tested
    // before the cast, because the comparison with size() is unsigned.
    if (!saved || target < 0 || static_cast<std::size_t>(target) >= channelRecords.size()) {
        Logger::LogString(LoggerSeverity::WARN, __LINE__, QStringLiteral(__FILE__),
                          QStringLiteral("%1: key %2 names no channel, skipped")
                              .arg(path, QString::fromStdString(key.name)));
        return std::nullopt;
    }
    return static_cast<std::size_t>(target);
}

// A value of -1 for ch or plot means all of them. A full save makes one directory per plot type
// and a single-plot save makes one, and LoadROIs checks these numbers to tell the two kinds of
// file apart.
void DataProcess::SaveROIs(QString path, int ch, int plot) {
    const std::optional<QString> target =
        savePath(path, ch, kRoiProjectExtension, kRoiChannelExtension);
    if (!target)
        return;
    path = *target;
    std::unique_ptr<RootFileWriter> file = createFile(path, "ROI");
    if (!file)
        return;
    const std::size_t channels = savedChannelCount();
    for (int k = 0; k < ONE_D_PLOT_COUNT; ++k) {
        if (plot != -1 && plot != k)
            continue;
        RootFileWriter::DirectoryId dir = RootFileWriter::kTop;
        // The directory is made before looking for ROIs, so a plot type without any still gets an
        // empty one. Without it a project file would fail the key count in LoadROIs.
        RootStatus s = file->makeDirectory(RootFileWriter::kTop, kRoiDirectories[k], "", dir);
        for (std::size_t c = 0; s && c < channels; ++c) {
            if (ch != -1 && static_cast<std::size_t>(ch) != c)
                continue;
            const QVector<RegionOfInterest> &list = channelRecords[c].rois[k];
            for (int i = 0; s && i < list.size(); ++i) {
                const rootfile::RegionOfInterestRecord r = toRecord(list[i]);
                // The position i and the channel c together make the key unique within its
                // directory: "ROI1_3" is the second ROI of channel 3. keyChannel reads the channel
                // back from behind the "_".
                const std::string key = QStringLiteral("ROI%1_%2").arg(i).arg(c).toStdString();
                s = file->writeObject(dir, "RegionOfInterest", key, "",
                                      [&](rootfile::RootWriteBuffer &b) {
                                          rootfile::writeRegionOfInterest(b, r);
                                      });
            }
        }
        // s is part of both loop conditions, so the first failure stops the writing, is logged
        // once and ends the save before the next directory.
        if (!s) {
            logFileProblem(QStringLiteral("Cannot write ROI file"), path, s);
            return;
        }
    }
    closeFile(*file, path, "ROI");
}

// Replaces ROI lists rather than merging into them. Each plot type is handled on its own: one
// whose directory is missing keeps its ROIs while the others are loaded.
void DataProcess::LoadROIs(QString path, int ch, int plot) {
    if (path.isEmpty())
        path = autosavePath(kRoiProjectExtension);
    std::unique_ptr<RootFileReader> file = openFile(path, "ROI");
    if (!file)
        return;
    const std::size_t topKeys = file->keys().size();
    // Both count checks come before any list is cleared, so a refused file changes nothing. When
    // just one of ch and plot is -1 neither check applies, and a wrong file shows up only through
    // a missing directory in the loop.
    if (ch != -1 && plot != -1 && topKeys != 1) {
        warnPopup(QStringLiteral("services.handlers.popupoutputhandler.warning.roisinglefile"),
                  QStringLiteral("Not a single ROI file"));
        return;
    }
    if (ch == -1 && plot == -1 && topKeys != ONE_D_PLOT_COUNT) {
        warnPopup(QStringLiteral("services.handlers.popupoutputhandler.warning.roiprojectfile"),
                  QStringLiteral("Not a project ROI file"));
        return;
    }
    for (int k = 0; k < ONE_D_PLOT_COUNT; ++k) {
        if (plot != -1 && plot != k)
            continue;
        const auto type = static_cast<plotType_t>(k);
        RootKey directory;
        std::vector<RootKey> keys;
        // findKey must come first, since directoryKeys needs the key it fills in. The continue
        // skips the clearing below, which is why the old ROIs of this plot type survive.
        if (!file->findKey(kRoiDirectories[k], directory) || !file->directoryKeys(directory, keys)) {
            warnPopup(QStringLiteral("services.handlers.popupoutputhandler.warning.filenotroi.") +
                          Configuration::nameOf(configuration.plotTypeShortNames, type),
                      QStringLiteral("File does not contain ") +
                          QLatin1String(kRoiDirectories[k]) + QStringLiteral(" ROIs"));
            continue;
        }
        // With ch -1 every record is emptied, including channels for which the file holds no ROI.
        for (std::size_t c = 0; c < channelRecords.size(); ++c) {
            if (ch == -1 || static_cast<std::size_t>(ch) == c)
                channelRecords[c].rois[k].clear();
        }
        for (const RootKey &key : keys) {
            const std::optional<std::size_t> target = loadTarget(key, ch, path);
            if (!target)
                continue;
            rootfile::RegionOfInterestRecord stored;
            const RootStatus s = file->readRegionOfInterest(key, stored);
            // One unreadable ROI is logged and skipped; the rest of the directory still loads.
            if (!s) {
                logFileProblem(QStringLiteral("Cannot read ROI ") +
                                   QString::fromStdString(key.name) + QStringLiteral(" of"),
                               path, s);
                continue;
            }
            // Only the edges and the energy come back; the results are refitted.
            RegionOfInterest roi(stored.lowEdge, stored.highEdge);
            roi.energy = stored.energy;
            // ROIs are appended in key order and the number in the name is not used. If ROI0
            // cannot be read, ROI1 takes position 0 and is saved as ROI0 next time.
            channelRecords[*target].rois[k].append(roi);
        }
    }
}

// Works like SaveROIs, but with a single list per channel, so the keys lie at the top of the file
// without directories.
void DataProcess::SaveCalibrationPoints(QString path, int ch) {
    const std::optional<QString> target =
        savePath(path, ch, kPointsProjectExtension, kPointsChannelExtension);
    if (!target)
        return;
    path = *target;
    std::unique_ptr<RootFileWriter> file = createFile(path, "calibration-point");
    if (!file)
        return;
    const std::size_t channels = savedChannelCount();
    // The loops run only while s tests as success, so this relies on a default RootStatus counting
    // as success.
    RootStatus s;
    for (std::size_t c = 0; s && c < channels; ++c) {
        if (ch != -1 && static_cast<std::size_t>(ch) != c)
            continue;
        const QVector<CalibrationPoint> &points = channelRecords[c].calibrationPoints;
        for (int i = 0; s && i < points.size(); ++i) {
            const rootfile::CalibrationPointRecord r{points[i].AdcChannel(), points[i].Energy(),
                                                     points[i].IsUsed()};
            // "Pnt2_5" is the third point of channel 5. The number restarts for each channel, so
            // the channel part keeps the keys distinct.
            const std::string key = QStringLiteral("Pnt%1_%2").arg(i).arg(c).toStdString();
            s = file->writeObject(RootFileWriter::kTop, "CalibrationPoint", key, "",
                                  [&](rootfile::RootWriteBuffer &b) {
                                      rootfile::writeCalibrationPoint(b, r);
                                  });
        }
    }
    if (!s) {
        logFileProblem(QStringLiteral("Cannot write calibration-point file"), path, s);
        return;
    }
    closeFile(*file, path, "calibration-point");
}

// Unlike LoadROIs there is no check on the number of keys. Only the point lists change here;
// energyCalibration is left alone, so a new calibration has to be derived by the caller.
void DataProcess::LoadCalibrationPoints(QString path, int ch) {
    if (path.isEmpty())
        path = autosavePath(kPointsProjectExtension);
    std::unique_ptr<RootFileReader> file = openFile(path, "calibration-point");
    if (!file)
        return;
    // Cleared as soon as the file is open: a file without a readable point leaves the chosen
    // channels with empty lists.
    for (std::size_t c = 0; c < channelRecords.size(); ++c) {
        if (ch == -1 || static_cast<std::size_t>(ch) == c)
            channelRecords[c].calibrationPoints.clear();
    }
    for (const RootKey &key : file->keys()) {
        // With a chosen channel every key that has a "_" lands in that channel, whatever channel
        // its name carries.
        const std::optional<std::size_t> target = loadTarget(key, ch, path);
        if (!target)
            continue;
        rootfile::CalibrationPointRecord stored;
        const RootStatus s = file->readCalibrationPoint(key, stored);
        if (!s) {
            logFileProblem(QStringLiteral("Cannot read calibration point ") +
                               QString::fromStdString(key.name) + QStringLiteral(" of"),
                           path, s);
            continue;
        }
        CalibrationPoint point;
        point.SetPoint(stored.adcChannel, stored.energy);
        point.SetUsed(stored.used);
        channelRecords[*target].calibrationPoints.append(point);
    }
}
