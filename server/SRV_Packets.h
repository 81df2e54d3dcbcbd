// Data packets of the dispatcher stream, all numbers big-endian:
//   header (14 bytes): 0xB5, kind, board, channel, u16 field mask,
//                      u32 length (header included), u32 record count
//   event record: by mask bit, in this order: 0x01 u64 time tag (ps),
//     0x02 u16 energy, 0x04 u32 flags, 0x08 u16 short energy,
//     0x10 waveform block: u8 (analog count << 4 | digital count), u32 N,
//          per analog trace u8 probe + N u16, per digital trace u8 probe + N u8
//   statistics (kind 0xD3, channel 0x40, mask 0, count 1): M + 1 records of
//     four 8-byte values for a board of M channels.
// Packets are built in place in a ring's storage under the kind's packing
// mutex; a packet that finds no room is counted and logged, never silently
// lost.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <endian.h>

#include "SRV_RingBuffer.h"
#include "VELKTypes.h"

inline constexpr uint8_t kPacketPrologue = 0xB5;
inline constexpr uint8_t kPacketChannelEvents = 0xD1;
inline constexpr uint8_t kPacketSortedEvents = 0xD2;
inline constexpr uint8_t kPacketStatistics = 0xD3;
inline constexpr uint8_t kStatisticsChannel = 0x40;
inline constexpr uint32_t kPacketHeaderSize = 14;

inline constexpr uint16_t kFieldTimeTag = 0x01;
inline constexpr uint16_t kFieldEnergy = 0x02;
inline constexpr uint16_t kFieldFlags = 0x04;
inline constexpr uint16_t kFieldShortEnergy = 0x08;
inline constexpr uint16_t kFieldWaveforms = 0x10;
inline constexpr uint16_t kMaskEvents = 0x0F;
inline constexpr uint16_t kMaskEventsAndWaves = 0x1F;

inline constexpr uint32_t kFlagLastEvent = 0x2000;
inline constexpr uint32_t kFlagMarker = 0x8;
inline constexpr uint32_t kFlagEndOfRun = kFlagLastEvent | kFlagMarker;

// Content: the bytes written for these events. Sizing: every trace slot of
// every event with a waveform record counted with its allocated Length
// (ring sizing at run start). Saturates at UINT32_MAX.
enum class SizeMode { Content, Sizing };
uint32_t packetSize(const DppEvent *events, uint32_t count, uint16_t mask, SizeMode mode);

// 0x1F when the first event carries a waveform record, else 0x0F.
uint16_t eventPacketMask(const DppEvent &first);

// Traces an event sends: the leading analog (at most 3) and digital (at
// most 6) slots whose probe is not 0; 0 and 0 without a waveform record.
int sentAnalogTraces(const DppEvent &event);
int sentDigitalTraces(const DppEvent &event);

struct StatisticsRecord {
    uint64_t count;
    uint64_t previousCount;
    double time;
    double previousTime;
};
// 32 * channels + 46.
uint32_t statisticsPacketSize(uint32_t channels);

// Encoders into reserved pieces of exactly the packet's size.
void encodeEventPacket(const RingPieces &out, uint8_t kind, uint8_t board, uint8_t channel,
                       uint16_t mask, const DppEvent *events, uint32_t count, uint32_t length);

// A packet of one event without waveform record (mask 0x0F), whole at one
// place: the bytes encodeEventPacket writes for it, in a few stores, for
// the sorter's copies (one such packet per event).
inline constexpr uint32_t kPlainEventPacketSize = kPacketHeaderSize + 8 + 2 + 4 + 2;
inline void encodePlainEventPacket(uint8_t *at, uint8_t kind, uint8_t board, uint8_t channel,
                                   const DppEvent &event) {
    const auto store = [](uint8_t *to, auto bigEndian) {
        std::memcpy(to, &bigEndian, sizeof bigEndian);
    };
    at[0] = kPacketPrologue;
    at[1] = kind;
    at[2] = board;
    at[3] = channel;
    store(at + 4, htobe16(kMaskEvents));
    store(at + 6, htobe32(kPlainEventPacketSize));
    store(at + 10, htobe32(1));
    store(at + 14, htobe64(event.TimeTag));
    store(at + 22, htobe16(event.Energy));
    store(at + 24, htobe32(event.Flags));
    store(at + 28, htobe16(event.ShortEnergy));
}
void encodeStatisticsPacket(const RingPieces &out, uint8_t board, const StatisticsRecord *records,
                            uint32_t channels);

