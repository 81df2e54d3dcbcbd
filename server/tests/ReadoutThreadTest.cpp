// Readout threads in this process, on the simulator's default bench (board
// 0: 8 channels): a run's statistics lines, and a board failure that stops
// the board, raises the alarm event, marks the slot failed and makes start
// and stop refuse it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "RingTestSupport.h"
#include "InProcessServer.h"
#include "SRVBoardAdd.h"
#include "SRVBoardClose.h"
#include "SRVParameter.h"
#include "SRVRunControl.h"
#include "SRV_Packets.h"
#include "SRV_Common.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "velksim/control.h"

namespace {

using namespace std::chrono_literals;

constexpr int kLink = 0;
constexpr int kChannels = 8;

// The server code runs inside the test process, so the tests can look straight into board slots,
// contexts and rings. That state outlives a single test, which is why each one adds its board in
// SetUp and TearDown closes it again.
class ReadoutThread : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setUpInProcessServer(); }

    void SetUp() override {
        ConnectionRecord record{};
        record.linkType = 0;
        record.linkNumber = kLink;
        // 99 is a value the call must overwrite, so the check for 0 shows that a handle was really
        // written. Handle 0 also means that the slot of the previous test was freed.
        uint16_t handle = 99;
        ASSERT_EQ(addBoardFromConnection(record, &handle), 0);
        ASSERT_EQ(handle, 0);
    }

    // The simulator's status belongs to the link and not to the slot, so it is put back to 0 here;
    // otherwise the PLL loss set by one test would meet the board of the next.
    void TearDown() override {
        emptyRings(); // no dispatcher runs here
        EXPECT_EQ(closeAllBoards(), 0);
        velksim_set_status(kLink, 0);
    }

    static void emptyRings() {
        for (int c = 0; c < kChannels; ++c)
            drain(channelRing(0, c));
        drain(statisticsRing(0));
    }

    // Flags of the events in channel ring (0, 0), as the dispatcher would send them.
    static std::vector<uint32_t> flagsInFirstRing() {
        // A packet starts with a 14-byte header: byte 5 holds the waveform bit, bytes 6 to 9 the
        // length in big-endian order, header included. Without waveforms an event takes 16 bytes
        // with its flags at offset 10. A packet of three events is 14 + 48 = 62 bytes long, with
        // events at 14, 30 and 46.
        const std::vector<uint8_t> bytes = drain(channelRing(0, 0));
        std::vector<uint32_t> flags;
        for (size_t at = 0; at + 14 <= bytes.size();) {
            const uint32_t length = uint32_t{bytes[at + 6]} << 24 | uint32_t{bytes[at + 7]} << 16 |
                                    uint32_t{bytes[at + 8]} << 8 | bytes[at + 9];
            // Packets with waveforms are stepped over, since the fixed stride of 16 bytes fits
            // just the events without them.
            const bool waves = (bytes[at + 5] & 0x10) != 0;
            for (size_t e = at + 14; !waves && e + 16 <= at + length; e += 16)
                flags.push_back(uint32_t{bytes[e + 10]} << 24 | uint32_t{bytes[e + 11]} << 16 |
                                uint32_t{bytes[e + 12]} << 8 | bytes[e + 13]);
            at += length;
        }
        return flags;
    }
};

