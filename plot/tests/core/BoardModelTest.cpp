/*
 * Builds small boards with makeTestBoard and checks what they and their channels report: status,
 * names, trace slots, time reference and probe names. The fixture makes its own Configuration the
 * global one, and the static lookups are then tested against the boards a test has added to it. A
 * board is either handed to that Configuration, after which the test does not delete it, or held
 * in a unique_ptr and kept out of it. Lookup failures are checked by return value and by the
 * warnings counted in the captured log.
 */
#include "LogCapture.h"
#include "TestBoards.h"

#include "dpp/VirtualChannel.h"
#include "dpp/Configuration.h"

#include <gtest/gtest.h>

namespace {

// Members are destroyed in reverse order of declaration, so config goes first and the log is still
// open while it does. Keep the log declared ahead of config.
class PlotBoardModel : public ::testing::Test {
protected:
    void SetUp() override { Configuration::initialize_i(&config); }
    // Runs before the fixture's members are destroyed, so the global pointer is cleared while
    // config still exists. Without it the pointer would dangle once the test object is gone.
    void TearDown() override { Configuration::initialize_i(nullptr); }

    // The returned pointer stays usable after the board has been added, and callers must not
    // delete it. The order of calls fixes the board index: the first board is 0, the next is 1.
    DPPBoard *addBoard(const TestBoardSpec &spec) {
        DPPBoard *board = makeTestBoard(spec);
        config.AddBoardAndChannels(board);
        return board;
    }

    LogCapture log;
    Configuration config;
};

} // namespace

// The active flag matters only while the board is connected: it then selects status 0 or 1. A
// disconnected board has status 2 with either flag.
TEST_F(PlotBoardModel, StatusAndTexts) {
    const struct {
        bool connected, active;
        int status;
        const char *text;
    } cases[] = {
        {true, true, 0, "Connected - Enabled"},
        {true, false, 1, "Connected - Disabled"},
        {false, true, 2, "Disconnected"},
        {false, false, 2, "Disconnected"},
    };
    for (const auto &c : cases) {
        // This board is not added to config, so the unique_ptr has to free it.
        std::unique_ptr<DPPBoard> board(makeTestBoard(
            {.id = QStringLiteral("X"), .active = c.active, .connected = c.connected}));
        EXPECT_EQ(board->getStatus(), c.status);
        EXPECT_EQ(board->getTextStatus(), QString::fromLatin1(c.text));
        // The static form takes the two flags directly and must agree with the text of a board
        // built from the same flags.
        EXPECT_EQ(DPPBoard::textStatus(c.connected, c.active), QString::fromLatin1(c.text));
    }
}

TEST_F(PlotBoardModel, ChannelsFollowTheirBoard) {
    DPPBoard *board = addBoard({.id = QStringLiteral("A"),
                                .label = QStringLiteral("LabA"),
                                .channels = 2,
                                .firmware = DPP_PSD,
                                .active = false});
    EXPECT_EQ(board->getAbsDescription(), QStringLiteral("VKLabA[100]"));
    EXPECT_DOUBLE_EQ(board->getUm_nanos(), 2.0);
    // With two channels the valid indices are 0 and 1, so 2 is the first one outside and gives a
    // null pointer.
    EXPECT_EQ(board->getChildChannel(2), nullptr);
    DPPChannel *channel = board->getChildChannel(1);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetName(), QStringLiteral("ch1@LabA"));
    EXPECT_EQ(channel->GetLabel(), QStringLiteral("ch1"));
    EXPECT_FALSE(channel->isActive()); // the board's flag, not the channel's
    EXPECT_TRUE(channel->enabled);
    EXPECT_TRUE(channel->hasPSD());
    EXPECT_DOUBLE_EQ(channel->GetEx1(), 4095.0);
    // The value is changed after the channel was built, and the channel reports the new one. It
    // therefore reads the board's limit on demand and holds no copy of its own.
    board->tDiffX1 = 77.0;
    EXPECT_DOUBLE_EQ(channel->GetTDiffx1(), 77.0);
}

