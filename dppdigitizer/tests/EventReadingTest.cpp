// Event buffers sized from the board's parameters, event reading with the
// automatic flush recorded in the dump, replay records, and the CFD fine
// time stamp.
#include <cmath>
#include <cstdio>
#include <vector>

#include <unistd.h>

#include <sanitizer/asan_interface.h>

#include "DecodeTestSupport.h"
#include "velk_sys.h"

namespace {

using namespace decodetest;
using namespace drivertest;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Aggregates of blocks x perBlock events with waveforms of the record length,
// read as ns at 4 ns a sample.
void setWaveformAggregates(DigitizerContext *ctx, double blocks, double perBlock,
                           double recordLengthNs) {
    ASSERT_EQ(c_pset(ctx, c_pfind(ctx, DPPL_PARAM_NABLT), blocks), 0);
    ASSERT_EQ(c_pset(ctx, c_pfind(ctx, DPPL_PARAM_EVENTAGGR), perBlock), 0);
    ASSERT_EQ(c_pset(ctx, c_pfind(ctx, DPPL_PARAM_WAVEFORMS), 1), 0);
    c_pfind(ctx, DPPL_PARAM_RECLEN)->Value = recordLengthNs;
}

TEST(DecodeBuffers, SizesComeFromTheAggregateSettingsAndTheRecordLength) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    DigitizerContext *ctx = board.get();
    setWaveformAggregates(ctx, 16, 4, 2000);
    ASSERT_EQ(c_pset(ctx, c_pfindc(ctx, 2, DPPL_PARAM_CH_ENABLED), 0), 0);
    ASSERT_EQ(c_brealloc(ctx), 0);
    EXPECT_GT(ctx->ROAllocSize, 0u);
    const ChannelRecord &ch = ctx->Channels[0];
    EXPECT_EQ(ch.EventsCapacity, 64u);
    EXPECT_EQ(ch.CFDLength, 500u);
    ASSERT_NE(ch.Events[63].WaveRecord, nullptr);
    DppEvent *ev = &ch.Events[63];
    EXPECT_EQ(c_atfind(ev, 1)->Length, 500u);
    EXPECT_EQ(c_dtfind(ev, 6)->Length, 500u);
    EXPECT_EQ(c_dtfind(ev, 7)->Data, nullptr) << "this firmware has four digital traces";
    EXPECT_EQ(c_atfind(ev, 3), nullptr);
    EXPECT_EQ(c_dtfind(ev, 2), nullptr);
    EXPECT_EQ(c_atfind(nullptr, 0), nullptr);
    EXPECT_EQ(ctx->Channels[2].Events, nullptr) << "disabled channels keep no buffers";
}

// The traces of one event end before the next event's begin; the bytes after them
// are poisoned under the address sanitizer, so that a decoder writing past a trace
// is caught as with blocks of their own.
TEST(DecodeBuffers, EachEventsTracesStandApart) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    DigitizerContext *ctx = board.get();
    setWaveformAggregates(ctx, 4, 2, 52); // 13 samples: odd sizes
    ASSERT_EQ(c_brealloc(ctx), 0);
    const ChannelRecord &ch = ctx->Channels[0];
    ASSERT_EQ(ch.EventsCapacity, 8u);
    const uint8_t *previousEnd = nullptr;
    for (uint32_t e = 0; e < ch.EventsCapacity; ++e) {
        const EventWaveforms *w = ch.Events[e].WaveRecord;
        ASSERT_NE(w, nullptr);
        const uint8_t *first = static_cast<const uint8_t *>(w->Analog[0].Data);
        const TraceRecord &last = w->Digital[3]; // the fourth and last digital trace
        ASSERT_NE(last.Data, nullptr);
        const uint8_t *end = static_cast<const uint8_t *>(last.Data) + last.Length;
        EXPECT_EQ(w->Analog[0].Length, 13u);
        EXPECT_EQ(first[0], 0) << "traces start zeroed";
        if (previousEnd != nullptr) {
            EXPECT_GT(first, previousEnd) << e;
        }
        if constexpr (kAddressSanitizer) {
            EXPECT_TRUE(__asan_address_is_poisoned(end)) << e;
            EXPECT_FALSE(__asan_address_is_poisoned(end - 1)) << e;
        }
        previousEnd = end;
    }
}

