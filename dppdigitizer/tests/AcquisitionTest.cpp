// Acquisition control on simulated boards: board and channel states and their
// merge, the guard on sets while running, flush, start modes and resets.
#include <string>

#include "SimBoardSupport.h"
#include "TestSupport.h"

using namespace drivertest;

namespace {

// Each test opens a simulated board, drives it through the acquisition calls and compares three
// views of the result: the returned code, the AcqStatus fields of the context and its channels,
// and the run flag read back as a parameter. The first two tests walk a whole sequence of states
// on one board, so each step relies on the state the one before it left. valueOf records a failed
// read as a test failure and then returns -1, so the test goes on with a value that no flag takes.
double valueOf(DigitizerContext *ctx, ParameterRecord *param) {
    double value = -1;
    EXPECT_EQ(c_pget(ctx, param, &value), 0);
    return value;
}

// Goes through c_pget and not through AcqStatus, so the two can disagree: while the board is in
// ACQ_PAUSING this is already false. A failed read gives -1, which counts as running here, but
// valueOf has then marked the test as failed.
bool boardRunning(DigitizerContext *ctx) {
    return valueOf(ctx, c_pfind(ctx, DPPL_PARAM_ACQRUNNING)) != 0;
}

// Gives every channel a software acquisition-run flag, so that single
// channels can be stopped.
void addChannelRunFlags(DigitizerContext *ctx) {
    addChannelParameter(
        ctx,
        R"(<Parameter codename="DPPL_PARAM_CH_ACQ_RUN" regaddr="0" category="BOOLEANS" defval="FALSE">)"
        R"(<ParamValue codename="FALSE"/><ParamValue codename="TRUE"/></Parameter>)");
}

TEST(Acquisition, BoardStartPauseAndStopMoveEveryEnabledChannel) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    DigitizerContext *ctx = board.get();
    // Channel 5 is disabled before the start, so the later checks can tell the channels that
    // follow the board (0, 1 and 7) from one that must stay in ACQ_STOPPED throughout.
    ASSERT_EQ(c_pset(ctx, c_pfindc(ctx, 5, DPPL_PARAM_CH_ENABLED), 0), 0);

    EXPECT_EQ(c_bstarta(ctx), 0);
    EXPECT_EQ(ctx->AcqStatus, ACQ_RUNNING);
    EXPECT_EQ(ctx->Channels[0].AcqStatus, ACQ_RUNNING);
    EXPECT_EQ(ctx->Channels[5].AcqStatus, ACQ_STOPPED) << "disabled channels stay stopped";
    EXPECT_TRUE(boardRunning(ctx));

    // While running only parameters that allow it can be set.
    EXPECT_EQ(c_pset(ctx, c_pfindc(ctx, 0, DPPL_PARAM_CH_DCOFFSET), 100), DPPL_INVALID_ACQ_STATUS);
    EXPECT_EQ(c_pset(ctx, c_pfindc(ctx, 0, DPPL_PARAM_CH_THRESHOLD), 200), 0);

    // The board-wide pause ends in the transitional ACQ_PAUSING. The run flag is already off, yet
    // the DC offset is still refused: the guard follows the state, not the flag.
    EXPECT_EQ(c_bpauseas(ctx), 0);
    EXPECT_EQ(ctx->AcqStatus, ACQ_PAUSING);
    EXPECT_EQ(ctx->Channels[7].AcqStatus, ACQ_PAUSING);
    EXPECT_FALSE(boardRunning(ctx));
    EXPECT_EQ(c_pset(ctx, c_pfindc(ctx, 0, DPPL_PARAM_CH_DCOFFSET), 100), DPPL_INVALID_ACQ_STATUS);

    EXPECT_EQ(c_bstopas(ctx), 0);
    EXPECT_EQ(ctx->AcqStatus, ACQ_STOPPING);
    EXPECT_EQ(ctx->Channels[1].AcqStatus, ACQ_STOPPING);
    EXPECT_EQ(ctx->Channels[5].AcqStatus, ACQ_STOPPED);

    // This second call completes the stop that c_bstopas left in ACQ_STOPPING. Only from here on
    // is the DC offset accepted again.
    EXPECT_EQ(c_bstopa(ctx), 0);
    EXPECT_EQ(ctx->AcqStatus, ACQ_STOPPED);
    EXPECT_EQ(ctx->Channels[1].AcqStatus, ACQ_STOPPED);
    EXPECT_EQ(c_pset(ctx, c_pfindc(ctx, 0, DPPL_PARAM_CH_DCOFFSET), 100), 0);

    // A stop of a running board ends in stopped at once.
    EXPECT_EQ(c_bstarta(ctx), 0);
    EXPECT_EQ(c_bstopa(ctx), 0);
    EXPECT_EQ(ctx->AcqStatus, ACQ_STOPPED);
    EXPECT_FALSE(boardRunning(ctx));
}

