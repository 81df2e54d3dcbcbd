// The probe of ImportedListReaderThread: one pass over the whole imported
// file, in the GUI thread, before any replay.

#include "acquisition/ImportedListReaderThread.h"

#include "acquisition/BlockReader.h"
#include "common/InputLimits.h"
#include "common/LocalizedException.h"
#include "common/Logger.h"
#include "output/BinDecoder.h"

#include <QTextStream>

#include <bit>

namespace {

const QString kHeaderKey =
    QStringLiteral("services.handlers.popupoutputhandler.error.list.header");
const QString kReadKey = QStringLiteral("services.handlers.popupoutputhandler.error.list.read");
const QString kNotCompatible = QStringLiteral("File not compatible with Merovix list files");
const QString kReadFailed = QStringLiteral("Error reading list file");

// Being noreturn, this lets callers leave out a break or return after it.
[[noreturn]] void refuse(const QString &logText, const QString &message, const QString &key) {
    Logger::LogString(LoggerSeverity::ERROR, __LINE__, QStringLiteral(__FILE__), logText);
    throw LocalizedException(message, key);
}

unsigned bitsFor(unsigned largest) {
    // Zero still needs one bit, where bit_width would give 0. Otherwise 16383 gives 14 and 16384
    // gives 15.
    return largest == 0 ? 1U : static_cast<unsigned>(std::bit_width(largest));
}

// The quadratic through three points, solved exactly; false when two
// points share an energy (the curve is then not determined).
bool quadraticThrough(const std::vector<std::pair<double, double>> &p,
                      CalibrationCoefficient &out) {
    const auto [x1, y1] = p[0];
    const auto [x2, y2] = p[1];
    const auto [x3, y3] = p[2];
    // Each difference is a divisor below, so equal energies must be turned away first; out is then
    // left untouched.
    if (x1 == x2 || x1 == x3 || x2 == x3)
        return false;
    // Divided differences: two slopes from the first point, then the change between them. For
    // (1,3), (2,7), (3,13): s12 = 4, s13 = 5, c2 = 1, c1 = 4 - 1 * 3 = 1 and the constant is 3 - 1
    // - 1 = 1, so y = 1 + x + x². Coefficients are stored from the constant upwards.
    const double s12 = (y2 - y1) / (x2 - x1);
    const double s13 = (y3 - y1) / (x3 - x1);
    const double c2 = (s13 - s12) / (x3 - x2);
    const double c1 = s12 - c2 * (x1 + x2);
    out.coefficients = {y1 - c1 * x1 - c2 * x1 * x1, c1, c2};
    out.unit = QStringLiteral("keV");
    return true;
}

} // namespace

void ImportedListReaderThread::GetInfoFromFile(ImportedListInfo &info) {
    // Scratch data of one probe, indexed by board in step with info's arrays. The format pass
    // fills both, and only then can finishInfo derive bit counts and flatten the calibrations.
    std::vector<BoardWork> work;
    switch (listType) {
    case LIST_CSV:
        GetInfoFromFile_csv(info, work);
        break;
    case LIST_BIN:
        GetInfoFromFile_bin(info, work);
        break;
    case LIST_ROOT:
        GetInfoFromFile_root(info, work);
        break;
    }
    finishInfo(info, work);
}

void ImportedListReaderThread::resetInfo(ImportedListInfo &info) {
    // waveforms and shortEnergy are deliberately absent from this list: the callers set them just
    // before the reset. With boards at 0, the first accepted record makes the arrays grow again.
    info.boards = 0;
    info.channels.clear();
    info.calibrations.clear();
    info.traceLengths.clear();
    info.signedTraces.clear();
    info.sampleBits.clear();
    info.energyBits.clear();
}

void ImportedListReaderThread::updateInfoFromEvent(ImportedListInfo &info,
                                                   std::vector<BoardWork> &work,
                                                   std::span<const int16_t> eventSamples) const {
    const unsigned bd = record.board;
    const unsigned ch = record.channel;
    // The probe keeps something for every board and channel up to the highest
    // seen: a record no board can have (a virtual channel's, board 65535) is
    // passed over, as the replay passes it over.
    if (bd >= unsigned(inputlimits::kBoards) || ch >= unsigned(inputlimits::kBoardChannels))
        return;
    // Arrays reach up to the highest board, so a first record from board 2 gives boards = 3, with
    // boards 0 and 1 holding no channels until one is seen. work must grow together with info,
    // since finishInfo uses one index for both.
    if (bd >= info.boards) {
        info.boards = bd + 1;
        const int n = static_cast<int>(info.boards);
        info.channels.resize(n);
        info.traceLengths.resize(n);
        info.signedTraces.resize(n);
        info.sampleBits.resize(n);
        info.energyBits.resize(n);
        work.resize(info.boards);
    }
    BoardWork &board = work[bd];
    // Channels below the highest one that never appear still get an entry, with a default
    // calibration, which keeps the flattened indices free of gaps.
    if (ch >= info.channels[bd]) {
        info.channels[bd] = ch + 1;
        board.calibrations.resize(ch + 1);
        board.points.resize(ch + 1);
    }
    // Zero means "not set yet", so an empty trace leaves the length open for the board's next
    // record.
    if (info.waveforms && info.traceLengths[bd] == 0)
        info.traceLengths[bd] = static_cast<unsigned>(eventSamples.size());
    for (const int16_t sample : eventSamples) {
        if (sample < 0)
            info.signedTraces[bd] = true;
        // The maximum starts at 0, so negative samples never change it; they show only in
        // signedTraces.
        board.largestSample = std::max(board.largestSample, sample);
    }
    board.largestEnergy = std::max(board.largestEnergy, record.energy);
    // The first three calibrated records of a channel fix its calibration.
    auto &points = board.points[ch];
    // The fit runs once, when the third point arrives, as the size test shuts out later records. A
    // channel with fewer than three points, or with two at the same energy, keeps its default
    // calibration.
    if (energyPresent && calibratedPresent && points.size() < 3) {
        points.emplace_back(record.energy, record.calibratedEnergy);
        if (points.size() == 3)
            quadraticThrough(points, board.calibrations[ch]);
    }
}

