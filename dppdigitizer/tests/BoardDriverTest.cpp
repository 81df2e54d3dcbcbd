// Opening simulated boards through the generic driver: every firmware's set-up,
// parameters through their registers, the board check, open failures, status
// checks and their restore, real and dead time, the flash pages.
#include <array>
#include <cmath>
#include <string>

#include "SimBoardSupport.h"
#include "TestSupport.h"
#include "VELKBoardFlash.h"
#include "VELKHighVoltage.h"
#include "velk_xml.h"

using namespace drivertest;

namespace {

// The tests open simulated boards through OpenBoard, which opens in its constructor and lets the
// board go at the end of its scope; many inner blocks exist only to end that scope early. They
// then check the context the open filled, the raw register words behind parameters, and how the
// driver answers faults that the simulator is told to produce. Faults and status bits are set per
// link, before the open or on the open board, so a test that leaves one standing would disturb the
// next user of that link.
struct FirmwareCase {
    Link link;
    uint32_t dppCode;
    const char *dppName;
    uint8_t channels;
    uint8_t groups;
    double samplingNs;
    int32_t timeTagBits;
    int32_t energyBits;
    uint32_t memorySize;
    uint32_t analogTraces, digitalTraces;
};

// One row per firmware, in the order of the fields above. The rows differ in sampling period, time
// tag and energy widths and memory size, and one has its 16 channels in 2 groups, so a set-up step
// taken from the wrong firmware shows up.
constexpr std::array<FirmwareCase, 7> kFirmware{{
    {kTamselPSD, 131, "DPP-PSD", 8, 0, 4, 32, 15, 0x20000, 2, 4},
    {kCadrelPHA, 139, "DPP-PHA", 16, 0, 4, 31, 14, 0x10000, 2, 2},
    {kBorvinPHA, 128, "DPP-PHA", 8, 0, 10, 30, 14, 0x40000, 2, 2},
    {kTamselCI, 130, "DPP-CI", 8, 0, 4, 32, 15, 0x20000, 2, 4},
    {kEskvalPSD, 132, "DPP-PSD", 8, 0, 1, 32, 15, 0x20000, 2, 3},
    {kDunmorQDC, 135, "DPP-QDC", 16, 2, 16, 32, 16, 0x20000, 1, 4},
    {kCadrelPSD, 136, "DPP-PSD", 8, 0, 2, 31, 15, 0x10000, 2, 2},
}};

TEST(DriverOpen, OpensABoardOfEveryFirmwareAndClosesIt) {
    for (const FirmwareCase &fw : kFirmware) {
        SCOPED_TRACE(fw.dppCode);
        // Held by pointer so that it outlives the explicit c_freeDgtz below: the second open of
        // the link then tests that call and not the destructor.
        auto board = std::make_unique<OpenBoard>(fw.link);
        ASSERT_EQ(board->result(), 0);
        const c_BoardDescriptor_t &d = (*board)->BrdDescr;
        EXPECT_EQ(d.DppCode, fw.dppCode);
        EXPECT_STREQ(d.DppName, fw.dppName);
        EXPECT_EQ(d.ChannelCount, fw.channels);
        EXPECT_EQ(d.GroupCount, fw.groups);
        EXPECT_DOUBLE_EQ(d.SamplingPeriod, fw.samplingNs);
        EXPECT_EQ(d.TimeTagBits, fw.timeTagBits);
        EXPECT_EQ(d.EnergyBits, fw.energyBits);
        EXPECT_EQ(d.MemorySize, fw.memorySize);
        EXPECT_EQ(d.AnalogTraceCount, fw.analogTraces);
        EXPECT_EQ(d.DigitalTraceCount, fw.digitalTraces);
        EXPECT_EQ(d.LVDSGroupCount, 4u);
        EXPECT_NE((*board)->BoardParams, nullptr);
        // The last channel has its parameters and the slot after it has none, which pins down how
        // many the set-up built.
        EXPECT_NE((*board)->Channels[fw.channels - 1].Params, nullptr);
        EXPECT_EQ((*board)->Channels[fw.channels].Params, nullptr);
        // LVDS groups exist on these form factors: the front panel is set for them.
        EXPECT_NE(board->readRegister(0x811C) & 0x100u, 0u);
        EXPECT_EQ(c_freeDgtz(board->get()), 0);
        EXPECT_FALSE(c_isDgtzOpened(board->get()));
        // The link is free again.
        OpenBoard again(fw.link);
        EXPECT_EQ(again.result(), 0);
    }
}

TEST(DriverOpen, DefaultsAreWrittenThroughMaskAndShift) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    // Channel 3's DC offset (mask 0xFFFF; 50 % of the negative polarity) and
    // baseline mean (list, mask 0x700000).
    EXPECT_EQ(board.readRegister(0x1398) & 0xFFFFu, 32767u);
    // The field holds 3, the code of the default list entry, and not the entry's value.
    EXPECT_EQ((board.readRegister(0x1380) >> 20) & 0x7u, 3u);