// The merged state ranks running over paused over stopped. Traced for channels 0 and 1: paused and
// running give running, paused and stopped give paused, stopped and stopped give stopped.
TEST(Acquisition, ChannelStatesMergeIntoTheBoardState) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    DigitizerContext *ctx = board.get();
    addChannelRunFlags(ctx);

    // The first channel start starts the board.
    EXPECT_EQ(c_cstarta(ctx, 0), 0);
    EXPECT_TRUE(boardRunning(ctx));
    EXPECT_EQ(ctx->Channels[0].AcqStatus, ACQ_RUNNING);
    EXPECT_EQ(ctx->Channels[1].AcqStatus, ACQ_STOPPED);
    EXPECT_EQ(ctx->AcqStatus, ACQ_RUNNING);
    // The board already runs, so the effect of this start shows in the channel's own run flag
    // going to 1.
    EXPECT_EQ(c_cstarta(ctx, 1), 0);
    EXPECT_EQ(valueOf(ctx, c_pfindc(ctx, 1, DPPL_PARAM_CH_ACQ_RUN)), 1);

    // Pausing one channel while another runs leaves the board running.
    EXPECT_EQ(c_cpauseas(ctx, 0), 0);
    // A single channel reaches ACQ_PAUSED at once, whereas c_bpauseas leaves the board and its
    // channels in ACQ_PAUSING.
    EXPECT_EQ(ctx->Channels[0].AcqStatus, ACQ_PAUSED);
    EXPECT_EQ(valueOf(ctx, c_pfindc(ctx, 0, DPPL_PARAM_CH_ACQ_RUN)), 0);
    EXPECT_EQ(ctx->AcqStatus, ACQ_RUNNING);
    EXPECT_TRUE(boardRunning(ctx));

    // Stopping the last running channel stops the board; paused outranks stopped.
    EXPECT_EQ(c_cstopas(ctx, 1), 0);
    EXPECT_EQ(ctx->Channels[1].AcqStatus, ACQ_STOPPED);
    EXPECT_FALSE(boardRunning(ctx));
    EXPECT_EQ(ctx->AcqStatus, ACQ_PAUSED);
    EXPECT_EQ(c_cstopa(ctx, 0), 0);
    EXPECT_EQ(ctx->AcqStatus, ACQ_STOPPED);
}

TEST(Acquisition, SingleChannelStopNeedsTheChannelRunFlag) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    EXPECT_EQ(c_bstarta(board.get()), 0);
    // Without addChannelRunFlags there is no flag to clear for one channel, so the pause is
    // refused and the board keeps running for all of them.
    EXPECT_EQ(c_cpauseas(board.get(), 0), DPPL_DIGITIZER_API);
    EXPECT_TRUE(boardRunning(board.get()));
    // A channel that does not run is already stopped.
    EXPECT_EQ(c_cstopas(board.get(), 0), 0);
}

TEST(Acquisition, ArmingIsRefusedOutsideMultichannelAnalysers) {
    OpenBoard board(kCadrelPHA);
    ASSERT_EQ(board.result(), 0);
    EXPECT_EQ(c_carma(board.get(), 2), DPPL_NOT_SUPPORTED);
    EXPECT_NE(dppltest::logText("VELKDPPLayer.log").find("From c_carma: Not supported"),
              std::string::npos);
}

TEST(Acquisition, FlushStartModesAndResets) {
    OpenBoard board(kTamselPSD);
    ASSERT_EQ(board.result(), 0);
    DigitizerContext *ctx = board.get();
    EXPECT_EQ(c_sendFlush(ctx), 0);
    EXPECT_EQ(c_sendswstart(ctx), 0);
    EXPECT_EQ(c_sendswstop(ctx), 0);

    ParameterRecord *mode = c_pfind(ctx, DPPL_PARAM_STARTMODE);
    // Stops the test here if the parameter is missing, as the next line reads its value list.
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(c_pset(ctx, mode, mode->Values[2].Value), 0); // first trigger
    ASSERT_EQ(c_pset(ctx, c_pfind(ctx, DPPL_PARAM_SW_TRG_AT_START), 1), 0);
    EXPECT_EQ(c_bstarta(ctx), 0);
    EXPECT_EQ(c_sendswstart(ctx), 0);

    // The reset is called on a running board with no stop before it, and has to bring the board,
    // its channels and the run flag to stopped by itself.
    EXPECT_EQ(c_bfreset(ctx), 0);
    EXPECT_EQ(ctx->AcqStatus, ACQ_STOPPED);
    EXPECT_EQ(ctx->Channels[3].AcqStatus, ACQ_STOPPED);
    EXPECT_EQ(ctx->AutoFlush, 1);
    EXPECT_FALSE(boardRunning(ctx));
    // The board has eight channels, so 7 is the last valid index and 8 the first refused one.
    EXPECT_EQ(c_cfreset(ctx, 8), DPPL_INVALID_CHANNEL);
    EXPECT_EQ(c_cfreset(ctx, 7), 0);
    EXPECT_EQ(c_breset(ctx), 0);
}

TEST(Acquisition, ClosedBoardsAreRefused) {
    // This context is reset but never opened, so the refusals come from the opened check alone.
    // Freeing it still succeeds, which lets a caller free a context whatever became of its open.
    auto ctx = std::make_unique<DigitizerContext>();
    velk::resetContext(ctx.get());
    EXPECT_EQ(c_bstarta(ctx.get()), DPPL_NOT_OPENED);
    EXPECT_EQ(c_bstopa(ctx.get()), DPPL_NOT_OPENED);
    EXPECT_EQ(c_bfreset(ctx.get()), DPPL_NOT_OPENED);
    EXPECT_EQ(c_cfreset(ctx.get(), 0), DPPL_NOT_OPENED);
    EXPECT_EQ(c_sendFlush(ctx.get()), DPPL_NOT_OPENED);
    EXPECT_EQ(c_freeDgtz(ctx.get()), 0);
}

} // namespace
