// The controller's board, channel and waveform lines on the loaded bench.
#include "SetCommandsFixture.h"

#include "widgets/DataSourceWidget.h"

#include <QSignalSpy>
#include <QTreeWidget>

namespace {

using BoardCommandsTest = SetCommandsFixture;

// Channel numbers are absolute across the bench: board 0 holds 0 to 7 and board 1 holds 8 to 11,
// so the window opened on 9 watches channel 1 of board 1. Activation has to do three things here:
// set the flag, send the displayed traces back to the controller, and make that window take its
// source again.
TEST_F(BoardCommandsTest, ActivatingABoardReportsItsDisplayedTraces) {
    RecordingWindow &energy = open(ENERGY, 9);
    apply("SET:1201-0-0::CONNECTED:true");
    apply("SET:3307-0-1::CONNECTED:true");
    QSignalSpy noBoards(window.get(), &MerovixPlot::noConnectedBoards);
    // Board 1 is inactive and shows fine-resolution analog traces.
    board(1).availableAnalogTraces[0] = {3, 4};
    board(1).displayedAnalogTraces[0] = 4;
    for (int d = 0; d < DIGITAL_TRACE_SLOTS; ++d) {
        // The value 20 + d marks the slot it came from, so a trace line ending in 23 can be
        // recognised as slot 3.
        board(1).availableDigitalTraces[static_cast<std::size_t>(d)] = {Waveforms::virtualProbe_t(20 + d)};
        board(1).displayedDigitalTraces[static_cast<std::size_t>(d)] = Waveforms::virtualProbe_t(20 + d);
    }
    // Lines already sent stay in the record; remembering their number lets mid() pick out just
    // those caused by the activation.
    const int before = sent().filter("SETTRACE").size();
    apply("SET:3307-0-1::ACTIVE:TRUE");
    EXPECT_TRUE(board(1).active);
    const QStringList traces = sent().filter("SETTRACE").mid(before);
    // The three lines are the analog trace first, then digital slots 0 and 3. ASSERT stops the
    // test here because the indexing below needs three entries.
    ASSERT_EQ(traces.size(), 3) << traces.join(" | ").toStdString(); // digital 1 and 2 give way to fine resolution
    EXPECT_TRUE(traces[0].startsWith("SETTRACE:3307-0-1:"));
    EXPECT_TRUE(traces[0].endsWith(":4"));
    EXPECT_TRUE(traces[2].endsWith(":23"));
    EXPECT_EQ(energy.takeCalls(), QStringList({"source 9"}));

    apply("SET:3307-0-1::ACTIVE:true"); // unchanged
    EXPECT_TRUE(energy.takeCalls().isEmpty());
    // Upper and lower case "true" both switch the board on, while "yes" is taken as off instead of
    // leaving the earlier state.
    apply("SET:3307-0-1::ACTIVE:yes");
    EXPECT_FALSE(board(1).active);
    EXPECT_EQ(noBoards.count(), 0); // both boards are still connected

    // A disconnected board keeps its row in the tree; the row's status text is what changes.
    apply("SET:1201-0-0::CONNECTED:false");
    const QTreeWidget &tree = *window->getDataSourceWidget()->onlineTree();
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.topLevelItem(0)->text(1), DPPBoard::textStatus(false, true));
    apply("SET:3307-0-1::CONNECTED:false");
    // The count is read after both lines, so losing the last connection and then activating an
    // unconnected board must yield one signal between them.
    apply("SET:3307-0-1::ACTIVE:true");
    EXPECT_EQ(noBoards.count(), 1);
    apply("SET:nosuch::CONNECTED:true"); // the panel is told; the model has no such board
    EXPECT_EQ(logCount("Unable to find Board with univocal code nosuch"), 1);
}

// Labels are compared after every step because a rename may alter a channel other than the one
// addressed. A clash is settled by adding the channel number to both holders.
TEST_F(BoardCommandsTest, ChannelLabelsExpandChAndNeverShareANameOnABoard) {
    struct Case {
        int channel;
        const char *label;
        QStringList labels; // channels 0, 2 and 5 afterwards
    };
    // The rows build on one another. "CH" for channel 5 becomes "CH5"; "ch " is not expanded and
    // is kept with its space; giving channel 2 the name "LaBr", already held by channel 0, turns
    // the pair into "LaBr_0" and "LaBr_2".
    const Case cases[] = {
        {5, "CH", {"LaBr", "NaI", "CH5"}},
        {5, "ch ", {"LaBr", "NaI", "ch "}},
        {2, "LaBr", {"LaBr_0", "LaBr_2", "ch "}},
    };
    for (const Case &c : cases) {
        window->changeChannelLabel(psd, c.channel, c.label);
        QStringList labels;
        for (unsigned a : {0u, 2u, 5u})
            labels << config().GetDPPChannel(a)->label;
        EXPECT_EQ(labels, c.labels) << c.label;
    }
    // Plot names must follow the stored labels, including that of channel 0, which was renamed
    // only as a consequence of the clash.
    EXPECT_TRUE(store().plotName(2, ENERGY).contains("LaBr_2"));
    EXPECT_TRUE(store().plotName(0, ENERGY).contains("LaBr_0"));
}

