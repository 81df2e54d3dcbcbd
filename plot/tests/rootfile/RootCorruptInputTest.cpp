// Damaged files: truncations and bit flips of real files must give an error, never a
// read outside the data (the sanitizer build checks that).

#include "RootFileWriter.h"
#include "RootObjectStreamers.h"
#include "RootReadAll.h"
#include "RootTestSupport.h"
#include "RootTreeReader.h"
#include "RootTreeWriter.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace rootfile;
using rootfile::test::readEverything;
using rootfile::test::ScratchDir;

namespace {

// A file with every kind of record this module writes, small enough to damage byte by byte.
std::string writeSample(const ScratchDir &dir) {
    std::string path = dir.file("sample.root");
    std::unique_ptr<RootFileWriter> w;
    EXPECT_TRUE(RootFileWriter::create(path, "", {}, w));
    RootFileWriter::DirectoryId d = 0;
    EXPECT_TRUE(w->makeDirectory(RootFileWriter::kTop, "Energy", "", d));
    Th1dRecord h = rootfile::test::sampleTh1d("E", 300);
    RegionOfInterestRecord roi;
    roi.histo = rootfile::test::sampleTh1d("roi", 4);
    GraphRecord g;
    g.name = "g";
    g.x = {1, 2};
    g.y = {3, 4};
    g.hasErrors = true;
    CalibrationPointRecord p;
    EXPECT_TRUE(w->writeObject(d, "TH1D", "E", "", [&](RootWriteBuffer &b) { writeTh1d(b, h); }));
    EXPECT_TRUE(w->writeObject(d, "RegionOfInterest", "ROI0_0", "",
                               [&](RootWriteBuffer &b) { writeRegionOfInterest(b, roi); }));
    EXPECT_TRUE(
        w->writeObject(0, "TGraphErrors", "g", "", [&](RootWriteBuffer &b) { writeGraph(b, g); }));
    EXPECT_TRUE(w->writeObject(0, "CalibrationPoint", "Pnt0_0", "",
                               [&](RootWriteBuffer &b) { writeCalibrationPoint(b, p); }));
    EXPECT_TRUE(w->close());
    return path;
}

// A tree of several baskets per branch; stored as written with compression 0.
std::string writeSampleTree(const ScratchDir &dir, int compression = kDefaultCompression) {
    std::string path = dir.file("tree" + std::to_string(compression) + ".root");
    uint16_t channel = 0;
    std::vector<int16_t> samples;
    std::unique_ptr<RootTreeWriter> t;
    RootTreeOptions o;
    o.compression = compression;
    o.basketSize = 300;
    EXPECT_TRUE(RootTreeWriter::create(path, "Data", "t",
                                       {{"Channel", RootLeafType::UInt16, &channel},
                                        {"Samples", RootLeafType::ShortArray, &samples}},
                                       o, t));
    for (int i = 0; i < 400; ++i) {
        channel = static_cast<uint16_t>(i);
        samples.assign(static_cast<size_t>(i % 6), static_cast<int16_t>(i));
        t->fill();
    }
    EXPECT_TRUE(t->write());
    return path;
}

std::vector<std::string> damageSources(const ScratchDir &dir) {
    std::vector<std::string> sources{writeSample(dir), writeSampleTree(dir)};
    // Files ROOT itself wrote.
    for (const char *name :
         {"uproot-simple.root", "uproot-sample-6.20.04-zlib.root", "uproot-issue-240.root"})
        sources.push_back(std::string(VELK_ROOT_TESTDATA) + "/" + name);
    return sources;
}

} // namespace

TEST(RootCorruptInput, EveryTruncationIsRefusedAtOpen) {
    ScratchDir dir;
    for (const auto &source : damageSources(dir)) {
        auto bytes = rootfile::test::readBytes(source);
        ASSERT_GT(bytes.size(), 100u);
        std::string damaged = dir.file("cut.root");
        size_t step = std::max<size_t>(1, bytes.size() / 150);
        for (size_t len = 0; len < bytes.size(); len += step) {
            rootfile::test::writeBytes(damaged,
                                       {bytes.begin(), bytes.begin() + static_cast<long>(len)});
            std::unique_ptr<RootFileReader> r;
            RootStatus s = RootFileReader::open(damaged, r);
            ASSERT_FALSE(s) << source << " cut at " << len;
            EXPECT_TRUE(s.code == RootError::Truncated || s.code == RootError::BadMagic)
                << s.message;
        }
    }
}

