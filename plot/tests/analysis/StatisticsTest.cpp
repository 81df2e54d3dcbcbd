/*
 * Checks the counting and rate arithmetic of Statistics on a small fixed set of boards. The tests
 * write raw counts straight into the channel records, set a time tag in picoseconds, then compare
 * rates, errors and dead fractions with values worked out by hand. Rates over the whole run come
 * from setTimetagOut() or update_nEvtIcr(), while instantaneous ones need update(), which compares
 * with the tick before. The running mode in the shared configuration selects some of the rules, so
 * two tests change it midway.
 */
#include "analysis/Statistics.h"

#include "TestBoards.h"
#include "common/CQTime.h"
#include "core/Random.h"
#include "dpp/VirtualChannel.h"
#include "dpp/Configuration.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>

namespace {

// Board 0: 2 PHA channels (0, 1); board 1: 2 PSD channels (2, 3); board 2:
// 1 channel of unknown firmware (4); then one virtual channel (5).
class StatisticsTest : public testing::Test {
protected:
    // The stats member is built before this body runs, when config has no boards yet. clear()
    // therefore comes last, once all six channels exist.
    StatisticsTest() {
        config.AddBoardAndChannels(makeTestBoard({.id = "a", .label = "A", .channels = 2}));
        config.AddBoardAndChannels(
            makeTestBoard({.id = "b", .label = "B", .channels = 2, .firmware = DPP_PSD}));
        config.AddBoardAndChannels(
            makeTestBoard({.id = "c", .label = "C", .channels = 1, .firmware = FW_UNDEF}));
        config.AddVirtualChannel(new VirtualChannel(0));
        config.runningMode = ONLINE;
        stats.clear();
    }

    ChannelData &ch(unsigned i) { return stats.channels[i]; }