// A down-sampling record as boards with one carry it (the simulated ones have none).
void addDownSampling(DigitizerContext *ctx, const char *value) {
    const std::string element =
        std::string(R"(<Parameter codename="DPPL_PARAM_WAVEFORM_DOWNSAMPLING" regaddr="0" )") +
        R"(category="WAVE_DOWNSAMPLING" defval=")" + value + R"(">)" +
        R"(<ParamValue codename="WAVE_DOWNSAMPLING_X1"/><ParamValue codename="WAVE_DOWNSAMPLING_X2"/>)" +
        "</Parameter>";
    dppltest::XmlDoc doc(dppltest::boardDocument("BoardParameters", element));
    xmlNodePtr node =
        c_xml_getfirstnodefromxpathquery(doc.doc, "/BoardDef/BoardParameters/Parameter");
    xmlNodePtr def = c_findDefinitionsNodeFromBoardNode(node);
    ASSERT_NE(def, nullptr);
    ParameterRecord *p = c_pfromnode(ctx, node, def, VELK_NO_ENTITY_INDEX);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(_pcinsert(ctx->BoardParams, p, p->Code), 0);
    p->Value = 2;
}

TEST(DecodeBuffers, DownSamplingShortensTheTraces) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    DigitizerContext *ctx = board.get();
    addDownSampling(ctx, "WAVE_DOWNSAMPLING_X2");
    ASSERT_EQ(c_pset(ctx, c_pfind(ctx, DPPL_PARAM_WAVEFORMS), 1), 0);
    c_pfind(ctx, DPPL_PARAM_RECLEN)->Value = 2000;
    ASSERT_EQ(c_brealloc(ctx), 0);
    EXPECT_EQ(c_atfind(&ctx->Channels[1].Events[0], 0)->Length, 250u);
}

TEST(DecodeBuffers, ReadingNeedsAnOpenBoardWithBuffers) {
    DigitizerContext closed;
    velk::resetContext(&closed);
    uint32_t bytes = 77;
    EXPECT_EQ(c_getDPPEvents(&closed, &bytes), DPPL_NOT_OPENED);
    EXPECT_EQ(bytes, 0u);
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    ASSERT_EQ(c_bfixedealloc(board.get(), 0, 0, 0, 0), 0);
    EXPECT_EQ(c_getDPPEvents(board.get(), &bytes), DPPL_READOUT_BUFFER);
    EXPECT_EQ(c_bfixedealloc(board.get(), 1ull << 32, 1, 1, 1), DPPL_READOUT_BUFFER);
}

// A running simulated board on a clock that moves only when told.
class DecodeReading : public ::testing::Test {
protected:
    // How long a running board may bring no data before it is flushed.
    static constexpr uint64_t kFlushDelayMs = 75;

    OpenBoard board{kTamselPSD};
    DigitizerContext *ctx = board.get();

    void SetUp() override {
        velksim_set_seed(3);
        velksim_use_manual_clock(1);
        ASSERT_EQ(board.result(), 0);
        prepareSimulatedRun(ctx, false);
    }
    void TearDown() override {
        c_bstopa(ctx);
        velksim_use_manual_clock(0);
    }
};

// The buffer a flush brings is read through the board's read path, so the
// dump being written records it like any other.
TEST_F(DecodeReading, IdleRunningBoardsAreFlushedAndTheFlushedBufferIsDumped) {
    ASSERT_EQ(c_bstarta(ctx), 0);
    velksim_advance_clock_ns(2'000'000); // a few events, no full aggregate
    // The flush delay runs on the real clock: a loaded machine may stall a
    // call past it, and then a flush is due.
    const auto notFlushedYet = [](uint64_t since, uint32_t bytes) {
        return bytes == 0 || c_get_time() - since > kFlushDelayMs;
    };
    uint64_t since = ctx->LastDataTime = c_get_time();
    uint32_t bytes = 0;
    ASSERT_EQ(c_getDPPEvents(ctx, &bytes), 0);
    EXPECT_TRUE(notFlushedYet(since, bytes)) << bytes;

    std::FILE *dump = std::tmpfile();
    ASSERT_NE(dump, nullptr);
    ctx->DumpWriter.File = dump;
    ctx->DumpWriter.Opened = 1;
    ctx->DumpEnabled = 1;
    ctx->LastDataTime = c_get_time() - kFlushDelayMs - 5;
    since = c_get_time();
    ASSERT_EQ(c_getDPPEvents(ctx, &bytes), 0);
    ASSERT_GT(bytes, 0u);
    uint32_t events = 0;
    for (uint32_t c = 0; c < ctx->BrdDescr.ChannelCount; ++c)
        events += ctx->Channels[c].NEvents;
    EXPECT_GT(events, 0u);
    std::vector<uint8_t> recorded(4 + bytes);
    std::rewind(dump);
    ASSERT_EQ(std::fread(recorded.data(), 1, recorded.size(), dump), recorded.size());
    uint32_t length = 0;
    std::memcpy(&length, recorded.data(), 4);
    EXPECT_EQ(length, bytes);
    EXPECT_EQ(std::memcmp(recorded.data() + 4, ctx->ROBuf, bytes), 0);

    // Right after, no second flush: nothing more comes.
    ASSERT_EQ(c_getDPPEvents(ctx, &bytes), 0);
    EXPECT_TRUE(notFlushedYet(since, bytes)) << bytes;
    ctx->DumpEnabled = 0;
    ctx->DumpWriter.File = nullptr;
    ctx->DumpWriter.Opened = 0;
    std::fclose(dump);
    EXPECT_EQ(c_bstopa(ctx), 0);
}

