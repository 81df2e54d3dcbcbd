// Board calibrations in this process, on simulated boards whose baselines
// follow their DC-offset DACs: link 0 a group board (two groups of 8), link 1
// a four-channel board. The calibration waits are shortened.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "InProcessServer.h"
#include "SRVBoardAdd.h"
#include "SRVBoardClose.h"
#include "SRVCalibration.h"
#include "SRVCommands.h"
#include "SRVParameter.h"
#include "SRV_Common.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "VELKDigitizer.h"
#include "VELKParameters.h"
#include "velksim/control.h"

namespace {

// Calls the calibration functions directly on simulated boards and checks what they return against
// what the simulator then holds in registers and ADC configuration bytes. The fixture loads a
// bench and adds its boards in link order, so a link number also serves as slot index and handle.
// Tests that pass a slot to a calibration hold that board's lock around the call, whereas the
// command handler and the temperature lock are called without it. Slots and simulator are shared
// by the whole process, so boards are closed and the bench dropped after each test. Two tests
// replace the bench with one of their own, closing the boards first.
constexpr int kGroupLink = 0, kChannelLink = 1;

// Group 0 reads 20 % at 25 and 70 % at 75; group
// 1 and channel 1 read 30 % and 32 %. No arrivals: software triggers only.
// The responses are keyed by DAC code: with the positive polarity that the
// calibration sets, 25 % is 49151 and 75 % is 16383.
constexpr const char *kBench = R"(
[board]
link = 0
model = SIMG16
serial = 501
family = 4
amc = 135.8
channels = 16
adc_bits = 12
[channel *]
rate = 0
noise = 0
[channel 0]
dc_response = 49151:0.2 16383:0.7
[channel 8]
dc_response = 49151:0.30 16383:0.32

[board]
link = 1
model = SIMC4
serial = 502
family = 3
amc = 131.12
channels = 4
adc_bits = 12
[channel *]
rate = 0
noise = 0
[channel 0]
dc_response = 49151:0.2 16383:0.7
[channel 1]
dc_response = 49151:0.30 16383:0.32
)";

// Gives each test both boards freshly added and without calibration results from the test before.
class ServerCalibration : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setUpInProcessServer();
        // Set once for the suite, since the waits are given for the process and not for a board.
        setDcOffsetWaits({0, 1, 0});
    }

    void SetUp() override {
        // The bench has to be loaded before the adds, which open the boards it describes.
        ASSERT_EQ(velksim_load_bench_text(kBench), VELKSIM_OK) << velksim_last_error();
        for (int link : {kGroupLink, kChannelLink}) {
            ConnectionRecord record{};
            record.linkNumber = static_cast<int16_t>(link);
            // 99 is no handle the adds can give, so a call that succeeds without writing the
            // handle fails the check below.
            uint16_t handle = 99;
            ASSERT_EQ(addBoardFromConnection(record, &handle), 0);
            // The tests index slots by link number, which holds only while the boards are added in
            // this order.
            ASSERT_EQ(handle, link);
        }
    }

    void TearDown() override {
        // The boards are closed while the bench they were opened on is still loaded.
        EXPECT_EQ(closeAllBoards(), 0);
        velksim_load_bench_text(nullptr);
    }

    // A group parameter's value on the group board; NaN when unreadable.
    static double groupValue(int group, int code) {
        DigitizerContext *ctx = &slotOf(kGroupLink)->context;
        ParameterRecord *p = c_pfindg(ctx, group, code);
        double v = 0;
        // NaN equals nothing, not even itself, so a missing or unreadable parameter fails the
        // comparison in the calling test instead of passing as 0.
        return p != nullptr && c_pget(ctx, p, &v) == 0 ? v : std::nan("");
    }
};

