// The binary list reader of ListReaderThread: a header word in the first
// part of each list, then packed little-endian records.

#include "acquisition/ListReaderThread.h"

#include "acquisition/BlockReader.h"

#include "common/Logger.h"
#include "output/BinDecoder.h"
#include "output/BinEncoder.h"

#include <QtEndian>

namespace {

void logError(int line, const QString &text) {
    Logger::LogString(LoggerSeverity::ERROR, line, QStringLiteral(__FILE__), text);
}

} // namespace

// Takes two bytes at the file's current position, leaving it at the first record. The presence
// flags change only once the word is accepted, so a short or wrong header leaves them as they
// were.
ListReaderThread::BinHeader ListReaderThread::readBinHeader(QFile &file, bool takeFlags) {
    unsigned char word[2];
    if (file.read(reinterpret_cast<char *>(word), 2) != 2)
        return BinHeader::Short;
    // Low byte first, whatever the host's byte order: the bytes 0x34 0x12 give 0x1234.
    const auto header = static_cast<uint16_t>(word[0] | word[1] << 8);
    if (!RecordLayout::isHeaderWord(header))
        return BinHeader::Wrong;
    if (takeFlags) {
        const RecordLayout layout = RecordLayout::fromHeaderWord(header);
        energyPresent = layout.energy;
        calibratedPresent = layout.calibrated;
        shortPresent = layout.shortEnergy;
        tracesPresent = layout.trace;
    }
    return BinHeader::Ok;
}

bool ListReaderThread::checkBinHeader(QFile &file, bool takeFlags) {
    switch (readBinHeader(file, takeFlags)) {
    case BinHeader::Ok:
        return true;
    case BinHeader::Short:
        logError(__LINE__,
                 QStringLiteral("Error reading header of binary file. Aborting list reading"));
        return false;
    case BinHeader::Wrong:
        logError(__LINE__,
                 QStringLiteral("Wrong file format of binary file. Aborting list reading"));
        return false;
    }
    // Every enumerator returns above; this covers the path the language still allows past the
    // switch.
    return false;
}

// Reads a record in two steps: the fixed part, whose size follows from the decoder's layout, then
// as many two-byte samples as the fixed part announces. The decoder must have been built from the
// flags of this list's header, or each following record would be cut at the wrong place.
bool ListReaderThread::readBinRecord(BlockReader &file, const BinDecoder &decoder) {
    const char *fixed = file.take(static_cast<std::size_t>(decoder.eventSize()));
    if (fixed == nullptr)
        return false;
    // A damaged count must not make us allocate or read past the file.
    const qint64 sampleBytes = 2 * static_cast<qint64>(decoder.sampleCount(fixed));
    // The size test comes first, so DecodeEvent is not called for a record that cannot be
    // completed. Samples that exactly fill the rest of the file pass: 1000 samples need 2000
    // remaining bytes.
    if (sampleBytes > file.remaining() ||
        !decoder.DecodeEvent(fixed, record, probeCode, recordSamples))
        return false;
    if (sampleBytes > 0) {
        const char *samples = file.take(static_cast<std::size_t>(sampleBytes));
        if (samples == nullptr)
            return false;
        // Converts as many values as recordSamples holds, so it relies on DecodeEvent having sized
        // the vector to the sample count.
        qFromLittleEndian<qint16>(samples, recordSamples.size(), recordSamples.data());
    }
    return true;
}

bool ListReaderThread::readAndLogBinRecord(BlockReader &file, const BinDecoder &decoder) {
    if (readBinRecord(file, decoder))
        return true;
    logError(__LINE__, QStringLiteral("Error reading binary file. Aborting list reading"));
    return false;
}

void ListReaderThread::readBINlist() {
    if (listOption == SINGLEFILE)
        readBINsingle();
    else if (listOption == NCHFILES)
        readBINchannels();
}

void ListReaderThread::readBINsingle() {
    for (std::size_t i = 0; i < parts.size() && !breakFlag; ++i) {
        QFile &file = *parts[i];
        if (!file.seek(0)) {
            logError(__LINE__, QStringLiteral("Error seeking at the beginning of bin file. "
                                              "Aborting list reading"));
            return;
        }
        // Only the first part starts with a header word; later parts begin directly with a record
        // and keep the flags taken here.
        if (i == 0 && !checkBinHeader(file, true))
            return;
        // Built after the header check, because the flags it sets determine the record layout.
        const BinDecoder decoder(energyPresent, calibratedPresent, shortPresent, tracesPresent);
        BlockReader blocks(file);
        while (!blocks.atEnd() && !breakFlag) {
            // Ends the whole reading, not just this part: records are packed without separators,
            // so after a bad one the start of the next is unknown.
            if (!readAndLogBinRecord(blocks, decoder))
                return;
            handOver(recordSamples);
        }
    }
}

// Takes one record from each channel list in turn, so that the channels stay interleaved. With
// three records in list A and one in B the order is A1, B1, A2, A3.
void ListReaderThread::readBINchannels() {
    struct Slot {
        std::vector<std::unique_ptr<QFile>> *files;
        std::size_t part = 0;
        std::unique_ptr<BlockReader> blocks; // of the current part
    };
    std::vector<Slot> channelLists;
    for (auto &files : channelParts) {
        // A slot without files (fewer lists than channels) is not read.
        if (files.empty())
            continue;
        // Every list's header is checked, but only the first non-empty list sets the flags. The
        // single decoder below therefore requires all lists to share one record layout.
        if (!checkBinHeader(*files[0], channelLists.empty()))
            return;
        channelLists.push_back({&files, 0, std::make_unique<BlockReader>(*files[0])});
    }
    const BinDecoder decoder(energyPresent, calibratedPresent, shortPresent, tracesPresent);
    bool someLeft = true;
    while (someLeft && !breakFlag) {
        someLeft = false;
        for (Slot &slot : channelLists) {
            if (breakFlag)
                break;
            // The next part holds records only.
            while (slot.part < slot.files->size() && slot.blocks->atEnd()) {
                // Being in a loop, this steps over several empty parts in one turn. Once the part
                // index reaches the end, the loop condition fails before the old block reader is
                // asked again.
                ++slot.part;
                if (slot.part < slot.files->size())
                    slot.blocks = std::make_unique<BlockReader>(*(*slot.files)[slot.part]);
            }
            if (slot.part >= slot.files->size())
                continue;
            // Requests another pass; reading ends after a pass in which no slot had a record left.
            someLeft = true;
            if (!readAndLogBinRecord(*slot.blocks, decoder))
                return;
            handOver(recordSamples);
        }
    }
}
