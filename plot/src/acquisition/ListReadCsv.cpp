// The CSV list reader of ListReaderThread: one list in part files, or one
// list per channel read in rotation.

#include "acquisition/ListReaderThread.h"

#include "common/Logger.h"

#include <QStringList>
#include <QTextStream>

#include <limits>

namespace {

void logError(int line, const QString &text) {
    Logger::LogString(LoggerSeverity::ERROR, line, QStringLiteral(__FILE__), text);
}

// Text that is not a decimal number, or a value too large for T, becomes 0 instead of wrapping:
// 70000 read as uint16_t gives 0, not 4464.
template <typename T> T unsignedField(const QString &field) {
    bool ok = false;
    const qulonglong v = field.toULongLong(&ok, 10);
    return ok && v <= std::numeric_limits<T>::max() ? static_cast<T>(v) : T{0};
}

// Samples are written signed; a value above 32767 is taken as the 16-bit
// pattern it was read from.
int16_t sampleField(const QString &field) {
    bool ok = false;
    const int v = field.toInt(&ok, 10);
    if (!ok || v < std::numeric_limits<int16_t>::min() || v > 0xFFFF)
        return 0;
    // Going through uint16_t keeps the bit pattern: 40000 becomes -25536, and -1 stays -1.
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

} // namespace

// The semicolons on both sides keep ENERGY from matching inside CALIB_ENERGY or ENERGYSHORT. They
// also mean that such a column is recognised only with another column before and after it.
void ListReaderThread::takeCsvHeader(const QString &header) {
    energyPresent = header.contains(QLatin1String(";ENERGY;"));
    calibratedPresent = header.contains(QLatin1String(";CALIB_ENERGY;"));
    shortPresent = header.contains(QLatin1String(";ENERGYSHORT;"));
    tracesPresent = header.contains(QLatin1String("PROBE_CODE;SAMPLES"));
}

bool ListReaderThread::parseCsvLine(const QString &line) {
    // Empty fields are kept because columns are found by position: in 0;1;500;;0 the empty energy
    // reads as 0 instead of letting the flags slide into its place.
    const QStringList fields = line.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    // Board, channel, time stamp and flags make four; each optional column present adds one, so
    // energy and short energy together require six.
    const int fixed = 4 + energyPresent + calibratedPresent + shortPresent;
    if (fields.size() < fixed) {
        Logger::LogString(LoggerSeverity::WARN, __LINE__, QStringLiteral(__FILE__),
                          QStringLiteral("List line with %1 of its %2 fields skipped")
                              .arg(fields.size())
                              .arg(fixed));
        return false;
    }
    int f = 0;
    record.board = unsignedField<uint16_t>(fields[f++]);
    record.channel = unsignedField<uint16_t>(fields[f++]);
    record.timeStamp = unsignedField<uint64_t>(fields[f++]);
    if (energyPresent)
        record.energy = unsignedField<uint16_t>(fields[f++]);
    if (calibratedPresent) {
        bool ok = false;
        const double e = fields[f++].toDouble(&ok);
        record.calibratedEnergy = ok ? e : 0.0;
    }
    if (shortPresent)
        record.shortEnergy = unsignedField<uint16_t>(fields[f++]);
    bool ok = false;
    // Base 0 lets the prefix choose the notation: 0x4000 and 16384 give the same flags.
    const uint flags = fields[f++].toUInt(&ok, 0);
    record.flags = ok ? flags : 0;
    // Emptied for every line, so that an event without trace does not inherit the samples of the
    // one before.
    recordSamples.resize(0);
    // A traces list writes an event without trace up to its flags.
    if (tracesPresent && f < fields.size()) {
        const int probe = fields[f++].toInt(&ok, 10);
        probeCode = ok ? probe : 0;
        recordSamples.reserve(fields.size() - f);
        for (; f < fields.size(); ++f)
            recordSamples.append(sampleField(fields[f]));
    }
    return true;
}

void ListReaderThread::readCSVlist() {
    if (listOption == SINGLEFILE)
        readCSVsingle();
    else if (listOption == NCHFILES)
        readCSVchannels();
}

void ListReaderThread::readCSVsingle() {
    for (std::size_t i = 0; i < parts.size() && !breakFlag; ++i) {
        QTextStream in(parts[i].get());
        if (!in.seek(0)) {
            logError(__LINE__, QStringLiteral("Error seeking at the beginning of csv file. "
                                              "Aborting list reading"));
            return;
        }
        // Only the first part has a header line; later parts are parsed as data from their first
        // line on.
        if (i == 0)
            takeCsvHeader(in.readLine());
        while (!in.atEnd() && !breakFlag) {
            // A rejected line is skipped and reading goes on, since the next line break gives a
            // fresh start.
            if (parseCsvLine(in.readLine()))
                handOver(recordSamples);
        }
    }
}

void ListReaderThread::readCSVchannels() {
    struct Slot {
        std::vector<std::unique_ptr<QFile>> *files;
        std::size_t part = 0;
        std::unique_ptr<QTextStream> in;
    };
    std::vector<Slot> rotation;
    for (std::size_t s = 0; s < channelParts.size(); ++s) {
        // A slot without files (fewer lists than channels) is not read.
        if (channelParts[s].empty())
            continue;
        // The slot points into channelParts, which must not be resized while reading. The stream
        // is held by pointer because a QTextStream cannot be moved, whereas the slot has to move
        // into the vector.
        Slot slot{&channelParts[s], 0, std::make_unique<QTextStream>(channelParts[s][0].get())};
        const QString header = slot.in->readLine();
        // The first non-empty list decides the columns for all; the other headers are read only to
        // get them out of the way of the data.
        if (rotation.empty())
            takeCsvHeader(header);
        rotation.push_back(std::move(slot));
    }
    while (!rotation.empty() && !breakFlag) {
        for (auto it = rotation.begin(); it != rotation.end() && !breakFlag;) {
            if (it->in->atEnd()) {
                ++it->part;
                if (it->part >= it->files->size()) {
                    // A finished list leaves the rotation, which ends the outer loop once none
                    // remain. erase already returns the following slot, so the increment is
                    // skipped.
                    it = rotation.erase(it);
                    continue;
                }
                it->in = std::make_unique<QTextStream>((*it->files)[it->part].get());
                if (it->in->atEnd())
                    continue; // an empty part: try the next one at once
            }
            // A skipped line still uses up its channel's turn.
            if (parseCsvLine(it->in->readLine()))
                handOver(recordSamples);
            ++it;
        }
    }
}
