// Parameter and register access on a simulated board whose collections are
// built from the installed documents.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VELKDigitizer.h"

namespace {

// The 16-channel PHA board of the simulator's default bench, opened by hand.
class DpplBoardAccess : public ::testing::Test {
protected:
    // The context is filled by SetUp step by step and not by the driver's open, so a test here
    // depends only on the fields set there.
    dppltest::TestContext board;
    // -1 means that no board is open. TearDown closes only a handle of 0 or more, so a test that
    // closes the board itself has to put -1 back.
    int handle = -1;

    // The order matters: the board info comes from the open handle, the channel count from the
    // board info, and GENERIC_CreateParameters runs last, when the counts that size its
    // collections are in place. A failed assertion skips the test body, but TearDown still runs
    // and closes an opened handle.
    void SetUp() override {
        uint32_t link = 1;
        ASSERT_EQ(VELK_DGTZ_OpenDigitizer2(0, &link, 0, 0, &handle), 0);
        ASSERT_EQ(VELK_DGTZ_GetInfo(handle, &board->BrdDescr.BoardInfo), 0);
        board->Handle = handle;
        board->BrdDescr.ChannelCount = static_cast<uint8_t>(board->BrdDescr.BoardInfo.Channels);
        board->BrdDescr.LVDSGroupCount = 4;
        board->BrdDescr.AnalogTraceCount = 2;
        board->BrdDescr.DigitalTraceCount = 2;
        // In nanoseconds. The record length and shaping tests divide by it: 3200 ns are 800
        // samples, 40 ns are 10.
        board->BrdDescr.SamplingPeriod = 4;
        ASSERT_EQ(GENERIC_CreateParameters(board.get()), 0);
    }
    void TearDown() override {
        if (handle >= 0)
            VELK_DGTZ_CloseDigitizer(handle);
    }

