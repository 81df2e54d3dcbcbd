#pragma once

#include "dpp/DPPData.h"
#include "output/BinDecoder.h"
#include "output/BinEncoder.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstring>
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

    static ListReadBack read(const QStringList &files) {
        ListReadBack out;
        if (files.isEmpty())
            return out;
        QByteArray first = bytesOf(files.front());
        if (first.size() < 2)
            return out;
        const auto word = static_cast<uint16_t>(static_cast<unsigned char>(first[0]) |
                                                static_cast<unsigned char>(first[1]) << 8);
        if (!RecordLayout::isHeaderWord(word))
            return out;
        out.layout = RecordLayout::fromHeaderWord(word);
        const BinDecoder decoder(out.layout.energy, out.layout.calibrated, out.layout.shortEnergy,
                                 out.layout.trace);
        for (int i = 0; i < files.size(); ++i) {
            const QByteArray bytes = i == 0 ? first.mid(2) : bytesOf(files[i]);
            int pos = 0;
            while (pos < bytes.size()) {
                if (bytes.size() - pos < decoder.eventSize())
                    return out;
                Record r;
                if (!decoder.DecodeEvent(bytes.constData() + pos, r.event, r.probe, r.samples))
                    return out;
                pos += decoder.eventSize();
                const int sampleBytes = 2 * static_cast<int>(r.samples.size());
                if (bytes.size() - pos < sampleBytes)
                    return out;
                std::memcpy(r.samples.data(), bytes.constData() + pos,
                            static_cast<std::size_t>(sampleBytes));
                pos += sampleBytes;
                out.records.push_back(r);
            }
        }
        out.ok = true;
        return out;
    }
};
