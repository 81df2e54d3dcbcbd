// One simulated board: registers, readout, repeatable generation, flash,
// high voltage and status conditions.
#include "board.h"
#include "environment.h"

#include "velksim/registers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace velksim;
namespace r = velksim::reg;

namespace {

// Two channels at 100 kHz with 4 ns samples. Many numbers expected below follow from this: 1 ms is
// 250'000 samples and about 100 events per channel.
constexpr const char *kTwoChannelPsd = R"([board]
amc = 131.12
channels = 2
sampling_ns = 4
family = 12
hv_channels = 2
[channel *]
rate = 100000
source = cs137
neutron_fraction = 0.25
pileup = 0.1
saturation = 0.05
)";

// With the manual clock, time moves only through advanceManualClock, and the fixed seed makes the
// drawn events repeatable. Together they let the tests compare counts and times without depending
// on the speed of the machine.
class VelkSimBoard : public ::testing::Test {
protected:
    void SetUp() override {
        useManualClock(true);
        setSeed(7);
    }
    // These switches do not belong to a board, so they would carry over into the next test. The
    // seed needs no restoring, since SetUp sets it again.
    void TearDown() override {
        useManualClock(false);
        startTimeTagsNearWrap(false);
    }

    static std::unique_ptr<Board> make(const char *text) {
        Bench bench;
        std::string error;
        EXPECT_TRUE(parseBench(text, bench, error)) << error;
        // at() throws on an empty list, so a text that failed to parse ends the test here.
        return std::make_unique<Board>(bench.boards.at(0));
    }

    // Fails the test when the access is refused. Some callers drop the value because the read
    // itself has an effect.
    static uint32_t read(Board &b, uint32_t address) {
        uint32_t v = 0;
        EXPECT_EQ(b.readRegister(address, v), kOk);
        return v;
    }

    // An empty result means nothing is ready; the draining loops below stop on it.
    static std::vector<uint32_t> block(Board &b) {
        std::vector<uint32_t> out;
        b.formBlock(out, 1u << 24);
        return out;
    }
};

// Walks board aggregates and channel aggregates the way the decoders do;
// returns the number of board aggregates, or -1 when the sizes disagree.
int walk(const std::vector<uint32_t> &words, uint32_t units, uint32_t sizeMask,
         std::vector<uint32_t> *eventsPerUnitAggregate = nullptr, uint32_t eventWords = 2) {
    size_t p = 0;
    int boards = 0;
    // The condition amounts to p + 4 <= size: a whole four-word header must be left. A shorter
    // rest ends the loop and is reported by the final comparison.
    while (p + 4 < words.size() + 1 && p < words.size()) {
        const uint32_t w0 = words[p];
        if ((w0 & 0xA0000000u) != 0xA0000000u)
            return -1;
        // The low 28 bits hold the size of the whole board aggregate in words, header included.
        const size_t end = p + (w0 & 0x0FFFFFFF);
        size_t q = p + 4;
        for (uint32_t u = 0; u < units; ++u) {
            // Units missing from the mask have no words in the aggregate.
            if (!(words[p + 1] & (1u << u)))
                continue;
            const uint32_t size = words[q] & sizeMask;
            // Two of the words are the unit's own header: a size of 10 with 2 words per event
            // gives 4 events.
            if (eventsPerUnitAggregate)
                eventsPerUnitAggregate->push_back((size - 2) / eventWords);
            q += size;
        }
        // The unit sizes must add up exactly to the size in the board header.
        if (q != end)
            return -1;
        p = end;
        ++boards;
    }
    return p == words.size() ? boards : -1;
}

} // namespace