    // Reads the raw word past the parameter layer, so a test can compare what a set really wrote.
    // A failed read is recorded and returns 0.
    uint32_t readRegister(uint32_t address) {
        uint32_t value = 0;
        EXPECT_EQ(c_rread(board.get(), address, &value), 0);
        return value;
    }
    ParameterRecord *channel(int ch, int code) { return c_pfindc(board.get(), ch, code); }
};

TEST_F(DpplBoardAccess, RegisterFieldsUnderMaskAndShift) {
    ParameterRecord *polarity = channel(3, DPPL_PARAM_CH_POLARITY);
    ParameterRecord *smoothing = channel(3, DPPL_PARAM_CH_RCCR2_SMOOTH);
    ASSERT_NE(polarity, nullptr);
    ASSERT_NE(smoothing, nullptr);
    // Both parameters live in channel 3's word at 0x1380: the smoothing in the low bits and the
    // polarity in bit 16. Setting the first to 16 (0x10) gives the polarity writes something they
    // must preserve.
    ASSERT_EQ(c_pset(board.get(), smoothing, 16), 0);
    ASSERT_EQ(c_pset(board.get(), polarity, 0), 0);
    EXPECT_EQ(readRegister(0x1380) & 0x10000, 0u);
    ASSERT_EQ(c_pset(board.get(), polarity, 1), 0);
    EXPECT_EQ(readRegister(0x1380) & 0x1003F, 0x10010u); // only bit 16 changed
    double value = 0;
    EXPECT_EQ(c_pget(board.get(), smoothing, &value), 0);
    EXPECT_DOUBLE_EQ(value, 16);
    // PrefValue keeps the value asked for in the last set.
    EXPECT_DOUBLE_EQ(polarity->PrefValue, 1);
}

TEST_F(DpplBoardAccess, RangesClampAndListsRefuse) {
    ParameterRecord *threshold = channel(5, DPPL_PARAM_CH_THRESHOLD);
    ASSERT_NE(threshold, nullptr);
    // A value beyond a range is no error: the set returns 0 and both the register and Value hold
    // the limit, 16383. A list, as the polarity below, refuses a value it doesn't hold and leaves
    // the whole word as it was.
    EXPECT_EQ(c_pset(board.get(), threshold, 20000), 0);
    EXPECT_EQ(readRegister(0x1564) & 0x3FFF, 16383u);
    EXPECT_DOUBLE_EQ(threshold->Value, 16383);
    EXPECT_EQ(c_pset(board.get(), threshold, 250.7), 0);
    EXPECT_EQ(readRegister(0x1564) & 0x3FFF, 250u); // register values are truncated, not snapped

    ParameterRecord *polarity = channel(5, DPPL_PARAM_CH_POLARITY);
    const uint32_t before = readRegister(0x1580);
    EXPECT_EQ(c_pset(board.get(), polarity, 2.5), DPPL_PARAMETER);
    EXPECT_EQ(readRegister(0x1580), before);
}

TEST_F(DpplBoardAccess, BroadcastWritesEveryChannelAndReadsChannelZero) {
    ParameterRecord *recordLength = c_pfind(board.get(), DPPL_PARAM_RECLEN);
    ASSERT_NE(recordLength, nullptr);
    EXPECT_EQ(recordLength->RegAddr, 0x8020u);
    ASSERT_EQ(c_pset(board.get(), recordLength, 3200), 0); // ns: 100 units of 8 samples
    // Channels 0 and 15 are read through their own addresses to show that the one write to 0x8020
    // reached the first and the last of them. The 100 units turn back into 3200 ns on reading.
    EXPECT_EQ(readRegister(0x1020) & 0x3FFF, 100u);
    EXPECT_EQ(readRegister(0x1F20) & 0x3FFF, 100u);
    double value = 0;
    EXPECT_EQ(c_pget(board.get(), recordLength, &value), 0);
    EXPECT_DOUBLE_EQ(value, 3200);
}

TEST_F(DpplBoardAccess, AcquisitionStateGuardsSets) {
    ParameterRecord *offset = channel(0, DPPL_PARAM_CH_DCOFFSET);
    ParameterRecord *threshold = channel(0, DPPL_PARAM_CH_THRESHOLD); // may change while running
    ASSERT_NE(offset, nullptr);
    // The states in which the guard refuses a set. Each round runs two parameters against the same
    // state, one held back and one allowed, so the refusal is shown to depend on the parameter
    // too.
    for (int status : {ACQ_RUNNING, ACQ_STOPPING, ACQ_PAUSING, ACQ_UNDETERMINED}) {
        board->AcqStatus = status;
        // Read before the set: a refused set must not change the cached value either.
        const double before = offset->Value;
        EXPECT_EQ(c_pset(board.get(), offset, 10), DPPL_INVALID_ACQ_STATUS) << status;
        EXPECT_DOUBLE_EQ(offset->Value, before);
        EXPECT_EQ(c_pset(board.get(), threshold, 300), 0) << status;
    }
    // The offset is in percent; under the default negative polarity x % is the
    // DAC code 655.35 x, truncated.
    struct Allowed {
        int status;
        double percent;
        uint32_t dac;
    };
    // The percentages differ so that each round expects a new code; a set that was silently
    // dropped would leave the code of the round before. For 13 %, 655.35 x 13 = 8519.55, which
    // truncates to 8519.
    for (const Allowed &a : {Allowed{ACQ_STOPPED, 10, 6553}, Allowed{ACQ_PAUSED, 13, 8519},
                             Allowed{ACQ_ARMED, 16, 10485}}) {
        board->AcqStatus = a.status;
        EXPECT_EQ(c_pset(board.get(), offset, a.percent), 0) << a.status;
        EXPECT_EQ(readRegister(0x1098) & 0xFFFF, a.dac);
    }
    board->AcqStatus = ACQ_RUNNING;
    // With GENERIC_SKIP_ALL the same set passes in a running board: 655.35 x 7.77 = 5092.07, so
    // the register gets 5092.
    EXPECT_EQ(GENERIC_SetParameterGuarded(board.get(), offset, GENERIC_SKIP_ALL, 7.77), 0);
    EXPECT_EQ(readRegister(0x1098) & 0xFFFF, 5092u);
}

TEST_F(DpplBoardAccess, ReadOnlyWriteOnlyAndSoftwareParameters) {
    ParameterRecord *running = c_pfind(board.get(), DPPL_PARAM_ACQRUNNING);
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(c_pset(board.get(), running, 1), 0); // not written: the read-back result
    EXPECT_DOUBLE_EQ(running->Value, 0);
    // The wish is kept although the board didn't take it: PrefValue is 1 while Value is the 0 that
    // was read back.
    EXPECT_DOUBLE_EQ(running->PrefValue, 1);
    // The variant that leaves PrefValue alone, hence still the 1 of the set before.
    EXPECT_EQ(c_pset_nopref(board.get(), running, 0), 0);
    EXPECT_DOUBLE_EQ(running->PrefValue, 1);

    ParameterRecord *flush = c_pfind(board.get(), DPPL_PARAM_MANUAL_FLUSH);
    ASSERT_NE(flush, nullptr);
    EXPECT_EQ(c_pset(board.get(), flush, 1), 0);
    double value = 0;
    EXPECT_EQ(c_pget(board.get(), flush, &value), 0);
    // The read gives back the value last set.
    EXPECT_DOUBLE_EQ(value, 1);

    ParameterRecord *offset = channel(2, DPPL_PARAM_CH_TIME_OFFSET);
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(c_pset(board.get(), offset, 12.6), 0); // snapped to the increment
    // This parameter rounds to its increment, 12.6 to 13, where the threshold, kept in a register,
    // cut 250.7 down to 250.
    EXPECT_DOUBLE_EQ(offset->Value, 13);
    EXPECT_EQ(c_pset(board.get(), offset, 5e6), 0); // then clamped
    EXPECT_DOUBLE_EQ(offset->Value, 1e6);
}

TEST_F(DpplBoardAccess, WriteOnlyFieldMergesIntoItsLastWord) {
    // Built by hand and zeroed, so what isn't set below is 0, the minimum included. Mask 0xF0
    // leaves four bits, which is why the maximum is 15.
    ParameterRecord field{};
    field.RegAddr = 0x811C;
    field.Mask = 0xF0;
    field.AccessType = static_cast<uint8_t>(c_getAccessTypeCode("WRITEONLY"));
    field.Max = 15;
    std::strcpy(field.Name, "write-only field");
    // The field can't be read back to merge with, so the driver works from the last word it wrote.
    // The 5 goes in as 5 << 4 = 0x50; the later 3 first clears the masked bits of that word and
    // gives 0x30.
    ASSERT_EQ(c_pset(board.get(), &field, 5), 0);
    EXPECT_EQ(readRegister(0x811C), 0x50u);
    ASSERT_EQ(c_pset(board.get(), &field, 3), 0);
    EXPECT_EQ(readRegister(0x811C), 0x30u); // the last word, not the last value, is kept
    double value = 0;
    EXPECT_EQ(c_pget(board.get(), &field, &value), 0);
    EXPECT_DOUBLE_EQ(value, 3);
}

TEST_F(DpplBoardAccess, SkipOnceSwallowsOneSet) {
    ParameterRecord *offset = channel(1, DPPL_PARAM_CH_DCOFFSET);
    ASSERT_EQ(c_pset(board.get(), offset, 1), 0); // percent: DAC 655
    // Works once: the set of 2 % reports success but leaves the 655 of the 1 % in the register,
    // and the set of 3 % writes 1966 again as usual.
    offset->SkipNextSet = 1;
    EXPECT_EQ(c_pset(board.get(), offset, 2), 0);
    EXPECT_EQ(readRegister(0x1198) & 0xFFFF, 655u);
    EXPECT_EQ(c_pset(board.get(), offset, 3), 0);
    EXPECT_EQ(readRegister(0x1198) & 0xFFFF, 1966u);
}

TEST_F(DpplBoardAccess, FreeRegisterPaths) {
    // The set upper half shows whether a partial write keeps the bits outside its field.
    ASSERT_EQ(c_rwrite(board.get(), 0x811C, 0xFFFF0000u), 0);
    // A path is a hexadecimal address, optionally followed by a decimal bit range or a hexadecimal
    // mask. Bits 4 to 7 take A as 0xA0. Values are hexadecimal as well and read back in lower case
    // without a prefix.
    EXPECT_EQ(c_fvset(board.get(), "811C/4-7", "A"), 0);
    EXPECT_EQ(readRegister(0x811C), 0xFFFF00A0u);
    char text[16] = {};
    EXPECT_EQ(c_fvget(board.get(), "811C/4-7", text), 0);
    EXPECT_STREQ(text, "a");
    // Value bits outside the mask are dropped, not refused: 0x12345 under 0xFF leaves 0x45, which
    // replaces the A0 written before.
    EXPECT_EQ(c_fvset(board.get(), "811C/FF", "12345"), 0);
    EXPECT_EQ(readRegister(0x811C), 0xFFFF0045u);
    EXPECT_EQ(c_fvset(board.get(), "811C/0-31", "1234ABCD"), 0);
    EXPECT_EQ(c_fvget(board.get(), "811C", text), 0);
    EXPECT_STREQ(text, "1234abcd");

    struct Refused {
        const char *path, *value, *message;
    };
    const Refused refused[] = {
        {"", "1", "Empty free value path."},
        {"81G0", "1", "Unable to parse registry address '81G0'."},
        {"100000000", "1", "Out of range registry address '100000000'."},
        {"811C/40-41", "1", "Out of range start bit '40'."},
        {"811C/4-32", "1", "Out of range end bit '32'."},
        {"811C/7-4", "1", "Out of range end bit '4'."},
        {"811C/4-", "1", "Unable to parse end bit ''."},
        {"811C/Z", "1", "Unable to parse mask 'Z'."},
        {"811C", "xyz", "Unable to parse value 'xyz'."},
        {"811C", "100000000", "Out of range value '100000000'."},
    };
    // These refusals all return DPPL_GENERIC, so only the logged message tells which part of the
    // path or value was rejected.
    for (const Refused &r : refused) {
        EXPECT_EQ(c_fvset(board.get(), r.path, r.value), DPPL_GENERIC) << r.path;
        EXPECT_NE(dppltest::logText("VELKBoard_GENERICLog.txt").find(r.message), std::string::npos)
            << r.message;
    }
    // A null path has a code of its own, whereas an empty one counts as a malformed path.
    EXPECT_EQ(c_fvget(board.get(), nullptr, text), DPPL_NULL_ARGUMENT);
}

TEST_F(DpplBoardAccess, RegisterErrorsAndReplayBoards) {
    uint32_t value = 0;
    // Marks the context as a replay from file. Register access is refused on that flag alone,
    // although the handle is still open.
    board->IsFileDigitizer = 1;
    EXPECT_EQ(c_rread(board.get(), 0x8000, &value), DPPL_FILE_DIGITIZER);
    EXPECT_EQ(c_rwrite(board.get(), 0x8000, 1), DPPL_FILE_DIGITIZER);
    // Cleared again so that the next errors come from the closed handle and not from the replay
    // check.
    board->IsFileDigitizer = 0;
    ASSERT_EQ(VELK_DGTZ_CloseDigitizer(handle), 0);
    // Keeps TearDown from closing the handle a second time.
    handle = -1;
    EXPECT_EQ(c_rread(board.get(), 0x8000, &value), DPPL_READ_REGISTER);
    EXPECT_EQ(c_rwrite(board.get(), 0x8000, 1), DPPL_WRITE_REGISTER);
    // The DC offset's pre-set polls the board first: its read fails.
    EXPECT_EQ(c_pset(board.get(), channel(0, DPPL_PARAM_CH_DCOFFSET), 5), DPPL_DIGITIZER_API);
}

TEST_F(DpplBoardAccess, FindersCheckTheirIndex) {
    // Channel 15 is the last of 16. An index past the board's channels, one far beyond them and a
    // negative one all give null, so a caller can test the pointer instead of checking the index
    // first.
    EXPECT_NE(channel(15, DPPL_PARAM_CH_THRESHOLD), nullptr);
    EXPECT_EQ(channel(16, DPPL_PARAM_CH_THRESHOLD), nullptr);
    EXPECT_EQ(channel(64, DPPL_PARAM_CH_THRESHOLD), nullptr);
    EXPECT_EQ(channel(-1, DPPL_PARAM_CH_THRESHOLD), nullptr);
    EXPECT_EQ(c_pfindg(board.get(), 0, DPPL_PARAM_GR_ENABLED), nullptr);
    EXPECT_EQ(c_pfindhvr(board.get(), 0, 0, DPPL_PARAM_HVCH_VSET), nullptr);
    EXPECT_EQ(c_pfindvt(board.get(), 4, DPPL_PARAM_VTRACE_PROBE), nullptr);
    EXPECT_NE(dppltest::logText("VELKDPPLayer.log").find("Invalid Channel 64"), std::string::npos);

    EXPECT_EQ(c_getParamCategory(board.get(), DPPL_PARAM_RECLEN), PARAM_CATEGORY_BOARD);
    EXPECT_EQ(c_getParamCategory(board.get(), DPPL_PARAM_CH_GATE), PARAM_CATEGORY_CHANNEL);
    EXPECT_EQ(c_getParamCategory(board.get(), DPPL_PARAM_VTRACE_PROBE),
              PARAM_CATEGORY_VIRTUAL_TRACE);
    EXPECT_EQ(c_getParamCategory(board.get(), DPPL_PARAM_LVDSGRP_MODE), PARAM_CATEGORY_LVDS_GROUP);
    EXPECT_EQ(c_getParamCategory(board.get(), DPPL_PARAM_HVCH_VSET), -1); // no HV on this board

    // c_isChannelEnabled follows this parameter. For channel 16, which the board lacks, it answers
    // false.
    ParameterRecord *enable = channel(4, DPPL_PARAM_CH_ENABLED);
    ASSERT_EQ(c_pset(board.get(), enable, 0), 0);
    EXPECT_FALSE(c_isChannelEnabled(board.get(), 4));
    EXPECT_TRUE(c_isChannelEnabled(board.get(), 5));
    EXPECT_FALSE(c_isChannelEnabled(board.get(), 16));

    board->DriverKind = 0xFFFFFFFFu; // closed: nothing is found, silently
    EXPECT_EQ(channel(3, DPPL_PARAM_CH_THRESHOLD), nullptr);
    EXPECT_EQ(c_pfind(board.get(), DPPL_PARAM_RECLEN), nullptr);
    EXPECT_FALSE(c_isChannelEnabled(board.get(), 3));
    board->DriverKind = 0;
}

TEST_F(DpplBoardAccess, TriggersProbeNamesAndShapingConstants) {
    EXPECT_EQ(c_sendswtrigger(board.get()), 0);
    // This board takes the board-wide software trigger but not one for a single channel.
    EXPECT_EQ(c_sendcswtrigger(board.get(), 0), DPPL_NOT_SUPPORTED);

    char name[VELK_DGTZ_MAX_PROBE_NAME_LEN] = {};
    char expected[VELK_DGTZ_MAX_PROBE_NAME_LEN] = {};
    // The function translates its own index to the library's probe code before asking for the
    // name: 8 becomes 4, so both names must agree.
    EXPECT_EQ(c_pgetn(8, name), 0);
    ASSERT_EQ(VELK_DGTZ_GetDPP_VirtualProbeName(4, expected), 0);
    EXPECT_STREQ(name, expected);
    EXPECT_EQ(c_pgetn(27, name), 0); // code -1 has no name: logged, still 0
    EXPECT_EQ(c_pgetn(0, nullptr), DPPL_NULL_ARGUMENT);

    ParameterRecord *decay = channel(0, DPPL_PARAM_CH_TDECAY);
    ParameterRecord *rise = channel(0, DPPL_PARAM_CH_RCCR2_RISE);
    ASSERT_NE(decay, nullptr);
    ASSERT_NE(rise, nullptr);
    // Written straight into the records, without a set, so no clamping or rounding can change the
    // numbers worked out below.
    decay->Value = 40; // tau = 10 samples
    rise->Value = 20;  // rho = 5 samples
    uint32_t slowNorm = 0, fastNorm = 0, slowShift = 0, fastShift = 0;
    ASSERT_EQ(c_calcTriangParams(board.get(), 0, &slowNorm, &fastNorm, &slowShift, &fastShift), 0);
    // The shift is the position of the highest set bit: 32 <= 50 < 64 gives 5, and 128 <= 150 <
    // 256 gives 7. The norms scale by that power of two: 65535 x 32 / 50 is 41942 and 65535 x 128
    // / 150 is 55923, both rounded down.
    EXPECT_EQ(fastShift, 5u); // floor(50) = 0b110010
    EXPECT_EQ(fastNorm, static_cast<uint32_t>(std::floor(65535.0 * 32 / 50)));
    EXPECT_EQ(slowShift, 7u); // 150
    EXPECT_EQ(slowNorm, static_cast<uint32_t>(std::floor(65535.0 * 128 / 150)));
    // A period of 0 can't turn times into samples, so it is refused. The last call still has that
    // period but names a missing channel and gets the other code, which shows that the channel is
    // looked up first.
    board->BrdDescr.SamplingPeriod = 0;
    EXPECT_EQ(c_calcTriangParams(board.get(), 0, &slowNorm, &fastNorm, &slowShift, &fastShift),
              DPPL_PARAMETER);
    EXPECT_EQ(c_calcTriangParams(board.get(), 16, &slowNorm, &fastNorm, &slowShift, &fastShift),
              DPPL_NULL_ARGUMENT);
}

TEST_F(DpplBoardAccess, AnalyserCommandsActOnAnalyserBoardsOnly) {
    ASSERT_EQ(c_rwrite(board.get(), 0x8160, 0), 0);
    // On a board outside the analyser family the command returns 0 and writes nothing, so the
    // return code alone doesn't tell whether it acted.
    EXPECT_EQ(c_cautosetstop(board.get(), 2, 1), 0);
    EXPECT_EQ(readRegister(0x8160), 0u);
    board->BrdDescr.BoardInfo.FamilyCode = 6871;
    EXPECT_EQ(c_cautosetstop(board.get(), 2, 1), 0);
    EXPECT_EQ(readRegister(0x8160), 3u); // (channel | mode) & 0xF
    // A stopped channel is cleared first, by the analyser driver: this board
    // has no analyser slot, so the clear fails rather than reach another board.
    EXPECT_EQ(c_cautosetstart(board.get(), 4, 8), DPPL_DIGITIZER_API);
    // A running channel skips that clear, so the start mode gets written: 4 | 8 = 12.
    board->Channels[4].AcqStatus = ACQ_RUNNING;
    EXPECT_EQ(c_cautosetstart(board.get(), 4, 8), 0);
    EXPECT_EQ(readRegister(0x814C), 12u);
    board->Channels[4].AcqStatus = ACQ_STOPPED;
    EXPECT_EQ(c_csampleadvance(board.get(), 2), 0);
    EXPECT_EQ(readRegister(0x123C), 1u);
}

TEST(DpplRiseTime, StepTraceAndRefusedWindows) {
    uint16_t samples[40];
    // Ten samples at 100, a ramp of 100 per sample, then a plateau at 1100. Sample 10 is 200 and
    // sample 18 is 1000, eight samples apart, which the function reports as 8000.
    for (int i = 0; i < 40; ++i)
        samples[i] = static_cast<uint16_t>(i < 10 ? 100 : (i < 20 ? 100 + 100 * (i - 9) : 1100));
    EventWaveforms waves{};
    waves.NSamples = 40;
    waves.Analog[1] = TraceRecord{1, samples, 40};
    // 10 % = 200 reached between samples 9 and 10, 90 % = 1000 between 17 and 18.
    EXPECT_EQ(c_CalcRiseTime(0, &waves, 0, 8), 8000);
    // Unusable input gives 0 and no error code: a negative start, a window of 41 on a trace of 40
    // samples, or no waveforms at all. A caller has to read 0 as no rise time.
    EXPECT_EQ(c_CalcRiseTime(0, &waves, 8, 8), 0);
    EXPECT_EQ(c_CalcRiseTime(0, &waves, 9, 3), 0);
    EXPECT_EQ(c_CalcRiseTime(0, &waves, 0, 41), 0);
    EXPECT_EQ(c_CalcRiseTime(0, &waves, -1, 5), 0);
    EXPECT_EQ(c_CalcRiseTime(40, &waves, 0, 8), 0);
    EXPECT_EQ(c_CalcRiseTime(0, nullptr, 0, 8), 0);
    waves.Analog[1].ProbeId = 2; // no input trace
    EXPECT_EQ(c_CalcRiseTime(0, &waves, 0, 8), 0);
}

} // namespace