// Plot names contain the board label, so a new one must reach the store and the open windows.
// Repeating the same label is no change and leaves the window alone.
TEST_F(BoardCommandsTest, BoardLabelRenamesThePlotsOfItsChannels) {
    RecordingWindow &energy = open(ENERGY, 3);
    apply("SET:1201-0-0::LABEL:Front");
    EXPECT_EQ(board(0).label, "Front");
    EXPECT_TRUE(store().plotName(3, ENERGY).contains("Front"));
    EXPECT_EQ(energy.takeCalls(), QStringList({"source 3"}));
    apply("SET:1201-0-0::LABEL:Front");
    EXPECT_TRUE(energy.takeCalls().isEmpty());
}

// Covers how far a setting reaches: one channel, a group of eight or the whole board, always cut
// to the channels the board has.
TEST_F(BoardCommandsTest, ChannelSettings) {
    QSignalSpy discrimination(window.get(), &MerovixPlot::changedDiscrMode);
    QSignalSpy fineRes(window.get(), &MerovixPlot::changedAnalogTracesFineRes);
    apply("SET:1201-0-0:4:SRV_PARAM_CH_ENABLED:false");
    EXPECT_FALSE(config().GetDPPChannel(4)->enabled);
    apply("SET:1201-0-0:1:SRV_PARAM_CH_DISCR_MODE:DISCR_MODE_CFD");
    EXPECT_EQ(config().GetDPPChannel(1)->trigType, DPPChannel::DISCR_MODE_CFD);
    apply("SET:1201-0-0:1:SRV_PARAM_CH_DISCR_MODE:DISCR_MODE_CFD"); // signalled all the same
    // Mode names are matched with their case. An unknown one replaces the CFD set before with
    // UNDEFINED and still counts as the third signal.
    apply("SET:1201-0-0:1:SRV_PARAM_CH_DISCR_MODE:discr_mode_cfd");
    EXPECT_EQ(config().GetDPPChannel(1)->trigType, DPPChannel::UNDEFINED);
    EXPECT_EQ(logCount("Unknown value 'discr_mode_cfd' for trigType. Leaving UNDEFINED."), 1);
    EXPECT_EQ(discrimination.count(), 3);
    EXPECT_EQ(discrimination.last().first().toInt(), 1);

    // The channel field is 0, yet the value reaches the eight channels of the board; 12.9 loses
    // its fraction and is stored as 12.
    apply("SET:1201-0-0:0:SRV_PARAM_TRG_HOLDOFF:12.9");
    for (unsigned a = 0; a < 8; ++a)
        EXPECT_EQ(config().GetDPPChannel(a)->triggerHoldOff, 12u) << a;
    // Here the channel field is a group number. Group 0 of board 1 starts at absolute channel 8
    // and must end at 11, the board's last.
    apply("SET:3307-0-1:0:SRV_PARAM_GR_TRG_HOLDOFF:100"); // channels 0..7: the board has 4
    for (unsigned a = 8; a < 12; ++a)
        EXPECT_EQ(config().GetDPPChannel(a)->triggerHoldOff, 100u) << a;
    apply("SET:1201-0-0:1:SRV_PARAM_GR_TRG_HOLDOFF:40"); // channels 8..15: none on this board
    EXPECT_EQ(config().GetDPPChannel(7)->triggerHoldOff, 12u);
    apply("SET:1201-0-0:6:SRV_PARAM_CH_TRG_HOLDOFF:70");
    EXPECT_EQ(config().GetDPPChannel(6)->triggerHoldOff, 70u);
    // Channel 3 of board 1 is absolute channel 8 + 3 = 11. Unlike the hold-off, this value keeps
    // its fraction.
    apply("SET:3307-0-1:3:SRV_PARAM_CH_TRAP_POLEZERO:1234.5");
    EXPECT_EQ(config().GetDPPChannel(11)->poleZero, 1234.5);

    apply("SET:3307-0-1::SRV_PARAM_ANALOGTR_FINERES_ENABLE:false");
    EXPECT_FALSE(board(1).analogTracesFineRes);
    EXPECT_EQ(fineRes.count(), 1);
    // The signal carries the board index, 1, and not a channel number.
    EXPECT_EQ(fineRes.last().first().toInt(), 1);
}

// Unknown words select a default instead of keeping the value in force, so a valid, different
// value is set before each bad one to make the fallback visible.
TEST_F(BoardCommandsTest, WaveformSettings) {
    apply("SET:1201-0-0::SRV_PARAM_RECLEN:2500.8");
    EXPECT_EQ(board(0).recordLength, 2500);
    apply("SET:1201-0-0::SRV_PARAM_WAVEFORM_DOWNSAMPLING:WAVE_DOWNSAMPLING_X8");
    EXPECT_EQ(board(0).waveDownsampling, 8u);
    // The factor 8 set above drops to 1; it is not retained when the word is unknown.
    apply("SET:1201-0-0::SRV_PARAM_WAVEFORM_DOWNSAMPLING:X3");
    EXPECT_EQ(board(0).waveDownsampling, 1u);
    EXPECT_EQ(logCount("Unknown value 'X3'for waveDownsampling. Using default value '1'"), 1);
    // Settings of the whole configuration leave the board and channel fields empty, hence the
    // three colons.
    apply("SET:::ACQUISITIONMODE:LIST");
    EXPECT_FALSE(config().acquisitionMode);
    apply("SET:::ACQUISITIONMODE:WAVES");
    EXPECT_TRUE(config().acquisitionMode);
    apply("SET:::ACQUISITIONMODE:waves");
    EXPECT_FALSE(config().acquisitionMode);
    EXPECT_EQ(logCount("Unknown value 'waves' for wavesEnabled. Using default 'LIST'."), 1);
}

} // namespace
