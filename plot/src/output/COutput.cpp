/*
 * Writes the events of a run to list files, binary or CSV, one per filter level or one per channel
 * and level. Fill turns an event into a record, reserves room for it in the buffer of the file
 * concerned and puts it there; a buffer goes to disk when it is full enough, when a part reaches
 * its size limit and when the file closes. The record layout is fixed at construction, so header
 * and records agree. The flags in saveLevel are shared by the files of a level: one failed open
 * turns the level off for later records.
 */
#include "output/COutput.h"

#include "common/Logger.h"
#include "common/SafeFileName.h"
#include "dpp/DPPBoard.h"
#include "dpp/DPPData.h"
#include "dpp/Configuration.h"
#include "output/RunOutputFailures.h"

#include <QFile>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// A function rather than a macro, so callers pass their own __LINE__; otherwise the log would show
// the line in here.
void logLine(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

// Appends into a bounded buffer; a line that does not fit fails as a whole.
class LineWriter {
public:
    LineWriter(char *out, int capacity) : at_(out), out_(out), end_(out + capacity) {}
    void text(std::string_view t) {
        // The room left is compared with the whole piece, so a piece is never copied in part. Once
        // failed_ is set, later pieces are ignored, even short ones that would fit.
        if (failed_ || static_cast<std::size_t>(end_ - at_) < t.size()) {
            failed_ = true;
            return;
        }
        std::memcpy(at_, t.data(), t.size());
        at_ += t.size();
    }
    template <typename T> void number(T value, int base = 10) {
        if (!failed_)
            result(std::to_chars(at_, end_, value, base));
    }
    // As printf's %g.
    void general(double value) {
        // Six significant digits, independent of the locale: 1234567.0 becomes 1.23457e+06, and
        // the decimal sign is a point.
        if (!failed_)
            result(std::to_chars(at_, end_, value, std::chars_format::general, 6));
    }
    // The length, or -1 when the line did not fit.
    int length() const { return failed_ ? -1 : static_cast<int>(at_ - out_); }

private:
    void result(std::to_chars_result r) {
        // The position moves on success alone; after a failure length() gives -1, whatever was
        // written before.
        if (r.ec != std::errc())
            failed_ = true;
        else
            at_ = r.ptr;
    }

    // Next free character; out_ <= at_ <= end_ holds throughout, with end_ one past the buffer.
    char *at_;
    char *out_;
    char *end_;
    bool failed_ = false;
};

} // namespace

COutput::COutput(const QString &folder, const QString &runName, listOutputType_t type,
                 int nChannels)
    : nChannels(nChannels), outputType(type), encodeBuffer(new unsigned char[bufferSize]()) {
    const Configuration &config = *Configuration::i();
    psdPresent = config.isPSDpresent();
    // Copied, because openStream clears a level's flag when a file fails, and the configuration
    // must not change with it.
    saveLevel = {config.saveRaw, config.saveUnfiltered, config.saveFiltered};
    // In the order of RecordLayout: energy, calibrated, short energy, trace. Later changes to the
    // configuration do not reach the records of this run.
    layout = {config.saveAdcEnergy, config.saveCalibratedEnergy, psdPresent,
              config.acquisitionMode};
    savingOption = config.savingOptionList;
    limitedFileSize = config.limitedFileSize;
    // fileSize counts units of 1048576 bytes and may be fractional: 0.5 gives a limit of 524288
    // bytes.
    partLimit = std::llround(config.fileSize * 1048576.0);
    // Absolute indexes from here on belong to virtual channels.
    dppChannels = config.GetNumberOfDPPChannels();
    const QString run = safeFileNamePart(runName);
    if (savingOption == SINGLEFILE)
        initSingleFile(folder, run);
    else if (savingOption == NCHFILES)
        initNChFiles(folder, run);
}

// Every file still open is flushed and closed, also at a level switched off
// because another channel's file failed: what it buffered was accepted.
COutput::~COutput() {
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        const auto l = static_cast<filterLevel_t>(level);
        closeFile(levelFiles[level], l);
        for (ListFile &f : channelFiles[level])
            closeFile(f, l);
    }
}

QString COutput::levelName(filterLevel_t level) const {
    return Configuration::nameOf(Configuration::i()->filterLevelNames, level);
}