// The board declares two channels, but its trigger, enabled and label lists hold one entry each.
// Channel 0 takes the entries, while channel 1 lies past the end of the lists and must get
// defaults instead of reading out of range.
TEST_F(PlotBoardModel, ShorterChannelListsGiveDefaults) {
    std::unique_ptr<DPPBoard> board(new DPPBoard(
        true, true, 0, 2, QStringLiteral("L"), QString(), QString(), QStringLiteral("S"), 14, 14,
        {}, {}, {-1, 0}, {-1, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, false, 14, 2000, 0,
        DPP_PHA, 0, 0, 0, 0, 0, 0, {DPPChannel::DISCR_MODE_CFD}, {}, {}, {true},
        {QStringLiteral("only")}, {}, {}, {}));
    EXPECT_EQ(board->getChildChannel(0)->trigType, DPPChannel::DISCR_MODE_CFD);
    const DPPChannel *second = board->getChildChannel(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->trigType, DPPChannel::UNDEFINED);
    EXPECT_FALSE(second->enabled);
    EXPECT_TRUE(second->label.isEmpty());
    EXPECT_EQ(second->energyBins, 0);
}

TEST_F(PlotBoardModel, VirtualChannelNameAndSettings) {
    config.virtualChannelEbin = 8192;
    config.virtualChannelTOFmax = 100.0;
    VirtualChannel channel(0);
    EXPECT_EQ(channel.GetName(), QStringLiteral("0@"));
    // The channel already exists when the mode changes, yet its name gains the suffix. The name is
    // put together on each call, so it must not be cached across a mode change.
    config.evtBldMode = ADDBACK;
    EXPECT_EQ(channel.GetName(), QStringLiteral("0@AddBack"));
    EXPECT_EQ(channel.energyBins, 8192);
    EXPECT_DOUBLE_EQ(channel.GetTDiffx1(), 100.0);
    // The upper limit is the last bin, not the bin count: 8192 bins are numbered 0 to 8191.
    EXPECT_DOUBLE_EQ(channel.GetEx1(), 8191.0);
    EXPECT_TRUE(channel.isActive());
    EXPECT_FALSE(channel.hasPSD());
    EXPECT_TRUE(channel.GetLabel().isEmpty());
}

// A found board gives its index. The pseudo board gives -1 and is an expected case without a
// warning, while an unknown code gives -2 and logs one.
TEST_F(PlotBoardModel, BoardLookupsByIdAndLabel) {
    addBoard({.id = QStringLiteral("A"), .label = QStringLiteral("LabA")});
    addBoard({.id = QStringLiteral("B"), .label = QStringLiteral("LabB")});
    EXPECT_EQ(DPPBoard::findBoardUnivocalCode(QStringLiteral("B")), 1);
    EXPECT_EQ(DPPBoard::findBoardUnivocalCode(DPPBoard::PSEUDO_BOARD_ID), -1);
    // The log accumulates over the test, so this zero has to be checked before the failing lookup
    // below.
    EXPECT_EQ(log.count(QStringLiteral("[WARN]")), 0);
    EXPECT_EQ(DPPBoard::findBoardUnivocalCode(QStringLiteral("C")), -2);
    EXPECT_EQ(log.count(QStringLiteral("Unable to find Board with univocal code C")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[WARN]")), 1);

    EXPECT_EQ(DPPBoard::getUnivocalCodeFromLabel(QStringLiteral("LabB")), QStringLiteral("B"));
    EXPECT_EQ(DPPBoard::getUnivocalCodeFromLabel(QStringLiteral("none")),
              DPPBoard::PSEUDO_BOARD_ID);

    EXPECT_EQ(Channel::getRelativeIDFromLabel(QStringLiteral("B"), QStringLiteral("ch5")), 5u);
    // A label that is not found gives 0, which is also the index of a real channel, so the result
    // alone does not show a failure.
    EXPECT_EQ(Channel::getRelativeIDFromLabel(QStringLiteral("B"), QStringLiteral("zz")), 0u);
    // An unknown board is not searched as board 0.
    config.boards[0]->getChildChannel(3)->label = QStringLiteral("only-on-A");
    // The label exists at channel 3 of board 0 only. If the unknown code fell back to board 0, the
    // result would be 3 instead of 0.
    EXPECT_EQ(Channel::getRelativeIDFromLabel(QStringLiteral("C"), QStringLiteral("only-on-A")),
              0u);
    EXPECT_EQ(
        Channel::getRelativeIDFromLabel(DPPBoard::PSEUDO_BOARD_ID, QStringLiteral("only-on-A")),
        0u);
}

// Analog traces take the first slots, one for each probe list that is not empty, and the digital
// traces follow. No list puts the first digital trace at slot 0, one list at 1 and two lists at 2.
TEST_F(PlotBoardModel, TraceSlotsAndDisplayedProbes) {
    const struct {
        DPPBoard::AnalogProbeLists probes;
        int firstDigital;
    } cases[] = {{{}, 0}, {{{{1, 2}, {}}}, 1}, {{{{1}, {5}}}, 2}};
    for (const auto &c : cases) {
        std::unique_ptr<DPPBoard> board(
            makeTestBoard({.id = QStringLiteral("T"), .analogProbes = c.probes}));
        EXPECT_EQ(board->getTraceIndexFromTraceType(DIGITAL_TRACE_0), c.firstDigital);
        EXPECT_EQ(board->getTraceIndexFromTraceType(DIGITAL_TRACE_3), c.firstDigital + 3);
        // The analog slot is fixed and does not depend on the probe lists. In the second case
        // ANALOG_TRACE_1 and DIGITAL_TRACE_0 therefore both give slot 1.
        EXPECT_EQ(board->getTraceIndexFromTraceType(ANALOG_TRACE_1), 1);
        EXPECT_EQ(board->getTraceIndexFromTraceType(static_cast<traceType_t>(6)), -1);
        EXPECT_EQ(board->getTraceIndexFromTraceType(static_cast<traceType_t>(-1)), -1);
    }
    std::unique_ptr<DPPBoard> board(
        makeTestBoard({.id = QStringLiteral("T"), .analogProbes = {{{1, 2}, {}}}}));
    EXPECT_EQ(board->getAvailableAnalogTraces(0), (DPPBoard::ProbeList{1, 2}));
    EXPECT_TRUE(board->getAvailableAnalogTraces(2).isEmpty());
    EXPECT_TRUE(board->getAvailableDigitalTraces(-1).isEmpty());
    board->setDisplayedDigitalTrace(3, 26);
    board->setDisplayedDigitalTrace(4, 99); // outside: ignored
    EXPECT_EQ(board->getDisplayedDigitalTrace(3), 26);
    // A valid slot with nothing chosen gives -1, but a slot out of range gives 0, which is also
    // the number of the probe named "None".
    EXPECT_EQ(board->getDisplayedAnalogTrace(0), -1);
    EXPECT_EQ(board->getDisplayedAnalogTrace(9), 0);
}

// The channel pointers are fetched once and the settings changed afterwards, so the answer must
// follow the current mode. COUPLES makes even channel 2 a reference and not odd channel 3, while
// ONE2ALL goes by referenceChannel alone.
TEST_F(PlotBoardModel, TimeReferenceByCoincidenceMode) {
    addBoard({.id = QStringLiteral("A"), .channels = 4});
    const Channel *even = config.GetChannel(2);
    const Channel *odd = config.GetChannel(3);
    EXPECT_FALSE(even->isDTimeReference());
    config.coincidenceMode = COUPLES;
    EXPECT_TRUE(even->isDTimeReference());
    EXPECT_FALSE(odd->isDTimeReference());
    config.coincidenceMode = ONE2ALL;
    config.referenceChannel = 3;
    EXPECT_TRUE(odd->isDTimeReference());
    EXPECT_FALSE(even->isDTimeReference());
    // referenceChannel is still 3 here, but in this mode it does not make channel 3 a time
    // reference.
    config.coincidenceMode = ONEVETOALL;
    EXPECT_FALSE(odd->isDTimeReference());
}

TEST_F(PlotBoardModel, ProbeDisplayNames) {
    addBoard({.id = QStringLiteral("LED"), .family = 0, .trigType = DPPChannel::DISCR_MODE_LED});
    addBoard({.id = QStringLiteral("CFD"), .family = 0, .trigType = DPPChannel::DISCR_MODE_CFD});
    addBoard({.id = QStringLiteral("UND"), .family = 0, .trigType = DPPChannel::UNDEFINED});
    addBoard({.id = QStringLiteral("F5"), .family = 5, .trigType = DPPChannel::DISCR_MODE_LED});
    addBoard({.id = QStringLiteral("F4391"), .family = 4391});

    // The board column is the position in the order of the calls above, so inserting a board
    // shifts the rows. Probe 7 depends on the board: in family 0 its name follows the trigger
    // type, while the family 5 board shows "CFD" despite its LED trigger. Unassigned numbers such
    // as 30 and 51 get the unknown text.
    const struct {
        int probe, board, channel;
        const char *name;
    } cases[] = {
        {0, 0, 0, "None"},
        {4, 0, 0, "Trapezoid"},
        {13, 0, 0, "TRG Validation Win."},
        {30, 0, 0, "UNKNOWN TRACE"},
        {33, 0, 0, "Fast Triangle"},
        {41, 0, 0, "Smoothed input"},
        {50, 0, 0, "Trap. Baseline"},
        {51, 0, 0, "UNKNOWN TRACE"},
        {-1, 0, 0, "UNKNOWN TRACE"},
        {7, 0, 0, "Smoothed input"},
        {7, 1, 0, "CFD"},
        {7, 2, 0, ""},
        {7, 3, 0, "CFD"},
        {7, 4, 0, "CFD"},
        // A board or channel that does not exist names nothing.
        {7, 5, 0, ""},
        {7, -1, 0, ""},
        {7, 0, 8, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Waveforms::getStringValue(c.probe, c.board, c.channel),
                  QString::fromLatin1(c.name))
            << c.probe << " on board " << c.board << " channel " << c.channel;
}
