#include "output/BinEncoder.h"

#include "dpp/DPPData.h"
#include "guiIO/Configuration.h"

#include <bit>
#include <cstring>

namespace {

class RecordWriter {
public:
    explicit RecordWriter(unsigned char *out) : out_(out) {}
    template <typename T> void put(T value) {
        using U = std::make_unsigned_t<T>;
        U bits = static_cast<U>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out_[pos_++] = static_cast<unsigned char>(bits & 0xFF);
            bits = static_cast<U>(bits >> 8);
        }
    }
    void putDouble(double value) { put(std::bit_cast<std::uint64_t>(value)); }
    int size() const { return static_cast<int>(pos_); }

private:
    unsigned char *out_;
    std::size_t pos_ = 0;
};

int encode(unsigned char *out, const DPPData &event, const RecordLayout &layout, bool withTrace) {
    RecordWriter w(out);
    w.put(event.board);
    w.put(event.channel);
    w.put(event.timeStamp);
    if (layout.energy)
        w.put(event.energyRebinned);
    if (layout.calibrated)
        w.putDouble(event.calibratedEnergy);
    if (layout.shortEnergy)
        w.put(event.shortEnergyRebinned);
    w.put(event.flags);
    if (!withTrace)
        return w.size();
    if (event.analogTraces.isEmpty()) {
        w.put(std::uint8_t{0});
        w.put(std::uint32_t{0});
        return w.size();
    }
    const Waveforms &trace = event.analogTraces.front();
    w.put(static_cast<std::uint8_t>(trace.probe & 0xFF));
    w.put(static_cast<std::uint32_t>(trace.samples.size()));
    for (int16_t s : trace.samples)
        w.put(s);
    return w.size();
}

int encodeVirtual(unsigned char *out, unsigned short channel, unsigned long timeStamp,
                  unsigned short energy, double calibratedEnergy, const RecordLayout &layout) {
    RecordWriter w(out);
    w.put(std::uint16_t{0xFFFF});
    w.put(static_cast<std::uint16_t>(channel));
    w.put(static_cast<std::uint64_t>(timeStamp));
    if (layout.energy)
        w.put(static_cast<std::uint16_t>(energy));
    if (layout.calibrated)
        w.putDouble(calibratedEnergy);
    if (layout.shortEnergy)
        w.put(std::uint16_t{0});
    w.put(std::uint32_t{0});
    if (layout.trace) {
        w.put(std::uint8_t{0});
        w.put(std::uint32_t{0});
    }
    return w.size();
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