    ParameterRecord *offset = c_pfindc(board.get(), 3, DPPL_PARAM_CH_DCOFFSET);
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(c_pset(board.get(), offset, 12.34), 0);
    // 655.35 x 12.34 = 8087.02, truncated to 8087.
    EXPECT_EQ(board.readRegister(0x1398) & 0xFFFFu, 8087u);
    EXPECT_EQ(board.readRegister(0x1298) & 0xFFFFu, 32767u) << "channel 2 untouched";

    ParameterRecord *mean = c_pfindc(board.get(), 3, DPPL_PARAM_CH_BLINE_NSMEAN);
    ASSERT_NE(mean, nullptr);
    const uint32_t before = board.readRegister(0x1380);
    // The entry's value and its register code differ: setting this value writes code 1 into bits
    // 20 to 22, and reading turns the 1 back into the value.
    const double sixteen = mean->Values[1].Value;
    EXPECT_EQ(c_pset(board.get(), mean, sixteen), 0);
    // Compares the whole word, so a write that disturbed a neighbouring field of 0x1380 would fail
    // here.
    EXPECT_EQ(board.readRegister(0x1380), (before & ~0x700000u) | (1u << 20));
    double read = -1;
    EXPECT_EQ(c_pget(board.get(), mean, &read), 0);
    EXPECT_EQ(read, sixteen);
    // Half a unit beside a list entry is refused, not rounded to it.
    EXPECT_EQ(c_pset(board.get(), mean, sixteen + 0.5), DPPL_PARAMETER);

    // A range value beyond the maximum is clamped.
    EXPECT_EQ(c_pset(board.get(), offset, 1e9), 0);
    EXPECT_EQ(board.readRegister(0x1398) & 0xFFFFu, 65535u);
}

TEST(DriverOpen, WriteOnlyFieldsMergeIntoTheLastWordWritten) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    DigitizerContext *ctx = board.get();
    // The parameter is built from a small document of its own and then put into the open board's
    // collection, so it takes the same path from document to record as the installed ones.
    dppltest::XmlDoc doc(dppltest::boardDocument(
        "BoardParameters", R"(<Parameter codename="DPPL_PARAM_START_DELAY" regaddr="0x8170" )"
                           R"(mask="0xFF00" accesstype="WRITEONLY" min="0" max="255" incr="1" )"
                           R"(defval="0" uom="UOM_ADIM"/>)"));
    xmlNodePtr node =
        c_xml_getfirstnodefromxpathquery(doc.doc, "/BoardDef/BoardParameters/Parameter");
    ParameterRecord *delay =
        c_pfromnode(ctx, node, c_findDefinitionsNodeFromBoardNode(node), VELK_NO_ENTITY_INDEX);
    ASSERT_NE(delay, nullptr);
    ASSERT_EQ(_pcinsert(ctx->BoardParams, delay, delay->Code), 0);

    EXPECT_EQ(c_pset(ctx, delay, 0xAB), 0);
    EXPECT_EQ(board.readRegister(0x8170), 0xAB00u);
    // 0x11 under mask 0xFF00 is 0x1100. If the old field weren't cleared first, the bits of 0xAB
    // would mix in and give 0xBB00.
    EXPECT_EQ(c_pset(ctx, delay, 0x11), 0);
    EXPECT_EQ(board.readRegister(0x8170), 0x1100u) << "the field, not the value as a word";
    double value = 0;
    EXPECT_EQ(c_pget(ctx, delay, &value), 0);
    EXPECT_EQ(value, 0x11);
}

