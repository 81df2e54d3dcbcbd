// Simulated boards opened through the library: the conversions and hooks
// their documents name run for real, and the hooks' register writes and polls
// reach the board.
#include <memory>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "VELKDigitizer.h"
#include "velksim/control.h"

namespace {

// The values are the link numbers in the bench text below. They serve both to open a board and to
// address it in the simulator, so the two lists must change together.
enum Link { kBorvinPHA = 0, kCadrelPSD = 1, kCadrelPHA = 2, kTamselHV = 3 };

constexpr const char *kBench = R"(
[board]
link = 0
model = FDB8PHA
serial = 31
family = 0
amc = 128.70
channels = 8
[board]
link = 1
model = FDC16PSD
serial = 32
family = 11
amc = 136.2
channels = 16
[board]
link = 2
model = FDC16PHA
serial = 33
family = 14
amc = 139.140
channels = 16
[board]
link = 3
model = FDT8HVN
serial = 34
family = 12
amc = 131.12
channels = 8
hv_channels = 2
)";

// Loads the bench once, before the first test, and not again for each test. A fatal failure here
// keeps the tests from running. The framework owns the registered object and deletes it.
class Bench : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(velksim_load_bench_text(kBench), VELKSIM_OK) << velksim_last_error();
    }
};
::testing::Environment *const kBenchEnvironment = ::testing::AddGlobalTestEnvironment(new Bench);

class FdSimulatedBoard : public ::testing::Test {
protected:
    std::unique_ptr<DigitizerContext> ctx = std::make_unique<DigitizerContext>();

    // Clears the context first because a test may open several boards in turn with the same one. A
    // failed assertion in here ends this helper but not the test that called it.
    void open(Link link) {
        std::memset(ctx.get(), 0, sizeof *ctx);
        ConnectionParameters conn{};
        conn.LinkNum = link;
        ASSERT_EQ(c_newDigitizer(ctx.get(), &conn), 0) << link;
    }
    // A test may have freed its board already, or never opened it, so the state is checked before
    // freeing.
    void TearDown() override {
        if (c_isDgtzOpened(ctx.get()))
            c_freeDgtz(ctx.get());
    }
    // Reads the board directly, past the parameter and its conversion, so a test sees what was
    // really written.
    uint32_t readRegister(uint32_t address) {
        uint32_t value = 0;
        EXPECT_EQ(VELK_DGTZ_ReadRegister(ctx->Handle, address, &value), 0);
        return value;
    }
    ParameterRecord *channel(int ch, int code) { return c_pfindc(ctx.get(), ch, code); }
    double get(ParameterRecord *p) {
        double value = -1;
        EXPECT_EQ(c_pget(ctx.get(), p, &value), 0);
        return value;
    }
    // A register-backed record the documents do not have, added to an open
    // board's collection (freed with it).
    ParameterRecord *addRegister(ParameterCollection *c, void *owner, int code, int index,
                                 uint32_t address, uint32_t mask, double max) {
        ParameterRecord *p = fdtest::newRecord(owner, code, index, address);
        // Narrows the wide default range to what the register field can hold, so that larger
        // values are clamped instead of losing their upper bits to the mask.
        p->Mask = mask;
        p->Min = 0;
        p->Max = max;
        return fdtest::insert(c, p);
    }
    // Without a register address the value lives in the record alone, where the hooks read it.
    ParameterRecord *addSoftware(ParameterCollection *c, void *owner, int code, int index,
                                 double value) {
        ParameterRecord *p = fdtest::newRecord(owner, code, index);
        p->Value = value;
        return fdtest::insert(c, p);
    }
};

TEST_F(FdSimulatedBoard, TrapezoidTimesAreNanosecondsOnTheBoard) {
    struct Case {
        Link link;
        int code;
        double ns;
        uint32_t address, mask, reg;
        double back;
    };
    // The channel is in bits 8 to 11 of the address, hence 0x1370 for channel 3. The register
    // counts units of 4 ns on the first board and 10 ns on the second. 2003 / 4 = 500.75 is cut to
    // 500 and reads back as 2000; 1e9 stops at 4095, which reads back as 40950.
    const Case cases[] = {
        {kCadrelPHA, DPPL_PARAM_CH_TRAP_TRISE, 2000, 0x1370, 0xFFF, 500, 2000},
        {kCadrelPHA, DPPL_PARAM_CH_TRAP_TRISE, 2003, 0x1370, 0xFFF, 500, 2000},
        {kCadrelPHA, DPPL_PARAM_CH_TDECAY, 50000, 0x1378, 0xFFFF, 12500, 50000},
        {kBorvinPHA, DPPL_PARAM_CH_TRAP_TRISE, 2000, 0x1370, 0xFFF, 200, 2000},
        {kBorvinPHA, DPPL_PARAM_CH_TRAP_TFLAT, 1e9, 0x1374, 0xFFF, 4095, 40950}, // clamped to max
    };
    for (const Case &c : cases) {
        open(c.link);
        ParameterRecord *p = channel(3, c.code);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(c_pset(ctx.get(), p, c.ns), 0);
        EXPECT_EQ(readRegister(c.address) & c.mask, c.reg) << c.ns;
        EXPECT_DOUBLE_EQ(get(p), c.back) << c.ns;
        // Frees the board inside the loop because the next row opens one in the same context.
        c_freeDgtz(ctx.get());
    }
}

