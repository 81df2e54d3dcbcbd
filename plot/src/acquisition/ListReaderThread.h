#pragma once

// The producer of list replay: reads CSV, binary or ROOT list files record
// by record into the write half of the replay buffer. Subclasses choose and
// open the files (or build the ROOT chains) in the GUI thread and set the
// list type and option; this class does the reading, the conversion, the
// hand-over and the stopping, in its own thread. Every reading ends by
// handing over one half tagged last, whatever stopped it.

#include "acquisition/EventBuffer.h"
#include "common/Enumerations.h"
#include "dpp/DPPData.h"
#include "root/core/Random.h"
#include "root/file/RootTreeReader.h"
#include "acquisition/RunThread.h"

#include <QFile>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>
#include <span>
#include <vector>

class BinDecoder;
class BlockReader;

class ListReaderThread : public RunThread {
    Q_OBJECT

public:
    ListReaderThread(QObject *parent, EventBuffer &buffer);
    ~ListReaderThread() override;

    // ROOT lists through loadROOTlist, CSV and binary through loadFilelist.
    void loadList();
    // Called from the GUI thread while the thread runs (also before its
    // first record); takes effect after the current record.
    void breakListReading() { breakFlag = true; }
    void breakLoop() override { breakListReading(); }

protected:
    void run() override;
    virtual void loadROOTlist() = 0;
    virtual void loadFilelist() = 0;

    // Binds the branches the chain's tree holds and this reader knows;
    // only a bound branch sets its presence flag, one that does not read is
    // taken as missing. The names bound.
    QStringList bindBranches(rootfile::RootChain &chain);

    // CSV: the presence flags from a header line.
    void takeCsvHeader(const QString &header);
    // CSV: one data line into the record and recordSamples; false (WARN)
    // for a line short of its fixed fields.
    bool parseCsvLine(const QString &line);
    enum class BinHeader { Ok, Short, Wrong };
    // BIN: the header word of a list's first part.
    BinHeader readBinHeader(QFile &file, bool takeFlags);
    // BIN: the file's next record into the record and recordSamples; false
    // on a short record or one whose samples run past the file.
    bool readBinRecord(BlockReader &file, const BinDecoder &decoder);
    // ROOT: false (logged) for an entry that does not read.
    bool loadRootEntry(rootfile::RootChain &c, int64_t entry);

    listOutputType_t listType = LIST_ROOT;
    listOutputOption_t listOption = SINGLEFILE;
    std::unique_ptr<rootfile::RootChain> chain;
    // Option 1: one chain, or one list of part files, per channel slot.
    std::vector<std::unique_ptr<rootfile::RootChain>> channelChains;
    std::vector<std::unique_ptr<QFile>> parts;
    std::vector<std::vector<std::unique_ptr<QFile>>> channelParts;

    DPPData record = placeholderEvent();
    int probeCode = 1;
    std::vector<int16_t> samples; // the ROOT "Samples" branch target
    bool energyPresent = false;
    bool calibratedPresent = false;
    bool shortPresent = false;
    bool tracesPresent = false;
    QVector<int16_t> recordSamples; // the CSV and BIN records' samples

private:
    void readCSVlist();
    void readCSVsingle();
    void readCSVchannels();
    void readBINlist();
    void readBINsingle();
    void readBINchannels();
    void readROOTlist();

    // The reader's forms of the above, logging why reading ends.
    bool checkBinHeader(QFile &file, bool takeFlags);
    bool readAndLogBinRecord(BlockReader &file, const BinDecoder &decoder);

    // The hand-over protocol of the producer.
    void beginHandOver();
    // The record, with the current samples, into the next slot; records of
    // no DPP channel are skipped.
    void handOver(std::span<const int16_t> traceSamples);
    void endHandOver();
    void copyEventIntoBuffer(DPPData &slot, const DPPData &source,
                             std::span<const int16_t> traceSamples);
    void computeDivisors();

    EventBuffer &buffer;
    velk::root::Random random{0};
    std::atomic<bool> breakFlag{false};
    std::vector<DPPData> *writeHalf = nullptr;
    std::uint64_t count = 0;
    std::vector<int> divisors; // by DPP channel, for this reading
};