// Block transfers that fail, or bring more than the buffer holds: -32, with
// what arrived kept in ROSize.
TEST_F(DecodeReading, FailedAndOverlongTransfersAreReadErrors) {
    ASSERT_EQ(c_bstarta(ctx), 0);
    velksim_advance_clock_ns(100'000'000);
    ASSERT_EQ(velksim_fail_comm_call(board.link(), 1, -2), VELKSIM_OK);
    EXPECT_EQ(GENERIC_ReadData(ctx), DPPL_READ_DATA);
    EXPECT_EQ(ctx->ROSize, 0u);
    EXPECT_TRUE(logged("VELKBoard_GENERICLog.txt", "Error (-2) in VELKComm_MBLTRead()"));

    ASSERT_EQ(c_bfixedealloc(ctx, 64, 16, 0, 0), 0); // far less than a block
    uint32_t bytes = 0;
    EXPECT_EQ(c_getDPPEvents(ctx, &bytes), DPPL_READ_DATA);
    EXPECT_EQ(bytes, 64u);
    EXPECT_TRUE(logged("VELKBoard_GENERICLog.txt",
                       "VELKComm_MBLTRead() attempted to read too much data for the given buffer "
                       "(MaxSize=64B)"));
    EXPECT_EQ(c_bstopa(ctx), DPPL_READ_DATA) << "the draining read fails the same way";
}

TEST_F(DecodeReading, SoftwareTriggersUntilEveryEnabledChannelHasAnEvent) {
    for (int c = 1; c < ctx->BrdDescr.ChannelCount; ++c)
        ASSERT_EQ(c_pset(ctx, c_pfindc(ctx, c, DPPL_PARAM_CH_ENABLED), 0), 0);
    ASSERT_EQ(c_bstarta(ctx), 0);
    uint32_t bytes = 0;
    ASSERT_EQ(c_getSWDPPEvents(ctx, &bytes), 0);
    EXPECT_GT(bytes, 0u);
    EXPECT_GT(ctx->Channels[0].NEvents, 0u);
    EXPECT_EQ(c_bstopa(ctx), 0);
}

// Replay records: a length, then the buffer exactly as the board gave it.
class DecodeReplay : public ::testing::Test {
protected:
    CraftedBoard board{kCadrelPHA};
    std::FILE *file = std::tmpfile();

    void SetUp() override {
        ASSERT_NE(file, nullptr);
        board.ctx()->IsFileDigitizer = 1;
        board.ctx()->ReplayFile.File = file;
    }
    void TearDown() override {
        board.ctx()->IsFileDigitizer = 0;
        board.ctx()->ReplayFile.File = nullptr;
        std::fclose(file);
    }
    void record(const Words &words) {
        const uint32_t length = static_cast<uint32_t>(words.size() * 4);
        std::fwrite(&length, 4, 1, file);
        std::fwrite(words.data(), 4, words.size(), file);
    }
};

TEST_F(DecodeReplay, RecordsAreCheckedAndTheEndOfFileEndsTheRun) {
    const Words good = boardAggregate(0x1, {unitAggregate(0x80000000, 0x60000000, {{10, 4}})});
    Words corrupt = good;
    corrupt[0] &= ~0x20000000u; // bit 29 must be set
    record(good);
    record(corrupt);
    std::rewind(file);
    DigitizerContext *ctx = board.ctx();
    ASSERT_EQ(GENERIC_ReadData(ctx), 0);
    EXPECT_EQ(ctx->ROSize, good.size() * 4);
    EXPECT_EQ(GENERIC_ReadData(ctx), DPPL_READ_DATA);
    EXPECT_EQ(ctx->ROSize, 0u);
    EXPECT_TRUE(
        logged("VELKBoard_GENERICLog.txt", "Buffer Header failed check. Data seems corrupted."));

    // The file ends exactly after a record: no data, every enabled channel ends.
    EXPECT_EQ(GENERIC_ReadData(ctx), 0);
    EXPECT_EQ(ctx->ROSize, 0u);
    EXPECT_EQ(board.channel(0).EndOfRunState, 1u);
    uint32_t bytes = 1;
    ASSERT_EQ(c_getDPPEvents(ctx, &bytes), 0);
    EXPECT_EQ(bytes, 0u);
    ASSERT_EQ(board.channel(5).NEvents, 1u);
    EXPECT_EQ(board.event(5, 0).Flags, 0x2008u);
    EXPECT_EQ(board.channel(5).EndOfRunState, 2u);
}