TEST_F(FdSimulatedBoard, FlatTopDelayFollowsTheFlatTop) {
    open(kCadrelPHA); // T = 4 ns
    ParameterRecord *flat = channel(2, DPPL_PARAM_CH_TRAP_TFLAT);
    ParameterRecord *delay = channel(2, DPPL_PARAM_CH_TRAP_FTD);
    ASSERT_NE(delay, nullptr);
    // The delay is a percentage for the user but samples on the board: 1000 / 4 = 250 samples of
    // flat top, and 80 % of them are 200.
    EXPECT_EQ(readRegister(0x1274) & 0xFFF, 250u) << "default flat top 1000 ns";
    EXPECT_EQ(readRegister(0x127C) & 0xFFF, 200u) << "default delay 80 %";
    ASSERT_EQ(c_pset(ctx.get(), flat, 2000), 0);
    // Nobody set the delay here. Setting the flat top to 500 samples must rewrite it as 400, or
    // the old 200 would now mean 40 %.
    EXPECT_EQ(readRegister(0x127C) & 0xFFF, 400u);
    EXPECT_DOUBLE_EQ(get(delay), 80.0);
    ASSERT_EQ(c_pset(ctx.get(), delay, 25), 0);
    // 25 % of 500 samples. Reading back divides by the flat top now in force, so the percentage
    // survives.
    EXPECT_EQ(readRegister(0x127C) & 0xFFF, 125u);
    EXPECT_DOUBLE_EQ(get(delay), 25.0);
}

TEST_F(FdSimulatedBoard, DcOffsetWaitsWhileTheSerialInterfaceIsBusy) {
    open(kBorvinPHA);
    // The next two reads of channel 3's status report busy. The set has to use them up before it
    // may write the offset.
    ASSERT_EQ(velksim_set_dc_offset_busy(kBorvinPHA, 3, 2), VELKSIM_OK);
    // Percent through the conversion: 12.34 % of the negative polarity.
    ASSERT_EQ(c_pset(ctx.get(), channel(3, DPPL_PARAM_CH_DCOFFSET), 12.34), 0);
    // 12.34 % of 65535 is 8087.02, cut to 8087.
    EXPECT_EQ(readRegister(0x1398) & 0xFFFF, 8087u);
    EXPECT_EQ(readRegister(0x1388) & 0x4, 0u) << "both busy reads were polled";

    // A failing board call ends the set with an error and leaves the offset at its default, half
    // of 65535 cut to 32767.
    ASSERT_EQ(velksim_fail_comm_call(kBorvinPHA, 1, -1), VELKSIM_OK);
    EXPECT_EQ(c_pset(ctx.get(), channel(1, DPPL_PARAM_CH_DCOFFSET), 0.99), DPPL_DIGITIZER_API);
    EXPECT_EQ(readRegister(0x1198) & 0xFFFF, 32767u) << "the 50 % default";
}

TEST_F(FdSimulatedBoard, SecondBankPollsChannelFifteensRegisterUntilTimeOut) {
    open(kCadrelPSD);
    // Channel 15 stays busy for good. Channel 3 can still be set because it polls another
    // register, while channel 9 gives up with a time-out and writes nothing.
    ASSERT_EQ(velksim_set_dc_offset_busy(kCadrelPSD, 15, VELKSIM_BUSY_FOREVER), VELKSIM_OK);
    EXPECT_EQ(c_pset(ctx.get(), channel(3, DPPL_PARAM_CH_DCOFFSET), 1), 0) << "first bank: 0x1488";
    EXPECT_EQ(c_pset(ctx.get(), channel(9, DPPL_PARAM_CH_DCOFFSET), 1), DPPL_TIMEOUT);
    EXPECT_EQ(readRegister(0x1998) & 0xFFFF, 32767u) << "not written";
    ASSERT_EQ(velksim_set_dc_offset_busy(kCadrelPSD, 15, 0), VELKSIM_OK);
    EXPECT_EQ(c_pset(ctx.get(), channel(9, DPPL_PARAM_CH_DCOFFSET), 1), 0);
    EXPECT_EQ(readRegister(0x1998) & 0xFFFF, 655u) << "1 %";
}