    // Must stay above stats: members are built in declaration order, and stats is built from
    // config.
    Configuration config;
    Statistics stats{config};
};

TEST_F(StatisticsTest, ChannelWithoutEventsHasNoRatesAndNoDeadTime) {
    ch(0).outEvt.now = 50;
    stats.update_nEvtIcr(0);
    EXPECT_EQ(ch(0).nEvtIcr.now, 50u);
    EXPECT_EQ(ch(0).nEvtIcr.integral, 0.0);
    EXPECT_EQ(stats.getDeadFraction(1), 0.0);
    ASSERT_EQ(stats.channels.size(), 6u);
    ASSERT_EQ(stats.boards.size(), 3u);
}

TEST_F(StatisticsTest, InputCountByFirmware) {
    for (unsigned c : {0u, 2u, 4u}) {
        ch(c).outEvt.now = 70;
        ch(c).rejEvt[REJ_PILEUP].now = 10;
        ch(c).cutEvt[CUT_ENERGY].now = 5;
        ch(c).singlesEvt.now = 5;
        ch(c).trgCntEvt.now = 200;
        ch(c).oldsortEvt.now = 3;
        ch(c).emulatedEvt.now = 2;
        ch(c).puFlagEvt.now = 7;
        ch(c).timetagOut.now = 2000000000000; // 2 s
    }
    // The counted sum is 70 + 10 + 5 + 5 = 90 and the trigger counter 200. The larger one plus 3
    // late and 2 emulated gives 205, or 102.5 per second over 2 s.
    stats.update_nEvtIcr(0); // PHA: trigger counter beats the counted 90, plus late and emulated
    EXPECT_EQ(ch(0).nEvtIcr.now, 205u);
    EXPECT_DOUBLE_EQ(ch(0).nEvtIcr.integral, 102.5);
    EXPECT_DOUBLE_EQ(ch(0).nEvtIcr.integralError, std::sqrt(205.0) / 2);
    stats.update_nEvtIcr(2); // PSD adds the pile-up flags
    EXPECT_EQ(ch(2).nEvtIcr.now, 212u);
    stats.update_nEvtIcr(4);
    EXPECT_EQ(ch(4).nEvtIcr.now, 0u);
    EXPECT_EQ(stats.getDeadFraction(4), 0.0);

    ch(0).trgCntEvt.now = 10; // the counted sum beats the trigger counter
    stats.update_nEvtIcr(0);
    EXPECT_EQ(ch(0).nEvtIcr.now, 95u);
}

TEST_F(StatisticsTest, VirtualChannelAndImportedSpectraCountTriggers) {
    ch(5).trgCntEvt.now = 40;
    ch(5).outEvt.now = 1000;
    stats.update_nEvtIcr(5);
    EXPECT_EQ(ch(5).nEvtIcr.now, 40u);
    EXPECT_EQ(stats.getDeadFraction(5), 0.0);

    config.runningMode = IMPORTED_SPECTRA;
    // The live fraction is expressed through counts: 1e9 triggers, of which 0.9e9 reach the
    // output, so the dead fraction comes out as 0.1.
    stats.setFixedLiveFraction(0.9, 1);
    stats.setFixedRealtime(CQTime(0, 0, 2, 500), 1);
    EXPECT_EQ(ch(1).trgCntEvt.now, 1000000000u);
    EXPECT_EQ(ch(1).outEvt.now, 900000000u);
    EXPECT_EQ(ch(1).timetagOut.now, 2500000000000u);
    EXPECT_NEAR(stats.getDeadFraction(1), 0.1, 1e-12);
    // A file's real time of years: the time tag's largest, not a wrapped count.
    stats.setFixedRealtime(CQTime(246913, 0, 0, 0), 1);
    // A 64-bit count of picoseconds ends at about 1.8e19, some 213 days, so a longer real time is
    // held at the limit.
    EXPECT_EQ(ch(1).timetagOut.now, std::numeric_limits<uint64_t>::max());
}

TEST_F(StatisticsTest, PileUpRejectionsRaiseTheDeadFractionSaturationOnesDoNot) {
    ch(0).outEvt.now = 90;
    ch(0).rejEvt[REJ_PILEUP].now = 10;
    // 10 rejected out of 90 + 10 events make 0.1, with no update call needed first.
    EXPECT_DOUBLE_EQ(stats.getDeadFraction(0), 0.1);
    ch(1).outEvt.now = 90;
    ch(1).rejEvt[REJ_SATURATION].now = 10;
    EXPECT_DOUBLE_EQ(stats.getDeadFraction(1), 0.0);
}

TEST_F(StatisticsTest, TimetagGivesIntegralRatesAndReplayStopTime) {
    ch(0).outEvt.now = 100;
    ch(0).cutEvt[CUT_PSD].now = 4;
    stats.runStartTime = QDateTime::fromMSecsSinceEpoch(1000000, Qt::UTC);
    stats.runStopTime = stats.runStartTime;
    // 100 events in 2 s give 50 per second with an error of sqrt(100) / 2 = 5. The cut counter is
    // treated alike: 4 / 2 = 2.
    stats.setTimetagOut(2000000000000, 0);
    EXPECT_DOUBLE_EQ(ch(0).outEvt.integral, 50.0);
    EXPECT_DOUBLE_EQ(ch(0).outEvt.integralError, 5.0);
    EXPECT_DOUBLE_EQ(ch(0).cutEvt[CUT_PSD].integral, 2.0);
    EXPECT_EQ(stats.runStopTime, stats.runStartTime); // online: the state machine sets it

    config.runningMode = OFFLINE;
    stats.setTimetagOut(2500000000000, 0);
    EXPECT_EQ(stats.runStopTime, stats.runStartTime.addMSecs(2500));
    config.runningMode = IMPORTED_LIST;
    stats.setTimetagOut(3000000000000, 0);
    EXPECT_EQ(stats.runStopTime, stats.runStartTime.addMSecs(3000));
}

TEST_F(StatisticsTest, TicksGiveInstantaneousRatesThenZeroWithoutEvents) {
    ch(0).outEvt.now = 100;
    stats.setTimetagOut(1000000000000, 0);
    stats.update();
    EXPECT_DOUBLE_EQ(ch(0).outEvt.rate, 100.0);
    EXPECT_DOUBLE_EQ(ch(0).outEvt.rateError, 10.0);
    EXPECT_DOUBLE_EQ(ch(0).nEvtIcr.rate, 100.0);

    ch(0).outEvt.now = 150;
    stats.setTimetagOut(1500000000000, 0);
    stats.update();
    EXPECT_DOUBLE_EQ(ch(0).outEvt.rate, 100.0); // 50 events in 0.5 s

    // No events and no later time tag since the last tick. The rate is checked after two such
    // ticks, while the integral keeps 150 events / 1.5 s = 100.
    stats.update();
    stats.update();
    EXPECT_EQ(ch(0).outEvt.rate, 0.0);
    EXPECT_EQ(ch(0).nEvtIcr.rate, 0.0);
    EXPECT_DOUBLE_EQ(ch(0).outEvt.integral, 100.0);

    ch(5).outEvt.now = 10; // the virtual channel updates output and input only
    ch(5).singlesEvt.now = 10;
    stats.setTimetagOut(1000000000000, 5);
    stats.update();
    EXPECT_DOUBLE_EQ(ch(5).outEvt.rate, 10.0);
    EXPECT_EQ(ch(5).singlesEvt.rate, 0.0);
}

TEST_F(StatisticsTest, PacketSamplesAndTheirIntegrals) {
    // The rate is (300 - 100) / (3 - 2) = 200. The integral is 300 / 3 = 100, as channel
    // throughput counts from zero.
    stats.setThroughputRate(0, {0, 300, 100, 0.0, 3.0, 2.0});
    EXPECT_DOUBLE_EQ(ch(0).throughput.rate, 200.0);
    EXPECT_DOUBLE_EQ(ch(0).throughput.integral, 100.0);
    EXPECT_EQ(ch(0).throughput.first, 300u);

    stats.setDataThroughputRate(1, {0, 1000, 0, 0.0, 1.0, 0.0});
    // Rate and integral are both (5000 - 1000) / (3 - 1) = 2000. Counted from the run start, the
    // integral would be 5000 / 3, about 1667.
    stats.setDataThroughputRate(1, {0, 5000, 1000, 0.0, 3.0, 1.0});
    const EvtAndRate &bytes = stats.boards[1].dataThroughput;
    EXPECT_EQ(bytes.first, 1000u);
    EXPECT_EQ(bytes.tFirst, 1.0);
    EXPECT_DOUBLE_EQ(bytes.rate, 2000.0);
    EXPECT_DOUBLE_EQ(bytes.integral, 2000.0); // from the first report, not the run start
}

TEST_F(StatisticsTest, ClearZeroesInPlaceAndClearRatesKeepsCounts) {
    ch(0).outEvt.now = 100;
    stats.setTimetagOut(1000000000000, 0);
    stats.update();
    stats.clearRates();
    EXPECT_EQ(ch(0).outEvt.rate, 0.0);
    EXPECT_EQ(ch(0).nEvtIcr.rate, 0.0);
    EXPECT_EQ(ch(0).outEvt.now, 100u);
    EXPECT_DOUBLE_EQ(ch(0).outEvt.integral, 100.0);

    // clear() must reset the records without reallocating them, so that pointers to them stay
    // valid.
    const ChannelData *records = stats.channels.data();
    stats.clear();
    EXPECT_EQ(stats.channels.data(), records);
    EXPECT_EQ(ch(0).outEvt.now, 0u);
    EXPECT_EQ(ch(0).timetagOut.now, 0u);
}

TEST_F(StatisticsTest, PoissonEmulationNeverSubtracts) {
    velk::root::Random rnd(7);
    stats.incrementPoissonEvt(rnd, 0, 1000000, true); // no input rate: mean 0
    EXPECT_EQ(ch(0).emulatedEvt.now, 0u);

    ch(0).nEvtIcr.integral = 1e6; // 1 Mcps over 10 us: mean 10
    for (int i = 0; i < 2000; ++i)
        stats.incrementPoissonEvt(rnd, 0, 10000000, false);
    // The mean of 2000 draws has a standard error of sqrt(10 / 2000), about 0.07, so 0.3 leaves
    // room for four of them.
    EXPECT_NEAR(static_cast<double>(ch(0).emulatedEvt.now) / 2000.0, 10.0, 0.3);
}

TEST_F(StatisticsTest, SaturationEmulationCountsUnbrokenSuccessions) {
    velk::root::Random rnd(11);
    ch(0).nEvtIcr.integral = 1e6;
    stats.incrementSatEmulation(rnd, 0, 0, 1e9);
    EXPECT_EQ(ch(0).emulatedEvt.now, 0u);

    ch(0).nEvtIcr.integral = 1e-3; // mean gap 1000 s, far above 1 ns
    stats.incrementSatEmulation(rnd, 0, 1000000000000, 1.0);
    EXPECT_EQ(ch(0).emulatedEvt.now, 0u);

    // Gaps of 1 us mean always below a 1 s saturation time: about 1000 in 1 ms.
    ch(0).nEvtIcr.integral = 1e6;
    stats.incrementSatEmulation(rnd, 0, 1000000000, 1e9);
    // 1e6 per second over 1 ms expects 1000, with a spread of about 32. The counter still starts
    // from 0 because both earlier calls added nothing.
    EXPECT_NEAR(static_cast<double>(ch(0).emulatedEvt.now), 1000.0, 150.0);
}

} // namespace