TEST_F(ServerCalibration, GroupsGetGainAndOffsetFromTheirBaselines) {
    BoardSlot *slot = slotOf(kGroupLink);
    DcOffsetCalibration cal;
    ASSERT_EQ(LockDigitizer(slot), 0);
    // The result is kept and checked only after the unlock: a failing ASSERT returns from the test
    // at once and would leave the slot locked.
    const int16_t result = calibrateDcOffset(slot, true, cal);
    ASSERT_EQ(UnlockDigitizer(slot), 0);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(cal.withArrays);
    // 16 channels in groups of 8 make two units, and each has one flag in invalid and two entries
    // in calOffset.
    ASSERT_EQ(cal.units, 2);
    EXPECT_EQ(cal.invalid[0], 0);
    // Unit u keeps its gain at 2u and its offset at 2u + 1. Group 0 reads 20 at 25 and 70 at 75,
    // so the gain is (70 - 20) / (75 - 25) = 1 and the offset 20 - 1 x 25 = -5.
    EXPECT_NEAR(cal.calOffset[0], 1.0, 0.01);
    EXPECT_NEAR(cal.calOffset[1], -5.0, 0.05);
    // The calibration also stores its results in the board's parameters, where later DC-offset
    // settings pick them up.
    EXPECT_DOUBLE_EQ(groupValue(0, DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P0), cal.calOffset[0]);
    EXPECT_DOUBLE_EQ(groupValue(0, DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P1), cal.calOffset[1]);
    // 30 % and 32 %: gain 0.04, refused.
    EXPECT_EQ(cal.invalid[1], 1);
    // A refused unit gets gain 1 and offset 0, the pair that leaves a requested DC offset
    // unchanged.
    EXPECT_EQ(cal.calOffset[2], 1.0);
    EXPECT_EQ(cal.calOffset[3], 0.0);
    EXPECT_EQ(groupValue(1, DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P0), 1.0);
    EXPECT_EQ(groupValue(1, DPPL_PARAM_GR_DC_OFFSET_CALIBRATION_P1), 0.0);
    EXPECT_EQ(slot->context.AcqStatus, ACQ_STOPPED);

    // Calibrated, group 0 puts its baseline where it is asked: 25 % becomes the
    // DAC code the bench reads as 25 %, 655.35 x (100 - (25 + 5)).
    DigitizerContext *ctx = &slot->context;
    ASSERT_EQ(c_pset(ctx, c_pfindg(ctx, 0, DPPL_PARAM_GR_DCOFFSET), 25), 0);
    uint32_t dac = 0;
    // Read from the board's register rather than from the parameter, which would only give back
    // the 25 that was asked for.
    ASSERT_EQ(VELK_DGTZ_ReadRegister(ctx->Handle, 0x1098, &dac), 0);
    // 655.35 x 70 is about 45874. That lies 3277 codes below 49151, a tenth of the 32768 codes
    // between the bench's two points, so the baseline is 20 % + 0.1 x 50 % = 25 %.
    EXPECT_NEAR(static_cast<double>(dac & 0xFFFF), 45874, 10);
}

TEST_F(ServerCalibration, ChannelsAreCalibratedOneByOne) {
    BoardSlot *slot = slotOf(kChannelLink);
    DcOffsetCalibration cal;
    ASSERT_EQ(LockDigitizer(slot), 0);
    const int16_t result = calibrateDcOffset(slot, false, cal);
    ASSERT_EQ(UnlockDigitizer(slot), 0);
    ASSERT_EQ(result, 0);
    // This board has no groups, so each of its four channels is a unit with its own flag and pair.
    ASSERT_EQ(cal.units, 4);
    EXPECT_EQ(cal.invalid[0], 0);
    EXPECT_NEAR(cal.calOffset[0], 1.0, 0.01);
    EXPECT_NEAR(cal.calOffset[1], -5.0, 0.05);
    // Channel 1 has too little gain, channels 2 and 3 a baseline that does
    // not move at all.
    for (int c = 1; c < 4; ++c) {
        // Channel 1 has the gain 2 / 50 = 0.04 and channels 2 and 3 have 0. Refusing them does not
        // fail the calibration as a whole, whose result stays 0.
        EXPECT_EQ(cal.invalid[c], 1) << c;
        EXPECT_EQ(cal.calOffset[2 * c], 1.0) << c;
        EXPECT_EQ(cal.calOffset[2 * c + 1], 0.0) << c;
    }
}

