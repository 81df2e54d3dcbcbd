/*
 * Cuts a byte stream into packets, checks and decodes each, and prints them as text. feed appends
 * pieces of any size; next waits until a full packet is buffered, has decode fill the Packet, and
 * then moves start_ past it. A false from next means that more bytes are needed or that the stream
 * is broken, which failed() tells apart. After an error no further packet is decoded.
 */
#include "StreamDecoder.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace velk::sub {

namespace {

constexpr uint32_t kHeaderSize = 14;
constexpr uint8_t kPrologue = 0xB5;
// One bit for each field decodeEvent reads, 0x01 to 0x10; a new field has to be added in both
// places or its packets are refused.
constexpr uint16_t kKnownFields = 0x1F;

// Big-endian reads that fail, instead of reading on, at the end.
class Reader {
public:
    Reader(const uint8_t *at, const uint8_t *end) : at_(at), end_(end) {}
    // Compares n with the bytes left before moving, so at_ cannot pass end_ even for a huge n.
    bool skip(uint64_t n) {
        if (n > static_cast<uint64_t>(end_ - at_))
            return ok_ = false;
        at_ += n;
        return true;
    }
    template <typename T> T get() {
        T v = 0;
        // A short read returns 0 without moving, and ok_ stays false from then on, so callers may
        // read several fields and test once.
        if (static_cast<size_t>(end_ - at_) < sizeof(T)) {
            ok_ = false;
            return 0;
        }
        for (size_t i = 0; i < sizeof(T); ++i)
            v = static_cast<T>(static_cast<uint64_t>(v) << 8 | *at_++);
        return v;
    }
    double f64() { return std::bit_cast<double>(get<uint64_t>()); }
    bool ok() const { return ok_; }
    bool atEnd() const { return at_ == end_; }

private:
    const uint8_t *at_;
    const uint8_t *end_;
    bool ok_ = true;
};

// Fields lie in the order of their mask bits, with nothing stored for a clear bit: mask 0x03 makes
// records of 8 + 2 = 10 bytes.
bool decodeEvent(Reader &in, uint16_t mask, Event &ev) {
    if ((mask & 0x01) != 0)
        ev.timeTag = in.get<uint64_t>();
    if ((mask & 0x02) != 0)
        ev.energy = in.get<uint16_t>();
    if ((mask & 0x04) != 0)
        ev.flags = in.get<uint32_t>();
    if ((mask & 0x08) != 0)
        ev.shortEnergy = in.get<uint16_t>();
    if ((mask & 0x10) != 0) {
        const auto descriptor = in.get<uint8_t>();
        ev.analogTraces = descriptor >> 4;
        ev.digitalTraces = descriptor & 0x0F;
        ev.samples = in.get<uint32_t>();
        if (ev.analogTraces > 3 || ev.digitalTraces > 6)
            return false;
        // Trace data is skipped, not kept. With 2 analog traces, 1 digital and 100 samples that is
        // 2 * 201 + 101 = 503 bytes; the 64-bit n keeps large sample counts from wrapping.
        const uint64_t n = ev.samples;
        in.skip(ev.analogTraces * (2 * n + 1) + ev.digitalTraces * (n + 1));
    }
    return in.ok();
}

} // namespace

