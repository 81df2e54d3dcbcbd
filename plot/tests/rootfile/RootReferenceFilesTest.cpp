// Files written by ROOT itself (5.34 to 6.26): what the reader must accept from outside.

#include "RootTreeReader.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rootfile;

namespace {

// The folder comes from the VELK_ROOT_TESTDATA macro, which the build must define as something a
// std::string can be made from.
std::string reference(const char *name) {
    return std::string(VELK_ROOT_TESTDATA) + "/" + name;
}

// Uses EXPECT because ASSERT only compiles in functions returning void. On failure the caller gets
// whatever open left in r, so every test asserts the pointer before using it.
std::unique_ptr<RootFileReader> openReference(const char *name) {
    std::unique_ptr<RootFileReader> r;
    RootStatus s = RootFileReader::open(reference(name), r);
    EXPECT_TRUE(s) << s.message;
    return r;
}

// Works in two steps, finding the key and then opening the tree. The second runs only if the first
// succeeded, so the message reported belongs to the step that failed. The callers keep the file
// reader in a local declared before the tree, so the tree is destroyed first.
std::unique_ptr<RootTreeReader> openTree(const RootFileReader &file, const char *path) {
    RootKey key;
    std::unique_ptr<RootTreeReader> t;
    RootStatus s = file.findKey(path, key);
    if (s)
        s = RootTreeReader::open(file, key, t);
    EXPECT_TRUE(s) << s.message;
    return t;
}

} // namespace

TEST(RootReferenceFiles, FloatHistogramsOfRoot6) {
    auto r = openReference("uproot-histograms.root");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->keys().size(), 3u);
    Th1dRecord h;
    RootStatus s = r->readTh1(r->keys()[0], h);
    ASSERT_TRUE(s) << s.message;
    EXPECT_EQ(h.name, "one");
    EXPECT_EQ(h.title, "numero uno");
    EXPECT_EQ(h.x.bins, 10);
    EXPECT_EQ(h.x.low, -3);
    EXPECT_EQ(h.x.high, 3);
    EXPECT_EQ(h.stats.entries, 10000);
    // Twelve values for ten bins: index 0 is the underflow and index 11 the overflow, both empty
    // here. The ten bins between them add up to 10000, the entry count checked above.
    const std::vector<double> one = {0, 68, 285, 755, 1580, 2296, 2286, 1570, 795, 289, 76, 0};
    EXPECT_EQ(h.contents, one);
}

TEST(RootReferenceFiles, DoubleHistograms) {
    auto r = openReference("uproot-issue66.root");
    ASSERT_TRUE(r);
    Th1dRecord h;
    ASSERT_TRUE(r->readTh1(r->keys()[0], h));
    EXPECT_EQ(h.x.bins, 200);
    EXPECT_EQ(h.x.high, 28);
    EXPECT_EQ(h.stats.entries, 100000);
    // Index 0 is the underflow, so contents[1] is the first real bin.
    EXPECT_EQ(h.contents[1], 4814);
    EXPECT_EQ(h.contents[2], 45);

    auto r2 = openReference("uproot-issue-707.root");
    ASSERT_TRUE(r2);
    RootKey key;
    ASSERT_TRUE(r2->findKey("lar_M1_enrAll", key));
    // h still holds the 200-bin histogram of the first file, so the checks below also show that
    // readTh1 replaces what a reused record contained.
    ASSERT_TRUE(r2->readTh1(key, h));
    EXPECT_EQ(h.x.bins, 76);
    // 76 bins plus underflow and overflow make 78 squared weights.
    EXPECT_EQ(h.sumw2.size(), 78u);
    // The contents here are weighted and not whole numbers, hence a tolerance instead of the exact
    // comparison used for plain counts.
    EXPECT_NEAR(h.contents[1], 13.565217391304348, 1e-12);
    EXPECT_NEAR(h.stats.entries, 247887.99457439745, 1e-6);
    // A key of a class this module does not read is refused, not misread.
    ASSERT_TRUE(r2->findKey("NumberOfPrimariesEdep", key));
    EXPECT_EQ(r2->readTh1(key, h).code, RootError::WrongClass);
}

TEST(RootReferenceFiles, SubDirectories) {
    auto r = openReference("uproot-issue-240.root");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->keys().size(), 1u);
    std::vector<RootKey> keys;
    // Lists a directory from its own key, without a path; the lookup below reaches the same level
    // through a path with a slash. The directory name contains spaces, which must not split it.
    ASSERT_TRUE(r->directoryKeys(r->keys()[0], keys));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].className, "TGraphAsymmErrors");
    RootKey key;
    EXPECT_TRUE(r->findKey("Expected limit 1lbb/Graph1D_y1", key));

    auto r2 = openReference("uproot-issue38a.root");
    ASSERT_TRUE(r2);
    auto tree = openTree(*r2, "ntupler/tree");
    ASSERT_TRUE(tree);
    EXPECT_GT(tree->branches().size(), 0u);
}

