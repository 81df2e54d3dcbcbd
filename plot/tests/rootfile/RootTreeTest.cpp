/*
 * Writes trees to a scratch folder and reads them back. ListEvent holds one entry's values, and
 * its member addresses are given to the writer as sources and to the reader as targets. Because
 * set derives every value from the entry number, a test can load an arbitrary entry and compare it
 * with a freshly computed one. writeList produces the files for the two large round trips; the
 * other tests cover an empty tree, refused settings and a file without a tree.
 */
#include "RootTestSupport.h"
#include "RootTreeReader.h"
#include "RootTreeWriter.h"

#include <gtest/gtest.h>

using namespace rootfile;
using rootfile::test::ScratchDir;

namespace {

// The branch buffers of a list tree, filled with a value pattern per entry.
struct ListEvent {
    uint16_t channel = 0, board = 0, energy = 0, energyShort = 0;
    uint64_t timestamp = 0;
    double calibEnergy = 0;
    uint32_t flags = 0;
    int32_t probe = -1;
    std::vector<int16_t> samples;

    void set(int64_t i) {
        channel = static_cast<uint16_t>(i % 16);
        // Every seventh entry, starting with 0, holds the largest 16-bit value; entry 8 holds 8 %
        // 3 = 2.
        board = i % 7 == 0 ? 65535 : static_cast<uint16_t>(i % 3);
        // Wraps at 65536 on purpose, so the full 16-bit range is covered: entry 5042 gives 65546,
        // stored as 10.
        energy = static_cast<uint16_t>(i * 13);
        energyShort = static_cast<uint16_t>(i * 5);
        // The 2^45 offset needs more than 32 bits, so a timestamp cut to 32 bits cannot match.
        timestamp = (uint64_t(1) << 45) + static_cast<uint64_t>(i) * 1000;
        calibEnergy = 0.25 * static_cast<double>(i);
        flags = static_cast<uint32_t>(i) * 0x1001;
        probe = i % 2 ? static_cast<int32_t>(i % 9) : -1;
        // Even entries have no samples and odd ones have i % 40, each equal to -i. Entry 41 thus
        // holds a single -41 and entry 19999 holds 39 values, which makes the entry size vary from
        // one to the next.
        samples.assign(static_cast<size_t>(i % 2 ? i % 40 : 0), static_cast<int16_t>(-i));
    }

    // Passes out pointers into this object, so it must stay in place and alive while the writer
    // fills from it. The order given here is the branch order in the file.
    std::vector<RootBranchSpec> branches() {
        return {{"Channel", RootLeafType::UInt16, &channel},
                {"Timestamp", RootLeafType::UInt64, &timestamp},
                {"Board", RootLeafType::UInt16, &board},
                {"Energy", RootLeafType::UInt16, &energy},
                {"CalibEnergy", RootLeafType::Double, &calibEnergy},
                {"EnergyShort", RootLeafType::UInt16, &energyShort},
                {"Flags", RootLeafType::UInt32, &flags},
                {"Probe", RootLeafType::Int32, &probe},
                {"Samples", RootLeafType::ShortArray, &samples}};
    }

    // A template so that it serves both RootTreeReader and RootChain. A failed ASSERT returns only
    // from this function, and the calling test goes on.
    template <typename Reader> void bind(Reader &r) {
        ASSERT_TRUE(r.bind("Channel", RootValueType::UInt16, &channel));
        ASSERT_TRUE(r.bind("Timestamp", RootValueType::UInt64, &timestamp));
        ASSERT_TRUE(r.bind("Board", RootValueType::UInt16, &board));
        ASSERT_TRUE(r.bind("Energy", RootValueType::UInt16, &energy));
        ASSERT_TRUE(r.bind("CalibEnergy", RootValueType::Double, &calibEnergy));
        ASSERT_TRUE(r.bind("EnergyShort", RootValueType::UInt16, &energyShort));
        ASSERT_TRUE(r.bind("Flags", RootValueType::UInt32, &flags));
        ASSERT_TRUE(r.bind("Probe", RootValueType::Int32, &probe));
        ASSERT_TRUE(r.bind("Samples", RootValueType::ShortArray, &samples));
    }

