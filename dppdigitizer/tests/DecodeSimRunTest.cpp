// Seeded simulated runs of every pulse-processing firmware read through
// c_getDPPEvents: the decoded events must be exactly the ones the
// simulator's encoders recorded.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DecodeTestSupport.h"
#include "velk_sys.h"

namespace {

using namespace drivertest;

// One decoded event kept beyond the read that delivered it. The sample count is stored beside the
// copy so that later checks need not follow event.WaveRecord, whose trace belongs to the context.
struct Decoded {
    DppEvent event;
    uint32_t samples;
};

struct RunCase {
    // Becomes the test name suffix, so it must be unique and hold only characters GoogleTest
    // accepts there.
    const char *name;
    Link link;
    // Checked against the opened board, then selects the expected flag bits and the way counter
    // wraps are handled.
    uint32_t dppCode;
    bool extras;
    bool waveforms;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would show as
// raw bytes.
std::ostream &operator<<(std::ostream &os, const RunCase &c) {
    return os << c.name;
}

// The flags the decoder derives from what the simulator recorded.
uint32_t expectedFlags(const RunCase &c, const VelkSimEvent &r) {
    const bool sat = r.flags & VELKSIM_EVENT_SATURATED;
    const bool pile = r.flags & VELKSIM_EVENT_PILEUP;
    const bool rollover = r.flags & VELKSIM_EVENT_ROLLOVER;
    // Code 130 is expected to report no flags at all, even where the simulator recorded
    // saturation, pile-up or a roll-over.
    if (c.dppCode == 130)
        return 0;
    uint32_t flags = (sat ? 0x80u : 0u) | (pile ? 0x8000u : 0u);
    // With the extras word the roll-overs come with the event, uncounted.
    const bool extension = c.extras && c.dppCode != 128;
    // 0x2 is expected only without the extras word: a saturated roll-over event of code 131 gives
    // 0x82 with extras off and 0x80 with them on.
    if (rollover && !extension)
        flags |= 0x2;
    const bool fineFromExtras =
        c.extras && (c.dppCode == 132 || c.dppCode == 136 || c.dppCode == 139);
    if (fineFromExtras)
        flags |= 0x4000;
    // The same recorded condition lands on a different bit for code 139 than for the other codes.
    if (r.flags & VELKSIM_EVENT_TRIGGER_COUNT)
        flags |= c.dppCode == 139 ? 0x800u : 0x100u;
    if (r.flags & VELKSIM_EVENT_LOST_BEFORE)
        flags |= 0x10;
    return flags;
}

class DecodeSimRun : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override {
        // The velksim settings take no board handle, so they are made here, before the test body
        // opens its board, and the clock and wrap settings are undone in TearDown lest they reach
        // later tests.
        velksim_set_seed(20261221);
        velksim_use_manual_clock(1);
        velksim_start_time_tags_near_wrap(1); // the counters wrap within the run
    }
    void TearDown() override {
        velksim_start_time_tags_near_wrap(0);
        velksim_use_manual_clock(0);
    }
};

void setBoardParameter(DigitizerContext *ctx, int code, double value) {
    ParameterRecord *p = c_pfind(ctx, code);
    ASSERT_NE(p, nullptr) << code;
    ASSERT_EQ(c_pset(ctx, p, value), 0) << p->Name;
}

// Appends the events of the latest read, so it must run once after each c_getDPPEvents call:
// skipping one loses events, repeating one duplicates them. The out vector needs an entry for
// every channel beforehand.
void collect(DigitizerContext *ctx, std::vector<std::vector<Decoded>> &out) {
    for (uint32_t c = 0; c < ctx->BrdDescr.ChannelCount; ++c) {
        const ChannelRecord &ch = ctx->Channels[c];
        for (uint32_t e = 0; e < ch.NEvents; ++e) {
            const DppEvent &ev = ch.Events[e];
            out[c].push_back({ev, ev.WaveRecord != nullptr ? ev.WaveRecord->NSamples : 0});
        }
    }
}

TEST_P(DecodeSimRun, DecodesExactlyWhatTheSimulatorGenerated) {
    const RunCase &rc = GetParam();
    OpenBoard board(rc.link);
    ASSERT_EQ(board.result(), 0);
    DigitizerContext *ctx = board.get();
    ASSERT_EQ(ctx->BrdDescr.DppCode, rc.dppCode);
    setBoardParameter(ctx, DPPL_PARAM_EXTRAS, rc.extras ? 1 : 0);
    decodetest::prepareSimulatedRun(ctx, rc.waveforms);
    if (rc.waveforms) {
        // Room for 96 samples per trace covers the 48, or 72 of 10 bits, that prepareSimulatedRun
        // asks for.
        ASSERT_EQ(c_bfixedealloc(ctx, 4u << 20, 4096, 4096, 96), 0);
    }
    // Recording starts before the acquisition; otherwise early events would be decoded with no
    // record to match.
    ASSERT_EQ(velksim_record_events(board.link(), 1), VELKSIM_OK);
    ASSERT_EQ(c_bstarta(ctx), 0);

    std::vector<std::vector<Decoded>> decoded(ctx->BrdDescr.ChannelCount);
    uint32_t bytes = 0;
    for (int ms = 0; ms < 120; ++ms) {
        velksim_advance_clock_ns(1'000'000);
        ASSERT_EQ(c_getDPPEvents(ctx, &bytes), 0) << "at " << ms << " ms";
        collect(ctx, decoded);
    }
    // No data for longer than the flush delay: the partial aggregates are
    // flushed and read in the same call.
    ctx->LastDataTime = c_get_time() - 100;
    ASSERT_EQ(c_getDPPEvents(ctx, &bytes), 0);
    EXPECT_GT(bytes, 0u) << "the flushed data are read at once";
    collect(ctx, decoded);

    const long count = velksim_recorded_count(board.link());
    // Keeps a nearly empty run from passing.
    ASSERT_GT(count, 100);
    const VelkSimEvent *record = velksim_recorded_events(board.link());
    // The record interleaves the channels, so each channel has its own cursor and only the order
    // within a channel is compared.
    std::vector<size_t> next(decoded.size(), 0);
    // Counting roll-overs by comparison cannot see a wrap before a channel's
    // first event: its times count from the wrap window of that event. PHA
    // boards flag the wrap themselves, extras words carry it.
    const bool wrapsSeen =
        (rc.extras && rc.dppCode != 128) || rc.dppCode == 128 || rc.dppCode == 139;
    const unsigned ttBits = static_cast<unsigned>(ctx->BrdDescr.TimeTagBits);
    // UINT64_MAX marks a channel whose first event has not been met yet.
    std::vector<uint64_t> base(decoded.size(), UINT64_MAX);
    // Time tag units per sample: a period of 10 ns gives 10000, so tags are compared in
    // picoseconds.
    const uint64_t tps = static_cast<uint64_t>(ctx->BrdDescr.SamplingPeriod * 1000);
    size_t rollovers = 0;
    for (long i = 0; i < count; ++i) {
        const VelkSimEvent &r = record[i];
        ASSERT_LT(r.channel, decoded.size());
        ASSERT_LT(next[r.channel], decoded[r.channel].size())
            << "recorded event " << i << " of channel " << r.channel << " was not decoded";
        const Decoded &d = decoded[r.channel][next[r.channel]++];
        SCOPED_TRACE("event " + std::to_string(i) + " channel " + std::to_string(r.channel));
        uint64_t &channelBase = base[r.channel];
        const bool first = channelBase == UINT64_MAX;
        // Clearing the low ttBits bits leaves the start of the wrap window: with 30 bits, a first
        // event at 2^30 + 5 samples gets base 2^30 and an expected time of 5 samples.
        if (first)
            channelBase = wrapsSeen ? 0 : (r.timeSamples >> ttBits) << ttBits;
        const uint64_t coarse = (r.timeSamples - channelBase) * tps;
        // Fine time counts 1024ths of a sample: 512 at 10000 per sample adds 5000.
        const uint64_t fine = r.fineTime * tps / 1024;
        EXPECT_GE(d.event.TimeTag, coarse + fine);
        // The tolerance is one fine step plus one for integer truncation, 9 + 1 = 10 at 10000 per
        // sample.
        EXPECT_LE(d.event.TimeTag, coarse + fine + tps / 1024 + 1);
        EXPECT_EQ(d.event.Energy, r.energy);
        EXPECT_EQ(d.event.ShortEnergy, r.shortEnergy);
        // A channel's first event has no earlier tag to compare with, so its roll-over bit is
        // masked out where wraps are found by comparison.
        const uint32_t flags = expectedFlags(rc, r) & (first && !wrapsSeen ? ~0x2u : ~0u);
        EXPECT_EQ(d.event.Flags, flags) << std::hex << r.flags;
        EXPECT_EQ(d.samples, r.samples);
        // Counted from the record rather than the decoded flags, so it also works for cases that
        // expect no roll-over bit.
        rollovers += (r.flags & VELKSIM_EVENT_ROLLOVER) != 0;
        // Stops at the first mismatching event, since one lost event would shift all later
        // comparisons of its channel.
        if (HasFailure())
            return;
    }
    EXPECT_GT(rollovers, 0u) << "the run starts below the counter wrap";
    // The loop above proves that every recorded event was decoded; equal counts here prove that
    // nothing was decoded beyond them.
    for (size_t c = 0; c < decoded.size(); ++c)
        EXPECT_EQ(next[c], decoded[c].size())
            << "channel " << c << " decoded events never generated";
    EXPECT_EQ(c_bstopa(ctx), 0);
}

// Code 128 runs without extras only; the other codes run once plain and once with extras and
// waveforms together.
INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeSimRun,
    ::testing::Values(RunCase{"TamselPSD", kTamselPSD, 131, false, false},
                      RunCase{"TamselPSDExtrasWaves", kTamselPSD, 131, true, true},
                      RunCase{"TamselCI", kTamselCI, 130, false, false},
                      RunCase{"TamselCIExtrasWaves", kTamselCI, 130, true, true},
                      RunCase{"BorvinPHA", kBorvinPHA, 128, false, false},
                      RunCase{"BorvinPHAWaves", kBorvinPHA, 128, false, true},
                      RunCase{"EskvalPSD", kEskvalPSD, 132, false, false},
                      RunCase{"EskvalPSDExtrasWaves", kEskvalPSD, 132, true, true},
                      RunCase{"DunmorQDC", kDunmorQDC, 135, false, false},
                      RunCase{"DunmorQDCExtrasWaves", kDunmorQDC, 135, true, true},
                      RunCase{"CadrelPSD", kCadrelPSD, 136, false, false},
                      RunCase{"CadrelPSDExtrasWaves", kCadrelPSD, 136, true, true},
                      RunCase{"CadrelPHA", kCadrelPHA, 139, false, false},
                      RunCase{"CadrelPHAExtrasWaves", kCadrelPHA, 139, true, true}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

} // namespace