QString COutput::extension() const {
    return Configuration::nameOf(Configuration::i()->listOutputTypeNames, outputType);
}

void COutput::initSingleFile(const QString &folder, const QString &runName) {
    const Configuration &config = *Configuration::i();
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        const auto l = static_cast<filterLevel_t>(level);
        levelFiles[level] = ListFile();
        if (!saveLevel[level])
            continue;
        QString stem = QStringLiteral("Data") + Configuration::nameOf(config.filterLevelLetters, l);
        if (config.listTimeSorting)
            stem.prepend(QLatin1Char('S'));
        const QString base = QStringLiteral("%1/%2/%3_%4").arg(folder, levelName(l), stem, runName);
        // Set before the check below, so the name is there even when no file is opened.
        levelFiles[level].baseName = base;
        if (!writesFiles())
            continue;
        openFile(levelFiles[level], l, base, QString());
    }
}

void COutput::initNChFiles(const QString &folder, const QString &runName) {
    const Configuration &config = *Configuration::i();
    // Indexed by absolute channel number. A negative count gives empty tables, and a channel
    // skipped below keeps an entry without a file.
    for (auto &table : channelFiles)
        table = std::vector<ListFile>(static_cast<std::size_t>(std::max(nChannels, 0)));
    for (int c = 0; c < nChannels; ++c) {
        const Channel *ch = config.GetChannel(static_cast<unsigned>(c));
        if (ch == nullptr || !ch->isActive() || !ch->enabled)
            continue;
        const QString channelName = ch->GetName();
        for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
            const auto l = static_cast<filterLevel_t>(level);
            // A level that failed for an earlier channel stays off.
            if (!saveLevel[level])
                continue;
            const QString stem =
                QStringLiteral("Data") + Configuration::nameOf(config.filterLevelLetters, l);
            auto baseFor = [&](const QString &label) {
                return QStringLiteral("%1/%2/%3_%4_%5").arg(folder, levelName(l), stem, label, runName);
            };
            // The label depends on the channel name and on the path around it, which baseFor
            // yields for an empty label as folder/level/stem__run.
            const QString base = baseFor(fileNameLabel(channelName, baseFor(QString())));
            ListFile &f = channelFiles[level][c];
            f.baseName = base;
            f.channelName = channelName;
            if (!writesFiles())
                continue;
            openFile(f, l, base, channelName);
        }
    }
}

bool COutput::openStream(ListFile &f, filterLevel_t level, const QString &name) {
    // reset() closes a stream the entry may still hold. Opening with "wb" empties an existing file
    // of that name.
    f.file.reset(std::fopen(QFile::encodeName(name).constData(), "wb"));
    if (!f.file) {
        // errno is passed on before logging, which could change it.
        RunOutputFailures::report(name, errno);
        logLine(LoggerSeverity::ERROR, __LINE__,
                QStringLiteral("Error opening file ") + name +
                    QStringLiteral(". Forcing file saving flags to false"));
        // Turns off the level for the other channels too. Their open files stay open, and the
        // destructor still writes what they buffered.
        saveLevel[level] = false;
        return false;
    }
    // The writer buffers itself: unbuffered, a failing write shows at once
    // instead of being lost when the stream closes.
    std::setvbuf(f.file.get(), nullptr, _IONBF, 0);
    logLine(LoggerSeverity::DEBUG, __LINE__, QStringLiteral("Opened file ") + name);
    return true;
}

void COutput::logClosed(const ListFile &f) {
    logLine(LoggerSeverity::DEBUG, __LINE__,
            QStringLiteral("Closed file ") + f.baseName + QLatin1Char(' ') +
                QString::number(f.part) + QStringLiteral(" of size ") +
                QString::number(f.writtenBytes) + QStringLiteral(" B"));
}

