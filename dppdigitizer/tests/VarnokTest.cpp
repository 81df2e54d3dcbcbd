// The Varnok analyser driver on simulated analysers: open from the flash,
// HV ranges and fits, coarse gains, power, HV set and read, the decoder's
// edge cases, and a seeded run against what the simulator generated.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CBoard_Varnok.h"
#include "VELKAcquisition.h"
#include "VELKBoard_GENERIC.h"
#include "VELKComm.h"
#include "VELKDPPLayer.h"
#include "VELKEvents.h"
#include "VELKVarnokFlash.h"
#include "velksim/control.h"

namespace {

// One analyser on link 0, where the driver looks for it.
std::string bench(const char *family, const char *model, const char *formFactor,
                  const char *amc, const char *extra = "") {
    // The extra lines still belong to the [board] section, and a key repeated there replaces the
    // earlier value: "serial = 70000" wins over 321. Each extra line must end with a newline, or
    // it would run into the [channel *] header.
    return std::string("[board]\nlink = 0\nmodel = VARNOK\nfamily = ") + family +
           "\nmodel_number = " + model + "\nform_factor = " + formFactor + "\namc = " + amc +
           "\nchannels = 2\nsampling_ns = 10\nhv_channels = 1\nserial = 321\n" + extra +
           "[channel *]\nrate = 20000\nsource = co60\npileup = 0.05\nsaturation = 0.02\n";
}

// Owns the context of one simulated analyser. The constructor loads the bench but leaves opening
// to the test, which can first set the clock and seed or alter the flash.
class Analyser {
public:
    explicit Analyser(const std::string &benchText) : m_ctx(std::make_unique<DigitizerContext>()) {
        EXPECT_EQ(velksim_load_bench_text(benchText.c_str()), VELKSIM_OK) << velksim_last_error();
        // The destructor asks c_isDgtzOpened about this context even when open() failed or was
        // never called, so its contents must be defined.
        std::memset(m_ctx.get(), 0, sizeof *m_ctx);
    }
    ~Analyser() { close(); }
    // No connection parameters are given, so the driver has to find the analyser by itself.
    int open() { return c_newDigitizer(m_ctx.get(), nullptr); }
    // Does nothing on a context that is not open, so a test can close the board by hand and the
    // destructor can still call this.
    void close() {
        if (c_isDgtzOpened(m_ctx.get()))
            c_freeDgtz(m_ctx.get());
    }
    DigitizerContext *get() { return m_ctx.get(); }
    DigitizerContext *operator->() { return m_ctx.get(); }
    // A failed read is reported as a test failure and yields 0.
    uint32_t reg(uint32_t address) {
        uint32_t v = 0;
        EXPECT_EQ(c_rread(m_ctx.get(), address, &v), 0);
        return v;
    }
    // A negative range looks the parameter up on the HV channel itself, such as the on switch;
    // otherwise it comes from that range, 0 for HPGe and 1 for PMT. The analyser has the single HV
    // channel 0.
    double hv(int code, int range = -1) {
        ParameterRecord *p = range < 0 ? c_pfindhvc(get(), 0, code) : c_pfindhvr(get(), 0, range, code);
        EXPECT_NE(p, nullptr) << code;
        double v = 0;
        EXPECT_EQ(c_pget(get(), p, &v), 0);
        return v;
    }
    int setHv(int code, double value, int range = -1) {
        ParameterRecord *p = range < 0 ? c_pfindhvc(get(), 0, code) : c_pfindhvr(get(), 0, range, code);
        // A missing parameter returns -1000, so it shows up as a failed comparison in the caller.
        return p == nullptr ? -1000 : c_pset(get(), p, value);
    }

private:
    std::unique_ptr<DigitizerContext> m_ctx;
};

// The first five strings are put into the bench text; the remaining fields are what the opened
// board must report for it.
struct OpenCase {
    const char *family, *model, *formFactor, *amc, *extra;
    const char *modelName;
    uint32_t familyCode, dppCode, serial;
};

// GoogleTest finds this overload through the type's namespace and uses it to name the case in
// failure messages instead of dumping its bytes.
void PrintTo(const OpenCase &c, std::ostream *os) {
    *os << c.modelName << " " << c.amc;
}

class VarnokOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(VarnokOpen, DescriptorRangesFitsCoarseGainsAndPower) {
    const OpenCase &c = GetParam();
    Analyser board(bench(c.family, c.model, c.formFactor, c.amc, c.extra));
    // Has to stop the test on failure, since everything below reads what the open filled in.
    ASSERT_EQ(board.open(), 0);
    const c_BoardDescriptor_t &d = board->BrdDescr;
    EXPECT_STREQ(d.BoardInfo.ModelName, c.modelName);
    EXPECT_EQ(d.BoardInfo.FamilyCode, c.familyCode);
    EXPECT_EQ(d.BoardInfo.SerialNumber, c.serial);
    EXPECT_STREQ(d.BoardInfo.ROC_FirmwareRel, "NOT PRESENT");
    EXPECT_EQ(d.DppCode, c.dppCode);
    EXPECT_STREQ(d.DppName, "DPP-PHA");
    EXPECT_EQ(d.ChannelCount, 2);
    EXPECT_DOUBLE_EQ(d.SamplingPeriod, 10.0);
    // The two families differ here: 6871 has a monitor output and no watchdog, 6902 the reverse.
    EXPECT_EQ(d.MonOutCount, c.familyCode == 6871 ? 1u : 0u);
    EXPECT_EQ(d.WatchDogCount, c.familyCode == 6902 ? 1u : 0u);
    // Ranges from the flash: HPGe then PMT, each fitted to its points.
    ASSERT_EQ(d.HVChannelCount, 1u);
    const HVChannelRecord &hv = board->HVChannels[0];
    ASSERT_EQ(hv.HVRangeCount, 2);
    EXPECT_STREQ(hv.HVRanges[0].RangeCodeName, "HV_RANGE_HPGE");
    EXPECT_STREQ(hv.HVRanges[1].RangeName, "PMT");
    EXPECT_EQ(hv.HVRanges[1].RangeCode, 1);
    const HVQuantityBlock &vset = hv.HVRanges[0].VSet;
    // The points from the flash lie on a line, so the fit comes down to its slope: 12 codes per
    // volt turn 1000 V into code 12000, which the VarnokHV test finds in the register.
    EXPECT_EQ(vset.FitType, 2u);
    EXPECT_NEAR(vset.FitC1, 12.0, 1e-6) << "60000 codes over 5000 V";
    EXPECT_NEAR(vset.FitC2, 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(vset.Max, 5000);
    EXPECT_DOUBLE_EQ(vset.Incr, 0.1);
    EXPECT_EQ(hv.HVRanges[0].ISet.FitType, 1u);
    // The same 60000 codes spread over 3000 V give 20 codes per volt.
    EXPECT_NEAR(hv.HVRanges[1].VMax.FitC1, 20.0, 1e-6) << "PMT: 3000 V";
    EXPECT_NEAR(hv.HVRanges[0].RampUp.FitC1, 1.0, 1e-9);
    // Coarse gains: the zero offset of each step, per channel.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(board->Channels[ch].CoarseGainZeroOffsets[i], 30000 + 500 * i + 100 * ch);
    // Shows that the table entry for channel 0, step 0 also reached the hardware: 30000 + 500 * 0
    // + 100 * 0.
    EXPECT_EQ(board.reg(0x1094), 30000u) << "coarse offset of step 0 set by the coarse gain";
    EXPECT_EQ(board.reg(0xEF20), 0xB5D0u) << "post-setup";
    if (c.familyCode == 6902) {
        EXPECT_EQ(board.reg(0xD00C) & 0x3, 0x3u) << "analog and preamplifier power";
    }
    EXPECT_NE(board->ROBuf, nullptr);
    EXPECT_EQ(board->ROAllocSize, 0x100000u) << "fixed buffers";
    EXPECT_GT(board->Channels[0].EventsCapacity, 0u);
}

// Covers both families, both DPP codes and both form factors. Form factor 2 yields a name with DT
// in front and the polarity letter behind, form factor 4 the number followed by N. The DPP code is
// the part of amc before the dot.
INSTANTIATE_TEST_SUITE_P(
    Families, VarnokOpen,
    ::testing::Values(
        OpenCase{"6871", "5638", "2", "142.5", "hv_polarity = P\n", "DT5638P", 6871, 142, 321},
        OpenCase{"6871", "6872", "4", "144.2", "", "6872N", 6871, 144, 321},
        // a serial beyond 16 bits: the 32-bit form of the flash
        OpenCase{"6902", "6902", "2", "142.7", "hv_polarity = M\nserial = 70000\n", "DT6902M",
                 6902, 142, 70000},
        OpenCase{"6902", "6902", "4", "144.1", "", "6902N", 6902, 144, 321}),
    [](const auto &info) {
        // GoogleTest needs unique names made of letters, digits and underscores; the third case
        // becomes F6902_142_2.
        return std::string("F") + info.param.family + "_" + std::to_string(info.param.dppCode) +
               "_" + info.param.formFactor;
    });

TEST(VarnokHV, SetReadAndRefusedWhileOn) {
    Analyser board(bench("6902", "6902", "4", "144.1"));
    ASSERT_EQ(board.open(), 0);
    ASSERT_EQ(board.setHv(DPPL_PARAM_HVCH_VSET, 1000, 0), 0);
    // 1000 V times the HPGe range's 12 codes per volt.
    EXPECT_EQ(board.reg(0x10D8), 12000u);
    EXPECT_NEAR(board.hv(DPPL_PARAM_HVCH_VSET, 0), 1000, 0.1);
    // The set value is stored while the output is off, but the monitor shows the actual output,
    // still 0.
    EXPECT_NEAR(board.hv(DPPL_PARAM_HVCH_VMON, 0), 0, 0.1) << "off";
    ASSERT_EQ(board.setHv(DPPL_PARAM_HVCH_ON, 1), 0);
    EXPECT_NEAR(board.hv(DPPL_PARAM_HVCH_VMON, 0), 1000, 0.1) << "the output follows while on";
    // A range change is refused while the output is on. The same call succeeds further down, once
    // the output has been switched off.
    EXPECT_EQ(board.setHv(DPPL_PARAM_HVCH_ACTIVE_RANGE, 1), DPPL_HV) << "range change while on";
    EXPECT_EQ(board.setHv(DPPL_PARAM_HVCH_VSET, 1200, 0), 0) << "the set value may move while on";
    ASSERT_EQ(board.setHv(DPPL_PARAM_HVCH_ON, 0), 0);
    EXPECT_EQ(board.setHv(DPPL_PARAM_HVCH_ACTIVE_RANGE, 1), 0);
    // Bits 3 and 4 hold the active range, so range 1 reads as 8.
    EXPECT_EQ(board.reg(0x10EC) & 0x18, 1u << 3);
    // Starts at an index the board does not have, so an output left unwritten cannot pass for the
    // right answer.
    uint32_t index = 9;
    EXPECT_EQ(GENERIC_GetHVActiveRangeIndex(board.get(), 0, &index), 0);
    EXPECT_EQ(index, 1u);
}

TEST(VarnokHV, AConfiguredBoardKeepsItsHVAcrossOpens) {
    Analyser board(bench("6871", "6871", "4", "142.5"));
    ASSERT_EQ(board.open(), 0);
    ASSERT_EQ(board.setHv(DPPL_PARAM_HVCH_VSET, 800, 0), 0);
    ASSERT_EQ(board.setHv(DPPL_PARAM_HVCH_ON, 1), 0);
    // Closing must leave the output as it is. The next open has to take over the running HV from
    // the board; writing default settings at that point would move a live output.
    board.close();
    ASSERT_EQ(board.open(), 0);
    EXPECT_EQ(board.reg(0x10EC) & 1, 1u) << "still on";
    EXPECT_NEAR(board.hv(DPPL_PARAM_HVCH_VSET, 0), 800, 0.1) << "not reset to its default";
}

// Opens that must fail: what the flash says does not fit, or cannot be read.
TEST(VarnokOpenFailures, FlashThatDoesNotFitOrDoesNotAnswer) {
    {
        // The block ends this analyser's life before the benches below are loaded.
        Analyser board(bench("6871", "6000", "4", "142.5"));
        EXPECT_EQ(board.open(), DPPL_DIGITIZER_API) << "unsupported model";
        EXPECT_FALSE(c_isDgtzOpened(board.get()));
    }
    // One byte to change in one flash page, with the text shown when the open does not fail as
    // expected.
    struct Patch {
        uint32_t page, byte;
        uint8_t value;
        const char *what;
    };
    // The bench describes one HV channel with two ranges and two acquisition channels. Each row
    // makes one byte disagree with what the driver supports.
    const Patch patches[] = {
        {VARNOK_PAGE_HV_INFO, 4, 3, "three HV channels"},
        {VARNOK_PAGE_HV_INFO, 8, 6, "six ranges"},
        {VARNOK_PAGE_COARSE_DCO, 3, 3, "coarse gains of three channels"},
        {VARNOK_PAGE_BOARD_INFO, 25, 9, "nine channels"},
        {VARNOK_PAGE_BOARD_INFO, 0, 'X', "corrupted header"},
        {VARNOK_PAGE_BOARD_INFO, 15, 3, "form factor 3"},
    };
    for (const Patch &p : patches) {
        // Loads the bench anew for each patch, so that each open meets a single altered byte.
        Analyser board(bench("6871", "6871", "4", "142.5"));
        // Read the page as stored, patch one byte, write it back.
        int slot = -1;
        // Reading the flash needs an open slot. It is closed again before the page is written,
        // because board.open() opens the device itself.
        ASSERT_EQ(XVAR_DGTZ_OpenDevice(&slot), 0);
        uint8_t page[256];
        ASSERT_EQ(varnok::readFlash(varnok::slotOf(slot)->comm, p.page, page, sizeof page), 0);
        ASSERT_EQ(XVAR_DGTZ_CloseDevice(slot), 0);
        page[p.byte] = p.value;
        // The whole page goes back, so the other 255 bytes keep the values just read.
        ASSERT_EQ(velksim_analyser_write_flash(0, p.page, page, sizeof page), 0);
        EXPECT_NE(board.open(), 0) << p.what;
        // A failed open must not leave the context marked as open, or the destructor would try to
        // free a board that was never set up.
        EXPECT_FALSE(c_isDgtzOpened(board.get())) << p.what;
    }
    Analyser busy(bench("6871", "6871", "4", "142.5"));
    // The wait for the flash has to be limited: a driver polling until it is ready would hang
    // here.
    ASSERT_EQ(velksim_analyser_flash_busy(0, 1), 0);
    EXPECT_NE(busy.open(), 0) << "a flash that never gets ready";
}

TEST(VarnokOpenDetails, SingleChannelModelAndTheReadoutSizeCap) {
    // The extra line replaces the bench's "channels = 2".
    Analyser board(bench("6871", "6871", "4", "142.5", "channels = 1\n"));
    ASSERT_EQ(board.open(), 0);
    EXPECT_EQ(board.reg(0x8130), 1u) << "single-channel model setting";
    // Events per aggregate straight from the register: a readout buffer of
    // gigabytes is refused rather than allocated.
    ASSERT_EQ(c_rwrite(board.get(), 0x8134, 0xFFFFFFFFu), 0);
    // The sizes are worked out again from the register just written, so the refusal has to come
    // from here and not from the write.
    EXPECT_NE(c_brealloc(board.get()), 0);
}

// Analyser channels arm, start and pause on their own registers.
TEST(VarnokAcquisition, ChannelsArmStartAndPauseApart) {
    Analyser board(bench("6902", "6902", "4", "142.7"));
    // With the manual clock, simulated time moves when a test advances it, which this test never
    // does.
    velksim_use_manual_clock(1);
    ASSERT_EQ(board.open(), 0);
    ASSERT_EQ(c_carma(board.get(), 0), 0);
    EXPECT_EQ(board->Channels[0].AcqStatus, ACQ_ARMED);
    // A channel's registers lie 0x100 apart, so 0x112C is channel 1's counterpart of 0x102C.
    EXPECT_EQ(board.reg(0x102C), 1u);
    EXPECT_EQ(board.reg(0x112C), 0u) << "channel 1 untouched";
    // Channel 1 goes straight to running; it was not armed before.
    ASSERT_EQ(c_cstarta(board.get(), 1), 0);
    EXPECT_EQ(board->Channels[1].AcqStatus, ACQ_RUNNING);
    EXPECT_EQ(board.reg(0x112C), 1u);
    ASSERT_EQ(c_cpauseas(board.get(), 1), 0);
    EXPECT_EQ(board->Channels[1].AcqStatus, ACQ_PAUSED);
    EXPECT_EQ(board.reg(0x112C), 0u);
    // A channel trigger gives that channel an event marked as software.
    ASSERT_EQ(velksim_record_events(0, 1), 0);
    ASSERT_EQ(c_sendcswtrigger(board.get(), 0), 0);
    ASSERT_EQ(c_getDPPEvents(board.get(), nullptr), 0);
    const VelkSimEvent *rec = velksim_recorded_events(0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec[0].channel, 0u);
    EXPECT_NE(rec[0].flags & VELKSIM_EVENT_SOFTWARE, 0u);
    EXPECT_EQ(c_bstopa(board.get()), 0);
    EXPECT_EQ(c_bcalib(board.get()), DPPL_NOT_SUPPORTED) << "no digitizer-library calibration";
    // The clock setting belongs to the simulator, not to the board, and would carry over into
    // later tests.
    velksim_use_manual_clock(0);
}

TEST(VarnokInfo, FirmwareTextAndSlotChecks) {
    // Loads the bench without an Analyser, since this test works on the slot functions underneath
    // the driver and opens no context.
    ASSERT_EQ(velksim_load_bench_text(bench("6871", "5638", "2", "142.5", "hv_polarity = P\n").c_str()),
              VELKSIM_OK);
    int slot = -1;
    ASSERT_EQ(XVAR_DGTZ_OpenDevice(&slot), 0);
    // A firmware word made up for the test. Its low half 0x0304 becomes 03.04; the upper digits 3,
    // 5 and 12 become the year 2019, month 05 and day 12.
    ASSERT_EQ(VELKComm_Write32(varnok::slotOf(slot)->comm, 0x8124, 0x35120304), 0);
    varnok::BoardInformation info{};
    ASSERT_EQ(XVAR_DGTZ_GetInfo(slot, &info), 0);
    EXPECT_STREQ(info.firmware, "03.04 - Build 20190512");
    EXPECT_STREQ(info.modelName, "DT5638P");
    EXPECT_EQ(info.adcBits, 14u);
    EXPECT_EQ(XVAR_DGTZ_StartChannel(slot, 3), varnok::kBadChannel);
    // The slot after the one in use was not opened here, so it must be refused.
    EXPECT_EQ(XVAR_DGTZ_GetInfo(slot + 1, &info), varnok::kBadSlot);
    EXPECT_EQ(XVAR_DGTZ_CloseDevice(slot), 0);
    // A slot number stops being valid once closed, so closing it twice is an error.
    EXPECT_EQ(XVAR_DGTZ_CloseDevice(slot), varnok::kBadSlot);
}

// Channel aggregates handed to the readout as they stand.
class VarnokDecode : public ::testing::Test {
protected:
    // Each test gets a freshly opened board with acquisition already started. A failed assertion
    // here keeps the test body from running.
    void SetUp() override {
        board = std::make_unique<Analyser>(bench("6871", "6871", "4", "142.5"));
        ASSERT_EQ(board->open(), 0);
        ASSERT_EQ(c_bstarta(board->get()), 0);
    }
    // One board aggregate with one channel aggregate of channel 0.
    int read(std::vector<uint32_t> channelAggregate) {
        // Wraps the data in a 4-word board header whose size counts itself: a channel aggregate of
        // 5 words gives 0xA0000009. The second word is the mask, with bit 0 for channel 0.
        std::vector<uint32_t> words{0xA0000000u | uint32_t(4 + channelAggregate.size()), 1, 0, 0};
        words.insert(words.end(), channelAggregate.begin(), channelAggregate.end());
        EXPECT_EQ(velksim_inject_buffer(0, words.data(), words.size()), 0);
        return c_getDPPEvents(board->get(), nullptr);
    }
    std::unique_ptr<Analyser> board;
};

// Format bits saying that events carry a time tag and an energy. The low bits of the same word
// give the waveform words n, so an event takes 3 + n words: a first word, the time, the waveform
// and the energy. A count of 2 gives 5 words.
constexpr uint32_t kTimeAndEnergy = (1u << 28) | (1u << 29);

TEST_F(VarnokDecode, EventCountsSizesAndEnergies) {
    // 12 words, events of 5 words (time tag, energy, 2 waveform words): 2 events.
    ASSERT_EQ(read({0x4000000Cu, kTimeAndEnergy | 2, 0, 100, 0, 0, 0x8123, 0, 200, 0, 0, 42}), 0);
    ASSERT_EQ(board->get()->Channels[0].NEvents, 2u);
    // With bit 15 set the low bits 0x0123 are ignored and the energy reads as full scale.
    EXPECT_EQ(board->get()->Channels[0].Events[0].Energy, 0x7FFF) << "bit 15: saturated";
    EXPECT_EQ(board->get()->Channels[0].Events[1].Energy, 42);
    // One time step is a 10 ns sample, or 10000 ps, so tag 200 becomes 2000000.
    EXPECT_EQ(board->get()->Channels[0].Events[1].TimeTag, 200u * 10000) << "ps";
    // The same 12 words with events of 4 words: no whole number of events.
    EXPECT_EQ(read({0x4000000Cu, kTimeAndEnergy | 1, 0, 100, 0, 5, 0, 200, 0, 6, 0, 0}),
              DPPL_INVALID_EVENT);
    EXPECT_EQ(read({0x0000000Cu, kTimeAndEnergy, 0, 1, 2}), DPPL_INVALID_EVENT) << "no bit 30";
}

TEST_F(VarnokDecode, TimeRecordsFeedRealAndDeadTime) {
    uint64_t real = 0, dead = 0;
    // Empties the accumulators, so that the next read holds the injected record alone.
    ASSERT_EQ(c_getRealtimeAndDeadtime(board->get(), 0, &real, &dead), 0);
    // Time record: bit 30, kind 1; R = 1000, D = 7 (with 1 << 32 from bits 0-7).
    ASSERT_EQ(read({0x40000005u, kTimeAndEnergy, (1u << 30) | (1u << 16) | 1u, 1000, 7}), 0);
    // A time record still takes an entry in the channel's event list, told apart by its flags.
    EXPECT_EQ(board->get()->Channels[0].Events[0].Flags, 0x10008u);
    ASSERT_EQ(c_getRealtimeAndDeadtime(board->get(), 0, &real, &dead), 0);
    // R and D count 10 ns samples, so 1000 becomes 10000 ns. D takes its upper bits from the low
    // byte of the first word: the 1 there adds 2^32 samples to the 7.
    EXPECT_EQ(real, 10000u);
    EXPECT_EQ(dead, ((1ull << 32) + 7) * 10);
    ASSERT_EQ(c_getRealtimeAndDeadtime(board->get(), 0, &real, &dead), 0);
    EXPECT_EQ(real, 0u) << "a read zeroes the accumulators";
}

TEST_F(VarnokDecode, SpecialEventsAndDualTraces) {
    // Kind 0: flags 0x800000, bit 15 and bits 0-14 of its first word and its
    // next two words kept as extras, time tag 0.
    ASSERT_EQ(read({0x40000005u, kTimeAndEnergy, (1u << 30) | 0x8123u, 0x11, 0x22}), 0);
    const DppEvent &special = board->get()->Channels[0].Events[0];
    EXPECT_EQ(special.Flags, 0x800000u);
    EXPECT_EQ(special.Extras[0], 0x8123u);
    EXPECT_EQ(special.Extras[1], 0x11u);
    EXPECT_EQ(special.Extras[2], 0x22u);
    // The word 0x11 sits where an ordinary event has its time, and must be kept as an extra
    // without becoming a time tag.
    EXPECT_EQ(special.TimeTag, 0u);
    // A second analog probe without dual trace names no trace: refused.
    EXPECT_EQ(read({0x40000006u, kTimeAndEnergy | (1u << 30) | (1u << 20) | 1, 0, 5, 0, 7}),
              DPPL_INVALID_TRACE);
}

TEST_F(VarnokDecode, SamplesBeyondATracesBufferAreCut) {
    constexpr uint32_t kWords = 20000; // 40000 samples
    // The decoder fills this record in place, so the pointer taken before the read shows the
    // result afterwards.
    const EventWaveforms *w = board->get()->Channels[0].Events[0].WaveRecord;
    ASSERT_NE(w, nullptr);
    const uint32_t length = w->Analog[0].Length;
    // The case needs a trace shorter than the 40000 samples sent, otherwise nothing would be cut.
    ASSERT_LT(length, 2 * kWords);
    std::vector<uint32_t> aggregate{0x40000000u | (5 + kWords),
                                    kTimeAndEnergy | (1u << 30) | kWords, 0, 9};
    // Fills the waveform and also the closing energy word. The total is 2 aggregate words, 2 words
    // ahead of the waveform, 20000 waveform words and 1 for the energy.
    aggregate.resize(5 + kWords, 0x00010001u);
    ASSERT_EQ(read(aggregate), 0);
    // The event is kept with a shortened trace, whereas the scope decoder answers
    // DPPL_OUT_OF_MEMORY in that situation.
    EXPECT_EQ(w->NSamples, length);
}

TEST_F(VarnokDecode, RoomIsCheckedForTheChannelEachEventNames) {
    DigitizerContext *ctx = board->get();
    const uint32_t keep = ctx->Channels[1].EventsCapacity;
    // Lowers the stated capacity while the array stays as it is. Bit 31 of an event's first word
    // names the second channel, so a check against channel 0 alone would miss that the third event
    // does not fit.
    ctx->Channels[1].EventsCapacity = 1;
    // Three events: channel 0, then two of channel 1, which has room for one.
    EXPECT_EQ(read({0x4000000Bu, kTimeAndEnergy, 0, 1, 5, 0x80000000u, 2, 6, 0x80000000u, 3, 7}),
              DPPL_EVENT_BUFFER_OVERFLOW);
    // Put back before the fixture closes the board.
    ctx->Channels[1].EventsCapacity = keep;
}

// A seeded run: every generated event decoded once, time records summed.
TEST(VarnokRun, DecodesWhatTheSimulatorGenerated) {
    // The added line follows the [channel *] section of the bench text, so it applies to the
    // channels and not to the board.
    Analyser board(bench("6902", "6902", "4", "142.7") + "special_every = 50\n");
    velksim_use_manual_clock(1);
    // A fixed seed and the manual clock make the run repeatable.
    velksim_set_seed(7);
    ASSERT_EQ(board.open(), 0);
    // Recording starts before acquisition, so that the simulator's list and the decoded events
    // begin with the same event.
    ASSERT_EQ(velksim_record_events(0, 1), 0);
    ASSERT_EQ(c_bstarta(board.get()), 0);
    std::vector<DppEvent> decoded[2];
    uint64_t realNs[2] = {}, recordedReal[2] = {};
    for (int i = 0; i < 20; ++i) {
        // Twenty steps of 1 ms make 20 ms; at a rate of 20000 that is about 20 events per channel
        // and step.
        velksim_advance_clock_ns(1000000);
        ASSERT_EQ(c_getDPPEvents(board.get(), nullptr), 0);
        for (int c = 0; c < 2; ++c) {
            const ChannelRecord &ch = board->Channels[c];
            // The events are copied out because the next readout fills the same arrays again. The
            // copies still point to the board's trace records, so their waveforms are not compared
            // here.
            decoded[c].insert(decoded[c].end(), ch.Events, ch.Events + ch.NEvents);
            uint64_t r = 0, d = 0;
            ASSERT_EQ(c_getRealtimeAndDeadtime(board.get(), c, &r, &d), 0);
            // Each read zeroes the accumulators, so the parts have to be added up over the steps.
            realNs[c] += r;
        }
    }
    ASSERT_EQ(c_bstopa(board.get()), 0);
    const long n = velksim_recorded_count(0);
    const VelkSimEvent *rec = velksim_recorded_events(0);
    ASSERT_GT(n, 100);
    size_t next[2] = {};
    int specials = 0;
    for (long i = 0; i < n; ++i) {
        const VelkSimEvent &e = rec[i];
        // The recorded list mixes both channels, so each has its own position in its decoded
        // events. Order is compared within a channel, not between channels, and this check stops
        // the test before a missing event leads to an index past the end.
        ASSERT_LT(next[e.channel], decoded[e.channel].size());
        const DppEvent &ev = decoded[e.channel][next[e.channel]++];
        if (e.flags & VELKSIM_EVENT_SPECIAL) {
            EXPECT_EQ(ev.Flags, 0x800000u);
            // A special event has no time tag; the low 32 bits of its time are found in the second
            // extra word instead.
            EXPECT_EQ(ev.Extras[1], static_cast<uint32_t>(e.timeSamples));
            EXPECT_EQ(ev.TimeTag, 0u);
            ++specials;
            continue;
        }
        if (e.flags & VELKSIM_EVENT_TIME_RECORD) {
            EXPECT_EQ(ev.Flags, 0x10008u);
            // Samples of 10 ns, turned into the nanoseconds that c_getRealtimeAndDeadtime returns.
            recordedReal[e.channel] += e.timeSamples * 10;
            continue;
        }
        EXPECT_EQ(ev.TimeTag, e.timeSamples * 10000) << i;
        EXPECT_EQ(ev.Energy, e.energy) << i;
        // Flag 0x8000 must be set exactly when the simulator made a pile-up, and 0x80 exactly when
        // it made a saturated event.
        EXPECT_EQ((ev.Flags & 0x8000) != 0, (e.flags & VELKSIM_EVENT_PILEUP) != 0) << i;
        EXPECT_EQ((ev.Flags & 0x80) != 0, (e.flags & VELKSIM_EVENT_SATURATED) != 0) << i;
    }
    EXPECT_GT(specials, 2);
    for (int c = 0; c < 2; ++c) {
        // The loop showed that nothing recorded was lost; equal counts show that nothing extra was
        // decoded.
        EXPECT_EQ(next[c], decoded[c].size()) << "every decoded event was generated";
        EXPECT_EQ(realNs[c], recordedReal[c]);
        // The limit of 15 ms leaves room for time not yet covered by a time record when the run
        // ends.
        EXPECT_GT(realNs[c], 15000000u) << "about 20 ms of real time";
    }
    velksim_use_manual_clock(0);
}

TEST(VarnokRun, TracesWithTheirProbes) {
    Analyser board(bench("6902", "6902", "4", "144.1"));
    velksim_use_manual_clock(1);
    ASSERT_EQ(board.open(), 0);
    // Waveforms and record length are set before the start, so the first readout already has
    // traces of the wanted size.
    ASSERT_EQ(c_pset(board.get(), c_pfind(board.get(), DPPL_PARAM_WAVEFORMS), 1), 0);
    ASSERT_EQ(c_pset(board.get(), c_pfindc(board.get(), 0, DPPL_PARAM_CH_RECLEN), 1000), 0);
    ASSERT_EQ(c_bstarta(board.get()), 0);
    velksim_advance_clock_ns(2000000);
    ASSERT_EQ(c_getDPPEvents(board.get(), nullptr), 0);
    const ChannelRecord &ch = board->Channels[0];
    ASSERT_GT(ch.NEvents, 0u);
    const EventWaveforms *w = ch.Events[0].WaveRecord;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->NSamples, 100u) << "1000 ns of 10 ns samples";
    EXPECT_EQ(w->Analog[0].ProbeId, 1u) << "input";
    EXPECT_EQ(w->Digital[0].ProbeId, 10u) << "trigger";
    EXPECT_EQ(w->Digital[1].ProbeId, 26u);
    // Dual trace (board configuration bit 11): both analog traces carry data,
    // the second with its own probe.
    ASSERT_EQ(c_bstopa(board.get()), 0);
    // The present value is read and extended so that the other settings survive. Bit 11 turns on
    // the dual trace and bits 14 and 15 select second probe code 3.
    ASSERT_EQ(c_rwrite(board.get(), 0x8000, board.reg(0x8000) | (1u << 11) | (3u << 14)), 0);
    ASSERT_EQ(c_bstarta(board.get()), 0);
    velksim_advance_clock_ns(2000000);
    ASSERT_EQ(c_getDPPEvents(board.get(), nullptr), 0);
    // ch refers to the live channel record, so NEvents is now the count of the second readout; w
    // likewise shows the refilled trace of event 0.
    ASSERT_GT(ch.NEvents, 0u);
    EXPECT_EQ(w->Analog[1].ProbeId, 5u) << "second probe code 3: delta";
    const auto *second = static_cast<const uint16_t *>(w->Analog[1].Data);
    // The two probes share the samples of one trace, which leaves each with half the points;
    // repeating each point keeps both traces at full length.
    EXPECT_EQ(second[0], second[1]) << "each point held for two samples";
    velksim_use_manual_clock(0);
}

} // namespace
