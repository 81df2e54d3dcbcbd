#pragma once

#include "common/Enumerations.h"
#include "dpp/DPPData.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace rootfile {
class RootTreeWriter;
}

// The ROOT list writer of one run: every event of a saved filter level is
// one entry of a tree, in one ROOT file per level or one per channel and
// level. Built, written and destroyed in the GUI thread; Fill runs in the
// run's one pipeline thread. The branch set is fixed when the trees are
// made. With a list format other than ROOT it opens nothing and ignores
// every event.
class CTTree {
public:
    CTTree(const QString &folder, const QString &runName, listOutputType_t type);
    ~CTTree();
    CTTree(const CTTree &) = delete;
    CTTree &operator=(const CTTree &) = delete;

    // Bytes of the entry; 0 when nothing was filled.
    int Fill(filterLevel_t level, const DPPData &event);
    // One event as an entry of each level's tree, its channel (absolute
    // index) looked up by the caller; the bytes of all entries.
    int Fill(LevelSet levels, const DPPData &event, int absoluteChannel);
    // An event built on virtual channel virtualIndex.
    int Fill(filterLevel_t level, unsigned short virtualIndex, unsigned long timeStamp,
             unsigned short energy, double calibratedEnergy);
    // Writes and closes every file; the sum of the write results (0 each).
    int Write();
    long long GetEntries(filterLevel_t level) const;
    // Deletes the files from disk; the sum of the removal results (0 each).
    int Remove();

    // The largest tree file, as ROOT's process-wide limit: fileSize MiB
    // when limitedFileSize is on.
    static std::uint64_t maxTreeSize();

private:
    using Tree = std::unique_ptr<rootfile::RootTreeWriter>;

    QString getRootFileName(const QString &folder, filterLevel_t level, const QString &runName,
                            int absoluteChannel) const;
    // Null (logged) when the file cannot be created.
    Tree openTree(const QString &fileName, filterLevel_t level);
    void switchLevelOff(filterLevel_t level);
    // Logs the tree's failure and reports its current file.
    static void reportFailure(const rootfile::RootTreeWriter &t);
    int fillTree(filterLevel_t level, int absoluteChannel);
    bool writes(filterLevel_t level) const { return saveLevel[level] && outputType == LIST_ROOT; }

    std::array<Tree, FILTER_LEVEL_COUNT> tree;
    std::array<std::vector<Tree>, FILTER_LEVEL_COUNT> chTree; // by absolute channel
    // Files of the trees once written, for Remove.
    std::array<std::vector<std::string>, FILTER_LEVEL_COUNT> writtenFiles;
    std::array<long long, FILTER_LEVEL_COUNT> entriesWritten{};
    std::array<bool, FILTER_LEVEL_COUNT> saveLevel;
    listOutputType_t outputType;
    listOutputOption_t savingOption;
    bool saveEnergy;
    bool saveCalibrated;
    bool psdPresent;
    bool waves;
    // Branch buffers: the branches read them at every fill.
    std::uint16_t channel = 0xFFFF;
    std::uint64_t timeStamp = ~std::uint64_t{0};
    std::uint16_t board = 0xFFFF;
    std::uint16_t energy = 0;
    double calibratedEnergy = 0.0;
    std::uint16_t shortEnergy = 0;
    std::uint32_t flags = 0;
    std::int32_t probe = -1;
    std::vector<std::int16_t> samples;
};