bool COutput::openFile(ListFile &f, filterLevel_t level, const QString &baseName,
                       const QString &channelName) {
    // The first part has no number in its name. The buffer is allocated after the open succeeds,
    // so a failed file costs no memory, and it is kept when the file moves on to its next part.
    if (!openStream(f, level, baseName + QLatin1Char('.') + extension()))
        return false;
    f.buffer.reset(new unsigned char[bufferSize]());
    if (outputType == LIST_BIN) {
        // Low byte first: with energy and trace on, the word is 0xB5D9 and the file starts with D9
        // B5. The header waits in the buffer ahead of the first record. Later parts are opened by
        // openStream directly and start with records.
        const std::uint16_t word = layout.headerWord();
        f.buffer[0] = static_cast<unsigned char>(word & 0xFF);
        f.buffer[1] = static_cast<unsigned char>(word >> 8);
        f.bufferedBytes = 2;
        return true;
    }
    const int length = formatCsvHeader(reinterpret_cast<char *>(f.buffer.get()));
    if (length > 0) {
        f.bufferedBytes = length;
        return true;
    }
    // A header that does not fit is logged but does not stop the file; it stays open with an empty
    // buffer.
    logLine(LoggerSeverity::ERROR, __LINE__,
            channelName.isEmpty()
                ? QStringLiteral("Error writing csv header to ") + levelName(level) +
                      QStringLiteral(" buffer")
                : QStringLiteral("Error writing csv header to channel '") + channelName +
                      QStringLiteral("' ") + levelName(level) + QStringLiteral(" buffer"));
    return true;
}

void COutput::writeBufferToFile(ListFile &f, filterLevel_t level) {
    const std::int64_t n = f.bufferedBytes;
    // The whole buffer goes out in one call, and a short count is a failure. A missing stream
    // fails as well.
    const bool written = f.file && std::fwrite(f.buffer.get(), 1, static_cast<std::size_t>(n),
                                               f.file.get()) == static_cast<std::size_t>(n);
    // Saved at once, since building the strings below may change errno.
    const int writeError = errno;
    const QString what = f.channelName.isEmpty()
                             ? extension() + QLatin1Char(' ') + levelName(level)
                             : QStringLiteral("channel '") + f.channelName + QStringLiteral("' ") +
                                   extension() + QLatin1Char(' ') + levelName(level);
    if (written) {
        logLine(LoggerSeverity::DEBUG, __LINE__,
                QStringLiteral("Written ") + what + QStringLiteral(" buffer of size ") +
                    QString::number(n) + QStringLiteral(" B to file ") + f.baseName);
        // Failed bytes are not counted, so the size limit works on what fwrite accepted.
        f.writtenBytes += n;
    } else {
        RunOutputFailures::report(partName(f), writeError);
        logLine(LoggerSeverity::ERROR, __LINE__,
                QStringLiteral("Failed writing ") + what + QStringLiteral(" buffer to file ") +
                    f.baseName);
    }
    // Bytes that could not be written are dropped with the rest; the next
    // records overwrite them.
    f.bufferedBytes = 0;
}

// Part 0 of base X is X.ext and part 2 is X_2.ext, with ext from extension(). Must give the same
// name openFile used for part 0.
QString COutput::partName(const ListFile &f) const {
    if (f.part == 0)
        return f.baseName + QLatin1Char('.') + extension();
    return QStringLiteral("%1_%2.%3").arg(f.baseName).arg(f.part).arg(extension());
}

void COutput::closeStream(ListFile &f) {
    // release() gives up ownership first, so that the pointer does not close the stream a second
    // time. The file must be open here. fclose can still report an error, which is why its result
    // is read.
    if (std::fclose(f.file.release()) != 0)
        RunOutputFailures::report(partName(f), errno);
    logClosed(f);
}

bool COutput::closeAndOpenFile(ListFile &f, filterLevel_t level) {
    // Reports and logs the old part from part and writtenBytes, so both change only after it. The
    // buffer must have been written out before, or its bytes would land in the next part.
    closeStream(f);
    ++f.part;
    f.writtenBytes = 0;
    return openStream(f, level, partName(f));
}

void COutput::closeFile(ListFile &f, filterLevel_t level) {
    // Makes the call harmless for entries that were not opened or are closed already.
    if (!f.file)
        return;
    writeBufferToFile(f, level);
    closeStream(f);
    f.buffer.reset();
}

void COutput::logRecordTooLong(const ListFile &f, filterLevel_t level) const {
    logLine(LoggerSeverity::ERROR, __LINE__,
            f.channelName.isEmpty()
                ? QStringLiteral("Error writing event to temporary ") + extension() +
                      QLatin1Char(' ') + levelName(level) + QStringLiteral(" buffer")
                : QStringLiteral("Error writing event to temporary channel '") + f.channelName +
                      QStringLiteral("' ") + extension() + QLatin1Char(' ') + levelName(level) +
                      QStringLiteral(" buffer"));
}

