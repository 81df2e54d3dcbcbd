#include "output/BinEncoder.h"

#include "dpp/DPPData.h"
#include "dpp/Configuration.h"

#include <bit>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little,
              "records are little-endian: fields are stored as the host's words");

// One field as one store.
template <typename T> unsigned char *put(unsigned char *at, T value) {
    std::memcpy(at, &value, sizeof value);
    return at + sizeof value;
}

int size(const unsigned char *out, const unsigned char *end) {
    return static_cast<int>(end - out);
}

int encode(unsigned char *out, const DPPData &event, const RecordLayout &layout, bool withTrace) {
    unsigned char *p = put(out, event.board);
    p = put(p, event.channel);
    p = put(p, event.timeStamp);
    if (layout.energy)
        p = put(p, event.energyRebinned);
    if (layout.calibrated)
        p = put(p, event.calibratedEnergy);
    if (layout.shortEnergy)
        p = put(p, event.shortEnergyRebinned);
    p = put(p, event.flags);
    if (!withTrace)
        return size(out, p);
    if (event.analogTraces.isEmpty()) {
        p = put(p, std::uint8_t{0});
        return size(out, put(p, std::uint32_t{0}));
    }
    const Waveforms &trace = event.analogTraces.front();
    p = put(p, static_cast<std::uint8_t>(trace.probe & 0xFF));
    const auto samples = static_cast<std::uint32_t>(trace.samples.size());
    p = put(p, samples);
    if (samples != 0)
        std::memcpy(p, trace.samples.constData(), std::size_t{samples} * sizeof(int16_t));
    return size(out, p + std::size_t{samples} * sizeof(int16_t));
}

int encodeVirtual(unsigned char *out, unsigned short channel, unsigned long timeStamp,
                  unsigned short energy, double calibratedEnergy, const RecordLayout &layout) {
    unsigned char *p = put(out, std::uint16_t{0xFFFF});
    p = put(p, static_cast<std::uint16_t>(channel));
    p = put(p, static_cast<std::uint64_t>(timeStamp));
    if (layout.energy)
        p = put(p, static_cast<std::uint16_t>(energy));
    if (layout.calibrated)
        p = put(p, calibratedEnergy);
    if (layout.shortEnergy)
        p = put(p, std::uint16_t{0});
    p = put(p, std::uint32_t{0});
    if (layout.trace) {
        p = put(p, std::uint8_t{0});
        p = put(p, std::uint32_t{0});
    }
    return size(out, p);
}

} // namespace

RecordLayout RecordLayout::fromConfiguration() {
    const Configuration &config = *Configuration::i();
    return {config.saveAdcEnergy, config.saveCalibratedEnergy, config.isPSDpresent(), false};
}

std::uint16_t RecordLayout::headerWord() const {
    return static_cast<std::uint16_t>(0xB5D0 | energy | calibrated << 1 | shortEnergy << 2 |
                                      trace << 3);
}

RecordLayout RecordLayout::fromHeaderWord(std::uint16_t word) {
    return {(word & 1) != 0, (word & 2) != 0, (word & 4) != 0, (word & 8) != 0};
}

int BinEncoder::EncodeEvent(unsigned char *out, const DPPData &event) {
    return encode(out, event, RecordLayout::fromConfiguration(), !event.analogTraces.isEmpty());
}

int BinEncoder::EncodeEvent(unsigned char *out, unsigned short channel, unsigned long timeStamp,
                            unsigned short energy, double calibratedEnergy) {
    return encodeVirtual(out, channel, timeStamp, energy, calibratedEnergy,
                         RecordLayout::fromConfiguration());
}

int BinEncoder::EncodeEvent(unsigned char *out, const DPPData &event, const RecordLayout &layout) {
    return encode(out, event, layout, layout.trace);
}

int BinEncoder::EncodeEvent(unsigned char *out, unsigned short channel, unsigned long timeStamp,
                            unsigned short energy, double calibratedEnergy,
                            const RecordLayout &layout) {
    return encodeVirtual(out, channel, timeStamp, energy, calibratedEnergy, layout);
}

std::int64_t BinEncoder::EncodedSize(const DPPData &event, const RecordLayout &layout,
                                     bool withTrace) {
    std::int64_t size = fixedSize(layout);
    if (withTrace) {
        size += 5;
        if (!event.analogTraces.isEmpty())
            size += 2 * static_cast<std::int64_t>(event.analogTraces.front().samples.size());
    }
    return size;
}