void StreamDecoder::feed(const uint8_t *data, size_t size) {
    // Drops fully consumed data before appending, so the buffer starts over without moving bytes.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

bool StreamDecoder::next(Packet *packet) {
    if (failed() || pending() < kHeaderSize)
        return false;
    const uint8_t *head = buffer_.data() + start_;
    const uint32_t length = uint32_t{head[6]} << 24 | uint32_t{head[7]} << 16 |
                            uint32_t{head[8]} << 8 | uint32_t{head[9]};
    if (head[0] != kPrologue) {
        error_ = "packet does not start with 0xB5";
        return false;
    }
    // Checked before waiting for the rest: a length under 14 would put the reader's end before its
    // start, and a huge one would keep the buffer growing.
    if (length < kHeaderSize || length > kMaxPacket) {
        error_ = "packet length " + std::to_string(length) + " out of range";
        return false;
    }
    if (pending() < length)
        return false;
    if (!decode(head, length, packet))
        return false;
    start_ += length;
    // Erasing shifts the unread bytes to the front, so it waits until over 1 MiB is consumed and
    // that is more than half the buffer: with 3 of 5 MiB read, 2 are moved. head is invalid
    // afterwards.
    if (start_ > (1u << 20) && start_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return true;
}

bool StreamDecoder::decode(const uint8_t *bytes, uint32_t length, Packet *p) {
    *p = Packet{};
    p->kind = bytes[1];
    p->board = bytes[2];
    p->channel = bytes[3];
    p->mask = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    p->length = length;
    p->count = uint32_t{bytes[10]} << 24 | uint32_t{bytes[11]} << 16 | uint32_t{bytes[12]} << 8 |
               uint32_t{bytes[13]};
    Reader in(bytes + kHeaderSize, bytes + length);
    char whereText[64];
    std::snprintf(whereText, sizeof whereText, "packet kind 0x%02X board %u channel %u", p->kind,
                  p->board, p->channel);
    const std::string where = whereText;
    // Tested before the event checks so the notice's 8-byte counter is not read as event records;
    // 14 + 8 gives the length of 22.
    if (p->mask == kLostEventsMask && (p->kind == kChannelEvents || p->kind == kSortedEvents)) {
        p->lostEvents = in.get<uint64_t>();
        if (length != 22 || p->count != 1 || !in.atEnd())
            error_ = "malformed lost-events notice, " + where;
        return !failed();
    }
    if (p->kind == kStatistics) {
        // Each record takes 32 bytes, so a 78-byte packet holds two. The value is used only after
        // the checks below have ruled out a partial or missing record.
        const uint32_t channels = (length - kHeaderSize) / 32;
        if (p->channel != 0x40 || p->mask != 0 || p->count != 1 || length < 46 ||
            (length - 46) % 32 != 0) {
            error_ = "malformed statistics packet, " + where;
            return false;
        }
        p->statistics.resize(channels);
        for (StatisticsRecord &r : p->statistics) {
            r.count = in.get<uint64_t>();
            r.previousCount = in.get<uint64_t>();
            r.time = in.f64();
            r.previousTime = in.f64();
        }
        return true;
    }
    if (p->kind != kChannelEvents && p->kind != kSortedEvents) {
        error_ = "unknown packet kind, " + where;
        return false;
    }
    if ((p->mask & ~kKnownFields) != 0 || p->channel >= 64 || p->count == 0) {
        error_ = "malformed event packet header, " + where;
        return false;
    }
    // Every record takes at least one byte: a count beyond the length is a lie.
    if (p->count > length) {
        error_ = "event count beyond the packet length, " + where;
        return false;
    }
    // count is at most the packet length here, so a header cannot demand billions of events.
    p->events.resize(p->count);
    for (Event &ev : p->events)
        if (!decodeEvent(in, p->mask, ev)) {
            error_ = "event records overrun the packet length, " + where;
            return false;
        }
    if (!in.atEnd()) {
        error_ = "packet length beyond its records, " + where;
        return false;
    }
    return true;
}

std::string formatPacket(const Packet &p) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%02X board=%u channel=%u mask=0x%04X length=%u count=%u",
                  p.kind, p.board, p.channel, p.mask, p.length, p.count);
    std::string line = buffer;
    if (p.mask == kLostEventsMask && p.kind != kStatistics) {
        std::snprintf(buffer, sizeof buffer, " lost=%" PRIu64, p.lostEvents);
        return line + buffer;
    }
    for (const StatisticsRecord &r : p.statistics) {
        std::snprintf(buffer, sizeof buffer, " | %" PRIu64 " %" PRIu64 " %.9g %.9g", r.count,
                      r.previousCount, r.time, r.previousTime);
        line += buffer;
    }
    for (const Event &e : p.events) {
        // All four fields print even when the mask left them out, so the columns keep their
        // places.
        std::snprintf(buffer, sizeof buffer, " | %" PRIu64 " %u %u 0x%X", e.timeTag, e.energy,
                      e.shortEnergy, e.flags);
        line += buffer;
        if ((p.mask & 0x10) != 0) {
            std::snprintf(buffer, sizeof buffer, " w%u/%u/%u", e.analogTraces, e.digitalTraces,
                          e.samples);
            line += buffer;
        }
    }
    return line;
}

} // namespace velk::sub
