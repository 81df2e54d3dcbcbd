#pragma once

#include "common/Enumerations.h"
#include "output/BinEncoder.h"

#include <QString>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class DPPData;

// The CSV or BIN list writer of one run: every event of the saved filter
// levels goes to one file per level, or one per channel, through a 1 MiB
// buffer per file, split into numbered parts when a size limit is set.
// Built and destroyed in the GUI thread; Fill runs in the run's one
// pipeline thread. The settings that shape the files (save flags, record
// layout, file option, size limit) are taken once, when the files open, so
// every record matches its file's header.
class COutput {
public:
    // folder: the run's output folder, holding the level folders "RAW",
    // "UNFILTERED" and "FILTERED" (not created here). nChannels: the total
    // channel count, DPP and virtual.
    COutput(const QString &folder, const QString &runName, listOutputType_t type, int nChannels);
    ~COutput();
    COutput(const COutput &) = delete;
    COutput &operator=(const COutput &) = delete;

    void Fill(filterLevel_t level, const DPPData &event);
    // One event for several levels, its record encoded once; its channel
    // (absolute index, whether its board runs PSD firmware) looked up by
    // the caller.
    void Fill(LevelSet levels, const DPPData &event, unsigned absoluteChannel, bool psdBoard);
    // An event built on a virtual channel (absolute index).
    void Fill(filterLevel_t level, unsigned int absoluteChannel, unsigned long timeStamp,
              unsigned short energy, double calibratedEnergy);

    static constexpr int bufferSize = 1048576;
    // A buffer is written once it holds this much: its bytes stay in the
    // cache between writes. Only a longer record fills more of it.
    static constexpr int writeBytes = 65536;

private:
    struct FileCloser {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    struct ListFile {
        QString baseName;    // without extension
        QString channelName; // empty for a level's own file
        std::uint32_t part = 0;
        std::unique_ptr<std::FILE, FileCloser> file;
        std::unique_ptr<unsigned char[]> buffer;
        std::int64_t bufferedBytes = 0;
        std::int64_t writtenBytes = 0;
    };

    void initSingleFile(const QString &folder, const QString &runName);
    void initNChFiles(const QString &folder, const QString &runName);
    // False when the file cannot be opened (logged, the level switched off).
    bool openStream(ListFile &f, filterLevel_t level, const QString &name);
    static void logClosed(const ListFile &f);
    // The first file of a list, with its header word or line.
    bool openFile(ListFile &f, filterLevel_t level, const QString &baseName,
                  const QString &channelName);
    void writeBufferToFile(ListFile &f, filterLevel_t level);
    // The name of the file's current part.
    QString partName(const ListFile &f) const;
    // A failed close is reported like a failed write.
    void closeStream(ListFile &f);
    // False when the next part cannot be opened.
    bool closeAndOpenFile(ListFile &f, filterLevel_t level);
    void closeFile(ListFile &f, filterLevel_t level);
    ListFile *fileFor(filterLevel_t level, int absoluteChannel) {
        if (savingOption == SINGLEFILE)
            return &levelFiles[level];
        if (savingOption != NCHFILES || absoluteChannel < 0 || absoluteChannel >= nChannels)
            return nullptr;
        return &channelFiles[level][static_cast<std::size_t>(absoluteChannel)];
    }
    // Room for a record of `length` bytes at the end of the file's buffer,
    // after the part rotation and buffer write it needs; null when the
    // record cannot be written (logged when too long). Inline: the common
    // case, room in the buffer of an unlimited file, is a few compares.
    unsigned char *reserve(filterLevel_t level, int absoluteChannel, std::int64_t length) {
        ListFile *f = fileFor(level, absoluteChannel);
        // A channel that had no file when the run opened has nowhere to go.
        if (f == nullptr || !f->file)
            return nullptr;
        if (!limitedFileSize && length >= 1 && length <= writeBytes - f->bufferedBytes)
            return take(*f, length);
        return reserveAfterWrite(*f, level, length);
    }
    static unsigned char *take(ListFile &f, std::int64_t length) {
        unsigned char *at = f.buffer.get() + f.bufferedBytes;
        f.bufferedBytes += length;
        return at;
    }
    // The rest of reserve: the length check, part rotation and buffer write.
    unsigned char *reserveAfterWrite(ListFile &f, filterLevel_t level, std::int64_t length);
    void logRecordTooLong(const ListFile &f, filterLevel_t level) const;
    LevelSet savedLevels() const;
    int formatCsvHeader(char *out) const;
    int formatCsvEvent(char *out, const DPPData &event, bool boardHasPSD) const;
    int formatCsvVirtual(char *out, unsigned channel, unsigned long timeStamp,
                         unsigned short energy, double calibratedEnergy) const;
    // ROOT lists are the tree writer's: only CSV and BIN open files here.
    bool writesFiles() const { return outputType == LIST_CSV || outputType == LIST_BIN; }
    QString levelName(filterLevel_t level) const;
    QString extension() const;

    int nChannels;
    bool psdPresent;
    std::array<bool, FILTER_LEVEL_COUNT> saveLevel;
    listOutputType_t outputType;
    RecordLayout layout;
    listOutputOption_t savingOption;
    bool limitedFileSize;
    std::int64_t partLimit; // bytes, with limitedFileSize
    unsigned dppChannels;
    std::unique_ptr<unsigned char[]> encodeBuffer;
    std::array<ListFile, FILTER_LEVEL_COUNT> levelFiles;
    std::array<std::vector<ListFile>, FILTER_LEVEL_COUNT> channelFiles;
};
