/*
 * Takes a record apart by walking an offset over its fields, with the four presence flags deciding
 * which ones it steps over. The caller first reads eventSize bytes, can ask sampleCount how many
 * samples follow, and then calls DecodeEvent.
 */
#include "output/BinDecoder.h"

#include "dpp/DPPData.h"
#include "output/BinEncoder.h"

#include <bit>

namespace {

template <typename T> T getLE(const char *p) {
    using U = std::make_unsigned_t<T>;
    U value = 0;
    // Built byte by byte, so neither alignment nor host byte order matters; the cast to unsigned
    // char keeps bytes above 127 from sign-extending.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<U>(static_cast<U>(static_cast<unsigned char>(p[i])) << (8 * i));
    return static_cast<T>(value);
}

} // namespace

BinDecoder::BinDecoder(bool energy, bool calibrated, bool shortEnergy, bool trace)
    : energyPresent(energy), calibratedPresent(calibrated), shortEnergyPresent(shortEnergy),
      tracePresent(trace) {}

int BinDecoder::eventSize() const {
    // Board, channel, time stamp and flags take 2 + 2 + 8 + 4 bytes, a trace adds a probe byte and
    // a four-byte count. Energy plus trace gives 23, with the count at byte 19.
    return 16 + 2 * energyPresent + 8 * calibratedPresent + 2 * shortEnergyPresent +
           5 * tracePresent;
}

std::uint32_t BinDecoder::sampleCount(const char *record) const {
    return tracePresent ? getLE<std::uint32_t>(record + eventSize() - 4) : 0;
}

bool BinDecoder::DecodeEvent(const char *record, DPPData &event, int &probe,
                             QVector<std::int16_t> &samples) const {
    event.board = getLE<std::uint16_t>(record);
    event.channel = getLE<std::uint16_t>(record + 2);
    event.timeStamp = getLE<std::uint64_t>(record + 4);
    int p = 12;
    if (energyPresent) {
        event.energy = getLE<std::uint16_t>(record + p);
        p += 2;
    }
    if (calibratedPresent) {
        event.calibratedEnergy = std::bit_cast<double>(getLE<std::uint64_t>(record + p));
        p += 8;
    }
    if (shortEnergyPresent) {
        event.shortEnergy = getLE<std::uint16_t>(record + p);
        p += 2;
    }
    event.flags = getLE<std::uint32_t>(record + p);
    if (!tracePresent) {
        samples.resize(0);
        return true;
    }
    probe = static_cast<unsigned char>(record[p + 4]);
    const std::uint32_t count = getLE<std::uint32_t>(record + p + 5);
    // Checked while still unsigned, before the count is narrowed to int for resize.
    if (count > static_cast<std::uint32_t>((kMaxListRecordBytes - eventSize()) / 2)) {
        samples.resize(0);
        return false;
    }
    samples.resize(static_cast<int>(count));
    return true;
}