    // Exact comparison is right for calibEnergy too, since multiples of 0.25 of this size are
    // represented exactly.
    bool operator==(const ListEvent &) const = default;
};

// ev is declared before w because the writer reads its members, so it must outlive the writer.
// Returns the paths written, or an empty list when create fails.
std::vector<std::string> writeList(const std::string &path, int64_t n, RootTreeOptions options) {
    ListEvent ev;
    std::unique_ptr<RootTreeWriter> w;
    RootStatus s = RootTreeWriter::create(path, "Data", "Merovix UNFILTERED events TTree",
                                          ev.branches(), options, w);
    EXPECT_TRUE(s) << s.message;
    if (!s)
        return {};
    for (int64_t i = 0; i < n; ++i) {
        ev.set(i);
        // fill takes no arguments: it picks up the values set has just placed in ev. A positive
        // result means success.
        EXPECT_GT(w->fill(), 0);
    }
    // totalEntries counts over every file, entries only in the current one. The two agree as long
    // as there is one file and differ after a move to the next.
    EXPECT_EQ(w->totalEntries(), n);
    if (w->files().size() == 1)
        EXPECT_EQ(w->entries(), n);
    else
        EXPECT_LT(w->entries(), n);
    s = w->write();
    EXPECT_TRUE(s) << s.message;
    return w->files();
}

} // namespace

TEST(RootTree, ListTreeReadsBackEntryByEntry) {
    ScratchDir dir;
    // Enough entries for several baskets per branch.
    const int64_t n = 20000;
    auto files = writeList(dir.file("Data_run7.root"), n, {});
    ASSERT_EQ(files.size(), 1u);
    std::unique_ptr<RootFileReader> file;
    ASSERT_TRUE(RootFileReader::open(files[0], file));
    std::string treeName;
    ASSERT_TRUE(findFirstTree(*file, treeName));
    EXPECT_EQ(treeName, "Data");
    RootKey key;
    ASSERT_TRUE(file->findKey("Data", key));
    std::unique_ptr<RootTreeReader> tree;
    RootStatus s = RootTreeReader::open(*file, key, tree);
    ASSERT_TRUE(s) << s.message;
    EXPECT_EQ(tree->entries(), n);
    EXPECT_EQ(tree->title(), "Merovix UNFILTERED events TTree");
    ASSERT_EQ(tree->branches().size(), 9u);
    // Branch 1 is Timestamp: 20000 entries of 8 bytes are 160000 bytes, expected to fill more than
    // two baskets.
    EXPECT_GT(tree->branches()[1].baskets.size(), 2u);
    ListEvent got, want;
    got.bind(*tree);
    // Mixes first, middle and last entries and ends with a jump back to 3, so an earlier basket
    // has to be found again. Entry 10000 has no samples after 4001 had one, so leftovers in the
    // vector would show.
    for (int64_t i : {int64_t(0), int64_t(1), int64_t(4001), n / 2, n - 1, int64_t(3)}) {
        s = tree->loadEntry(i);
        ASSERT_TRUE(s) << s.message;
        want.set(i);
        EXPECT_EQ(got, want) << "entry " << i;
    }
    // Valid entries run from 0 to n - 1.
    EXPECT_EQ(tree->loadEntry(n).code, RootError::NotFound);
    EXPECT_EQ(tree->bind("Missing", RootValueType::Int32, &got.probe).code, RootError::NotFound);
    EXPECT_EQ(tree->bind("Samples", RootValueType::Int32, &got.probe).code, RootError::WrongClass);
}

