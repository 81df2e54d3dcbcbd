/*
 * Writes list events as entries of ROOT trees. The constructor copies the settings and opens the
 * trees, and openTree binds their branches to the member variables of this one object. Each Fill
 * therefore first copies the event into those members and then has fillTree make the chosen trees
 * read them, so one copy serves several levels. Write closes the trees and moves their file names
 * and entry counts into per-level totals, which GetEntries and Remove rely on afterwards. A level
 * that fails to open is switched off as a whole, and the later calls then skip it.
 */
#include "output/CTTree.h"

#include "common/Logger.h"
#include "common/SafeFileName.h"
#include "dpp/DPPBoard.h"
#include "dpp/VirtualChannel.h"
#include "dpp/Configuration.h"
#include "output/RunOutputFailures.h"

#include "RootTreeWriter.h"

#include <QFile>

#include <cstdio>

namespace {

// The line is a parameter because __LINE__ used in here would name this function instead of the
// place that logs.
void logLine(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

QString levelName(filterLevel_t level) {
    return Configuration::nameOf(Configuration::i()->filterLevelNames, level);
}

// Indexed by the enum value, in the order raw, unfiltered, filtered, as is the table below.
const char *treeName(filterLevel_t level) {
    static const char *const names[] = {"Data_R", "Data", "Data_F"};
    return names[level];
}

const char *fileStem(filterLevel_t level) {
    static const char *const stems[] = {"R_", "_", "F_"};
    return stems[level];
}

} // namespace

// In bytes: a fileSize of 100 gives 104857600. Without a limit set by the user, 100000000000
// applies.
std::uint64_t CTTree::maxTreeSize() {
    const Configuration &config = *Configuration::i();
    if (config.limitedFileSize)
        return static_cast<std::uint64_t>(config.fileSize * 1048576.0);
    return 100000000000ULL;
}

CTTree::CTTree(const QString &folder, const QString &runName, listOutputType_t type)
    : outputType(type) {
    // Copied before the early return below, so that the members are set for any list type. Later
    // changes to the configuration do not affect them, which keeps the filled values in step with
    // the branches created here.
    const Configuration &config = *Configuration::i();
    saveLevel = {config.saveRaw, config.saveUnfiltered, config.saveFiltered};
    savingOption = config.savingOptionList;
    saveEnergy = config.saveAdcEnergy;
    saveCalibrated = config.saveCalibratedEnergy;
    psdPresent = config.isPSDpresent();
    waves = config.acquisitionMode;
    if (outputType != LIST_ROOT)
        return;
    const QString run = safeFileNamePart(runName);
    for (int l = 0; l < FILTER_LEVEL_COUNT; ++l) {
        const auto level = static_cast<filterLevel_t>(l);
        if (!saveLevel[level])
            continue;
        if (savingOption == SINGLEFILE) {
            tree[level] = openTree(getRootFileName(folder, level, run, -1), level);
            if (!tree[level])
                switchLevelOff(level);
        } else if (savingOption == NCHFILES) {
            for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch) {
                // A channel that is not active and enabled still gets a null slot, because chTree
                // is indexed by absolute channel; skipping it would shift the trees of the
                // channels after it.
                const Channel *channel = config.GetChannel(ch);
                Tree t;
                if (channel->isActive() && channel->enabled) {
                    t = openTree(getRootFileName(folder, level, run, static_cast<int>(ch)), level);
                    if (!t) {
                        // switchLevelOff empties the vector, so the loop must end here: further
                        // trees would land at wrong indexes of a level that is off. The next level
                        // is still tried.
                        switchLevelOff(level);
                        break;
                    }
                }
                chTree[level].push_back(std::move(t));
            }
        }
    }
}

// Defined here and not in the header, where RootTreeWriter is merely declared: unique_ptr needs
// the complete type to delete it.
CTTree::~CTTree() = default;

// With run name run1, a single time-sorted file of the filtered level is SDataF_run1.root in that
// level's folder, and an unfiltered channel file is Data_label_run1.root. A negative channel means
// one file for the level, and the S is added in that case alone.
QString CTTree::getRootFileName(const QString &folder, filterLevel_t level, const QString &runName,
                                int absoluteChannel) const {
    const QString name = levelName(level);
    QString path = QStringLiteral("%1%2%3%2").arg(folder, QStringLiteral("/"), name);
    if (absoluteChannel < 0 && Configuration::i()->listTimeSorting)
        path += QLatin1Char('S');
    path += QStringLiteral("Data") + QLatin1String(fileStem(level));
    const QString tail = runName + QStringLiteral(".root");
    // The label function also gets the rest of the path, with the underscore that follows the
    // label, so that it can take the complete name into account.
    if (absoluteChannel >= 0)
        path += fileNameLabel(Configuration::i()->GetChannel(static_cast<unsigned>(absoluteChannel))->GetName(),
                              path + QLatin1Char('_') + tail) +
                QLatin1Char('_');
    return path + tail;
}