// A record is refused for its size only when all of it is there: a
// recording that stopped inside its last record (a crash, a full disk) ends
// the replay, even when that record declares more than any whole record.
TEST_F(DecodeReplay, OversizedRecordsFailAndACutRecordEndsTheReplay) {
    const uint32_t huge = board.ctx()->ROAllocSize + 4;
    const struct {
        const char *what;
        uint32_t declared;
        uint32_t present;
        int result;
    } cases[] = {
        {"oversized, whole", huge, huge, DPPL_READ_DATA},
        {"oversized, cut", huge, 64, 0},
        {"oversized, only its length", huge, 0, 0},
        {"within the buffer, cut", 64, 4, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::fflush(file), 0);
        ASSERT_EQ(::ftruncate(::fileno(file), 0), 0);
        std::rewind(file);
        std::fwrite(&c.declared, 4, 1, file);
        const std::vector<uint8_t> body(c.present, 0xA5);
        if (!body.empty())
            std::fwrite(body.data(), 1, body.size(), file);
        std::rewind(file);
        EXPECT_EQ(GENERIC_ReadData(board.ctx()), c.result);
        EXPECT_EQ(board.ctx()->ROSize, 0u);
        if (c.result == 0) {
            EXPECT_TRUE(logged("VELKBoard_GENERICLog.txt",
                               "ends inside a record: the replay ends at the last whole record."));
        }
    }
}

TEST_F(DecodeReplay, SecondGenerationHeadersCarryTheirOwnMark) {
    DigitizerContext *ctx = board.ctx();
    const uint32_t family = ctx->BrdDescr.BoardInfo.FamilyCode;
    ctx->BrdDescr.BoardInfo.FamilyCode = 4391;
    record({0xB5D00004, 0, 0, 0});
    record({0xA0000004, 0, 0, 0});
    std::rewind(file);
    EXPECT_EQ(GENERIC_ReadData(ctx), 0);
    EXPECT_EQ(GENERIC_ReadData(ctx), DPPL_READ_DATA);
    ctx->BrdDescr.BoardInfo.FamilyCode = family;
}

// A trace with a step after the pre-trigger, for the CFD fine time stamp.
class DecodeFineTime : public ::testing::Test {
protected:
    CraftedBoard board{kTamselPSD, 1, 1, 64};
    std::vector<uint16_t> input = std::vector<uint16_t>(64, 1000);
    std::vector<uint16_t> output = std::vector<uint16_t>(64, 0);

    int64_t fineTime(uint32_t samples, uint32_t preTrigger, uint32_t preGate) {
        return GENERIC_FineTimeStamp(board.ctx(), 0, 3, 0, input.data(), output.data(), 0.4,
                                     samples, preTrigger, preGate, true);
    }
};

TEST_F(DecodeFineTime, CrossingAfterThePreTrigger) {
    for (size_t i = 20; i < input.size(); ++i)
        input[i] = static_cast<uint16_t>(1000 + std::min<size_t>(i - 20, 8) * 100);
    const int64_t fine = fineTime(64, 16, 4);
    ASSERT_GE(fine, 0);
    // The CFD zero lies between samples 20 and 26 of a 4 ns trace.
    EXPECT_GT(fine, 4 * 4000);
    EXPECT_LT(fine, 10 * 4000);
    EXPECT_EQ(output[0], 0u) << "the output holds the CFD signal less its baseline";
}

TEST_F(DecodeFineTime, NoCrossingGivesMinusOne) {
    EXPECT_EQ(fineTime(64, 16, 4), -1) << "a flat trace";
    for (size_t i = 62; i < input.size(); ++i)
        input[i] = 3000;
    EXPECT_EQ(fineTime(64, 16, 4), -1) << "a crossing at the last sample has no sample after it";
    EXPECT_EQ(fineTime(64, 16, 16), -1) << "a pre-gate not below the pre-trigger has no baseline";
    EXPECT_EQ(fineTime(1000, 16, 4), -1) << "never beyond the CFD buffer";
}

TEST(DecodeFineTimeRoot, FalsePositionFindsTheRootBetweenOneAndTwo) {
    // (x - 1.5)(x^2 + 1) = x^3 - 1.5 x^2 + x - 1.5
    EXPECT_NEAR(GENERIC_SolveCubic(-1.5, 1, -1.5, 1), 1.5, 0.02) << "four steps at most";
    EXPECT_DOUBLE_EQ(GENERIC_SolveCubic(1, 0, 0, 0), 1.0) << "equal end values keep the lower end";
}

} // namespace