TEST(DriverOpen, BoardCheckLeavesTheBoardClosed) {
    const ConnectionParameters conn = usbLink(kTamselPSD);
    VELK_DGTZ_BoardInfo_t info{};
    // The check opens the board, reads its info and closes it again. It therefore works before and
    // after the inner block, but is refused inside it, where the board is held open.
    EXPECT_EQ(c_fetchBoardInfo(&conn, &info), 0);
    EXPECT_STREQ(info.ModelName, "SIMT8PSD");
    EXPECT_EQ(info.SerialNumber, 11u);
    {
        OpenBoard board(kTamselPSD);
        ASSERT_EQ(board.result(), 0);
        EXPECT_EQ(c_fetchBoardInfo(&conn, &info), DPPL_ALREADY_OPEN);
    }
    EXPECT_EQ(c_fetchBoardInfo(&conn, &info), 0);
    const ConnectionParameters none = usbLink(kNoLink);
    EXPECT_EQ(c_fetchBoardInfo(&none, &info), DPPL_OPEN_FAILED);
    EXPECT_EQ(c_fetchBoardInfo(nullptr, &info), DPPL_NULL_ARGUMENT);
}

TEST(DriverOpen, FailedOpensLeaveNoBoardBehind) {
    struct Case {
        // openFault is the library error that the next open is told to return. -34 has a driver
        // code of its own, while -25 and -7 both end as DPPL_DIGITIZER_API.
        Link link;
        int openFault; // 0: none
        int expected;
    };
    constexpr std::array<Case, 6> kCases{{
        {kBadMemoryCode, 0, DPPL_INVALID_MEMORY_CODE},
        {kCadrelWrongFamily, 0, DPPL_INVALID_FAMILY},
        {kNoLink, 0, DPPL_DIGITIZER_API},
        {kTamselPSD, -25, DPPL_DIGITIZER_API},
        {kTamselPSD, -34, DPPL_UNSUPPORTED_BASE_ADDRESS},
        {kTamselPSD, -7, DPPL_DIGITIZER_API},
    }};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.link);
        // Has to be armed before OpenBoard is constructed, since the constructor already opens.
        if (c.openFault != 0)
            velksim_fail_next_open(c.openFault);
        OpenBoard board(c.link);
        EXPECT_EQ(board.result(), c.expected);
        EXPECT_FALSE(c_isDgtzOpened(board.get()));
        // A failed open must leave the context as a reset one, without parameters and with the
        // placeholder firmware name, so nothing of the refused board can be used by mistake.
        EXPECT_EQ(board->BoardParams, nullptr);
        EXPECT_STREQ(board->BrdDescr.DppName, "DPP-NONE");
    }
    // The refused boards were closed again: a board check opens them.
    const ConnectionParameters conn = usbLink(kBadMemoryCode);
    VELK_DGTZ_BoardInfo_t info{};
    EXPECT_EQ(c_fetchBoardInfo(&conn, &info), 0);
}