// Every read of a damaged file is refused with a reason or gives a whole object; the
// sanitizer build checks that none reads outside the data on the way.
TEST(RootCorruptInput, BitFlipsAreRefusedOrReadWhole) {
    ScratchDir dir;
    for (const auto &source : damageSources(dir)) {
        SCOPED_TRACE(source);
        auto bytes = rootfile::test::readBytes(source);
        const auto intact = readEverything(source);
        ASSERT_FALSE(intact.empty());
        for (const auto &o : intact) {
            // Only a class this module does not read is refused.
            EXPECT_TRUE(o.status || o.status.code == RootError::WrongClass)
                << o.what << ": " << o.status.message;
            EXPECT_EQ(o.defect, "") << o.what;
        }
        std::string damaged = dir.file("flip.root");
        size_t step = std::max<size_t>(1, bytes.size() / 400);
        size_t refused = 0;
        for (size_t pos = 0; pos < bytes.size(); pos += step) {
            auto copy = bytes;
            copy[pos] ^= static_cast<uint8_t>(1u << (pos % 8));
            rootfile::test::writeBytes(damaged, copy);
            for (const auto &o : readEverything(damaged)) {
                if (!o.status) {
                    ++refused;
                    EXPECT_FALSE(o.status.message.empty()) << o.what << ", flip at " << pos;
                }
                EXPECT_EQ(o.defect, "") << o.what << ", flip at " << pos;
            }
        }
        EXPECT_GT(refused, 0u) << "no flip was noticed";
    }
}

TEST(RootCorruptInput, ClearErrorsForMagicAndCompressedBlocks) {
    ScratchDir dir;
    std::string path = writeSample(dir);
    auto bytes = rootfile::test::readBytes(path);

    auto magic = bytes;
    magic[1] = 'X';
    rootfile::test::writeBytes(dir.file("magic.root"), magic);
    std::unique_ptr<RootFileReader> r;
    EXPECT_EQ(RootFileReader::open(dir.file("magic.root"), r).code, RootError::BadMagic);

    ASSERT_TRUE(RootFileReader::open(path, r));
    RootKey key;
    ASSERT_TRUE(r->findKey("Energy/E", key));
    ASSERT_LT(key.nbytes - key.keyLength, key.objectLength) << "the sample must be compressed";
    auto packed = bytes;
    packed[key.seek + static_cast<uint64_t>(key.keyLength) + 40] ^= 0xFF;
    rootfile::test::writeBytes(dir.file("packed.root"), packed);
    ASSERT_TRUE(RootFileReader::open(dir.file("packed.root"), r));
    ASSERT_TRUE(r->findKey("Energy/E", key));
    Th1dRecord h;
    EXPECT_EQ(r->readTh1(key, h).code, RootError::Compression);

    EXPECT_EQ(RootFileReader::open(dir.file("absent.root"), r).code, RootError::Io);
}

TEST(RootCorruptInput, KeyAndBasketLengthsPastTheEnd) {
    ScratchDir dir;
    std::string path = writeSampleTree(dir);
    std::unique_ptr<RootFileReader> r;
    ASSERT_TRUE(RootFileReader::open(path, r));
    RootKey key;
    ASSERT_TRUE(r->findKey("Data", key));
    RootPayload p;
    RootKey past = key;
    past.nbytes = 0x7FFFFF00;
    EXPECT_EQ(r->readPayload(past, p).code, RootError::Truncated);
    past = key;
    past.seek = r->size() - 4;
    EXPECT_EQ(r->readPayload(past, p).code, RootError::Truncated);
    // Baskets are read by seek and length from the tree, the same way.
    std::unique_ptr<RootTreeReader> tree;
    ASSERT_TRUE(RootTreeReader::open(*r, key, tree));
    const RootBasketRef &basket = tree->branches()[0].baskets.at(0);
    EXPECT_EQ(r->readRecordAt(basket.seek, static_cast<int32_t>(r->size()), p).code,
              RootError::Truncated);
    EXPECT_EQ(r->readRecordAt(basket.seek, basket.bytes - 1, p).code, RootError::BadFormat);
    EXPECT_TRUE(r->readRecordAt(basket.seek, basket.bytes, p));
}