// Fields of one encoded event packet whose mask holds the time tag, the
// energy and the flags (0x0F, 0x1F: they lead its record), read and
// patched in place.
inline uint32_t loadBigEndian32(const uint8_t *at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}
inline uint32_t encodedPacketLength(const uint8_t *packet) {
    return loadBigEndian32(packet + 6);
}
inline bool encodedPacketHasWaveforms(const uint8_t *packet) {
    return (packet[5] & kFieldWaveforms) != 0;
}
inline uint64_t encodedEventTimeTag(const uint8_t *packet) {
    return uint64_t{loadBigEndian32(packet + kPacketHeaderSize)} << 32 |
           loadBigEndian32(packet + kPacketHeaderSize + 4);
}
inline constexpr uint32_t kEncodedFlagsOffset = kPacketHeaderSize + 8 + 2;
inline uint32_t encodedEventFlags(const uint8_t *packet) {
    return loadBigEndian32(packet + kEncodedFlagsOffset);
}
void setEncodedEventFlags(uint8_t *packet, uint32_t flags);

// Time a board's readout was held back since it was cleared (run start),
// in microseconds: its channel writers waited for ring room, or for the
// packing mutex behind a writer that did (added by the packet writers), or
// for the sorter's memory (added by the readout thread).
void addBoardHeldBack(uint8_t board, uint64_t us);
uint64_t boardHeldBackUs(uint8_t board);
void clearBoardHeldBack(uint8_t board);

// Writers into the process's rings; false when the packet was lost (no
// room, or larger than the ring can ever hold), which is counted in the
// ring's lostEvents and logged.
bool writeChannelPacket(uint8_t board, uint8_t channel, const DppEvent *events, uint32_t count,
                        uint16_t mask);
bool writeSortedPacket(uint8_t board, uint8_t channel, const DppEvent &event, uint16_t mask);
// Whole sorted packets encoded back to back under one reservation; events:
// how many they carry, for the loss count.
bool writeSortedPackets(const uint8_t *packets, uint32_t size, uint32_t events);
// Room in the sorted ring for many whole sorted packets that one writer
// builds in place (the sorter): open reserves it, holding the sorted
// packing mutex until close, which commits what was written. Without room
// the packets go to the scratch bytes and close counts them lost.
struct PacketWindow {
    RingPieces room;
    uint32_t written = 0;
    uint32_t events = 0;
    ReserveResult reserved = ReserveResult::NoRoom;
    bool open = false;

    uint32_t left() const { return room.total() - written; }
    // The next packet (whole at one place when contiguousRoom() holds it).
    uint8_t *at() const {
        return written < room.firstLength ? room.first + written
                                          : room.second + (written - room.firstLength);
    }
    uint32_t contiguousRoom() const {
        return written < room.firstLength ? room.firstLength - written : room.total() - written;
    }
    // A packet of at most left() bytes, across the pieces where it must.
    void put(const uint8_t *packet, uint32_t size) {
        const uint32_t here = std::min(size, contiguousRoom());
        std::memcpy(at(), packet, here);
        if (here < size)
            std::memcpy(room.second, packet + here, size - here);
        written += size;
        ++events;
    }
};
void openSortedWindow(PacketWindow *window, uint32_t bytes, uint8_t *scratch);
void closeSortedWindow(PacketWindow *window);

// records[0] describes the board, records[1..channels] its channels.
bool writeStatisticsPacket(uint8_t board, const StatisticsRecord *records, uint32_t channels);

// Events of the server's own making (mask 0x0F): the end-of-run marker, and
// the alarm for a library code (0 flags for a code that raises none).
DppEvent serverEvent(uint32_t flags);
uint32_t alarmFlags(int libraryCode);
bool writeEndOfRunMarker(uint8_t board, uint8_t channel);
