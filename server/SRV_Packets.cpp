/*
 * Encodes events and statistics as big-endian packets straight into ring buffers. A writer first
 * computes the exact packet size, then writePacket takes the packing mutex of that packet kind,
 * reserves the room, lets a fill callback encode through PieceCursor, and commits. Size and
 * encoding are computed separately from the same mask and trace counts, so a change to the layout
 * must be made in both. The sorted ring can also be filled through a window, which keeps the
 * packing mutex from open to close. Packets that find no room are logged and their events counted
 * on the ring.
 */
#include "SRV_Packets.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <endian.h>
#include <limits>

#include "SRVLog.h"
#include "VELKDPPLayer.h"

#define PLOG(level, ...) SRV_LOG(srv::kLogCommon, level, __VA_ARGS__)

namespace {

constexpr int kAnalogSlots = 3;
constexpr int kDigitalSlots = 6;
constexpr uint32_t kWaveHeaderSize = 5; // descriptor + N

// Microseconds that channel writers of each board spent held back. Relaxed atomics suffice, as
// each total stands alone and orders no other data.
std::atomic<uint64_t> g_boardHeldBackUs[kRingBoards];

// The steady clock does not jump when the system time is set, so differences between two readings
// stay valid.
uint64_t steadyMicros() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Writes big-endian numbers across the (at most two) pieces of a reservation.
class PieceCursor {
public:
    explicit PieceCursor(const RingPieces &p)
        : at_(p.first), left_(p.firstLength), next_(p.second), nextLength_(p.secondLength) {}