TEST_F(ReadoutThread, StopPrintsEveryChannelsCountBeforeItIsAnswered) {
    ASSERT_EQ(runStart(-1, true, false), 0);
    std::this_thread::sleep_for(200ms);
    emptyRings();
    // The capture opens right before the stop and closes as soon as it returns, so a line printed
    // later would be missed. The result is checked after the capture has ended, so a failed stop
    // does not leave stdout redirected.
    testing::internal::CaptureStdout();
    const int16_t stopped = runStop(-1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(stopped, 0);
    for (int c = 0; c < kChannels; ++c)
        EXPECT_NE(out.find("STAT:0:" + std::to_string(c) + ":totNevt:"), std::string::npos) << out;
    BoardSlot *slot = slotOf(0);
    EXPECT_EQ(slot->idle, 1);
    EXPECT_EQ(slot->failed, 0);
}

TEST_F(ReadoutThread, PllLossStopsTheBoardRaisesTheAlarmAndIsRefusedAfterwards) {
    ASSERT_EQ(runStart(-1, true, false), 0);
    std::this_thread::sleep_for(100ms);
    emptyRings();
    ASSERT_EQ(velksim_set_status(kLink, VELKSIM_STATUS_PLL_LOST), VELKSIM_OK);
    BoardSlot *slot = slotOf(0);
    // Waits at most 200 * 10 ms = 2 s. The readout thread sets the flag, so it is read atomically;
    // acquire order lets the plain reads of exitCode and AcqStatus below see what was written
    // before a releasing store.
    for (int i = 0; i < 200 && __atomic_load_n(&slot->failed, __ATOMIC_ACQUIRE) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(slot->failed, 1) << "the readout thread did not see the PLL loss";
    EXPECT_EQ(slot->exitCode, -11);
    EXPECT_EQ(slot->context.AcqStatus, ACQ_STOPPED) << "the error routine stops the board";
    // The ring may hold ordinary events next to the alarm, so the flags are searched, not compared
    // as a whole.
    const std::vector<uint32_t> flags = flagsInFirstRing();
    EXPECT_NE(std::find(flags.begin(), flags.end(), 0x80008u), flags.end())
        << "the PLL-loss alarm on board 0 channel 0";
    // A failed slot refuses both calls, each with its own code: -54 for the stop and -52 for the
    // start.
    EXPECT_EQ(runStop(-1), -54);
    EXPECT_EQ(runStart(-1, true, false), -52);
    // TearDown's close still joins the ended thread and frees the slot.
}

// Channel rings are sized from the acquisition settings at coefficient 10,
// never below one read of the channel as its packet is written; a setting
// that is missing or cannot be read fails the start.
TEST_F(ReadoutThread, RingsAreSizedFromTheAcquisitionSettings) {
    DigitizerContext *ctx = &slotOf(0)->context;
    // Of the events a channel holds (E) and its sized packet with waveforms.
    using Expected = uint64_t (*)(uint64_t events, uint64_t wavePacket);
    // Each case sets the four settings anew, so none depends on the one before. With 100 events
    // the first gives (14 + 1600) * 10 = 16140 bytes, the second (14 + 1200) * 10 = 12140, and the
    // last falls back to the minimum of 14 + 1600 + 1 = 1615.
    const struct {
        const char *what;
        double waveforms, timeTag, energy, extras;
        Expected expected;
    } cases[] = {
        {"time tag, energy and extras", 0, 1, 1, 1,
         [](uint64_t e, uint64_t) { return (14 + 16 * e) * 10; }},
        {"without extras", 0, 1, 1, 0, [](uint64_t e, uint64_t) { return (14 + 12 * e) * 10; }},
        {"with waveforms", 1, 1, 1, 1, [](uint64_t, uint64_t waves) { return 10 * waves; }},
        {"nothing on: one read still fits", 0, 0, 0, 0,
         [](uint64_t e, uint64_t) { return 14 + 16 * e + 1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The settings must be written before runStart, because the start is what sizes the rings
        // from them.
        for (const auto &[code, value] : {std::pair{DPPL_PARAM_WAVEFORMS, c.waveforms},
                                         std::pair{DPPL_PARAM_TIMETAG, c.timeTag},
                                         std::pair{DPPL_PARAM_ENERGY, c.energy},
                                         std::pair{DPPL_PARAM_EXTRAS, c.extras}})
            ASSERT_EQ(c_pset(ctx, c_pfind(ctx, code), value), 0) << code;
        ASSERT_EQ(runStart(-1, true, false), 0);
        for (int ch = 0; ch < kChannels; ++ch) {
            ASSERT_GT(ctx->Channels[ch].EventsCapacity, 0u);
            const ChannelRecord &record = ctx->Channels[ch];
            // The waveform size is taken from the channel's own event records, so it is worked out
            // after the start, when EventsCapacity is known to be above zero.
            const uint64_t waves =
                packetSize(record.Events, record.EventsCapacity, 0x1F, SizeMode::Sizing);
            EXPECT_EQ(channelRing(0, ch)->capacity, c.expected(record.EventsCapacity, waves))
                << ch;
        }
        emptyRings();
        ASSERT_EQ(runStop(-1), 0);
        emptyRings();
    }

    ParameterCollection *board = ctx->BoardParams;
    // timeTag is a reference to the table entry, so assigning nullptr takes the parameter out of
    // the board's table. The entry's index is the code less FirstCode.
    ParameterRecord *&timeTag = board->Items[DPPL_PARAM_TIMETAG - board->FirstCode];
    ParameterRecord *const kept = timeTag;
    timeTag = nullptr;
    EXPECT_EQ(runStart(-1, true, false), -1) << "a missing time-tag setting";
    // The entry is put back before the energy setting is spoiled, so the second failure can come
    // from the energy alone. Both starts fail, so no stop has to follow them.
    timeTag = kept;
    ParameterRecord *energy = c_pfind(ctx, DPPL_PARAM_ENERGY);
    const uint32_t address = energy->RegAddr;
    // The energy record stays in the table, but without a register address it cannot be read:
    // found but unreadable must fail the start just as missing does.
    energy->RegAddr = VELK_NO_REGISTER;
    EXPECT_EQ(runStart(-1, true, false), -1) << "an energy setting that cannot be read";
    energy->RegAddr = address;
}

} // namespace