TEST(DriverOpen, EveryFailingRegisterCallFailsTheOpenCleanly) {
    // Fail the n-th register call of an open until the open gets through:
    // each failure is a library code and leaves the board closed. The first
    // calls one by one (identification, reset, set-up), then a sample of the
    // defaults, every open costing a full parameter build.
    unsigned n = 1;
    // n runs through 1 to 8 and then 158, 308 and so on.
    for (; n < 5000; n += n < 8 ? 1 : 150) {
        ASSERT_EQ(velksim_fail_comm_call(kCadrelPHA, n, -1), VELKSIM_OK);
        OpenBoard board(kCadrelPHA);
        // Withdraws the fault as soon as the open is over. One that the open never reached would
        // otherwise hit the board check below.
        ASSERT_EQ(velksim_fail_comm_call(kCadrelPHA, 0, 0), VELKSIM_OK);
        // The first open that succeeds made fewer than n calls, so no later n can fail it.
        if (board.result() == 0)
            break;
        ASSERT_LT(board.result(), 0);
        ASSERT_STRNE(c_decodeError(board.result()), "Unknown error code") << n;
        ASSERT_FALSE(c_isDgtzOpened(board.get()));
        const ConnectionParameters conn = usbLink(kCadrelPHA);
        VELK_DGTZ_BoardInfo_t info{};
        // The check is refused for a board that is still open, so its success proves that the
        // failed open closed it.
        ASSERT_EQ(c_fetchBoardInfo(&conn, &info), 0) << "board left open after call " << n;
    }
    // The lower bound shows that failures among the defaults were tried as well; the upper one
    // that the loop ended with a successful open and not by running out.
    EXPECT_GT(n, 150u);
    EXPECT_LT(n, 5000u);
}

TEST(DriverOpen, UnknownFirmwareCodeIsRefused) {
    dppltest::TestContext ctx;
    // No driver goes by this code. The lookup returns null with the reason in err, c_checkStatus
    // passes the same code on, and the trace query, which has no error to return, answers false.
    ctx->BrdDescr.DppCode = 140;
    int err = 0;
    EXPECT_EQ(GENERIC_FindDriverSteps(ctx.get(), &err), nullptr);
    EXPECT_EQ(err, DPPL_INVALID_DPP_CODE);
    EXPECT_EQ(c_checkStatus(ctx.get()), DPPL_INVALID_DPP_CODE);
    EXPECT_FALSE(GENERIC_IsTraceSupported(ctx.get(), 0));
    // Waveform firmware goes by family: 6 refuses every step, 14 is Cadrel.
    ctx->BrdDescr.DppCode = 1;
    ctx->BrdDescr.BoardInfo.FamilyCode = 6;
    const DriverSteps *steps = GENERIC_FindDriverSteps(ctx.get(), &err);
    ASSERT_NE(steps, nullptr);
    // A family without support still gets a table of steps, whose entries refuse. Callers need no
    // null check for it, but must look at each step's code.
    EXPECT_EQ(steps->setup(ctx.get()), DPPL_NOT_SUPPORTED);
    EXPECT_EQ(c_checkStatus(ctx.get()), DPPL_NOT_SUPPORTED);
    EXPECT_FALSE(GENERIC_IsTraceSupported(ctx.get(), 0));
    ctx->BrdDescr.BoardInfo.FamilyCode = 14;
    EXPECT_TRUE(GENERIC_IsTraceSupported(ctx.get(), 0));
    EXPECT_FALSE(GENERIC_IsTraceSupported(ctx.get(), 1));
    ctx->BrdDescr.BoardInfo.FamilyCode = 15;
    EXPECT_EQ(GENERIC_FindDriverSteps(ctx.get(), &err), nullptr);
}

TEST(DriverOpen, FirmwareReleaseWithoutMinorIsRefusedAtSetup) {
    dppltest::TestContext ctx;
    // A release without a dot has no minor part to read, so the set-up stops.
    std::strcpy(ctx->BrdDescr.BoardInfo.AMC_FirmwareRel, "131");
    EXPECT_EQ(GENERIC_SetupBoard(ctx.get()), DPPL_GENERIC);
    // Now the release is well formed, so this refusal comes from the form factor alone.
    ctx->BrdDescr.BoardInfo.FormFactor = 5;
    std::strcpy(ctx->BrdDescr.BoardInfo.AMC_FirmwareRel, "131.2");
    EXPECT_EQ(GENERIC_SetupBoard(ctx.get()), DPPL_GENERIC);
}