    void u8(uint8_t v) {
        if (left_ == 0)
            advance();
        *at_++ = v;
        --left_;
    }
    void u16(uint16_t v) {
        if (whole(htobe16(v)))
            return;
        u8(static_cast<uint8_t>(v >> 8));
        u8(static_cast<uint8_t>(v));
    }
    // Splits into halves until the parts fit. With 3 bytes left, the high half goes in one store,
    // the next byte fills the piece, and the last byte opens the second piece.
    void u32(uint32_t v) {
        if (whole(htobe32(v)))
            return;
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void u64(uint64_t v) {
        if (whole(htobe64(v)))
            return;
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
    void bytes(const uint8_t *data, uint32_t n) {
        while (n > 0) {
            if (left_ == 0)
                advance();
            const uint32_t chunk = std::min(n, left_);
            std::memcpy(at_, data, chunk);
            at_ += chunk;
            left_ -= chunk;
            data += chunk;
            n -= chunk;
        }
    }
    void zeros(uint32_t n) {
        while (n-- > 0)
            u8(0);
    }

private:
    // A number that fits the current piece goes in one store; one that
    // straddles the pieces goes byte by byte.
    template <typename T> bool whole(T bigEndian) {
        // With no bytes left this also returns false, and the fall-back reaches u8, which moves to
        // the second piece.
        if (left_ < sizeof bigEndian)
            return false;
        std::memcpy(at_, &bigEndian, sizeof bigEndian);
        at_ += sizeof bigEndian;
        left_ -= static_cast<uint32_t>(sizeof bigEndian);
        return true;
    }
    void advance() {
        at_ = next_;
        left_ = nextLength_;
        next_ = nullptr;
        nextLength_ = 0;
    }
    uint8_t *at_;
    uint32_t left_;
    uint8_t *next_;
    uint32_t nextLength_;
};

// Must list the same fields and widths as encodeEventPacket; all four together take 16 bytes per
// event.
uint32_t fixedFieldBytes(uint16_t mask) {
    return ((mask & kFieldTimeTag) != 0 ? 8u : 0u) + ((mask & kFieldEnergy) != 0 ? 2u : 0u) +
           ((mask & kFieldFlags) != 0 ? 4u : 0u) + ((mask & kFieldShortEnergy) != 0 ? 2u : 0u);
}

uint64_t waveBytes(const DppEvent &event, SizeMode mode) {
    const EventWaveforms *w = event.WaveRecord;
    if (w == nullptr)
        return 0;
    uint64_t bytes = 0;
    // Sizing goes by the Length of each trace record, whether or not the trace would be sent.
    // Content counts just the traces that are sent, at NSamples each, which is what the encoder
    // writes.
    if (mode == SizeMode::Sizing) {
        for (const TraceRecord &t : w->Analog)
            bytes += 2ull * t.Length + 1;
        for (const TraceRecord &t : w->Digital)
            bytes += t.Length + 1ull;
        return bytes;
    }
    // The extra byte per trace is its probe id. One analog and two digital traces of 100 samples
    // take 201 + 2 * 101 = 403 bytes.
    const uint64_t n = w->NSamples;
    return static_cast<uint64_t>(sentAnalogTraces(event)) * (2 * n + 1) +
           static_cast<uint64_t>(sentDigitalTraces(event)) * (n + 1);
}

// Writes 14 bytes; length covers the whole packet, this header included.
void writeHeader(PieceCursor &out, uint8_t kind, uint8_t board, uint8_t channel, uint16_t mask,
                 uint32_t length, uint32_t count) {
    out.u8(kPacketPrologue);
    out.u8(kind);
    out.u8(board);
    out.u8(channel);
    out.u16(mask);
    out.u32(length);
    out.u32(count);
}

// Samples of one trace: n values, zero-filled past what the record holds.
void writeAnalogSamples(PieceCursor &out, const TraceRecord &t, uint32_t n) {
    // The packet size was computed for n samples, so a short or missing trace must still fill its
    // place; the zeros keep later fields at their offsets.
    const uint32_t held = t.Data != nullptr ? std::min(n, t.Length) : 0;
    const auto *samples = static_cast<const uint16_t *>(t.Data);
    for (uint32_t i = 0; i < held; ++i)
        out.u16(samples[i]);
    out.zeros(2 * (n - held));
}

void writeDigitalSamples(PieceCursor &out, const TraceRecord &t, uint32_t n) {
    const uint32_t held = t.Data != nullptr ? std::min(n, t.Length) : 0;
    out.bytes(static_cast<const uint8_t *>(t.Data), held);
    out.zeros(n - held);
}

void writeWaveBlock(PieceCursor &out, const DppEvent &event) {
    const EventWaveforms *w = event.WaveRecord;
    // An event without waveforms in a packet that carries them still gets the 5 header bytes, all
    // zero, which packetSize has counted for it.
    if (w == nullptr) {
        out.u8(0);
        out.u32(0);
        return;
    }
    const int analog = sentAnalogTraces(event), digital = sentDigitalTraces(event);
    // Analog count in the high four bits, digital in the low four: 2 analog and 4 digital traces
    // give 0x24. The limits of 3 and 6 fit.
    out.u8(static_cast<uint8_t>(analog << 4 | digital));
    out.u32(w->NSamples);
    for (int a = 0; a < analog; ++a) {
        out.u8(static_cast<uint8_t>(w->Analog[a].ProbeId));
        writeAnalogSamples(out, w->Analog[a], w->NSamples);
    }
    for (int d = 0; d < digital; ++d) {
        out.u8(static_cast<uint8_t>(w->Digital[d].ProbeId));
        writeDigitalSamples(out, w->Digital[d], w->NSamples);
    }
}

void logLoss(ReserveResult why, const char *what, unsigned board, unsigned channel,
             uint32_t size, uint32_t events, const RingBuffer *ring) {
    if (why == ReserveResult::TooLarge)
        PLOG(C_LOG_ERROR,
             "Lost %s packet of board %u channel %u: %u bytes do not fit a ring of %u bytes (%u "
             "events).",
             what, board, channel, size, ring->capacity, events);
    else
        PLOG(C_LOG_WARNING,
             "Lost %s packet of board %u channel %u: no ring room for %u bytes (%u events).",
             what, board, channel, size, events);
}

// Reserve, encode with fill, commit; the loss path when there is no room.
template <typename Fill>
bool writePacket(RingBuffer *ring, PacketKind kind, uint32_t size, uint32_t events,
                 const char *what, unsigned board, unsigned channel, Fill fill) {
    // One mutex per packet kind, held from reservation to commit, so writers of the same kind
    // cannot interleave their packets.
    c_mutex_t *packing = packingMutex(kind);
    // A channel writer is held back when it waits for room, or for the
    // packing mutex behind a writer that does.
    const bool behindWaiter = ringWritersWaiting() > 0;
    const uint64_t waitsBefore = ringWaitsBegun();
    const uint64_t askedUs = kind == PacketKind::Channel ? steadyMicros() : 0;
    c_mutex_lock(packing);
    RingPieces pieces;
    const ReserveResult got = ringReserve(ring, size, &pieces);
    // The time covers the mutex and the reservation together, and it is added even if the packet
    // is then lost.
    if (kind == PacketKind::Channel && (behindWaiter || ringWaitsBegun() != waitsBefore))
        addBoardHeldBack(static_cast<uint8_t>(board), steadyMicros() - askedUs);
    if (got == ReserveResult::Reserved) {
        fill(pieces);
        ringCommit(ring, pieces);
    }
    c_mutex_unlock(packing);
    if (got == ReserveResult::Reserved)
        return true;
    // Done after the mutex is released, so logging does not hold up other writers. Statistics
    // packets pass 0 events and leave this counter unchanged.
    ring->lostEvents.fetch_add(events, std::memory_order_relaxed);
    logLoss(got, what, board, channel, size, events, ring);
    return false;
}

} // namespace

void addBoardHeldBack(uint8_t board, uint64_t us) {
    if (board < kRingBoards)
        g_boardHeldBackUs[board].fetch_add(us, std::memory_order_relaxed);
}

uint64_t boardHeldBackUs(uint8_t board) {
    return board < kRingBoards ? g_boardHeldBackUs[board].load(std::memory_order_relaxed) : 0;
}

void clearBoardHeldBack(uint8_t board) {
    if (board < kRingBoards)
        g_boardHeldBackUs[board].store(0, std::memory_order_relaxed);
}

int sentAnalogTraces(const DppEvent &event) {
    const EventWaveforms *w = event.WaveRecord;
    int n = 0;
    // Counts up to the first slot with probe id 0, so a later slot after a gap is not sent: ids 5,
    // 0, 7 give one trace. The size and the encoder both use this count.
    while (w != nullptr && n < kAnalogSlots && w->Analog[n].ProbeId != 0)
        ++n;
    return n;
}

int sentDigitalTraces(const DppEvent &event) {
    const EventWaveforms *w = event.WaveRecord;
    int n = 0;
    while (w != nullptr && n < kDigitalSlots && w->Digital[n].ProbeId != 0)
        ++n;
    return n;
}

// One mask serves a whole packet and follows the first event. Under a mask without waveforms, the
// waveforms of later events are left out.
uint16_t eventPacketMask(const DppEvent &first) {
    return first.WaveRecord != nullptr ? kMaskEventsAndWaves : kMaskEvents;
}

uint32_t packetSize(const DppEvent *events, uint32_t count, uint16_t mask, SizeMode mode) {
    // Summed in 64 bits and capped at the 32-bit maximum, so an oversized packet cannot wrap round
    // to a small size that would seem to fit.
    uint64_t size = kPacketHeaderSize + static_cast<uint64_t>(count) * fixedFieldBytes(mask);
    if ((mask & kFieldWaveforms) != 0) {
        size += static_cast<uint64_t>(count) * kWaveHeaderSize;
        for (uint32_t e = 0; e < count; ++e)
            size += waveBytes(events[e], mode);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(size, std::numeric_limits<uint32_t>::max()));
}

// The 14-byte header plus 32 bytes for each of channels + 1 records; 16 channels give 14 + 17 * 32
// = 558.
uint32_t statisticsPacketSize(uint32_t channels) { return 32 * channels + 46; }

void encodeEventPacket(const RingPieces &pieces, uint8_t kind, uint8_t board, uint8_t channel,
                       uint16_t mask, const DppEvent *events, uint32_t count, uint32_t length) {
    PieceCursor out(pieces);
    writeHeader(out, kind, board, channel, mask, length, count);
    for (uint32_t e = 0; e < count; ++e) {
        const DppEvent &ev = events[e];
        if ((mask & kFieldTimeTag) != 0)
            out.u64(ev.TimeTag);
        if ((mask & kFieldEnergy) != 0)
            out.u16(ev.Energy);
        if ((mask & kFieldFlags) != 0)
            out.u32(ev.Flags);
        if ((mask & kFieldShortEnergy) != 0)
            out.u16(ev.ShortEnergy);
        if ((mask & kFieldWaveforms) != 0)
            writeWaveBlock(out, ev);
    }
}

// Record 0 is the board's and records 1 to channels are the channels', so the caller must supply
// channels + 1 of them.
void encodeStatisticsPacket(const RingPieces &pieces, uint8_t board,
                            const StatisticsRecord *records, uint32_t channels) {
    PieceCursor out(pieces);
    writeHeader(out, kPacketStatistics, board, kStatisticsChannel, 0,
                statisticsPacketSize(channels), 1);
    for (uint32_t r = 0; r <= channels; ++r) {
        out.u64(records[r].count);
        out.u64(records[r].previousCount);
        out.f64(records[r].time);
        out.f64(records[r].previousTime);
    }
}

bool writeChannelPacket(uint8_t board, uint8_t channel, const DppEvent *events, uint32_t count,
                        uint16_t mask) {
    const uint32_t size = packetSize(events, count, mask, SizeMode::Content);
    return writePacket(channelRing(board, channel), PacketKind::Channel, size, count, "channel",
                       board, channel, [&](const RingPieces &p) {
                           encodeEventPacket(p, kPacketChannelEvents, board, channel, mask, events,
                                             count, size);
                       });
}

bool writeSortedPacket(uint8_t board, uint8_t channel, const DppEvent &event, uint16_t mask) {
    const uint32_t size = packetSize(&event, 1, mask, SizeMode::Content);
    return writePacket(sortedRing(), PacketKind::Sorted, size, 1, "sorted", board, channel,
                       [&](const RingPieces &p) {
                           encodeEventPacket(p, kPacketSortedEvents, board, channel, mask, &event,
                                             1, size);
                       });
}

// Takes packets that are already encoded and copies them in a single reservation, so they stay
// together in the ring. Bytes 2 and 3 of the first header supply the board and channel for the
// log, so the buffer must start with a complete header.
bool writeSortedPackets(const uint8_t *packets, uint32_t size, uint32_t events) {
    return writePacket(sortedRing(), PacketKind::Sorted, size, events, "sorted", packets[2],
                       packets[3],
                       [&](const RingPieces &p) { PieceCursor(p).bytes(packets, size); });
}

// Lets the caller encode without knowing the final size. On success the packing mutex stays
// locked, and other sorted writers wait until closeSortedWindow. On failure it is released at once
// and the caller encodes into scratch, which must hold at least the requested bytes.
void openSortedWindow(PacketWindow *window, uint32_t bytes, uint8_t *scratch) {
    c_mutex_lock(packingMutex(PacketKind::Sorted));
    *window = PacketWindow{};
    window->open = true;
    window->reserved = ringReserve(sortedRing(), bytes, &window->room);
    if (window->reserved != ReserveResult::Reserved) {
        c_mutex_unlock(packingMutex(PacketKind::Sorted));
        window->room = RingPieces{scratch, bytes, nullptr, 0};
    }
}

void closeSortedWindow(PacketWindow *window) {
    if (!window->open)
        return;
    window->open = false;
    // Here the mutex was already released by the open, so this branch returns without unlocking.
    // What was written to scratch is dropped, and its first header names the board and channel in
    // the log.
    if (window->reserved != ReserveResult::Reserved) {
        if (window->events > 0) {
            RingBuffer *ring = sortedRing();
            ring->lostEvents.fetch_add(window->events, std::memory_order_relaxed);
            logLoss(window->reserved, "sorted", window->room.first[2], window->room.first[3],
                    window->written, window->events, ring);
        }
        return;
    }
    if (window->written > 0) {
        // Trims the reservation to what was written. With pieces of 100 and 50 bytes, 120 written
        // commits 100 + 20, and 80 written commits 80 with no second piece.
        RingPieces used = window->room;
        used.firstLength = std::min(used.firstLength, window->written);
        used.secondLength = window->written - used.firstLength;
        if (used.secondLength == 0)
            used.second = nullptr;
        ringCommit(sortedRing(), used);
    }
    c_mutex_unlock(packingMutex(PacketKind::Sorted));
}

bool writeStatisticsPacket(uint8_t board, const StatisticsRecord *records, uint32_t channels) {
    return writePacket(statisticsRing(board), PacketKind::Statistics,
                       statisticsPacketSize(channels), 0, "statistics", board, kStatisticsChannel,
                       [&](const RingPieces &p) {
                           encodeStatisticsPacket(p, board, records, channels);
                       });
}

// Overwrites the flags of an encoded packet in place. It uses a single piece, so the packet must
// lie in contiguous memory, and it must have been encoded with the flags field.
void setEncodedEventFlags(uint8_t *packet, uint32_t flags) {
    PieceCursor(RingPieces{packet + kEncodedFlagsOffset, 4, nullptr, 0}).u32(flags);
}

DppEvent serverEvent(uint32_t flags) {
    // Value-initialised, so the time tag and energies are zero and the waveform pointer is null.
    DppEvent event{};
    event.Flags = flags;
    return event;
}

// Each known code gives bit 0x8 plus one bit of its own; an unknown code gives 0, that is, no
// flags.
uint32_t alarmFlags(int libraryCode) {
    switch (libraryCode) {
    case DPPL_PLL_LOCK_LOSS:
        return 0x80008;
    case DPPL_TEMPERATURE_FAILURE:
        return 0x100008;
    case DPPL_ADC_SHUTDOWN:
        return 0x200008;
    case DPPL_NOT_OPENED: // raised by the sorter for its memory limit
        return 0x400008;
    default:
        return 0;
    }
}

// The marker is an ordinary one-event packet in the channel's own ring, so it lands behind the
// packets already committed there.
bool writeEndOfRunMarker(uint8_t board, uint8_t channel) {
    const DppEvent marker = serverEvent(kFlagEndOfRun);
    return writeChannelPacket(board, channel, &marker, 1, kMaskEvents);
}
