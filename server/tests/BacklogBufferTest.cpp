// A client's backlog keeps the stream's bytes in order however appends and
// takes interleave around the end of its storage.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "SRVBacklogBuffer.h"

namespace {

std::vector<uint8_t> contents(const BacklogBuffer &b) {
    const RingPieces p = b.pieces();
    std::vector<uint8_t> bytes(p.first, p.first + p.firstLength);
    if (p.secondLength > 0)
        bytes.insert(bytes.end(), p.second, p.second + p.secondLength);
    return bytes;
}

// Against a plain queue: appends from two-piece sources at any offset,
// takes of any size, so the stored bytes wrap at every position.
TEST(BacklogBuffer, KeepsTheStreamInOrderAcrossTheWrap) {
    constexpr uint32_t kCapacity = 1000;
    BacklogBuffer buffer(kCapacity);
    std::deque<uint8_t> expected;
    std::mt19937 random(7);
    uint8_t next = 0;
    uint32_t wraps = 0;
    for (int step = 0; step < 5000; ++step) {
        std::vector<uint8_t> source(random() % 400);
        for (uint8_t &byte : source)
            byte = next++;
        const uint32_t split = source.empty() ? 0 : random() % (source.size() + 1);
        const RingPieces p{source.data(), split, source.data() + split,
                           static_cast<uint32_t>(source.size()) - split};
        const uint32_t from = p.total() == 0 ? 0 : random() % (p.total() + 1);
        const bool fits = p.total() - from <= kCapacity - buffer.size();
        ASSERT_EQ(buffer.append(p, from), fits);
        if (fits)
            expected.insert(expected.end(), source.begin() + from, source.end());
        else
            next = static_cast<uint8_t>(next - (source.size() - from)); // the stream goes on unbroken
        wraps += buffer.pieces().secondLength > 0;
        const uint32_t taken = buffer.size() == 0 ? 0 : random() % (buffer.size() + 1);
        buffer.take(taken);
        expected.erase(expected.begin(), expected.begin() + taken);
        ASSERT_EQ(contents(buffer), std::vector<uint8_t>(expected.begin(), expected.end()))
            << "step " << step;
    }
    EXPECT_GT(wraps, 100u);
}

TEST(BacklogBuffer, RefusesWhatDoesNotFitAndStartsOverWhenEmptiedOrReleased) {
    BacklogBuffer buffer(8);
    std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(buffer.append(RingPieces{bytes.data(), 9, nullptr, 0}, 0));
    EXPECT_FALSE(buffer.holdsStorage());
    ASSERT_TRUE(buffer.append(RingPieces{bytes.data(), 6, nullptr, 0}, 0));
    buffer.take(4);
    EXPECT_FALSE(buffer.append(RingPieces{bytes.data(), 7, nullptr, 0}, 0)); // 2 + 7 > 8
    EXPECT_EQ(contents(buffer), (std::vector<uint8_t>{5, 6}));
    buffer.take(2);
    // Emptied: the next backlog lies in one piece, in the storage kept.
    ASSERT_TRUE(buffer.append(RingPieces{bytes.data(), 8, nullptr, 0}, 0));
    EXPECT_EQ(buffer.pieces().secondLength, 0u);
    EXPECT_TRUE(buffer.holdsStorage());
    buffer.release();
    EXPECT_FALSE(buffer.holdsStorage());
    EXPECT_EQ(buffer.size(), 0u);
    ASSERT_TRUE(buffer.append(RingPieces{bytes.data() + 2, 3, nullptr, 0}, 1));
    EXPECT_EQ(contents(buffer), (std::vector<uint8_t>{4, 5}));
}

} // namespace
