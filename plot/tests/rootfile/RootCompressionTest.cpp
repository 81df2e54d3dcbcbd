/*
 * Packs generated bytes with rootCompress, then checks the block layout, the round trip and the
 * refusal of damaged or mismatched input.
 */
#include "RootCompression.h"

#include <gtest/gtest.h>

using namespace rootfile;

namespace {
// The product repeats every 256 bytes and the shifted index changes every 512, so the data are
// repetitive but not constant: byte 1 is 7, byte 513 is 7 ^ 1 = 6.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    return v;
}
} // namespace

TEST(RootCompression, LargeRecordsSplitIntoBlocksAndInflateBack) {
    // Above 16 MiB a record takes several blocks.
    auto data = pattern(17u << 20);
    std::vector<uint8_t> packed, back;
    ASSERT_TRUE(rootCompress(data, 101, packed));
    EXPECT_EQ(packed[0], 'Z');
    EXPECT_EQ(packed[1], 'L');
    // A block is a 9-byte header and its stream; bytes 3 to 5 hold the stream's length, low byte
    // first. Bytes 0x10, 0x02, 0x00 mean 528, which puts the next block at 537.
    size_t firstBlock = 9 + (packed[3] | packed[4] << 8 | size_t(packed[5]) << 16);
    ASSERT_LT(firstBlock, packed.size()) << "expected a second block";
    EXPECT_EQ(packed[firstBlock], 'Z');
    ASSERT_TRUE(rootDecompress(packed, data.size(), back));
    EXPECT_EQ(back, data);
}

TEST(RootCompression, SmallOrUnsetRecordsAreStored) {
    std::vector<uint8_t> packed;
    EXPECT_FALSE(rootCompress(pattern(256), 101, packed));
    EXPECT_FALSE(rootCompress(pattern(4096), 0, packed));
    EXPECT_FALSE(rootCompress(pattern(4096), 501, packed)); // an algorithm we do not write
}

TEST(RootCompression, DamagedBlocksAreRefused) {
    auto data = pattern(5000);
    std::vector<uint8_t> packed, back;
    ASSERT_TRUE(rootCompress(data, 101, packed));
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
    } cases[] = {{"method", 2, 99},
                 {"packed size", 5, 0x7F},
                 {"original size", 8, 0x7F},
                 {"stream", 20, 0x00}};
    for (const auto &c : cases) {
        auto bad = packed;
        // A byte that already has the chosen value is inverted instead, so each case really
        // changes the data.
        bad[c.at] = c.value == bad[c.at] ? static_cast<uint8_t>(~c.value) : c.value;
        EXPECT_EQ(rootDecompress(bad, data.size(), back).code, RootError::Compression) << c.what;
    }
    // Five bytes end inside the first header.
    EXPECT_EQ(rootDecompress(std::span(packed).first(5), data.size(), back).code,
              RootError::Compression);
    EXPECT_EQ(rootDecompress(packed, data.size() + 10, back).code, RootError::Compression);
}