// A DC offset that cannot be set (the channel's interface stays busy) fails
// a measuring step: the reply still carries the neutral arrays.
TEST_F(ServerCalibration, DcOffsetArraysFollowAFailedMeasuringStep) {
    ASSERT_EQ(velksim_set_dc_offset_busy(kChannelLink, 2, VELKSIM_BUSY_FOREVER), VELKSIM_OK);
    uint8_t request[16];
    // Each serializer returns the new end of the data, so the calls chain and the reader below
    // sees just the bytes written, not the whole buffer.
    uint8_t *end = serialize_int32(request, request + sizeof request, kChannelLink);
    end = serialize_int8(end, request + sizeof request, 0);
    RequestReader reader(request, end);
    ReplyWriter reply;
    // Going through the command table gives the handler together with valuesOnFailure, the setting
    // under test, which finish needs to keep the values beside a failing result.
    const CommandEntry *entry = findCommand(CMD_CALIBRATE_DC_OFFSET);
    ASSERT_NE(entry, nullptr);
    const int16_t result = entry->handler(reader, reply);
    EXPECT_EQ(result, -10);
    const std::vector<uint8_t> &bytes =
        reply.finish(CMD_CALIBRATE_DC_OFFSET, result, entry->valuesOnFailure);
    constexpr size_t kHeader = 10, kResult = 3, kArrayHead = 5;
    // For four channels this is 10 + 3 + (5 + 4 x 2) + (5 + 8 x 8) = 95 bytes: header, result,
    // int16 flags, then double pairs.
    ASSERT_EQ(bytes.size(), kHeader + kResult + kArrayHead + 2 * 4 + kArrayHead + 8 * 8);
    const uint8_t *flags = bytes.data() + kHeader + kResult;
    EXPECT_EQ(flags[0], 0x83) << "int16 array";
    // An array head is a type byte and a four-byte count with the highest byte first, so a small
    // count shows in byte 4 alone.
    EXPECT_EQ(flags[4], 4) << "one flag per channel";
    const uint8_t *pairs = flags + kArrayHead + 2 * 4;
    EXPECT_EQ(pairs[0], 0x89) << "double array";
    EXPECT_EQ(pairs[4], 8) << "(cal, offset) per channel";
    // The channel was made busy without end, so the test has to lift that itself.
    ASSERT_EQ(velksim_set_dc_offset_busy(kChannelLink, 2, 0), VELKSIM_OK);
}

// Flash record of four channels in 16-byte blocks; channel 2 uncalibrated.
std::vector<uint8_t> flashRecord() {
    std::vector<uint8_t> record(528, 0);
    // The header holds the tag in byte 0, the channel count in byte 2 and the block size in byte
    // 3; byte 1 stays 0, and the blocks start at byte 4.
    record[0] = 0xB5;
    record[2] = 4;
    record[3] = 16;
    for (int c = 0; c < 4; ++c) {
        // A block opens with a flag byte, where 0xFF marks an uncalibrated channel, and its 11
        // calibration bytes follow.
        record[4 + 16 * c] = c == 2 ? 0xFF : 0x00;
        // The values differ by channel and position, 0x10 to 0x1A for channel 0 and 0x40 to 0x4A
        // for channel 3, so a byte that lands in the wrong place shows.
        for (int k = 0; k < 11; ++k)
            record[5 + 16 * c + k] = static_cast<uint8_t>(0x10 * (c + 1) + k);
    }
    return record;
}

TEST_F(ServerCalibration, FlashCalibrationSkipsUncalibratedChannels) {
    const std::vector<uint8_t> record = flashRecord();
    ASSERT_EQ(velksim_write_flash(kChannelLink, 2, record.data(), record.size()), VELKSIM_OK);
    // Seeded with a value the record does not contain, so that writing to the skipped channel
    // would be noticed.
    ASSERT_EQ(velksim_set_adc_config_byte(kChannelLink, 2, 32, 0x77), VELKSIM_OK);
    // Starts away from 0, so the 0 expected afterwards must have been written by the load.
    ASSERT_EQ(velksim_set_adc_config_byte(kChannelLink, 0, 254, 0x55), VELKSIM_OK);
    BoardSlot *slot = slotOf(kChannelLink);
    ASSERT_EQ(LockDigitizer(slot), 0);
    EXPECT_EQ(loadAdcCalibrationFromFlash(slot), 0);
    ASSERT_EQ(UnlockDigitizer(slot), 0);
    // Entry k is the ADC address that receives calibration byte k, and the order is not ascending:
    // byte 2 goes to 38 and byte 4 to 34, so channel 1 must hold 0x24 at address 34.
    constexpr std::array<int, 11> kAddresses = {32, 33, 38, 39, 34, 35, 36, 40, 41, 42, 112};
    for (int c : {0, 1, 3})
        for (int k = 0; k < 11; ++k)
            EXPECT_EQ(velksim_adc_config_byte(kChannelLink, c, kAddresses[k]), 0x10 * (c + 1) + k)
                << "channel " << c << " address " << kAddresses[k];
    EXPECT_EQ(velksim_adc_config_byte(kChannelLink, 0, 254), 0) << "update pulse ends at 0";
    EXPECT_EQ(velksim_adc_config_byte(kChannelLink, 2, 32), 0x77) << "channel 2 kept its byte";

    std::vector<uint8_t> untagged = record;
    // The tag in byte 0 is still right; a non-zero byte 1 alone makes the load refuse the record
    // with -39.
    untagged[1] = 1;
    ASSERT_EQ(velksim_write_flash(kChannelLink, 2, untagged.data(), untagged.size()), VELKSIM_OK);
    ASSERT_EQ(LockDigitizer(slot), 0);
    EXPECT_EQ(loadAdcCalibrationFromFlash(slot), -39);
    ASSERT_EQ(UnlockDigitizer(slot), 0);
}