TEST(DriverStatus, PllUnlockIsReportedAndCleared) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    EXPECT_EQ(c_checkStatus(board.get()), 0);
    ASSERT_EQ(velksim_set_status(board.link(), VELKSIM_STATUS_PLL_UNLOCK), VELKSIM_OK);
    EXPECT_EQ(c_checkStatus(board.get()), DPPL_PLL_LOCK_LOSS);
    // The check leaves bit 0x10 in StatusFlags, where it stays until the restore below clears the
    // condition and the bit.
    EXPECT_EQ(board->StatusFlags & 0x10u, 0x10u);
    EXPECT_EQ(c_restorePLLUnlock(board.get()), 0);
    EXPECT_EQ(board->StatusFlags & 0x10u, 0u);
}

TEST(DriverStatus, APllThatNeverLocksFailsOpenAndStartWithoutHanging) {
    // Unlike VELKSIM_STATUS_PLL_UNLOCK, which a restore clears, this status holds until the test
    // sets it back to 0. The driver's attempts to clean it must therefore end by themselves.
    ASSERT_EQ(velksim_set_status(kTamselPSD, VELKSIM_STATUS_PLL_LOST), VELKSIM_OK);
    {
        OpenBoard board(kTamselPSD);
        EXPECT_EQ(board.result(), DPPL_PLL_LOCK_LOSS);
        EXPECT_FALSE(c_isDgtzOpened(board.get()));
    }
    EXPECT_NE(dppltest::logText("VELKBoard_GENERICLog.txt")
                  .find("Tried to clean PLL unlock error without success"),
              std::string::npos);
    ASSERT_EQ(velksim_set_status(kTamselPSD, 0), VELKSIM_OK);

    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    // The lock is lost after a good open. The start fails, and the board and channel states must
    // stay stopped, so that the same context can start once the lock is back.
    ASSERT_EQ(velksim_set_status(kTamselPSD, VELKSIM_STATUS_PLL_LOST), VELKSIM_OK);
    EXPECT_EQ(c_bstarta(board.get()), DPPL_PLL_LOCK_LOSS);
    EXPECT_EQ(board->AcqStatus, ACQ_STOPPED);
    EXPECT_EQ(board->Channels[0].AcqStatus, ACQ_STOPPED);
    EXPECT_EQ(board->StatusFlags & 0x10u, 0x10u);
    ASSERT_EQ(velksim_set_status(kTamselPSD, 0), VELKSIM_OK);
    EXPECT_EQ(c_bstarta(board.get()), 0);
}

TEST(DriverStatus, OpenRestoresAnUnlockedPll) {
    // Set before the open, which has to clear it on its way: the board opens with success and its
    // status is clean.
    ASSERT_EQ(velksim_set_status(kBorvinPHA, VELKSIM_STATUS_PLL_UNLOCK), VELKSIM_OK);
    OpenBoard board(kBorvinPHA);
    EXPECT_EQ(board.result(), 0);
    EXPECT_EQ(c_checkStatus(board.get()), 0);
}