TEST(RootTree, SizeLimitMovesToNumberedFilesReadAsOneChain) {
    ScratchDir dir;
    RootTreeOptions options;
    options.basketSize = 4000;
    options.maxTreeSize = 60000;
    const int64_t n = 30000;
    auto files = writeList(dir.file("Data_run7.root"), n, options);
    ASSERT_GE(files.size(), 3u);
    // The first file keeps the plain name; later ones get their number before the extension,
    // starting at 1.
    EXPECT_EQ(files[1], dir.file("Data_run7_1.root"));
    EXPECT_EQ(files[2], dir.file("Data_run7_2.root"));
    RootChain chain("Data");
    int64_t sum = 0;
    for (const auto &f : files) {
        RootStatus s = chain.add(f);
        ASSERT_TRUE(s) << s.message;
        // The file just added is the last one, so its index is files() - 1.
        sum += chain.tree(chain.files() - 1)->entries();
    }
    EXPECT_EQ(chain.entries(), n);
    EXPECT_EQ(sum, n);
    ListEvent got, want;
    got.bind(chain);
    // The odd step alternates between entries with and without samples and crosses the file
    // boundaries without reading all 30000.
    for (int64_t i = 0; i < n; i += 997) {
        RootStatus s = chain.loadEntry(i);
        ASSERT_TRUE(s) << s.message;
        want.set(i);
        ASSERT_EQ(got, want) << "entry " << i;
    }
    EXPECT_EQ(chain.loadEntry(n).code, RootError::NotFound);
    EXPECT_EQ(chain.bind("Nothing", RootValueType::Int32, &got.probe).code, RootError::NotFound);
}

TEST(RootTree, EmptyTreeAndWriteOnce) {
    ScratchDir dir;
    ListEvent ev;
    std::unique_ptr<RootTreeWriter> w;
    ASSERT_TRUE(RootTreeWriter::create(dir.file("DataR_run1.root"), "Data_R",
                                       "Merovix RAW events TTree", ev.branches(), {}, w));
    ASSERT_TRUE(w->write());
    // write ends the tree, so a later fill is refused with State instead of adding an entry.
    EXPECT_EQ(w->fill(), -1);
    EXPECT_EQ(w->status().code, RootError::State);
    std::unique_ptr<RootFileReader> file;
    // The writer still exists here, so the file must be complete after write itself, not only once
    // the writer is destroyed.
    ASSERT_TRUE(RootFileReader::open(dir.file("DataR_run1.root"), file));
    RootKey key;
    ASSERT_TRUE(file->findKey("Data_R", key));
    std::unique_ptr<RootTreeReader> tree;
    ASSERT_TRUE(RootTreeReader::open(*file, key, tree));
    EXPECT_EQ(tree->entries(), 0);
    EXPECT_EQ(tree->loadEntry(0).code, RootError::NotFound);
}

TEST(RootTree, UnusableSettingsAreRefused) {
    ScratchDir dir;
    ListEvent ev;
    std::unique_ptr<RootTreeWriter> w;
    RootTreeOptions tiny;
    tiny.basketSize = 0;
    EXPECT_EQ(RootTreeWriter::create(dir.file("a.root"), "Data", "", ev.branches(), tiny, w).code,
              RootError::BadArgument);
    EXPECT_EQ(RootTreeWriter::create(dir.file("b.root"), "Data", "",
                                     {{"Channel", RootLeafType::UInt16, nullptr}}, {}, w)
                  .code,
              RootError::BadArgument);
    EXPECT_EQ(
        RootTreeWriter::create(dir.file("no/such/c.root"), "Data", "", ev.branches(), {}, w).code,
        RootError::Io);
    // All three calls were given the same pointer, and none may leave a writer in it.
    EXPECT_FALSE(w);
}

TEST(RootTree, FirstTreeOfAFileWithoutTreeIsNotFound) {
    ScratchDir dir;
    std::string path = dir.file("no-tree.root");
    {
        // The inner block destroys the writer before the file is opened for reading.
        std::unique_ptr<RootFileWriter> w;
        ASSERT_TRUE(RootFileWriter::create(path, "", {}, w));
        ASSERT_TRUE(w->close());
    }
    std::unique_ptr<RootFileReader> file;
    ASSERT_TRUE(RootFileReader::open(path, file));
    std::string name;
    EXPECT_EQ(findFirstTree(*file, name).code, RootError::NotFound);
}