TEST_F(FdSimulatedBoard, ShiftGainAndTriangleHooksWriteTheirRegisters) {
    open(kCadrelPHA);
    ChannelRecord &ch3 = ctx->Channels[3];
    // The hooks look up these two parameters in the channel's collection, so they are added before
    // a hook runs.
    ParameterRecord *norm =
        addRegister(ch3.Params, &ch3, DPPL_PARAM_CH_TRAP_NORM, 3, 0x13D0, 0x3F, 63);
    ParameterRecord *gain =
        addRegister(ch3.Params, &ch3, DPPL_PARAM_CH_GAINREG, 3, 0x13D4, 0xFFFF, 65535);
    ASSERT_NE(norm, nullptr);
    ASSERT_NE(gain, nullptr);
    ParameterRecord *decay = channel(3, DPPL_PARAM_CH_TDECAY);
    ASSERT_EQ(c_pset(ctx.get(), channel(3, DPPL_PARAM_CH_TRAP_TRISE), 2000), 0); // 500 samples
    ASSERT_EQ(c_pset(ctx.get(), decay, 50000), 0);                               // 12500 samples

    ConversionContext byDecay{ctx.get(), decay};
    // 500 x 12500 = 6250000, and 6250000 / 1000 = 6250 lies between 2^12 and 2^13, so the shift is
    // 12.
    ASSERT_EQ(SetNewShift(&byDecay), 0); // log2(6250000 / 1000)
    EXPECT_EQ(readRegister(0x13D0) & 0x3F, 12u);
    ConversionContext byNorm{ctx.get(), norm};
    // Runs after the shift is set, because the gain makes up for it: the 4096 in the formula is
    // 2^12.
    ASSERT_EQ(SetGainReg(&byNorm), 0);
    EXPECT_EQ(readRegister(0x13D4) & 0xFFFF, 42949u); // 1000 * 4096 * 65535 / 6250000

    ParameterRecord *rise = channel(3, DPPL_PARAM_CH_RCCR2_RISE);
    ConversionContext byRise{ctx.get(), rise};
    ASSERT_EQ(RecalcTriangParams(&byRise), 0);
    uint32_t slowNorm = 0, fastNorm = 0, slowShift = 0, fastShift = 0;
    // The expected numbers come from the library's own calculation, so what is tested is the
    // packing: the norm in the low bits, the shift from bit 16 up, fast in one register and slow
    // in the next.
    ASSERT_EQ(c_calcTriangParams(ctx.get(), 3, &slowNorm, &fastNorm, &slowShift, &fastShift), 0);
    EXPECT_EQ(readRegister(0x13C8), fastNorm | (fastShift << 16));
    EXPECT_EQ(readRegister(0x13CC), slowNorm | (slowShift << 16));
}

TEST_F(FdSimulatedBoard, BufferOrganisationAndAggregatesPerTransfer) {
    open(kCadrelPHA);
    ParameterCollection *boardParams = ctx->BoardParams;
    ParameterRecord *org =
        addRegister(boardParams, ctx.get(), DPPL_PARAM_BUFFORG, 0, 0x800C, 0xF, 10);
    ASSERT_NE(org, nullptr);
    addSoftware(boardParams, ctx.get(), DPPL_PARAM_TIMETAG, 0, 1);
    addSoftware(boardParams, ctx.get(), DPPL_PARAM_ENERGY, 0, 1);
    ConversionContext cc{ctx.get(), c_pfind(ctx.get(), DPPL_PARAM_EVENTAGGR)};
    // Comes before the aggregate count, which is 2 to the power of this value: 10 gives 1024, one
    // more than the 10-bit field holds, and 9 gives 512.
    ASSERT_EQ(UpdateBuffOrg(&cc), 0); // 2 words x 32 events fit in M >> 10
    EXPECT_EQ(readRegister(0x800C) & 0xF, 10u);
    ASSERT_EQ(UpdateNumAggrBLT(&cc), 0);
    EXPECT_EQ(readRegister(0xEF1C) & 0x3FF, 1023u) << "1024 clamped to the range";
    ASSERT_EQ(c_pset(ctx.get(), org, 9), 0);
    ASSERT_EQ(UpdateNumAggrBLT(&cc), 0);
    EXPECT_EQ(readRegister(0xEF1C) & 0x3FF, 512u);
}

TEST_F(FdSimulatedBoard, AdcInhibitLengthIsWritten) {
    open(kCadrelPHA);
    ChannelRecord &ch5 = ctx->Channels[5];
    // The hook computes the length while this switch is 1.
    addSoftware(ch5.Params, &ch5, DPPL_PARAM_CH_ADC_INHIBIT_LEN_AUTO, 5, 1);
    addRegister(ch5.Params, &ch5, DPPL_PARAM_CH_ADC_INHIBIT_LEN, 5, 0x15D8, 0xFFFF, 65535);
    ParameterRecord *trigger = channel(5, DPPL_PARAM_CH_RCCR2_RISE);
    // Assigned directly rather than set, so the number the hook sees is exactly 10, with no
    // conversion or clamping.
    trigger->Value = 10;
    ConversionContext cc{ctx.get(), trigger};
    ASSERT_EQ(UpdateADCInhibitLen(&cc), 0);
    EXPECT_EQ(readRegister(0x15D8) & 0xFFFF, 120u); // 3 x 10 x 4 ns
}