// Organisation 2 keeps one 264-byte page: a channel whose block runs past it
// keeps its settings, those before are written.
TEST_F(ServerCalibration, OrganisationTwoWritesOnlyTheBlocksItsPageHolds) {
    // The fixture's boards must be closed before their bench is replaced, which also frees slot 0
    // for the new board.
    ASSERT_EQ(closeAllBoards(), 0);
    ASSERT_EQ(velksim_load_bench_text(R"([board]
link = 0
model = SIMC4ORG2
serial = 503
family = 3
amc = 131.12
channels = 4
flash_organisation = 2
[channel *]
rate = 0
)"),
              VELKSIM_OK);
    ConnectionRecord record{};
    uint16_t handle = 99;
    ASSERT_EQ(addBoardFromConnection(record, &handle), 0);
    // Blocks of 86 bytes: channel 3's starts at 262 and ends beyond 264.
    std::vector<uint8_t> page(264, 0);
    page[0] = 0xB5;
    page[2] = 4;
    page[3] = 86;
    // Calibration bytes start at 5 + 86c, so channel 2's end at 187 while channel 3's start at
    // 263. Only its first one, 0x40, fits the page, and the bound keeps the rest from being
    // written past the vector.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 11 && 5 + 86 * c + k < 264; ++k)
            page[5 + 86 * c + k] = static_cast<uint8_t>(0x10 * (c + 1) + k);
    ASSERT_EQ(velksim_write_flash(0, 4, page.data(), page.size()), VELKSIM_OK);
    ASSERT_EQ(velksim_set_adc_config_byte(0, 3, 32, 0x77), VELKSIM_OK);
    BoardSlot *slot = slotOf(0);
    ASSERT_EQ(LockDigitizer(slot), 0);
    EXPECT_EQ(loadAdcCalibrationFromFlash(slot), 0);
    ASSERT_EQ(UnlockDigitizer(slot), 0);
    for (int c : {0, 1, 2})
        EXPECT_EQ(velksim_adc_config_byte(0, c, 32), 0x10 * (c + 1)) << "channel " << c;
    // Although its first calibration byte is on the page, channel 3 is skipped as a whole: address
    // 32 holds neither that 0x40 nor part of a block.
    EXPECT_EQ(velksim_adc_config_byte(0, 3, 32), 0x77) << "channel 3 kept its byte";
}

