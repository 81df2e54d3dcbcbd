#pragma once

#include "dpp/DPPData.h"
#include "output/BinDecoder.h"
#include "output/BinEncoder.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

// Reads a BIN list (its first file, then its parts) back the way the list
// readers do: the header word of the first file, then records of the
// decoder's fixed size followed by their samples.
struct ListReadBack {
    struct Record {
        DPPData event;
        int probe = -1;
        QVector<int16_t> samples;
    };

    bool ok = false;
    RecordLayout layout;
    std::vector<Record> records;

    static QByteArray bytesOf(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Lists are read in blocks of this size: one may be longer than one read
    // can hold.
    static constexpr qint64 kBlockBytes = qint64{1} << 22;

    // Calls onRecord(const Record &) for each record of the files in turn,
    // read in blocks of blockBytes. False when
    // the first file has no header word, a file cannot be read, or a record is
    // undecodable or cut at the end of its file. A later file that does not
    // open reads as empty, as the list readers take it.
    template <typename OnRecord>
    static bool forEach(const QStringList &files, RecordLayout &layout, OnRecord &&onRecord,
                        qint64 blockBytes = kBlockBytes) {
        std::optional<BinDecoder> decoder;
        Record r;
        QByteArray pending;
        for (int i = 0; i < files.size(); ++i) {
            QFile f(files[i]);
            if (!f.open(QIODevice::ReadOnly)) {
                if (i == 0)
                    return false;
                continue;
            }
            pending.clear();
            for (;;) {
                const QByteArray block = f.read(blockBytes);
                if (f.error() != QFileDevice::NoError)
                    return false;
                if (block.isEmpty())
                    break;
                pending.append(block);
                qsizetype pos = 0;
                if (!decoder) {
                    if (pending.size() < 2)
                        continue;
                    const auto word =
                        static_cast<uint16_t>(static_cast<unsigned char>(pending[0]) |
                                              static_cast<unsigned char>(pending[1]) << 8);
                    if (!RecordLayout::isHeaderWord(word))
                        return false;
                    layout = RecordLayout::fromHeaderWord(word);
                    decoder.emplace(layout.energy, layout.calibrated, layout.shortEnergy,
                                    layout.trace);
                    pos = 2;
                }
                const qsizetype eventSize = decoder->eventSize();
                while (pending.size() - pos >= eventSize) {
                    if (!decoder->DecodeEvent(pending.constData() + pos, r.event, r.probe,
                                              r.samples))
                        return false;
                    const qsizetype sampleBytes = 2 * r.samples.size();
                    if (pending.size() - pos - eventSize < sampleBytes)
                        break; // the rest of its samples come with the next block
                    std::memcpy(r.samples.data(), pending.constData() + pos + eventSize,
                                static_cast<std::size_t>(sampleBytes));
                    pos += eventSize + sampleBytes;
                    onRecord(std::as_const(r));
                }
                pending.remove(0, pos);
            }
            if (!decoder || !pending.isEmpty())
                return false;
        }
        return decoder.has_value();
    }

    static ListReadBack read(const QStringList &files, qint64 blockBytes = kBlockBytes) {
        ListReadBack out;
        out.ok = forEach(
            files, out.layout, [&](const Record &r) { out.records.push_back(r); }, blockBytes);
        return out;
    }
};