namespace {

// Offset of a branch's basket first-entry table in an uncompressed file: the flag byte,
// then the entries as big-endian 64-bit values.
size_t firstEntryTable(const std::vector<uint8_t> &bytes, const std::vector<RootBasketRef> &bs) {
    std::vector<uint8_t> pattern{1};
    for (const RootBasketRef &r : bs)
        for (int shift = 56; shift >= 0; shift -= 8)
            pattern.push_back(static_cast<uint8_t>(static_cast<uint64_t>(r.firstEntry) >> shift));
    auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    return at == bytes.end() ? 0 : static_cast<size_t>(at - bytes.begin()) + 1;
}

void putBigEndian(std::vector<uint8_t> &bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

// The tree "Data" of the file; the status of the first step that fails.
RootStatus openTree(const std::string &path, std::unique_ptr<RootFileReader> &file,
                    std::unique_ptr<RootTreeReader> &tree) {
    RootKey key;
    RootStatus s = RootFileReader::open(path, file);
    if (s)
        s = file->findKey("Data", key);
    if (s)
        s = RootTreeReader::open(*file, key, tree);
    return s;
}

} // namespace

// Basket first entries come from the file: a huge, negative, out-of-order or overlong one
// must give an error, never entry arithmetic that overflows into a read outside a basket.
TEST(RootCorruptInput, BasketFirstEntriesOutsideTheirBranch) {
    ScratchDir dir;
    const std::string path = writeSampleTree(dir, 0);
    const auto bytes = rootfile::test::readBytes(path);
    std::vector<std::vector<RootBasketRef>> tables;
    {
        std::unique_ptr<RootFileReader> r;
        std::unique_ptr<RootTreeReader> t;
        ASSERT_TRUE(openTree(path, r, t));
        for (const RootBranchInfo &b : t->branches()) {
            ASSERT_GE(b.baskets.size(), 3u) << b.name;
            tables.push_back(b.baskets);
        }
    }
    struct Case {
        const char *what;
        size_t basket;
        uint64_t first;
    };
    const Case cases[] = {
        {"sign bit set, as in a damaged 6.20 reference file", 0, 0x800000000000001BULL},
        {"negative", 1, static_cast<uint64_t>(-5)},
        {"far past the branch's entries", 1, 0x7FFFFFFFFFFFFFF0ULL},
        {"before the basket ahead of it", 2, 1},
        {"more entries in the basket before it than its bytes hold", 1, 399},
    };
    for (size_t branch = 0; branch < tables.size(); ++branch)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", branch " + std::to_string(branch));
            size_t table = firstEntryTable(bytes, tables[branch]);
            ASSERT_NE(table, 0u);
            auto damaged = bytes;
            putBigEndian(damaged, table + 8 * c.basket, c.first);
            std::string damagedPath = dir.file("first.root");
            rootfile::test::writeBytes(damagedPath, damaged);

            std::unique_ptr<RootFileReader> r;
            std::unique_ptr<RootTreeReader> t;
            RootStatus s = openTree(damagedPath, r, t);
            if (s) {
                uint16_t value = 0;
                std::vector<int16_t> values;
                const std::string &name = t->branches()[branch].name;
                ASSERT_TRUE(branch == 0 ? t->bind(name, RootValueType::UInt16, &value)
                                        : t->bind(name, RootValueType::ShortArray, &values));
                for (int64_t e = 0; e < t->entries() && s; ++e)
                    s = t->loadEntry(e);
            }
            ASSERT_FALSE(s);
            EXPECT_EQ(s.code, RootError::BadFormat) << s.message;
        }
}

// A basket that fails part-way through its entry offsets must leave nothing behind: the
// basket read before it is read again, not paired with the failed one's offsets.
TEST(RootCorruptInput, AFailedBasketLeavesNoStateBehind) {
    ScratchDir dir;
    const std::string path = writeSampleTree(dir, 0);
    std::unique_ptr<RootFileReader> r;
    std::unique_ptr<RootTreeReader> t;
    ASSERT_TRUE(openTree(path, r, t));
    const RootBasketRef second = t->branches().at(1).baskets.at(1);
    // The offset table ends with the last entry's start, then a closing zero.
    auto bytes = rootfile::test::readBytes(path);
    const size_t lastStart = second.seek + static_cast<size_t>(second.bytes) - 8;
    for (size_t i = 0; i < 4; ++i)
        bytes[lastStart + i] = i == 0 ? 0x7F : 0xFF;
    rootfile::test::writeBytes(path, bytes);

    ASSERT_TRUE(openTree(path, r, t));
    std::vector<int16_t> samples;
    ASSERT_TRUE(t->bind("Samples", RootValueType::ShortArray, &samples));
    const std::vector<int16_t> entryOne{1};
    ASSERT_TRUE(t->loadEntry(1));
    EXPECT_EQ(samples, entryOne);
    EXPECT_EQ(t->loadEntry(second.firstEntry).code, RootError::BadFormat);
    ASSERT_TRUE(t->loadEntry(1));
    EXPECT_EQ(samples, entryOne);
}

// A counted array member of the tree (the cluster ranges) with a negative count must be a
// read error, not a vector sized from it.
TEST(RootCorruptInput, NegativeArrayCountInTheTreeIsAReadError) {
    ScratchDir dir;
    const std::string path = writeSampleTree(dir, 0);
    auto bytes = rootfile::test::readBytes(path);
    // No cluster ranges, the six 64-bit settings after them, then the two array flags.
    std::vector<uint8_t> clusters(4, 0);
    for (int64_t v : {1000000000000LL, 1000000000000LL, 0LL, -300000000LL, -30000000LL, 1000000LL})
        for (int shift = 56; shift >= 0; shift -= 8)
            clusters.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> shift));
    clusters.insert(clusters.end(), {0, 0});
    auto at = std::search(bytes.begin(), bytes.end(), clusters.begin(), clusters.end());
    ASSERT_NE(at, bytes.end());
    std::fill(at, at + 4, 0xFF);                        // count -1
    *(at + static_cast<long>(clusters.size()) - 2) = 1; // range ends present
    rootfile::test::writeBytes(path, bytes);

    std::unique_ptr<RootFileReader> r;
    std::unique_ptr<RootTreeReader> t;
    EXPECT_EQ(openTree(path, r, t).code, RootError::BadFormat);
}