// The branches hold the addresses of this object's members, so the object must stay in place while
// a tree is open, and a member's type must match its leaf type. The optional branches depend on
// the same flags that Fill tests before copying a value.
CTTree::Tree CTTree::openTree(const QString &fileName, filterLevel_t level) {
    using rootfile::RootLeafType;
    std::vector<rootfile::RootBranchSpec> branches = {
        {"Channel", RootLeafType::UInt16, &channel},
        {"Timestamp", RootLeafType::UInt64, &timeStamp},
        {"Board", RootLeafType::UInt16, &board}};
    if (saveEnergy)
        branches.push_back({"Energy", RootLeafType::UInt16, &energy});
    if (saveCalibrated)
        branches.push_back({"CalibEnergy", RootLeafType::Double, &calibratedEnergy});
    if (psdPresent)
        branches.push_back({"EnergyShort", RootLeafType::UInt16, &shortEnergy});
    branches.push_back({"Flags", RootLeafType::UInt32, &flags});
    // With waves on, each entry has these two branches; an event without a trace stores probe -1
    // and no samples.
    if (waves) {
        branches.push_back({"Probe", RootLeafType::Int32, &probe});
        branches.push_back({"Samples", RootLeafType::ShortArray, &samples});
    }
    rootfile::RootTreeOptions options;
    options.maxTreeSize = maxTreeSize();
    Tree t;
    const rootfile::RootStatus status = rootfile::RootTreeWriter::create(
        fileName.toStdString(), treeName(level),
        QStringLiteral("Merovix %1 events TTree").arg(levelName(level)).toStdString(),
        std::move(branches), options, t);
    if (!status) {
        RunOutputFailures::report(fileName, QString::fromStdString(status.message));
        logLine(LoggerSeverity::ERROR, __LINE__,
                QStringLiteral("Error opening ROOT file %1").arg(fileName));
        return nullptr;
    }
    logLine(LoggerSeverity::INFO, __LINE__, QStringLiteral("ROOT file %1 opened").arg(fileName));
    return t;
}

// Once saveLevel is false, Write no longer visits this level, so trees already open must be closed
// here. Their names do not enter writtenFiles, so Remove leaves these files alone.
void CTTree::switchLevelOff(filterLevel_t level) {
    // Files already made for the level are closed and stay on disk, empty.
    for (Tree &t : chTree[level]) {
        if (t && !t->write())
            reportFailure(*t);
    }
    chTree[level].clear();
    saveLevel[level] = false;
    logLine(LoggerSeverity::WARN, __LINE__,
            QStringLiteral("Event %1 tree saving has been forced to FALSE").arg(levelName(level)));
}

// The last name in the list is the file being written when a tree has been split into several.
void CTTree::reportFailure(const rootfile::RootTreeWriter &t) {
    const QString message = QString::fromStdString(t.status().message);
    logLine(LoggerSeverity::ERROR, __LINE__, message);
    RunOutputFailures::report(QString::fromStdString(t.files().back()), message);
}

// Needs the branch members to hold the event already. With one file per level the channel is
// ignored; with one per channel, an index outside the vector is dropped like a missing tree.
int CTTree::fillTree(filterLevel_t level, int absoluteChannel) {
    rootfile::RootTreeWriter *t = nullptr;
    if (savingOption == SINGLEFILE)
        t = tree[level].get();
    else if (savingOption == NCHFILES && absoluteChannel >= 0 &&
             static_cast<std::size_t>(absoluteChannel) < chTree[level].size())
        t = chTree[level][static_cast<std::size_t>(absoluteChannel)].get();
    // A channel without a tree (not active or not enabled at the start) is dropped.
    if (t == nullptr)
        return 0;
    // A tree that failed refuses every later fill: reported once, not per event.
    const bool wasWriting = t->status().ok();
    const int64_t bytes = t->fill();
    // A failure counts as 0 bytes, so it does not reduce the sum that Fill builds over several
    // levels.
    if (bytes < 0) {
        if (wasWriting)
            reportFailure(*t);
        return 0;
    }
    return static_cast<int>(bytes);
}

// The board and channel lookup is done just when files are per channel and the level is saved. An
// event whose board or channel is not configured is dropped, since its file cannot be determined.
int CTTree::Fill(filterLevel_t level, const DPPData &event) {
    int absoluteChannel = -1;
    if (savingOption == NCHFILES && writes(level)) {
        const DPPBoard *b = Configuration::i()->GetBoard(event.board);
        const DPPChannel *c = b != nullptr ? b->getChildChannel(event.channel) : nullptr;
        if (c == nullptr)
            return 0;
        absoluteChannel = c->absoluteIndex;
    }
    return Fill(levelBit(level), event, absoluteChannel);
}

