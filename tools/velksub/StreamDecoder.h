// Decoder of the dispatcher's data stream, written apart from the server's
// encoder so that it checks the bytes, not the code that made them.
//
// Every packet is checked whole: prologue 0xB5, a known kind, a length that
// the records fill exactly, masks and trace counts the format allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::sub {

inline constexpr uint8_t kChannelEvents = 0xD1;
inline constexpr uint8_t kSortedEvents = 0xD2;
inline constexpr uint8_t kStatistics = 0xD3;
inline constexpr uint16_t kLostEventsMask = 0x0020;
inline constexpr uint32_t kFlagLastEvent = 0x2000;
inline constexpr uint32_t kFlagMarker = 0x8;

struct Event {
    uint64_t timeTag = 0;
    uint16_t energy = 0;
    uint32_t flags = 0;
    uint16_t shortEnergy = 0;
    uint8_t analogTraces = 0;
    uint8_t digitalTraces = 0;
    uint32_t samples = 0;
};

struct StatisticsRecord {
    uint64_t count = 0, previousCount = 0;
    double time = 0, previousTime = 0;
};

struct Packet {
    uint8_t kind = 0;
    uint8_t board = 0;
    uint8_t channel = 0;
    uint16_t mask = 0;
    uint32_t length = 0;
    uint32_t count = 0;
    std::vector<Event> events;                // kinds 0xD1, 0xD2
    std::vector<StatisticsRecord> statistics; // kind 0xD3: board, then channels
    uint64_t lostEvents = 0;                  // lost-events notice (mask 0x0020)
};

class StreamDecoder {
public:
    // Largest packet accepted; a longer length field is a broken stream.
    static constexpr uint32_t kMaxPacket = 256u * 1024u * 1024u;

    // Appends bytes; complete packets can then be taken with next().
    void feed(const uint8_t *data, size_t size);
    // The next whole packet: true and *packet, or false when more bytes are
    // needed or the stream is broken (failed() then tells).
    bool next(Packet *packet);
    bool failed() const { return !error_.empty(); }
    const std::string &error() const { return error_; }
    // Bytes received that do not yet form a whole packet.
    size_t pending() const { return buffer_.size() - start_; }

private:
    bool decode(const uint8_t *bytes, uint32_t length, Packet *packet);
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    std::string error_;
};

// One line of text for a packet: its header fields, then each record.
std::string formatPacket(const Packet &packet);

} // namespace velk::sub