void ImportedListReaderThread::finishInfo(ImportedListInfo &info,
                                          const std::vector<BoardWork> &work) {
    for (unsigned b = 0; b < info.boards; ++b) {
        info.sampleBits[static_cast<int>(b)] =
            bitsFor(static_cast<unsigned>(std::max<int16_t>(work[b].largestSample, 0)));
        info.energyBits[static_cast<int>(b)] = bitsFor(work[b].largestEnergy);
        // Appending board by board gives the absolute channel index: with 2 channels on board 0
        // and 3 on board 1, channel 1 of board 1 lands at 2 + 1 = 3.
        for (unsigned c = 0; c < info.channels[static_cast<int>(b)]; ++c)
            info.calibrations.append(work[b].calibrations[c]);
    }
}

void ImportedListReaderThread::GetInfoFromFile_csv(ImportedListInfo &info,
                                                   std::vector<BoardWork> &work) {
    QTextStream in(parts.front().get());
    // The header has to be the first line read, wherever the file was left standing.
    in.seek(0);
    const QString header = in.readLine();
    // The three names may be followed by further columns, so the line is searched rather than
    // compared as a whole.
    if (!header.contains(QLatin1String("BOARD;CHANNEL;TIMETAG")))
        refuse(QStringLiteral("Error reading header of csv file: expected but not found. "
                              "Aborting list opening"),
               kNotCompatible, kHeaderKey);
    takeCsvHeader(header);
    info.waveforms = tracesPresent;
    info.shortEnergy = shortPresent;
    resetInfo(info);
    while (!in.atEnd()) {
        // A line that does not parse is passed over and the probe goes on, unlike a bad binary
        // record, which refuses the file.
        if (parseCsvLine(in.readLine()))
            updateInfoFromEvent(info, work, recordSamples);
    }
}

void ImportedListReaderThread::GetInfoFromFile_bin(ImportedListInfo &info,
                                                   std::vector<BoardWork> &work) {
    QFile &file = *parts.front();
    switch (readBinHeader(file, true)) {
    case BinHeader::Ok:
        break;
    case BinHeader::Short:
        refuse(QStringLiteral("Error reading header of binary file. Aborting list opening"),
               kReadFailed, kReadKey);
    case BinHeader::Wrong:
        refuse(QStringLiteral("Wrong header format of binary file. Aborting list opening"),
               kNotCompatible, kHeaderKey);
    }
    info.waveforms = tracesPresent;
    info.shortEnergy = shortPresent;
    resetInfo(info);
    // The decoder is built from the presence flags, so the header has to be read before it.
    const BinDecoder decoder(energyPresent, calibratedPresent, shortPresent, tracesPresent);
    BlockReader blocks(file);
    while (!blocks.atEnd()) {
        if (!readBinRecord(blocks, decoder))
            refuse(QStringLiteral("Error reading binary file. Aborting list opening"), kReadFailed,
                   kReadKey);
        updateInfoFromEvent(info, work, recordSamples);
    }
    // Back to the very start, header included, so that a later reader of this file does not begin
    // at its end.
    if (!file.seek(0))
        refuse(QStringLiteral("Error seeking at the beginning of bin file. Aborting list opening"),
               kReadFailed, kReadKey);
}

void ImportedListReaderThread::GetInfoFromFile_root(ImportedListInfo &info,
                                                    std::vector<BoardWork> &work) {
    info.waveforms = tracesPresent;
    info.shortEnergy = shortPresent;
    resetInfo(info);
    const int64_t entries = chain->entries();
    for (int64_t e = 0; e < entries; ++e) {
        // The first failing entry ends the probe. It throws directly, without the log entry that
        // refuse writes.
        if (!loadRootEntry(*chain, e))
            throw LocalizedException(kReadFailed, kReadKey);
        // The trace is handed over from samples here, whereas the CSV and binary passes use
        // recordSamples; this is why updateInfoFromEvent takes it as a parameter.
        updateInfoFromEvent(info, work, samples);
    }
}
