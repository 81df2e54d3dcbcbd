/*
 * Packs events into unpadded binary records, to one destination or to several at once. The public
 * overloads settle which layout applies and whether a trace follows, then join in encode for real
 * events or encodeVirtual for bare values. Both pass a running offset from field to field and
 * return the final one as the record's length. The field order must match BinDecoder, which finds
 * fields by the same presence flags, carried in the header word. Destinations are raw pointers, so
 * callers provide the room beforehand.
 */
#include "output/BinEncoder.h"

#include "dpp/DPPData.h"
#include "dpp/Configuration.h"

#include <bit>
#include <cstring>
#include <span>

namespace {

static_assert(std::endian::native == std::endian::little,
              "records are little-endian: fields are stored as the host's words");

// One field as one store at each record, `at` bytes into it.
template <typename T, std::size_t Records>
std::size_t put(std::span<unsigned char *const, Records> records, std::size_t at, T value) {
    // Fields are not aligned: with the energy present, the calibrated energy starts at byte 14.
    // Copying with memcpy is valid at any offset.
    for (unsigned char *record : records)
        std::memcpy(record + at, &value, sizeof value);
    return at + sizeof value;
}

// The same record into each of `records`, field by field: the layout is
// looked at once, however many levels take the record. A fixed count of
// records makes each field's stores straight-line code.
template <std::size_t Records>
int encode(std::span<unsigned char *const, Records> records, const DPPData &event,
           const RecordLayout &layout, bool withTrace) {
    // Each field is as wide as its member's type, so changing a type in DPPData changes the record
    // layout and breaks the offsets BinDecoder uses.
    std::size_t at = put(records, 0, event.board);
    at = put(records, at, event.channel);
    at = put(records, at, event.timeStamp);
    if (layout.energy)
        at = put(records, at, event.energyRebinned);
    if (layout.calibrated)
        at = put(records, at, event.calibratedEnergy);
    if (layout.shortEnergy)
        at = put(records, at, event.shortEnergyRebinned);
    at = put(records, at, event.flags);
    if (!withTrace)
        return static_cast<int>(at);
    // The record promised a trace but the event has none. A zero probe and a zero count keep the
    // fixed part at the length a reader expects.
    if (event.analogTraces.isEmpty()) {
        at = put(records, at, std::uint8_t{0});
        return static_cast<int>(put(records, at, std::uint32_t{0}));
    }
    // A record has room for one trace, so further ones in the event are not written.
    const Waveforms &trace = event.analogTraces.front();
    at = put(records, at, static_cast<std::uint8_t>(trace.probe & 0xFF));
    const auto samples = static_cast<std::uint32_t>(trace.samples.size());
    at = put(records, at, samples);
    // Widened before multiplying, so the product is not limited to 32 bits; 100 samples give 200
    // bytes after the count.
    const std::size_t bytes = std::size_t{samples} * sizeof(int16_t);
    if (bytes != 0) {
        for (unsigned char *record : records)
            std::memcpy(record + at, trace.samples.constData(), bytes);
    }
    return static_cast<int>(at + bytes);
}

int encode(unsigned char *out, const DPPData &event, const RecordLayout &layout, bool withTrace) {
    // Views the single pointer as an array of one, so that both paths share one layout.
    return encode(std::span<unsigned char *const, 1>(&out, 1), event, layout, withTrace);
}

int encodeVirtual(unsigned char *out, unsigned short channel, unsigned long timeStamp,
                  unsigned short energy, double calibratedEnergy, const RecordLayout &layout) {
    const std::span<unsigned char *const, 1> records(&out, 1);
    // The board field is fixed at 0xFFFF, as these values come without a board number.
    std::size_t at = put(records, 0, std::uint16_t{0xFFFF});
    at = put(records, at, static_cast<std::uint16_t>(channel));
    // The width of unsigned long depends on the platform; the cast pins the field to eight bytes.
    at = put(records, at, static_cast<std::uint64_t>(timeStamp));
    if (layout.energy)
        at = put(records, at, static_cast<std::uint16_t>(energy));
    if (layout.calibrated)
        at = put(records, at, calibratedEnergy);
    if (layout.shortEnergy)
        at = put(records, at, std::uint16_t{0});
    // Flags, like the short energy above, have no source value here, but their bytes must be
    // present for the later offsets to hold.
    at = put(records, at, std::uint32_t{0});
    if (layout.trace) {
        at = put(records, at, std::uint8_t{0});
        at = put(records, at, std::uint32_t{0});
    }
    return static_cast<int>(at);
}

} // namespace