TEST(DriverStatus, CadrelShutdownAndOverTemperature) {
    OpenBoard board(kCadrelPHA);
    ASSERT_EQ(board.result(), 0);
    ASSERT_EQ(velksim_set_status(board.link(), VELKSIM_STATUS_ADC_SHUTDOWN), VELKSIM_OK);
    EXPECT_EQ(c_checkStatus(board.get()), DPPL_ADC_SHUTDOWN);
    // Within mask 0x60, 0x40 stands for the shutdown and 0x20 for the temperature. Only the first
    // is set here; both are after the next fault.
    EXPECT_EQ(board->StatusFlags & 0x60u, 0x40u);

    ASSERT_EQ(velksim_set_over_temperature(board.link(), 0x3), VELKSIM_OK);
    EXPECT_EQ(c_checkStatus(board.get()), DPPL_TEMPERATURE_FAILURE);
    EXPECT_EQ(board->StatusFlags & 0x60u, 0x60u);
    EXPECT_EQ(board->OverTempMask, 0x3u);
    // A restore can't succeed while the over-temperature lasts, and the start, which tries a
    // restore too, passes on the same code.
    EXPECT_EQ(GENERIC_RestoreStatus(board.get()), DPPL_TEMPERATURE_FAILURE);
    // A board that cannot be restored does not start.
    EXPECT_EQ(c_bstarta(board.get()), DPPL_TEMPERATURE_FAILURE);
    EXPECT_EQ(board->AcqStatus, ACQ_STOPPED);

    ASSERT_EQ(velksim_set_over_temperature(board.link(), 0), VELKSIM_OK);
    // The test took back only the temperature and never the shutdown status, so it is this restore
    // that ends the shutdown and clears both flags.
    EXPECT_EQ(GENERIC_RestoreStatus(board.get()), 0);
    EXPECT_EQ(c_checkStatus(board.get()), 0);
    EXPECT_EQ(board->StatusFlags & 0x60u, 0u);
}

TEST(DriverStatus, ShutdownBeforeStartIsRestored) {
    OpenBoard board(kCadrelPSD);
    ASSERT_EQ(board.result(), 0);
    ASSERT_EQ(velksim_set_status(board.link(), VELKSIM_STATUS_ADC_SHUTDOWN), VELKSIM_OK);
    // No restore is called here: the start does it by itself when the cause is gone, in contrast
    // to the lasting over-temperature above.
    EXPECT_EQ(c_bstarta(board.get()), 0);
    EXPECT_EQ(board->AcqStatus, ACQ_RUNNING);
    EXPECT_EQ(c_checkStatus(board.get()), 0);
}

TEST(DriverBoard, RealAndDeadTimeOnlyFromRecentBorvinFirmware) {
    // Both start at 1 so that the dead time of 0 below is known to have been written by the call.
    uint64_t real = 1;
    uint64_t dead = 1;
    {
        OpenBoard board(kBorvinPHA);
        ASSERT_EQ(board.result(), 0);
        EXPECT_EQ(c_getRealtimeAndDeadtime(board.get(), 2, &real, &dead), 0);
        EXPECT_EQ(dead, 0u);
    }
    OpenBoard old(kBorvinHV); // firmware revision 64
    ASSERT_EQ(old.result(), 0);
    EXPECT_EQ(c_getRealtimeAndDeadtime(old.get(), 0, &real, &dead), DPPL_NOT_SUPPORTED);
    OpenBoard psd(kTamselPSD);
    ASSERT_EQ(psd.result(), 0);
    EXPECT_EQ(c_getRealtimeAndDeadtime(psd.get(), 0, &real, &dead), DPPL_NOT_SUPPORTED);
}

TEST(DriverFlash, CalibrationPagesAreReadAndChecked) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    std::array<uint8_t, VELK_ADC_CALIBRATION_SIZE> adc{};
    EXPECT_EQ(ReadCalibration(board->Handle, adc.data()), 0);
    EXPECT_EQ(adc[0], 0xB5);
    EXPECT_EQ(adc[1], 0x00);

    std::array<uint8_t, kDacCalibrationSize> dac{};
    EXPECT_EQ(flash_readDACCalibration(board->Handle, dac), 0);
    EXPECT_EQ(dac[0], 0x0D);

    const uint8_t badTag[] = {0xB5, 0x01};
    FlashLayout layout{};
    // The layout tells which page holds the calibration on this board, so the test damages the
    // page the driver reads.
    ASSERT_EQ(flash_readLayout(board->Handle, &layout), 0);
    ASSERT_EQ(velksim_write_flash(board.link(), layout.adcPage, badTag, sizeof badTag), VELKSIM_OK);
    EXPECT_EQ(ReadCalibration(board->Handle, adc.data()), FLASH_BAD_TAG);
    const uint8_t goodTag[] = {0xB5, 0x00};
    // Restores the tag in the simulated flash before the register failure is tried.
    ASSERT_EQ(velksim_write_flash(board.link(), layout.adcPage, goodTag, sizeof goodTag),
              VELKSIM_OK);
    // A dead board register path is a register failure, not a tag failure.
    EXPECT_EQ(ReadCalibration(-1, adc.data()), FLASH_REGISTER);
}