TEST(RootReferenceFiles, SimpleTreeOfIntFloatAndText) {
    auto r = openReference("uproot-simple.root");
    ASSERT_TRUE(r);
    std::string name;
    ASSERT_TRUE(findFirstTree(*r, name));
    EXPECT_EQ(name, "tree");
    auto tree = openTree(*r, "tree");
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->entries(), 4);
    int32_t one = 0;
    double two = 0;
    uint16_t oneShort = 0;
    ASSERT_TRUE(tree->bind("one", RootValueType::Int32, &one));
    ASSERT_TRUE(tree->bind("two", RootValueType::Double, &two));
    // A second binding on the same branch adds a target instead of replacing the first: one
    // loadEntry must fill both variables, each in its own type.
    ASSERT_TRUE(tree->bind("one", RootValueType::UInt16, &oneShort));
    // The refused call passes the address of one, which is already bound. The loop below shows
    // that the earlier binding still works afterwards.
    EXPECT_EQ(tree->bind("three", RootValueType::Int32, &one).code, RootError::Unsupported);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(tree->loadEntry(i));
        EXPECT_EQ(one, i + 1);
        EXPECT_EQ(oneShort, i + 1);
        // The tolerance leaves room for values rounded to single precision: near 4.4 neighbouring
        // floats lie about 4.8e-7 apart.
        EXPECT_NEAR(two, 1.1 * (i + 1), 1e-6);
    }
}

// Both files must give identical values, so one set of expectations serves for the two. A failed
// ASSERT leaves the whole test, so the second file is then not tried.
TEST(RootReferenceFiles, EveryBasicLeafTypeCompressedAndNot) {
    for (const char *name :
         {"uproot-sample-6.20.04-uncompressed.root", "uproot-sample-6.20.04-zlib.root"}) {
        SCOPED_TRACE(name);
        auto r = openReference(name);
        ASSERT_TRUE(r);
        auto tree = openTree(*r, "sample");
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->entries(), 30);
        int32_t n = 0, i4 = 0;
        int8_t i1 = 0;
        uint8_t u1 = 0;
        int16_t i2 = 0;
        uint16_t u2 = 0;
        uint32_t u4 = 0;
        int64_t i8 = 0;
        uint64_t u8 = 0;
        double f4 = 0, f8 = 0;
        bool b = false;
        ASSERT_TRUE(tree->bind("n", RootValueType::Int32, &n));
        ASSERT_TRUE(tree->bind("b", RootValueType::Bool, &b));
        ASSERT_TRUE(tree->bind("i1", RootValueType::Int8, &i1));
        ASSERT_TRUE(tree->bind("u1", RootValueType::UInt8, &u1));
        ASSERT_TRUE(tree->bind("i2", RootValueType::Int16, &i2));
        ASSERT_TRUE(tree->bind("u2", RootValueType::UInt16, &u2));
        ASSERT_TRUE(tree->bind("i4", RootValueType::Int32, &i4));
        ASSERT_TRUE(tree->bind("u4", RootValueType::UInt32, &u4));
        ASSERT_TRUE(tree->bind("i8", RootValueType::Int64, &i8));
        ASSERT_TRUE(tree->bind("u8", RootValueType::UInt64, &u8));
        ASSERT_TRUE(tree->bind("f4", RootValueType::Double, &f4));
        ASSERT_TRUE(tree->bind("f8", RootValueType::Double, &f8));
        int32_t f8AsInt = 0;
        // Bound a second time to check the conversion from a floating-point leaf to an integer
        // target.
        ASSERT_TRUE(tree->bind("f8", RootValueType::Int32, &f8AsInt));
        for (int e = 0; e < 30; ++e) {
            RootStatus s = tree->loadEntry(e);
            ASSERT_TRUE(s) << s.message;
            EXPECT_EQ(n, e % 5);
            EXPECT_EQ(b, e % 2 == 0);
            // Signed leaves run from -15 to 14 and unsigned ones from 0 to 29, so a lost sign or a
            // swapped byte order shows up within the 30 entries.
            EXPECT_EQ(i1, e - 15);
            EXPECT_EQ(u1, e);
            EXPECT_EQ(i2, e - 15);
            EXPECT_EQ(u2, e);
            EXPECT_EQ(i4, e - 15);
            EXPECT_EQ(u4, static_cast<uint32_t>(e));
            EXPECT_EQ(i8, e - 15);
            EXPECT_EQ(u8, static_cast<uint64_t>(e));
            EXPECT_NEAR(f4, e - 14.9, 1e-5);
            EXPECT_NEAR(f8, e - 14.9, 1e-12);
            // Entry 0 holds -14.9 and must give -14, not -15; entry 14 holds -0.9 and gives 0.
            EXPECT_EQ(f8AsInt, static_cast<int32_t>(f8)); // truncated like a C++ cast
        }
    }
}

TEST(RootReferenceFiles, LastBasketKeptInsideTheTree) {
    auto r = openReference("uproot-foriter.root");
    ASSERT_TRUE(r);
    auto tree = openTree(*r, "foriter");
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->entries(), 46);
    // Starts at -1 because entry 0 holds 0: a load that wrote nothing would otherwise pass.
    int32_t data = -1;
    ASSERT_TRUE(tree->bind("data", RootValueType::Int32, &data));
    for (int e = 0; e < 46; ++e) {
        RootStatus s = tree->loadEntry(e);
        ASSERT_TRUE(s) << "entry " << e << ": " << s.message;
        // Each value equals its entry number, so reading from the wrong basket or offset is
        // visible at once, right up to the last entry, 45.
        EXPECT_EQ(data, e);
    }
}