int CTTree::Fill(LevelSet levels, const DPPData &event, int absoluteChannel) {
    // Levels that are not saved are removed first, so an event nobody stores costs no copying.
    LevelSet writing = 0;
    forEachLevel(levels, [&](filterLevel_t level) {
        if (writes(level))
            writing |= levelBit(level);
    });
    if (writing == 0)
        return 0;
    board = event.board;
    channel = event.channel;
    timeStamp = event.timeStamp;
    // A value whose setting is off is not copied: no branch was made for it, so its stale content
    // is never read.
    if (saveEnergy)
        energy = event.energyRebinned;
    if (saveCalibrated)
        calibratedEnergy = event.calibratedEnergy;
    if (psdPresent)
        shortEnergy = event.shortEnergyRebinned;
    flags = event.flags;
    // Just the first analog trace is stored. The else branch matters because the members outlive
    // the event: without it, an event lacking a trace would be saved with the samples of an
    // earlier one.
    if (waves && event.hasWaveforms && !event.analogTraces.isEmpty()) {
        const Waveforms &trace = event.analogTraces.front();
        probe = static_cast<std::int32_t>(trace.probe);
        samples.assign(trace.samples.begin(), trace.samples.end());
    } else {
        probe = -1;
        samples.clear();
    }
    // Adds up over the levels: entries of 40 bytes in two trees return 80.
    int bytes = 0;
    forEachLevel(writing, [&](filterLevel_t level) { bytes += fillTree(level, absoluteChannel); });
    return bytes;
}

int CTTree::Fill(filterLevel_t level, unsigned short virtualIndex, unsigned long timeStamp_,
                 unsigned short energy_, double calibratedEnergy_) {
    if (!writes(level))
        return 0;
    // Board 0xFFFF marks an event of a virtual channel, and Channel then holds the virtual index,
    // not the absolute one used to pick the file.
    board = 0xFFFF;
    channel = virtualIndex;
    timeStamp = timeStamp_;
    energy = energy_;
    calibratedEnergy = calibratedEnergy_;
    // A virtual event has no short energy, flags or waveform; the reset keeps those of the
    // previous event out of its entry.
    shortEnergy = 0;
    flags = 0;
    probe = -1;
    samples.clear();
    int absoluteChannel = -1;
    if (savingOption == NCHFILES) {
        const VirtualChannel *v = Configuration::i()->GetVirtualChannel(virtualIndex);
        if (v == nullptr)
            return 0;
        absoluteChannel = v->absoluteIndex;
    }
    return fillTree(level, absoluteChannel);
}

// Each failed tree lowers the result by one, so two failures give -2. Written trees are released,
// so a second call finds nothing to do and events filled later are dropped.
int CTTree::Write() {
    int result = 0;
    auto writeOne = [&](Tree &t, filterLevel_t level) {
        if (!t)
            return;
        const rootfile::RootStatus status = t->write();
        // Read after write, so that it names the last file of a split tree.
        const QString name = QString::fromStdString(t->files().back());
        if (!status) {
            reportFailure(*t);
            --result;
        } else {
            logLine(LoggerSeverity::INFO, __LINE__, QStringLiteral("Root file saved ") + name);
        }
        // Files are recorded even when the write failed, so Remove deletes those as well. Names
        // and entry count must be taken before the reset below destroys the tree.
        writtenFiles[level].insert(writtenFiles[level].end(), t->files().begin(), t->files().end());
        entriesWritten[level] += t->totalEntries();
        t.reset();
    };
    for (int l = 0; l < FILTER_LEVEL_COUNT; ++l) {
        const auto level = static_cast<filterLevel_t>(l);
        if (!writes(level))
            continue;
        writeOne(tree[level], level);
        for (Tree &t : chTree[level])
            writeOne(t, level);
    }
    return result;
}

long long CTTree::GetEntries(filterLevel_t level) const {
    if (!writes(level))
        return 0;
    // Closed trees count through entriesWritten and open ones through their own total. Write
    // resets a tree as it adds its entries, so none is counted twice.
    long long n = entriesWritten[level];
    if (tree[level])
        n += tree[level]->totalEntries();
    for (const Tree &t : chTree[level])
        if (t)
            n += t->totalEntries();
    return n;
}

// Knows just the files recorded by Write, so Write has to run first; before that there is nothing
// to delete and the result is 0. A file that cannot be removed makes the result nonzero, and the
// rest are still tried.
int CTTree::Remove() {
    int result = 0;
    for (int l = 0; l < FILTER_LEVEL_COUNT; ++l) {
        const auto level = static_cast<filterLevel_t>(l);
        if (!writes(level))
            continue;
        for (const std::string &name : writtenFiles[level])
            result += std::remove(name.c_str());
    }
    return result;
}
