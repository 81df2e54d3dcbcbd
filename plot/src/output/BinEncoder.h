#pragma once

#include <cstdint>
#include <span>

class DPPData;

// The binary event record of BIN list files and the data socket: packed,
// little-endian, board, channel and time stamp, then the optional energy,
// calibrated energy and short-gate energy, the flags and the optional trace
// part (probe byte, sample count, samples of the first analog trace).
struct RecordLayout {
    bool energy = false;      // E: rebinned energy
    bool calibrated = false;  // C: calibrated energy
    bool shortEnergy = false; // S: rebinned short-gate energy
    bool trace = false;       // W: the trace part (list files only)

    // E, C and S from the configuration as it is now; W off.
    static RecordLayout fromConfiguration();
    // The list header word 0xB5D0 | E | C << 1 | S << 2 | W << 3.
    std::uint16_t headerWord() const;
    static RecordLayout fromHeaderWord(std::uint16_t word);
    static bool isHeaderWord(std::uint16_t word) { return (word & 0xFFF0) == 0xB5D0; }
};

// The largest record a list file holds; the data socket's may be one byte
// longer.
inline constexpr int kMaxListRecordBytes = 1048575;
inline constexpr int kMaxSocketRecordBytes = 1048576;

class BinEncoder {
public:
    // Data socket form: E, C and S from the configuration at each call, the
    // trace part whenever the event carries an analog trace.
    static int EncodeEvent(unsigned char *out, const DPPData &event);
    static int EncodeEvent(unsigned char *out, unsigned short channel, unsigned long timeStamp,
                           unsigned short energy, double calibratedEnergy);

    // List form: every field as the layout (the file's header word) says;
    // with W a record always has its trace part, with probe 0 and no
    // samples for an event without trace.
    static int EncodeEvent(unsigned char *out, const DPPData &event, const RecordLayout &layout);
    static int EncodeEvent(unsigned char *out, unsigned short channel, unsigned long timeStamp,
                           unsigned short energy, double calibratedEnergy,
                           const RecordLayout &layout);
    // The list form of one event into each of `records` (the levels that
    // write the same record), each with room for EncodedSize bytes.
    static void EncodeEvent(std::span<unsigned char *const> records, const DPPData &event,
                            const RecordLayout &layout);

    // Sizes in bytes, so that a record is checked before it is written.
    // withTrace: whether the record carries its trace part.
    static std::int64_t EncodedSize(const DPPData &event, const RecordLayout &layout,
                                    bool withTrace);
    static int fixedSize(const RecordLayout &layout) {
        return 16 + 2 * layout.energy + 8 * layout.calibrated + 2 * layout.shortEnergy;
    }
};