unsigned char *COutput::reserveAfterWrite(ListFile &f, filterLevel_t level, std::int64_t length) {
    // Lengths below 1 are refused too, such as the -1 of a CSV line that did not fit. The event is
    // then missing at this level, and the file goes on.
    if (length < 1 || length >= bufferSize) {
        logRecordTooLong(f, level);
        return nullptr;
    }
    // A record is not split between parts. With a limit of 1048576, 1000000 bytes written and
    // 48000 buffered, 576 are left: a record of 576 bytes still fits, one of 600 starts a new
    // part.
    if (limitedFileSize && partLimit - f.writtenBytes - f.bufferedBytes < length) {
        writeBufferToFile(f, level);
        // The new part could not be opened, so openStream has turned the level off and this record
        // is dropped.
        if (!closeAndOpenFile(f, level))
            return nullptr;
    }
    // Writes early if the record would take the buffer past writeBytes. With writeBytes at 1000
    // and 900 buffered, a length of 101 triggers the write and 100 does not. An empty buffer is
    // not written, so a single record may exceed writeBytes as long as it is below bufferSize.
    if (f.bufferedBytes > 0 && f.bufferedBytes > writeBytes - length)
        writeBufferToFile(f, level);
    return take(f, length);
}

LevelSet COutput::savedLevels() const {
    LevelSet levels = 0;
    for (int level = 0; level < FILTER_LEVEL_COUNT; ++level) {
        if (saveLevel[level])
            levels |= levelBit(static_cast<filterLevel_t>(level));
    }
    return levels;
}

void COutput::Fill(filterLevel_t level, const DPPData &event) {
    const Configuration &config = *Configuration::i();
    const DPPBoard *board = config.GetBoard(event.board);
    const DPPChannel *ch = board != nullptr ? board->getChildChannel(event.channel) : nullptr;
    // An event whose board or channel is not in the configuration is dropped silently. The PSD
    // flag is that of the event's own board, not of the whole setup.
    if (ch != nullptr)
        Fill(levelBit(level), event, static_cast<unsigned>(ch->absoluteIndex),
             board->firmwareType == DPP_PSD);
}

void COutput::Fill(LevelSet levels, const DPPData &event, unsigned absoluteChannel,
                   bool psdBoard) {
    // Taken from the current flags, so a level that failed earlier in the run drops out here.
    levels &= savedLevels();
    if (levels == 0 || !writesFiles())
        return;
    const auto c = static_cast<int>(absoluteChannel);
    if (outputType == LIST_BIN) {
        // Sized before it is written: a record too long for the buffer is
        // refused, not encoded past its end. Encoded once into every level's
        // buffer: a copy of the first would read back the words just stored.
        const std::int64_t length = BinEncoder::EncodedSize(event, layout, layout.trace);
        // Left uninitialised: only the first `taking` entries are set and read. A level whose
        // reserve returned null is left out, and the others still get the record.
        std::array<unsigned char *, FILTER_LEVEL_COUNT> records;
        std::size_t taking = 0;
        forEachLevel(levels, [&](filterLevel_t level) {
            if (unsigned char *at = reserve(level, c, length))
                records[taking++] = at;
        });
        BinEncoder::EncodeEvent(std::span(records.data(), taking), event, layout);
        return;
    }
    // Formatted once into the shared scratch buffer, then copied into each level that has room.
    const int length = formatCsvEvent(reinterpret_cast<char *>(encodeBuffer.get()), event, psdBoard);
    forEachLevel(levels, [&](filterLevel_t level) {
        if (unsigned char *at = reserve(level, c, length))
            std::memcpy(at, encodeBuffer.get(), static_cast<std::size_t>(length));
    });
}