RecordLayout RecordLayout::fromConfiguration() {
    const Configuration &config = *Configuration::i();
    // The trace flag starts out false; whoever wants traces in each record has to set it.
    return {config.saveAdcEnergy, config.saveCalibratedEnergy, config.isPSDpresent(), false};
}

std::uint16_t RecordLayout::headerWord() const {
    // The low four bits of the constant are zero and hold the flags. Energy and trace together
    // give 0xB5D0 | 1 | 8 = 0xB5D9.
    return static_cast<std::uint16_t>(0xB5D0 | energy | calibrated << 1 | shortEnergy << 2 |
                                      trace << 3);
}

RecordLayout RecordLayout::fromHeaderWord(std::uint16_t word) {
    // Looks at the four flag bits alone, so 0xB5D9 gives energy and trace; the upper twelve bits
    // are not checked here.
    return {(word & 1) != 0, (word & 2) != 0, (word & 4) != 0, (word & 8) != 0};
}

int BinEncoder::EncodeEvent(unsigned char *out, const DPPData &event) {
    // The event decides about the trace here: one without traces gets no trace bytes at all, not
    // an empty trace.
    return encode(out, event, RecordLayout::fromConfiguration(), !event.analogTraces.isEmpty());
}

int BinEncoder::EncodeEvent(unsigned char *out, unsigned short channel, unsigned long timeStamp,
                            unsigned short energy, double calibratedEnergy) {
    return encodeVirtual(out, channel, timeStamp, energy, calibratedEnergy,
                         RecordLayout::fromConfiguration());
}

int BinEncoder::EncodeEvent(unsigned char *out, const DPPData &event, const RecordLayout &layout) {
    // The layout decides instead, so each record written with it has the same fixed part, whether
    // or not the event brought a trace.
    return encode(out, event, layout, layout.trace);
}

void BinEncoder::EncodeEvent(std::span<unsigned char *const> records, const DPPData &event,
                             const RecordLayout &layout) {
    // The span's size is known only at run time; the cases turn one to three records into a
    // template argument, and larger counts take the general loop. Each pointer needs room for the
    // whole record.
    switch (records.size()) {
    case 0:
        return;
    case 1:
        encode(records.first<1>(), event, layout, layout.trace);
        return;
    case 2:
        encode(records.first<2>(), event, layout, layout.trace);
        return;
    case 3:
        encode(records.first<3>(), event, layout, layout.trace);
        return;
    default:
        encode(records, event, layout, layout.trace);
    }
}

int BinEncoder::EncodeEvent(unsigned char *out, unsigned short channel, unsigned long timeStamp,
                            unsigned short energy, double calibratedEnergy,
                            const RecordLayout &layout) {
    return encodeVirtual(out, channel, timeStamp, energy, calibratedEnergy, layout);
}

std::int64_t BinEncoder::EncodedSize(const DPPData &event, const RecordLayout &layout,
                                     bool withTrace) {
    // Has to agree with what encode returns. A trace of 100 samples adds 5 + 200 bytes, and an
    // event without one still adds 5 when withTrace is set.
    std::int64_t size = fixedSize(layout);
    if (withTrace) {
        size += 5;
        if (!event.analogTraces.isEmpty())
            size += 2 * static_cast<std::int64_t>(event.analogTraces.front().samples.size());
    }
    return size;
}
