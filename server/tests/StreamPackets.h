// Test support: the data packets of the dispatcher stream decoded from
// raw bytes (header fields, body), and the one-event packets of a sorted run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sorttest {

struct Packet {
    uint8_t kind = 0, board = 0, channel = 0;
    uint16_t mask = 0;
    uint32_t length = 0, count = 0;
    std::vector<uint8_t> body; // the bytes after the header
};

struct SortedEvent {
    uint8_t board, channel;
    uint64_t timeTag;
    uint16_t energy;
    uint32_t flags;
    std::vector<uint8_t> wave; // the waveform block, when the mask has one
};

inline uint64_t be(const std::vector<uint8_t> &b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | b.at(at + i);
    return v;
}

// Whole packets; a cut-off last one fails unless tailAllowed (a stream that
// was closed in the middle of a send).
inline std::vector<Packet> packets(const std::vector<uint8_t> &bytes, bool tailAllowed = false) {
    std::vector<Packet> out;
    for (size_t at = 0; at + 14 <= bytes.size();) {
        Packet p;
        p.kind = bytes[at + 1];
        p.board = bytes[at + 2];
        p.channel = bytes[at + 3];
        p.mask = static_cast<uint16_t>(be(bytes, at + 4, 2));
        p.length = static_cast<uint32_t>(be(bytes, at + 6, 4));
        p.count = static_cast<uint32_t>(be(bytes, at + 10, 4));
        EXPECT_EQ(bytes[at], 0xB5);
        EXPECT_GE(p.length, 14u);
        if (p.length < 14)
            break;
        if (at + p.length > bytes.size()) {
            if (!tailAllowed)
                ADD_FAILURE() << "truncated packet at " << at;
            break;
        }
        p.body.assign(bytes.begin() + static_cast<long>(at) + 14,
                      bytes.begin() + static_cast<long>(at + p.length));
        out.push_back(p);
        at += p.length;
    }
    return out;
}

// One event per 0xD2 packet.
inline std::vector<SortedEvent> sortedEvents(const std::vector<Packet> &ps) {
    std::vector<SortedEvent> out;
    for (const Packet &p : ps) {
        EXPECT_EQ(p.kind, 0xD2);
        EXPECT_EQ(p.count, 1u);
        SortedEvent e{p.board,
                      p.channel,
                      be(p.body, 0, 8),
                      static_cast<uint16_t>(be(p.body, 8, 2)),
                      static_cast<uint32_t>(be(p.body, 10, 4)),
                      {}};
        if (p.mask == 0x1F)
            e.wave.assign(p.body.begin() + 16, p.body.end());
        out.push_back(e);
    }
    return out;
}

} // namespace sorttest