void COutput::Fill(filterLevel_t level, unsigned int absoluteChannel, unsigned long timeStamp,
                   unsigned short energy, double calibratedEnergy) {
    // Virtual channels alone come through here; a lower index would wrap around in the subtraction
    // below.
    if (!saveLevel[level] || !writesFiles() || absoluteChannel < dppChannels)
        return;
    // The record carries the virtual number, while the file is chosen by the absolute one: with 16
    // DPP channels, absolute channel 18 is written as 2.
    const auto virtualIndex = static_cast<unsigned short>(absoluteChannel - dppChannels);
    const auto c = static_cast<int>(absoluteChannel);
    if (outputType == LIST_BIN) {
        // The 5 bytes are a trace part without samples: the probe byte and the sample count. With
        // energy and trace on, the record takes 16 + 2 + 5 = 23 bytes.
        const std::int64_t length = BinEncoder::fixedSize(layout) + (layout.trace ? 5 : 0);
        if (unsigned char *at = reserve(level, c, length))
            BinEncoder::EncodeEvent(at, virtualIndex, timeStamp, energy, calibratedEnergy, layout);
        return;
    }
    const int length = formatCsvVirtual(reinterpret_cast<char *>(encodeBuffer.get()), virtualIndex,
                                        timeStamp, energy, calibratedEnergy);
    if (unsigned char *at = reserve(level, c, length))
        std::memcpy(at, encodeBuffer.get(), static_cast<std::size_t>(length));
}

int COutput::formatCsvHeader(char *out) const {
    LineWriter line(out, bufferSize);
    line.text("BOARD;CHANNEL;TIMETAG;");
    // The optional columns follow the same layout flags, in the same order, as the cells in
    // formatCsvEvent and formatCsvVirtual.
    if (layout.energy)
        line.text("ENERGY;");
    if (layout.calibrated)
        line.text("CALIB_ENERGY;");
    if (layout.shortEnergy && layout.trace)
        line.text("ENERGYSHORT;FLAGS;PROBE_CODE;SAMPLES\n");
    else if (layout.shortEnergy)
        line.text("ENERGYSHORT;FLAGS\n");
    else if (layout.trace)
        line.text("FLAGS;PROBE_CODE;SAMPLES\n");
    else
        line.text("FLAGS\n");
    // Counts the line feed; no terminating zero is written.
    return line.length();
}

int COutput::formatCsvEvent(char *out, const DPPData &event, bool boardHasPSD) const {
    LineWriter line(out, bufferSize);
    line.number(event.board);
    line.text(";");
    line.number(event.channel);
    line.text(";");
    line.number(event.timeStamp);
    line.text(";");
    if (layout.energy) {
        line.number(event.energyRebinned);
        line.text(";");
    }
    if (layout.calibrated) {
        line.general(event.calibratedEnergy);
        line.text(";");
    }
    if (layout.shortEnergy) {
        // In a mixed setup the column exists for other boards too. Their cell stays empty but
        // keeps its semicolon, so the flags do not move into the wrong column.
        if (boardHasPSD)
            line.number(event.shortEnergyRebinned);
        line.text(";");
    }
    line.text("0x");
    // Lower-case hex without leading zeros: flags of 26 give 0x1a.
    line.number(event.flags, 16);
    // An event without samples ends after its flags, so lines can differ in length.
    if (!event.analogTraces.isEmpty() && !event.analogTraces.front().samples.isEmpty()) {
        const Waveforms &trace = event.analogTraces.front();
        line.text(";");
        // Cast to int, so the probe is printed as its number.
        line.number(static_cast<int>(trace.probe));
        for (int16_t s : trace.samples) {
            line.text(";");
            line.number(s);
        }
    }
    line.text("\n");
    return line.length();
}

int COutput::formatCsvVirtual(char *out, unsigned channel, unsigned long timeStamp,
                              unsigned short energy, double calibratedEnergy) const {
    LineWriter line(out, bufferSize);
    // A virtual channel has no board, so the board cell is a constant. With only energy on,
    // channel 2, time 1000 and energy 50 give 65535;2;1000;50;0x0.
    line.text("65535;");
    line.number(static_cast<unsigned short>(channel));
    line.text(";");
    line.number(timeStamp);
    line.text(";");
    if (layout.energy) {
        line.number(energy);
        line.text(";");
    }
    if (layout.calibrated) {
        line.general(calibratedEnergy);
        line.text(";");
    }
    // A plain 0 here, where formatCsvEvent leaves the cell empty for a board without PSD.
    if (layout.shortEnergy)
        line.text("0;");
    line.text("0x0\n");
    return line.length();
}