TEST_F(FdSimulatedBoard, HvListsAndLimitsComeFromTheBoardsRange) {
    open(kTamselHV);
    for (int h = 0; h < 2; ++h) {
        // The expected values are what the library read from the board when it opened it, so the
        // test does not depend on the simulator's figures.
        const HVChannelRecord &hv = ctx->HVChannels[h];
        const HVRangeRecord &range = hv.HVRanges[0];
        ParameterRecord *polarity = c_pfindhvc(ctx.get(), h, DPPL_PARAM_HVCH_POLARITY);
        ParameterRecord *active = c_pfindhvc(ctx.get(), h, DPPL_PARAM_HVCH_ACTIVE_RANGE);
        ASSERT_NE(polarity, nullptr);
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(polarity->NValues, 1);
        EXPECT_DOUBLE_EQ(polarity->Value, hv.HVPolarity);
        ASSERT_EQ(active->NValues, 1);
        EXPECT_DOUBLE_EQ(active->Values[0].Value, range.RangeCode);
        EXPECT_STREQ(active->Values[0].CodeName, range.RangeCodeName);

        ParameterRecord *vset = c_pfindhvr(ctx.get(), h, 0, DPPL_PARAM_HVCH_VSET);
        ParameterRecord *iset = c_pfindhvr(ctx.get(), h, 0, DPPL_PARAM_HVCH_ISET);
        ASSERT_NE(iset, nullptr);
        EXPECT_DOUBLE_EQ(vset->Max, range.VSet.Max);
        EXPECT_DOUBLE_EQ(vset->Incr, range.VSet.Incr);
        EXPECT_EQ(vset->Fit, &range.VSet);
        EXPECT_DOUBLE_EQ(iset->Value, range.ISet.Max) << "at its maximum after the range was set";
        EXPECT_EQ(c_pset(ctx.get(), active, range.RangeCode), 0);
        // The list has one entry, so the next code is refused before it can reach the board.
        EXPECT_EQ(c_pset(ctx.get(), active, range.RangeCode + 1), DPPL_PARAMETER) << "not offered";
    }
}

TEST_F(FdSimulatedBoard, BuffersFollowUnlessAutomaticAllocationIsOff) {
    open(kCadrelPHA);
    ParameterRecord *automatic = c_pfind(ctx.get(), DPPL_PARAM_AUTOALLOC_BUFFERS);
    ASSERT_NE(automatic, nullptr);
    ConversionContext cc{ctx.get(), automatic};
    // Allocation goes off before the size is noted and waveforms are turned on; otherwise the
    // buffer could grow early and the comparison would show nothing.
    ASSERT_EQ(c_pset(ctx.get(), automatic, 0), 0);
    const uint32_t before = ctx->ROAllocSize;
    ASSERT_EQ(c_pset(ctx.get(), c_pfind(ctx.get(), DPPL_PARAM_WAVEFORMS), 1), 0);
    EXPECT_EQ(ReallocBuffers(&cc), 0);
    EXPECT_EQ(ctx->ROAllocSize, before) << "allocation off: nothing changes";
    ASSERT_EQ(c_pset(ctx.get(), automatic, 1), 0);
    EXPECT_EQ(ReallocBuffers(&cc), 0);
    EXPECT_GT(ctx->ROAllocSize, before) << "waveforms need a larger readout buffer";
}

TEST_F(FdSimulatedBoard, PllRestoreClearsTheUnlock) {
    open(kCadrelPHA);
    // The hook needs no parameter, just the context.
    ConversionContext cc{ctx.get(), nullptr};
    ASSERT_EQ(velksim_set_status(kCadrelPHA, VELKSIM_STATUS_PLL_UNLOCK), VELKSIM_OK);
    // The context keeps its own copy of the unlock bit beside the board's status, and the hook has
    // to clear that copy too.
    ctx->StatusFlags = 0x10;
    EXPECT_EQ(RestorePLLUnlock(&cc), 0);
    EXPECT_EQ(ctx->StatusFlags & 0x10, 0u);
    // A failed board call is reported as a register read error here, not with the general code the
    // DC offset gives.
    ASSERT_EQ(velksim_fail_comm_call(kCadrelPHA, 1, -1), VELKSIM_OK);
    EXPECT_EQ(RestorePLLUnlock(&cc), DPPL_READ_REGISTER);
}

} // namespace