// An analyser's Handle is no digitizer-library handle: the calibrations
// refuse it instead of reaching another board.
TEST_F(ServerCalibration, AnalysersRefuseTheDigitizerCalibrations) {
    ASSERT_EQ(closeAllBoards(), 0);
    ASSERT_EQ(velksim_load_bench_text(R"([board]
link = 0
model = VARNOK
model_number = 6902
family = 6902
amc = 142.7
form_factor = 2
channels = 2
sampling_ns = 10
hv_channels = 1
[board]
link = 1
model = SIMC4
serial = 502
family = 3
amc = 131.12
channels = 4
)"),
              VELKSIM_OK);
    ConnectionRecord analyser{};
    analyser.linkType = 4;
    uint16_t handle = 99;
    ASSERT_EQ(addBoardFromConnection(analyser, &handle), 0);
    ConnectionRecord digitizer{};
    digitizer.linkNumber = 1;
    // The digitizer takes slot 1, so there is a real board that a mistaken use of the analyser's
    // handle could reach.
    ASSERT_EQ(addBoardFromConnection(digitizer, &handle), 0);
    BoardSlot *slot = slotOf(0);
    ASSERT_EQ(LockDigitizer(slot), 0);
    EXPECT_EQ(loadAdcCalibrationFromFlash(slot), DPPL_NOT_SUPPORTED);
    EXPECT_EQ(calibrateAdc(slot), DPPL_NOT_SUPPORTED);
    DcOffsetCalibration cal;
    EXPECT_EQ(calibrateDcOffset(slot, false, cal), DPPL_NOT_SUPPORTED);
    uint32_t value = 0;
    // Plain register reads are refused in the same way as the calibrations.
    EXPECT_EQ(readBoardRegister(slot, 0x8000, &value), DPPL_NOT_SUPPORTED);
    ASSERT_EQ(UnlockDigitizer(slot), 0);
}

// Command 30 loads the flash calibration when the board's switch asks for it,
// else leaves the ADCs to the library's calibration.
TEST_F(ServerCalibration, AdcCalibrationComesFromTheFlashWhenTheSwitchIsOn) {
    const std::vector<uint8_t> record = flashRecord();
    // The valid record is in the flash before the first calibration, so the 0 read after that one
    // shows that the switch decides, not the presence of a record.
    ASSERT_EQ(velksim_write_flash(kChannelLink, 2, record.data(), record.size()), VELKSIM_OK);
    BoardSlot *slot = slotOf(kChannelLink);
    ParameterRecord *fromFlash = c_pfind(&slot->context, DPPL_PARAM_ADCCALIB_FROMFLASH_ENABLE);
    ASSERT_NE(fromFlash, nullptr);
    ASSERT_EQ(LockDigitizer(slot), 0);
    EXPECT_EQ(calibrateAdc(slot), 0);
    EXPECT_EQ(velksim_adc_config_byte(kChannelLink, 0, 32), 0) << "the library's calibration";
    ASSERT_EQ(c_pset(&slot->context, fromFlash, fromFlash->Values[1].Value), 0); // TRUE
    EXPECT_EQ(calibrateAdc(slot), 0);
    EXPECT_EQ(velksim_adc_config_byte(kChannelLink, 0, 32), 0x10) << "channel 0's first byte";
    ASSERT_EQ(UnlockDigitizer(slot), 0);
}

TEST_F(ServerCalibration, TemperatureLockSetsTheLockBitOfEveryChannel) {
    // Each channel gets its own value at address 167, so a value copied from the wrong channel
    // would show.
    for (uint32_t c = 0; c < 4; ++c)
        ASSERT_EQ(velksim_set_adc_config_byte(kChannelLink, c, 167, static_cast<uint8_t>(0x40 + c)),
                  VELKSIM_OK);
    // The call names no board and goes over the open ones itself, so the test holds no slot lock
    // around it.
    EXPECT_EQ(SRV_LockTempCompensation(), 0);
    for (uint32_t c = 0; c < 4; ++c) {
        // The byte at 167 has to arrive at 165 in the same channel, and bit 0x4 at 164 then marks
        // the lock.
        EXPECT_EQ(velksim_adc_config_byte(kChannelLink, c, 165), static_cast<int>(0x40 + c)) << c;
        EXPECT_NE(velksim_adc_config_byte(kChannelLink, c, 164) & 0x4, 0) << c;
    }
}

TEST_F(ServerCalibration, TemperatureLockStopsAtAChannelThatStaysBusy) {
    ASSERT_EQ(velksim_set_dc_offset_busy(kChannelLink, 1, VELKSIM_BUSY_FOREVER), VELKSIM_OK);
    EXPECT_EQ(SRV_LockTempCompensation(), -38);
    // Channel 0 was done before the busy channel 1 and keeps its lock bit: a failure ends the run
    // without undoing earlier channels.
    EXPECT_NE(velksim_adc_config_byte(kChannelLink, 0, 164) & 0x4, 0);
    EXPECT_EQ(velksim_adc_config_byte(kChannelLink, 2, 164) & 0x4, 0) << "later channels untouched";
    ASSERT_EQ(velksim_set_dc_offset_busy(kChannelLink, 1, 0), VELKSIM_OK);
}

} // namespace
