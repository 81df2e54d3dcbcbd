// Dump files: header layout, value blocks of every entity kind, the file-name
// rules, append mode, and the reader's refusals of damaged headers.
#include <cmath>
#include <cstring>
#include <limits>

#include "DumpTestSupport.h"
#include "TestSupport.h"
#include "VELKROBuffDumper.h"

using namespace dumptest;

namespace {

// NaN is the marker softwareCollection tests for: it compares unequal to itself, so that code gets
// no record. An ordinary number here would be stored as a value.
constexpr double kNoRecord = std::numeric_limits<double>::quiet_NaN();

// A context of the geometry named in the issue: 16 channels, 2 groups, no
// LVDS, 9 traces, no HV, one monitor output, no VGA, no watchdog.
void setGeometry(DigitizerContext *ctx) {
    // Only the non-zero counts are set, so the others must already be zero in the context. Traces
    // are counted as analog plus digital, 3 + 6 = 9. HeaderWordsFollowTheBoardGeometry depends on
    // these exact numbers.
    c_BoardDescriptor_t &d = ctx->BrdDescr;
    d.ChannelCount = 16;
    d.GroupCount = 2;
    d.AnalogTraceCount = 3;
    d.DigitalTraceCount = 6;
    d.MonOutCount = 1;
}

// Closes the file on every way out of a test, including the early return of a failed ASSERT. It
// also runs after an explicit c_bdclose, so closing an already closed DumpFile has to stay
// harmless.
struct DumpFileGuard {
    DumpFile df{};
    ~DumpFileGuard() { c_bdclose(&df); }
};

// Releases what c_bdopenr attached to the info. It also runs after a refused open, so the info
// must be fit for freeing then too.
struct HeaderGuard {
    DumpHeaderInfo info{};
    ~HeaderGuard() { c_bdfreeinfo(&info); }
};

// Writes a header, checks its raw words in the file, then reads it back through c_bdopenr. The raw
// check pins the layout on disk, which a round trip alone would not notice changing on both sides.
TEST(DumpFile, HeaderWordsFollowTheBoardGeometry) {
    TempDir dir;
    dppltest::TestContext ctx;
    setGeometry(ctx.get());
    ctx->ROAllocSize = 4096;
    ctx->Channels[3].EventsCapacity = 77;
    DumpFileGuard w;
    ASSERT_EQ(c_bdopenw(ctx.get(), &w.df, dir.file("run").c_str(), DUMP_MODE_NEW, 5), 0);
    // Word 0, the descriptor, the readout size, 16 event counts and the wave samples make 20
    // words. The value words add 1 for the board, 2 for groups, 16 for channels, 9 for traces and
    // 1 for the monitor output, so 20 + 29 = 49.
    EXPECT_EQ(w.df.NHeaderWords, 49u);
    EXPECT_EQ(w.df.SeqNumber, 5u);
    EXPECT_TRUE(c_bdopened(&w.df));
    ASSERT_EQ(c_bdclose(&w.df), 0);
    EXPECT_FALSE(c_bdopened(&w.df));

    const std::vector<uint8_t> bytes = readFile(dir.file("run_5.dat"));
    // wordAt indexes without a bounds check, so the size must be established before the words are
    // read.
    ASSERT_GE(bytes.size(), 49u * 4);
    EXPECT_EQ(wordAt(bytes, 0), 0x10000000u | 49);
    // A word after word 0 holds its meaning from bit 24, an entity index from bit 18 and the byte
    // size of its block in the low bits. Here meaning 1 announces 872 bytes, 0x01000368.
    EXPECT_EQ(wordAt(bytes, 4), 0x01000000u | 872) << "descriptor";
    EXPECT_EQ(wordAt(bytes, 8), 0x02000004u) << "readout-buffer size";
    // The event words start at byte 12, after word 0, the descriptor and the readout size. Channel
    // 15 is therefore at 12 + 60 = 72 and reads 0x033C0004, since 15 shifted left by 18 is
    // 0x3C0000.
    EXPECT_EQ(wordAt(bytes, 12 + 4 * 15), 0x03000004u | 15u << 18) << "events of channel 15";
    EXPECT_EQ(wordAt(bytes, 12 + 4 * 16), 0x04000004u) << "wave samples";
    // The rest are value words: without collections their blocks are empty.
    EXPECT_EQ(bytes.size(), 49u * 4 + 872 + 4 + 16 * 4 + 4);

    HeaderGuard r;
    DumpFileGuard rf;
    ASSERT_EQ(c_bdopenr(&rf.df, &r.info, dir.file("run_5.dat").c_str()), 0);
    EXPECT_EQ(r.info.BrdDescr.ChannelCount, 16);
    EXPECT_EQ(r.info.ROBufferSize, 4096u);
    EXPECT_EQ(r.info.EventsPerChannel[3], 77u);
    // No event data was written, so the data would start exactly where the file ends: 196 + 872 +
    // 4 + 64 + 4 = 1140 bytes.
    EXPECT_EQ(rf.df.DataStart, static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(c_bdopened(&rf.df));
}

// One collection per entity kind, codes in separate ranges, one code of each
// range without a record (-1.0 in its block).
struct EveryKindContext : dppltest::TestContext {
    EveryKindContext() {
        // Two channels but one of everything else, so that channel 1 can stand for an entity
        // without a collection.
        c_BoardDescriptor_t &d = ctx.BrdDescr;
        d.ChannelCount = 2;
        d.GroupCount = 1;
        d.LVDSGroupCount = 1;
        d.AnalogTraceCount = 1;
        d.HVChannelCount = 1;
        d.MonOutCount = 1;
        d.VGACount = 1;
        d.WatchDogCount = 1;
        ctx.HVChannels[0].HVRangeCount = 1;
        ctx.HVChannels[0].HVActiveRange = 1; // a range kind, not an index
        // Codes run on from the first one: 100 holds 1, 101 has no record and 102 holds 3. The gap
        // shows that a value's place in the block follows its code, not the number of records.
        ctx.BoardParams = softwareCollection(&ctx, 100, {1, kNoRecord, 3});
        ctx.GroupParams[0] = softwareCollection(&ctx.GroupParams[0], 200, {21, 22});
        ctx.Channels[0].Params = softwareCollection(&ctx.Channels[0], 300, {31, kNoRecord, 33});
        // channel 1 has no collection of its own
        ctx.LVDSGroupParams[0] = softwareCollection(&ctx.LVDSGroupParams[0], 400, {41});
        // The owner passed here is the TraceOwners entry, while groups, LVDS groups, monitor
        // outputs, VGAs and watchdogs pass the address of their own collection slot.
        ctx.TraceParams[0] = softwareCollection(&ctx.TraceOwners[0], 500, {51, 52});
        ctx.HVChannels[0].Params = softwareCollection(&ctx.HVChannels[0], 600, {61});
        ctx.HVChannels[0].HVRanges[0].Params =
            softwareCollection(&ctx.HVChannels[0].HVRanges[0], 700, {71, 72});
        ctx.MonOutParams[0] = softwareCollection(&ctx.MonOutParams[0], 800, {81});
        ctx.VGAParams[0] = softwareCollection(&ctx.VGAParams[0], 900, {91, 92});
        ctx.WatchDogParams[0] = softwareCollection(&ctx.WatchDogParams[0], 1000, {101, 102});
    }
};

// Copies a block so that it can be compared as a vector. The real length is unknown here, so n
// must equal the number of codes the entity was given.
std::vector<double> block(const double *values, size_t n) {
    // A block the reader did not supply becomes an empty vector, which fails the comparison with a
    // readable message instead of a null access.
    if (values == nullptr)
        return {};
    return std::vector<double>(values, values + n);
}

// Writes the header of an EveryKindContext into dir; the file's path.
std::string writeEveryKind(const TempDir &dir) {
    // The checks below are EXPECT because ASSERT needs a function returning void. After a failed
    // open the path is still returned, and the caller notices when reading.
    EveryKindContext ctx;
    DumpFileGuard w;
    EXPECT_EQ(c_bdopenw(ctx.get(), &w.df, dir.file("all").c_str(), DUMP_MODE_NEW, 1), 0);
    EXPECT_EQ(c_bdclose(&w.df), 0);
    return dir.file("all_1.dat");
}

// Every recorded value is different, so a block stored under the wrong entity shows up. Small
// whole numbers are exact in a double, which allows comparing with equality.
TEST(DumpFile, ValueBlocksRecordEveryEntityKind) {
    TempDir dir;
    const std::string path = writeEveryKind(dir);
    HeaderGuard r;
    DumpFileGuard rf;
    ASSERT_EQ(c_bdopenr(&rf.df, &r.info, path.c_str()), 0);
    const DumpHeaderInfo &i = r.info;
    EXPECT_EQ(block(i.BoardValues, 3), (std::vector<double>{1, -1, 3}));
    EXPECT_EQ(block(i.GroupValues[0], 2), (std::vector<double>{21, 22}));
    EXPECT_EQ(block(i.ChannelValues[0], 3), (std::vector<double>{31, -1, 33}));
    EXPECT_EQ(block(i.ChannelValues[1], 3), (std::vector<double>{-1, -1, -1}))
        << "an entity without a collection still gets its announced block";
    EXPECT_EQ(block(i.LVDSGroupValues[0], 1), (std::vector<double>{41}));
    EXPECT_EQ(block(i.TraceValues[0], 2), (std::vector<double>{51, 52}));
    EXPECT_EQ(block(i.HVChannelValues[0], 1), (std::vector<double>{61}));
    EXPECT_EQ(block(i.HVRangeValues[0], 2), (std::vector<double>{71, 72}));
    EXPECT_EQ(block(i.MonOutValues[0], 1), (std::vector<double>{81}));
    EXPECT_EQ(block(i.VGAValues[0], 2), (std::vector<double>{91, 92}));
    EXPECT_EQ(block(i.WatchDogValues[0], 2), (std::vector<double>{101, 102}));
}

TEST(DumpFile, FileNameRules) {
    TempDir dir;
    dppltest::TestContext ctx;
    const std::string prefix = dir.path() + "/";
    // Pads the last path component until the whole base name has 200 characters, the longest one
    // accepted. The subtraction is unsigned, so the folder path with its slash must not exceed 200
    // characters itself.
    const std::string base200 = prefix + std::string(200 - prefix.size(), 'n');
    DumpFileGuard w;

    ASSERT_EQ(c_bdopenw(ctx.get(), &w.df, base200.c_str(), DUMP_MODE_NEW, DUMP_MAX_SEQUENCE), 0);
    // 200 for the base, 1 for the underscore, 14 digits and 4 for the extension give 219.
    EXPECT_EQ(std::strlen(w.df.FileName), 219u);
    EXPECT_EQ(std::string(w.df.FileName), base200 + "_99999999999999.dat");

    struct Case {
        const char *what;
        std::string base;
        int mode;
        uint64_t sequence;
        int expected;
    };
    // Each case departs from an accepted call in one point. The too-long name is one character
    // over the limit, and DUMP_MAX_SEQUENCE + 1 is the first number of 15 digits.
    const Case cases[] = {
        {"201-character base name", base200 + "n", DUMP_MODE_NEW, 1, DUMP_NAME_TOO_LONG},
        {"15-digit number", base200, DUMP_MODE_NEW, DUMP_MAX_SEQUENCE + 1, DUMP_BAD_NUMBER},
        {"mode 0", base200, 0, 1, DUMP_BAD_MODE},
        {"mode 3", base200, 3, 1, DUMP_BAD_MODE},
        {"missing folder", prefix + "none/run", DUMP_MODE_NEW, 1, DUMP_FILE_ERROR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c_bdopenw(ctx.get(), &w.df, c.base.c_str(), c.mode, c.sequence), c.expected)
            << c.what;

    EXPECT_EQ(c_bdsetbf(nullptr, "x"), DUMP_NULL_ARGUMENT);
    EXPECT_EQ(c_bdsetbf(&w.df, (base200 + "n").c_str()), DUMP_NAME_TOO_LONG);
    EXPECT_EQ(c_bdopenw(ctx.get(), nullptr, "x", DUMP_MODE_NEW, 1), DUMP_NULL_ARGUMENT);
    EXPECT_EQ(c_bdclose(nullptr), DUMP_NULL_ARGUMENT);
    EXPECT_FALSE(c_bdopened(nullptr));

    // A fresh DumpFile has no base name, which c_bdnext refuses as a null argument. Once c_bdsetbf
    // has stored one, the same call succeeds.
    DumpFileGuard unnamed;
    EXPECT_EQ(c_bdnext(ctx.get(), &unnamed.df, DUMP_MODE_NEW), DUMP_NULL_ARGUMENT);
    ASSERT_EQ(c_bdsetbf(&unnamed.df, (prefix + "next").c_str()), 0);
    ASSERT_EQ(c_bdnext(ctx.get(), &unnamed.df, DUMP_MODE_NEW), 0);
    EXPECT_EQ(std::strlen(unnamed.df.FileName), prefix.size() + 4 + 1 + 14 + 4)
        << "numbered by the local time, 14 digits";
}

TEST(DumpFile, AppendWritesTheHeaderOnlyIntoANewFileAndNewNeverReplaces) {
    TempDir dir;
    dppltest::TestContext ctx;
    setGeometry(ctx.get());
    const std::string base = dir.file("app");
    DumpFileGuard w;
    ASSERT_EQ(c_bdopenw(ctx.get(), &w.df, base.c_str(), DUMP_MODE_APPEND, 3), 0);
    ASSERT_EQ(c_bdclose(&w.df), 0);
    const size_t headerBytes = readFile(base + "_3.dat").size();
    // readFile gives an empty vector for a file it cannot open, so without this check the size
    // comparisons below could pass as 0 against 0.
    ASSERT_GT(headerBytes, 0u);

    // The second append finds the file already there and must leave its length alone; a repeated
    // header would double it.
    ASSERT_EQ(c_bdopenw(ctx.get(), &w.df, base.c_str(), DUMP_MODE_APPEND, 3), 0);
    ASSERT_EQ(c_bdclose(&w.df), 0);
    EXPECT_EQ(readFile(base + "_3.dat").size(), headerBytes);

    // Mode 1 never replaces a file: the name in use takes the next free number
    // (two runs within one second, a clock set back in autumn).
    std::ofstream(base + "_4.dat") << "kept";
    // Numbers 3 and 4 are both taken, so the search has to go past more than one file. The number
    // found must also reach SeqNumber, not just the name.
    ASSERT_EQ(c_bdopenw(ctx.get(), &w.df, base.c_str(), DUMP_MODE_NEW, 3), 0);
    EXPECT_EQ(std::string(w.df.FileName), base + "_5.dat");
    EXPECT_EQ(w.df.SeqNumber, 5u);
    ASSERT_EQ(c_bdclose(&w.df), 0);
    EXPECT_EQ(readFile(base + "_3.dat").size(), headerBytes);
    EXPECT_EQ(readFile(base + "_4.dat").size(), 4u);
    EXPECT_EQ(readFile(base + "_5.dat").size(), headerBytes);
    // The largest number has no next one.
    ASSERT_EQ(c_bdopenw(ctx.get(), &w.df, base.c_str(), DUMP_MODE_NEW, DUMP_MAX_SEQUENCE), 0);
    // The file with the largest number now exists, so the next open finds its name in use and has
    // to fail rather than wrap or replace it.
    ASSERT_EQ(c_bdclose(&w.df), 0);
    EXPECT_EQ(c_bdopenw(ctx.get(), &w.df, base.c_str(), DUMP_MODE_NEW, DUMP_MAX_SEQUENCE),
              DUMP_FILE_ERROR);
}

// A valid header of word 0 plus the given words and blocks.
std::vector<uint8_t> header(const std::vector<uint32_t> &words,
                            const std::vector<uint8_t> &blocks) {
    // Word 0 counts itself, hence the + 1: two words give 0x10000003. The blocks follow unchecked,
    // so a case can announce more bytes than it supplies.
    std::vector<uint8_t> bytes;
    appendWord(bytes, 0x10000000u | static_cast<uint32_t>(words.size() + 1));
    for (uint32_t w : words)
        appendWord(bytes, w);
    bytes.insert(bytes.end(), blocks.begin(), blocks.end());
    return bytes;
}

TEST(DumpFile, ReaderRefusesDamagedHeaders) {
    TempDir dir;
    const std::vector<uint8_t> eight(8, 0);
    const std::vector<uint8_t> descriptor(872, 0);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int expected;
    };
    std::vector<uint8_t> notDump = header({}, {});
    // Words are little-endian, so byte 3 is the top byte of word 0 and changing it turns
    // 0x10000001 into 0x20000001.
    notDump[3] = 0x20;
    std::vector<uint8_t> tooMany;
    appendWord(tooMany, 0x10000000u | 257);
    std::vector<uint8_t> zeroWords;
    appendWord(zeroWords, 0x10000000u);
    std::vector<uint8_t> shortWords;
    // Announces three words but only two are present, so the file ends inside the word list.
    appendWord(shortWords, 0x10000000u | 3);
    appendWord(shortWords, 0x02000004u);
    std::vector<uint8_t> smallDescriptor = header({0x01000000u | 100}, std::vector<uint8_t>(100));
    // The index cases use the first index past each limit with a full 8-byte block behind it,
    // leaving the index as the only fault. These headers carry no descriptor, so the limits apply
    // without one. Value blocks consist of 8-byte doubles, which is why 12 bytes are refused.
    const Case cases[] = {
        {"empty file", {}, DUMP_BAD_HEADER},
        {"top bits 2", notDump, DUMP_NOT_A_DUMP},
        {"257 words", tooMany, DUMP_BAD_HEADER},
        {"no word 0 count", zeroWords, DUMP_BAD_HEADER},
        {"words cut short", shortWords, DUMP_BAD_HEADER},
        {"meaning 0", header({0x00000008u}, eight), DUMP_BAD_HEADER},
        {"meaning 15", header({0x0F000008u}, eight), DUMP_BAD_HEADER},
        {"LVDS group 4", header({0x07000008u | 4u << 18}, eight), DUMP_BAD_HEADER},
        {"virtual trace 9", header({0x08000008u | 9u << 18}, eight), DUMP_BAD_HEADER},
        {"group 8", header({0x09000008u | 8u << 18}, eight), DUMP_BAD_HEADER},
        {"HV channel 2", header({0x0A000008u | 2u << 18}, eight), DUMP_BAD_HEADER},
        {"HV range 2", header({0x0B000008u | 2u << 18}, eight), DUMP_BAD_HEADER},
        {"monitor output 1", header({0x0C000008u | 1u << 18}, eight), DUMP_BAD_HEADER},
        {"VGA 4", header({0x0D000008u | 4u << 18}, eight), DUMP_BAD_HEADER},
        {"watchdog 1", header({0x0E000008u | 1u << 18}, eight), DUMP_BAD_HEADER},
        {"descriptor of 900 bytes", header({0x01000000u | 900}, std::vector<uint8_t>(900)),
         DUMP_BAD_HEADER},
        {"descriptor cut by the end", header({0x01000000u | 872}, eight), DUMP_BAD_HEADER},
        {"readout size of 8 bytes", header({0x02000008u}, eight), DUMP_BAD_HEADER},
        {"block past the end", header({0x06000010u}, eight), DUMP_BAD_HEADER},
        {"block of 12 bytes", header({0x0600000Cu}, std::vector<uint8_t>(12)), DUMP_BAD_HEADER},
        {"block announced twice", header({0x06000008u, 0x06000008u}, std::vector<uint8_t>(16)),
         DUMP_BAD_HEADER},
        {"smaller descriptor (warned)", smallDescriptor, DUMP_SUCCESS},
        {"whole descriptor", header({0x01000000u | 872}, descriptor), DUMP_SUCCESS},
    };
    // The same path is rewritten for each case, while the guards are new each time so that no
    // state passes from one case to the next.
    for (const Case &c : cases) {
        const std::string path = dir.file("case.dat");
        writeFile(path, c.bytes);
        DumpFileGuard rf;
        HeaderGuard r;
        EXPECT_EQ(c_bdopenr(&rf.df, &r.info, path.c_str()), c.expected) << c.what;
        // A refused header must also leave the DumpFile closed, not just return an error.
        EXPECT_EQ(c_bdopened(&rf.df) != 0, c.expected == DUMP_SUCCESS) << c.what;
    }

    DumpFileGuard rf;
    HeaderGuard r;
    EXPECT_EQ(c_bdopenr(&rf.df, &r.info, dir.file("missing.dat").c_str()), DUMP_FILE_ERROR);
    // The file is missing here as well, yet the null argument is what gets reported, so arguments
    // are checked before the file is opened.
    EXPECT_EQ(c_bdopenr(&rf.df, nullptr, dir.file("missing.dat").c_str()), DUMP_NULL_ARGUMENT);
    EXPECT_EQ(c_bdopenr(nullptr, &r.info, dir.file("missing.dat").c_str()), DUMP_NULL_ARGUMENT);
}

TEST(DumpFile, EveryTruncationAndBitFlipOfAHeaderIsReadOrRefused) {
    TempDir dir;
    const std::vector<uint8_t> good = readFile(writeEveryKind(dir));
    const std::string path = dir.file("bad.dat");
    // The file holds nothing but a header, so each shorter length cuts off something the header
    // announces. The full length is left out because it is valid.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        writeFile(path, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
        DumpFileGuard rf;
        HeaderGuard r;
        EXPECT_LT(c_bdopenr(&rf.df, &r.info, path.c_str()), 0) << "cut at " << cut;
    }
    // Flips in the header words: the reader either accepts a consistent
    // header or refuses, and never reads past its blocks.
    const uint32_t words = good[0] | good[1] << 8;
    // Covers 32 bits for each header word and leaves the value blocks alone. Bit 29, for example,
    // is byte 3 with mask 0x20, which turns the top byte of word 0 from 0x10 into 0x30.
    for (size_t bit = 0; bit < words * 32; ++bit) {
        std::vector<uint8_t> bad = good;
        bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        writeFile(path, bad);
        DumpFileGuard rf;
        HeaderGuard r;
        const int rc = c_bdopenr(&rf.df, &r.info, path.c_str());
        EXPECT_TRUE(rc == 0 || rc == DUMP_BAD_HEADER || rc == DUMP_NOT_A_DUMP) << bit;
    }
}

} // namespace