TEST_F(VelkSimBoard, PartialAggregatesWaitForTheManualFlush) {
    auto b = make(kTwoChannelPsd);
    // Set far above the 10 or so events expected, so that no aggregate fills up by itself.
    b->writeRegister(r::kBroadcastEventsPerAggregate, 64);
    b->start();
    advanceManualClock(100'000); // ~10 events per channel, under one aggregate
    EXPECT_TRUE(block(*b).empty());
    EXPECT_EQ(read(*b, r::kReadoutStatus), 0u);
    b->writeRegister(r::kManualFlush, 1);
    // The flush makes the partial aggregates readable, which the status register shows before any
    // block is read.
    EXPECT_EQ(read(*b, r::kReadoutStatus), 1u);
    std::vector<uint32_t> counts;
    const std::vector<uint32_t> words = block(*b);
    ASSERT_EQ(walk(words, 2, 0xFFFFFF, &counts, 2), 1);
    // Board aggregate header: bits 31 and 29 with the size, the unit mask,
    // the aggregate counter, the board time tag (100 us after the start).
    EXPECT_EQ(words[0], 0xA0000000u | static_cast<uint32_t>(words.size()));
    // Both units have events, so bits 0 and 1 are set.
    EXPECT_EQ(words[1], 3u);
    EXPECT_EQ(words[2], 0u);
    // 100'000 ns at 4 ns per sample.
    EXPECT_EQ(words[3], 25'000u);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_GT(counts[0], 0u);
    EXPECT_LT(counts[0], 64u);
    EXPECT_TRUE(block(*b).empty()); // the flush closed what was there, once
}

TEST_F(VelkSimBoard, BlocksNeverHoldMoreThanTheAggregateSettingsAllow) {
    auto b = make(kTwoChannelPsd);
    b->writeRegister(r::kBroadcastEventsPerAggregate, 4);
    b->writeRegister(r::kAggregatesPerBlt, 3);
    const uint32_t bufferBytes = b->readoutBufferBytes();
    b->start();
    // 10 ms give about 1000 events per channel, far more than the 12 per channel that one block
    // may hold.
    advanceManualClock(10'000'000);
    std::vector<uint32_t> counts;
    const std::vector<uint32_t> words = block(*b);
    EXPECT_EQ(walk(words, 2, 0xFFFFFF, &counts, 2), 3);
    // Three board aggregates with two channels each give six full channel aggregates of 4 events.
    EXPECT_EQ(counts, (std::vector<uint32_t>(6, 4)));
    EXPECT_LT(words.size() * 4, bufferBytes);
    // One board aggregate takes 4 + 2 * (2 + 4 * 2) = 24 words. Three make 72, and the buffer has
    // one word more: 73 words or 292 bytes, just above the 288 bytes read.
    EXPECT_EQ(bufferBytes, (3 * (4 + 2 * (2 + 4 * 2)) + 1) * 4u);
}

// Each run of a board draws other events; the same seed repeats the runs in
// their order, on the same board after setSeed as on a board of a new bench.
TEST_F(VelkSimBoard, RunsDifferAndTheSameSeedRepeatsThem) {
    auto board = [&](bool waves) {
        auto b = make(kTwoChannelPsd);
        if (waves)
            b->writeRegister(r::kBoardConfig, r::kCfgWaveforms | r::kCfgExtras);
        return b;
    };
    // Joins the blocks of five 300 us steps into one list, so that two runs can be compared word
    // by word.
    auto run = [&](Board &b) {
        b.start();
        std::vector<uint32_t> all;
        for (int i = 0; i < 5; ++i) {
            advanceManualClock(300'000);
            const std::vector<uint32_t> words = block(b);
            all.insert(all.end(), words.begin(), words.end());
        }
        b.stop();
        return all;
    };
    for (bool waves : {false, true}) {
        SCOPED_TRACE(waves ? "waveforms" : "no waveforms");
        setSeed(11);
        auto b = board(waves);
        const std::vector<uint32_t> first = run(*b);
        const std::vector<uint32_t> second = run(*b);
        // Guards the comparisons: two empty runs would be equal and prove nothing.
        EXPECT_GT(first.size(), 100u);
        EXPECT_NE(first, second);
        // Setting the seed again also starts the count of runs anew, so the third and fourth run
        // of this board repeat its first and second.
        setSeed(11);
        EXPECT_EQ(run(*b), first);
        EXPECT_EQ(run(*b), second);
        // The runs already made by the other board must not shift the events of this one.
        EXPECT_EQ(run(*board(waves)), first) << "a new bench counts from its load";
        setSeed(12);
        const std::vector<uint32_t> other = run(*b);
        EXPECT_NE(other, first);
        EXPECT_NE(other, second);
    }
}

// Time tags start at 0, as a board's do; a test of the roll-over asks for a
// start 1 ms below the wrap of the 32-bit counter.
TEST_F(VelkSimBoard, TimeTagsStartAtZeroOrJustBelowTheWrap) {
    const uint64_t wrap = uint64_t{1} << 32;
    for (bool nearWrap : {false, true}) {
        SCOPED_TRACE(nearWrap ? "near the wrap" : "at 0");
        // Chosen before the board is made and started, so that the run begins with the wanted time
        // offset.
        startTimeTagsNearWrap(nearWrap);
        auto b = make(kTwoChannelPsd);
        b->record(true);
        b->start();
        advanceManualClock(3'000'000); // 3 ms: 750'000 samples
        b->writeRegister(r::kManualFlush, 1);
        // Events are recorded as they are read out, so the blocks are drained before counting.
        while (!block(*b).empty()) {
        }
        const long n = b->recordedCount();
        ASSERT_GT(n, 100);
        const VelkSimEvent *ev = b->recordedEvents();
        // 1 ms is 250'000 samples, so the wrap falls after the first third of the 3 ms run.
        const uint64_t start = nearWrap ? wrap - 250'000 : 0;
        EXPECT_GE(ev[0].timeSamples, start);
        EXPECT_LT(ev[0].timeSamples, start + 250'000);
        EXPECT_LE(ev[n - 1].timeSamples, start + 750'000);
        // In the run near the wrap this limit lies 250'000 samples beyond 2^32, so the recorded
        // times must go on past 32 bits and not start again at 0.
        EXPECT_GT(ev[n - 1].timeSamples, start + 500'000);
        int rollovers = 0;
        for (long i = 0; i < n; ++i)
            rollovers += (ev[i].flags & VELKSIM_EVENT_ROLLOVER) != 0;
        EXPECT_EQ(rollovers, nearWrap ? 2 : 0); // once per channel
        b->stop();
    }
}

TEST_F(VelkSimBoard, RatesFractionsAndEnergiesFollowTheBench) {
    auto b = make(kTwoChannelPsd);
    b->record(true);
    // Large limits let one block take everything a 1 ms step produces, about 100 events per
    // channel.
    b->writeRegister(r::kBroadcastEventsPerAggregate, 1023);
    b->writeRegister(r::kAggregatesPerBlt, 1023);
    b->start();
    for (int i = 0; i < 100; ++i) { // 0.1 s at 100 kHz per channel
        advanceManualClock(1'000'000);
        b->writeRegister(r::kManualFlush, 1);
        block(*b);
    }
    const long n = b->recordedCount();
    // Two channels at 100 kHz over 0.1 s. Poisson counts near 20'000 scatter by about 141, so the
    // tolerance is over four standard deviations.
    EXPECT_NEAR(n, 20000, 600);
    const VelkSimEvent *ev = b->recordedEvents();
    double neutron = 0, pileup = 0, saturated = 0, inPeak = 0;
    // The 661.7 keV line on a scale of 32768 units: 661.7 / 3000 * 32768 is about 7228.
    const double peak = 661.7 / 3000.0 * 32768; // default full scale 3000 keV
    for (long i = 0; i < n; ++i) {
        neutron += (ev[i].flags & VELKSIM_EVENT_NEUTRON) != 0;
        pileup += (ev[i].flags & VELKSIM_EVENT_PILEUP) != 0;
        saturated += (ev[i].flags & VELKSIM_EVENT_SATURATED) != 0;
        // Saturated events are left out of the energy checks but stay in n, which is why the
        // expected peak share below has the factor 0.95.
        if (!(ev[i].flags & VELKSIM_EVENT_SATURATED)) {
            inPeak += std::abs(ev[i].energy - peak) < 0.07 * peak;
            // The short energy may equal the long one but not exceed it.
            EXPECT_LT(ev[i].shortEnergy, ev[i].energy + 1);
        }
    }
    EXPECT_NEAR(neutron / n, 0.25, 0.02);
    EXPECT_NEAR(pileup / n, 0.1 * 0.95, 0.02); // a saturated event carries no pile-up
    EXPECT_NEAR(saturated / n, 0.05, 0.01);
    // 0.7 * 0.95 gives 0.665 of all events within 7 % of the line.
    EXPECT_NEAR(inPeak / n, 0.7 * 0.95, 0.05); // 30 % continuum by default
}

TEST_F(VelkSimBoard, SoftwareTriggerGivesOneEventPerEnabledChannel) {
    // Rate 0 leaves the software trigger as the only source of events, so exact counts can be
    // expected.
    auto b = make("[board]\namc = 128.70\nchannels = 4\nsampling_ns = 10\n[channel *]\nrate = 0\n");
    b->record(true);
    // Enables channels 0 and 2.
    b->writeRegister(r::kChannelEnableMask, 0b0101);
    b->writeRegister(r::kSoftwareTrigger, 1); // stopped: ignored
    b->start();
    b->writeRegister(r::kSoftwareTrigger, 1);
    b->writeRegister(r::kManualFlush, 1);
    const std::vector<uint32_t> words = block(*b);
    EXPECT_EQ(walk(words, 4, 0x7FFFFFFF, nullptr, 2), 1);
    EXPECT_EQ(words[1] & 0xFF, 0b0101u);
    // Two events in all: one for each enabled channel, and none from the trigger sent before the
    // start.
    ASSERT_EQ(b->recordedCount(), 2);
    EXPECT_EQ(b->recordedEvents()[0].flags & VELKSIM_EVENT_SOFTWARE, VELKSIM_EVENT_SOFTWARE);
    // The second event belongs to channel 2, because channel 1 is disabled.
    EXPECT_EQ(b->recordedEvents()[1].channel, 2u);
}

TEST_F(VelkSimBoard, BroadcastReadOnlyAndBadAddresses) {
    auto b = make(kTwoChannelPsd);
    b->writeRegister(r::kBroadcastRecordLength, 25);
    EXPECT_EQ(read(*b, r::channelRegister(r::kChRecordLength, 0)), 25u);
    EXPECT_EQ(read(*b, r::channelRegister(r::kChRecordLength, 1)), 25u);
    // A write to one channel must leave the other at the broadcast value.
    b->writeRegister(r::channelRegister(r::kChRecordLength, 1), 3);
    EXPECT_EQ(read(*b, r::channelRegister(r::kChRecordLength, 0)), 25u);
    const uint32_t info = read(*b, r::kBoardInfo);
    b->writeRegister(r::kBoardInfo, 0);
    // The write to this read-only register has no effect on its value.
    EXPECT_EQ(read(*b, r::kBoardInfo), info);
    EXPECT_EQ((info & r::kBoardInfoMemoryCode) >> 8, 2u);
    // Release 131.12 is packed with the major number above the low byte.
    EXPECT_EQ(read(*b, r::channelRegister(r::kChAmcFirmware, 1)), (131u << 8) | 12u);
    uint32_t v = 0;
    // 0x8002 is not a multiple of 4, and 0x10000 does not fit in 16 bits.
    EXPECT_EQ(b->readRegister(0x8002, v), kBusError);
    EXPECT_EQ(b->writeRegister(0x10000, 1), kBusError);
    b->writeRegister(r::kSoftwareReset, 1);
    // The reset brings back the default of 8 in place of the 3 written above.
    EXPECT_EQ(read(*b, r::channelRegister(r::kChRecordLength, 1)), 8u);
}

TEST_F(VelkSimBoard, FlashPagesThroughSelectAndDataRegisters) {
    struct Case {
        uint32_t organisation, select, deselect, pageShift, adcPage, dacPage;
    };
    // The page numbers differ with the page shift, but the addresses agree: 2 << 10 and 4 << 9 are
    // both 0x0800, 3 << 10 and 6 << 9 both 0x0C00. In the last case the select levels are
    // inverted: 0 selects and 1 deselects.
    for (const Case &c :
         {Case{1, 2, 0, 10, 2, 3}, Case{2, 4, 0, 9, 4, 6}, Case{0, 0, 1, 9, 4, 6}}) {
        const std::string text = "[board]\namc = 136.1\nchannels = 8\nfamily = 11\n"
                                 "flash_organisation = " +
                                 std::to_string(c.organisation) + "\n";
        auto b = make(text.c_str());
        EXPECT_EQ(read(*b, r::kFlashOrganisation), c.organisation);
        auto readPage = [&](uint32_t page, size_t n) {
            const uint32_t address = page << c.pageShift;
            // Selecting starts a new command, so the bytes that follow are taken from its
            // beginning.
            b->writeRegister(r::kFlashSelect, c.select);
            // After the first byte come three address bytes, highest first, and four zero bytes;
            // only then do reads return page data.
            for (uint32_t byte : {0xD2u, 0u, address >> 8, address & 0xFF, 0u, 0u, 0u, 0u})
                b->writeRegister(r::kFlashData, byte);
            std::vector<uint32_t> bytes;
            // Each read of the data register moves on by one byte.
            for (size_t i = 0; i < n; ++i)
                bytes.push_back(read(*b, r::kFlashData));
            b->writeRegister(r::kFlashSelect, c.deselect);
            return bytes;
        };
        EXPECT_EQ(readPage(c.adcPage, 2), (std::vector<uint32_t>{0xB5, 0x00}));
        const std::vector<uint32_t> dac = readPage(c.dacPage, 5);
        EXPECT_EQ(dac[0], 0x0Du);
        EXPECT_EQ(dac[4], 0x00u);                  // P0 of channel 0 is 0.0f
        EXPECT_EQ(read(*b, r::kFlashData), 0xFFu); // deselected
    }
    auto b = make(kTwoChannelPsd);
    const uint8_t wrong[] = {0xB5, 0x01};
    // Replaces the start of page 2, whose second byte reads 0x00 in the cases above, so a 0x01 can
    // come only from this write.
    b->writeFlash(2, wrong, 2);
    b->writeRegister(r::kFlashSelect, 2);
    for (uint32_t byte : {0xD2u, 0u, 0x08u, 0u, 0u, 0u, 0u, 0u})
        b->writeRegister(r::kFlashData, byte);
    // Steps over the first byte; the changed one is the second.
    read(*b, r::kFlashData);
    EXPECT_EQ(read(*b, r::kFlashData), 0x01u);
}

TEST_F(VelkSimBoard, HighVoltageSelectorsAndMonitors) {
    auto b = make(kTwoChannelPsd); // 2 channels: HV blocks at 0x12xx and 0x13xx
    // Combined with the 0x10xx register constants, this gives the 0x12xx block.
    const uint32_t base = 0x0200;
    // Read before any selector is written, because a selector replaces the revision with a scale
    // word.
    EXPECT_EQ(read(*b, base | r::kHvStatus) >> 8, 2u); // selector-capable revision
    struct Case {
        uint32_t selector, status, max, min;
    };
    for (const Case &c : {Case{176, 0x000A, 41000, 0}, Case{177, 0x8014, 62000, 0},
                          Case{178, 0, 500, 1}, Case{179, 0x8014, 205, 0}}) {
        b->writeRegister(base | r::kHvControl, c.selector);
        EXPECT_EQ(read(*b, base | r::kHvStatus), c.status) << c.selector;
        EXPECT_EQ(read(*b, base | r::kHvReadout0), c.max) << c.selector;
        EXPECT_EQ(read(*b, base | r::kHvReadout1), c.min) << c.selector;
    }
    b->writeRegister(base | r::kHvVSet, 12000);
    // A control value that is not a selector also ends the selection left by the loop, so the
    // read-out shows the voltage again.
    b->writeRegister(base | r::kHvControl, r::kHvCtrlOn);
    EXPECT_EQ(read(*b, base | r::kHvControl), r::kHvCtrlOn);
    // The monitor follows the setting without a ramp: 12000 is 1200.0 V in steps of 0.1 V.
    EXPECT_EQ(read(*b, base | r::kHvReadout0), 12000u);
    b->writeRegister(base | r::kHvControl, r::kHvCtrlOn | r::kHvCtrlExternalMonitor);
    // With the external monitor chosen, this word holds a temperature: 25.0 degrees in steps of
    // 0.1.
    EXPECT_EQ(read(*b, base | r::kHvReadout1), 250u);
    EXPECT_EQ(read(*b, 0x0300 | r::kHvReadout0), 0u); // second HV channel is off
}

TEST_F(VelkSimBoard, StatusConditionsAndTheirRestore) {
    auto b = make(kTwoChannelPsd);
    EXPECT_TRUE(read(*b, r::kAcqStatus) & r::kAcqStatusPllLocked);
    b->setStatus(VELKSIM_STATUS_PLL_UNLOCK);
    EXPECT_FALSE(read(*b, r::kAcqStatus) & r::kAcqStatusPllLocked);
    EXPECT_TRUE(read(*b, r::kAcqStatus) & r::kAcqStatusPllLocked); // reported once
    // The argument is a mask of channels; 0x2 marks channel 1.
    b->setOverTemperature(0x2);
    EXPECT_TRUE(read(*b, r::kAcqStatus) & r::kAcqStatusShutdown);
    EXPECT_EQ(read(*b, r::kOverTemperature), 0x2u);
    // A restore does not clear the shutdown while any channel is still marked as hot.
    b->writeRegister(r::kShutdownRestore, 0);
    EXPECT_TRUE(read(*b, r::kAcqStatus) & r::kAcqStatusShutdown); // still hot
    b->setOverTemperature(0);
    b->writeRegister(r::kShutdownRestore, 0);
    // The order matters: the temperature has to drop first, and the shutdown lasts until a restore
    // is written after that.
    EXPECT_FALSE(read(*b, r::kAcqStatus) & r::kAcqStatusShutdown);
}

TEST_F(VelkSimBoard, FullMemoryLosesEventsAsDeadTime) {
    auto b = make(kTwoChannelPsd);
    b->start();
    advanceManualClock(2'000'000'000); // 2 s unread at 100 kHz: far beyond the memory
    EXPECT_GT(read(*b, r::channelRegister(r::kChDeadTime, 0)), 0u);
    // Real time runs on while the memory is full: 2 s at 4 ns per sample.
    EXPECT_EQ(read(*b, r::channelRegister(r::kChRealTime, 0)), 500'000'000u);
    size_t words = 0;
    // The events kept before the memory filled must still be readable; the loop stops at the first
    // empty block.
    for (std::vector<uint32_t> w = block(*b); !w.empty(); w = block(*b))
        words += w.size();
    EXPECT_GT(words, 0u);
}

// A full memory loses events, but the trigger counter counts them: the
// kept events carry its steps of 1024 (lost triggers included), and the
// first kept event after a loss says so, where the format has the bits.
TEST_F(VelkSimBoard, FullMemoryLossesReachTheTriggerCounterAndTheLossFlag) {
    struct Case {
        const char *amc;
        uint32_t recordedFlag;
    };
    // Each firmware release is paired with the flag its recorded events are expected to carry.
    for (const Case &c : {Case{"139.140", VELKSIM_EVENT_TRIGGER_COUNT},
                          Case{"131.12", VELKSIM_EVENT_LOST_BEFORE}}) {
        SCOPED_TRACE(c.amc);
        auto b = make((std::string("[board]\namc = ") + c.amc +
                       "\nchannels = 2\nsampling_ns = 4\n[channel *]\nrate = 100000\n")
                          .c_str());
        // Adds the extras bit to the current configuration, so that the other default bits stay
        // set.
        b->writeRegister(r::kBoardConfig, read(*b, r::kBoardConfig) | r::kCfgExtras);
        b->record(true);
        b->start();
        const auto drain = [&] {
            b->writeRegister(r::kManualFlush, 1);
            while (!block(*b).empty()) {
            }
        };
        // About 50'000 arrivals per channel.
        advanceManualClock(500'000'000); // 0.5 s unread: far beyond the memory
        drain();
        // Another 0.2 s, or about 20'000 arrivals per channel, drained every 1 ms so that only the
        // first stretch loses events.
        for (int i = 0; i < 200; ++i) { // read as fast as it comes: no more loss
            advanceManualClock(1'000'000);
            drain();
        }
        b->stop();
        const long n = b->recordedCount();
        const VelkSimEvent *ev = b->recordedEvents();
        for (uint32_t ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            uint64_t kept = 0, flagged = 0;
            for (long i = 0; i < n; ++i)
                if (ev[i].channel == ch) {
                    ++kept;
                    flagged += (ev[i].flags & c.recordedFlag) != 0;
                }
            // Each lost event counts as 64 units of the dead-time register.
            const uint64_t lost = read(*b, r::channelRegister(r::kChDeadTime, ch)) / 64;
            // Without a large loss the comparisons below would hold even if lost triggers were not
            // counted.
            ASSERT_GT(lost, 10'000u);
            if (c.recordedFlag == VELKSIM_EVENT_TRIGGER_COUNT) {
                // One flag for every 1024 triggers, kept or lost: 70'000 triggers would give 68.
                EXPECT_EQ(flagged, (kept + lost) / 1024);
            } else {
                EXPECT_EQ(flagged, 1u); // one loss, while the memory was full
            }
        }
    }
}

TEST_F(VelkSimBoard, BlockTransferHandsOutPendingWordsThenEnds) {
    auto b = make(kTwoChannelPsd);
    std::vector<uint32_t> buffer(16);
    int n = -1;
    // With nothing pending, the transfer ends at once and the count is set to 0.
    EXPECT_EQ(b->blockRead(buffer.data(), 16, n), kTransferEnded);
    EXPECT_EQ(n, 0);
    // The low bits of the first word give the size, 6 words, which matches the length of the
    // array.
    const uint32_t injected[] = {0xA0000006, 0, 0, 0, 0xDEAD0001, 0xDEAD0002};
    b->inject(injected);
    EXPECT_EQ(b->blockRead(buffer.data(), 4, n), kOk);
    EXPECT_EQ(n, 4);
    // Asks for 12 words when 2 are left. The short transfer still succeeds; the end is reported
    // only by the next call, which finds nothing.
    EXPECT_EQ(b->blockRead(buffer.data() + 4, 12, n), kOk);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(b->blockRead(buffer.data() + 6, 10, n), kTransferEnded);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(std::vector<uint32_t>(buffer.begin(), buffer.begin() + 6),
              std::vector<uint32_t>(std::begin(injected), std::end(injected)));
    // Arms the second access from here to fail with -2. The fault strikes once, so the third
    // access works again.
    b->armFault(2, -2);
    uint32_t v;
    EXPECT_EQ(b->readRegister(r::kBoardConfig, v), kOk);
    EXPECT_EQ(b->readRegister(r::kBoardConfig, v), -2);
    EXPECT_EQ(b->readRegister(r::kBoardConfig, v), kOk);
}