TEST(DriverFlash, AdcCalibrationFollowsTheFlashOrganisation) {
    struct Case {
        Link link;
        // The simulator fills the page from the serial number, so each board has contents of its
        // own and a read of the wrong page would be noticed.
        uint32_t serial;
        size_t bytesRead;
    };
    constexpr std::array<Case, 3> kCases{{
        {kTamselPSD, 11, 528},          // one 528-byte page
        {kFlashOrganisation0, 23, 528}, // two 264-byte pages
        {kFlashOrganisation2, 22, 264}, // one 264-byte page; the rest "not calibrated"
    }};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.link);
        OpenBoard board(c.link);
        ASSERT_EQ(board.result(), 0);
        std::array<uint8_t, VELK_ADC_CALIBRATION_SIZE> adc{};
        uint32_t fromFlash = 0;
        ASSERT_EQ(ReadCalibrationExtent(board->Handle, adc.data(), &fromFlash), 0);
        EXPECT_EQ(fromFlash, c.bytesRead);
        // Starts behind the two tag bytes. For serial 11 and i = 2 the byte is (341 + 14) & 0xFF =
        // 99. Beyond the bytes that came from flash each one must be 0xFF, which for the 264-byte
        // case is the range from 264 on.
        for (size_t i = 2; i < adc.size(); ++i) {
            const uint8_t expected =
                i < c.bytesRead ? static_cast<uint8_t>((c.serial * 31 + i * 7) & 0xFF) : 0xFF;
            ASSERT_EQ(adc[i], expected) << i;
        }
    }
}

TEST(DriverFlash, DacCalibrationFillsEveryChannel) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    DigitizerContext *ctx = board.get();
    EXPECT_EQ(GENERIC_LoadDACCalibration(ctx), 0);
    // The page holds values that differ per channel, 0.03 for channel 3 here and 1.007 for channel
    // 7 below, so coefficients given to the wrong channel would show.
    EXPECT_NEAR(c_pfindc(ctx, 3, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P0)->Value, 0.03, 1e-6);
    EXPECT_NEAR(c_pfindc(ctx, 7, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P1)->Value, 1.007, 1e-6);

    // Without its tag the page is ignored and the values stay.
    FlashLayout layout{};
    ASSERT_EQ(flash_readLayout(ctx->Handle, &layout), 0);
    const uint8_t noTag[] = {0xFF};
    ASSERT_EQ(velksim_write_flash(board.link(), layout.dacPage, noTag, sizeof noTag), VELKSIM_OK);
    // A value that the page doesn't hold, so its survival shows the load wrote nothing. A missing
    // tag is still reported as success, and the parameters keep what they had.
    c_pfindc(ctx, 3, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P0)->Value = 5;
    EXPECT_EQ(GENERIC_LoadDACCalibration(ctx), 0);
    EXPECT_EQ(c_pfindc(ctx, 3, DPPL_PARAM_CH_DC_OFFSET_CALIBRATION_P0)->Value, 5);

    // A page too small for the channels is refused.
    const uint8_t tag[] = {0x0D};
    // The tag is valid again, so only the size check can refuse the load that follows.
    ASSERT_EQ(velksim_write_flash(board.link(), layout.dacPage, tag, sizeof tag), VELKSIM_OK);
    ctx->BrdDescr.ChannelCount = 40;
    EXPECT_EQ(GENERIC_LoadDACCalibration(ctx), DPPL_GENERIC);
    // Put back before the board is closed: it has parameters for eight channels, and the raised
    // count was meant for the load alone.
    ctx->BrdDescr.ChannelCount = 8;
}

} // namespace
