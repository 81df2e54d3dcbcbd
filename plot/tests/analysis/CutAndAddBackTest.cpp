/*
 * Runs single events through the cut stage and through the add-back event builder, then checks the
 * verdict, the counters and the records written to the list file. The cut tests set edges directly
 * in the store, and one CutProcessor lives for a whole sequence because it remembers the last time
 * stamp per channel. The add-back tests configure the builder first, offer events in order, and
 * read the built events back from disk. Event times are given in ns, stored time stamps are in ps.
 */
#include "PipelineFixture.h"

#include "pipeline/CutProcessor.h"
#include "pipeline/EventBuildProcessor.h"
#include "root/CTHisto.h"

namespace {

class CutStage : public PipelineFixture {
protected:
    Cut &cut(unsigned ch, cutVariable_t v) { return store.channelRecords[ch].cuts[v]; }
    uint64_t cutCount(unsigned ch, cutVariable_t v) const {
        return statistics.channels[ch].cutEvt[v].now;
    }
};

// The Cut initialiser reads: switch, low edge defined, high edge defined, low, high. The cases
// named "only low defined" and "switch off" depend on that order.
struct EnergyCase {
    const char *name;
    Cut cut;
    uint16_t energy;
    bool isCut;
};

TEST_F(CutStage, EnergyEdgesPassAndBothEdgesAndTheSwitchAreNeeded) {
    const EnergyCase cases[] = {
        {"below low", {true, true, true, 100, 200}, 99, true},
        {"above high", {true, true, true, 100, 200}, 201, true},
        {"at low", {true, true, true, 100, 200}, 100, false},
        {"at high", {true, true, true, 100, 200}, 200, false},
        {"only low defined", {true, true, false, 100, 200}, 50, false},
        {"only high defined", {true, false, true, 100, 200}, 250, false},
        {"switch off", {false, true, true, 100, 200}, 50, false},
    };
    for (const EnergyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the counter so that the expected 0 or 1 belongs to this case alone.
        statistics.clear();
        cut(3, CUT_ENERGY) = c.cut;
        CutProcessor stage;
        EXPECT_EQ(stage.ProcessEvent(event(3, 0, c.energy)), c.isCut);
        EXPECT_EQ(cutCount(3, CUT_ENERGY), c.isCut ? 1u : 0u);
    }
}

TEST_F(CutStage, PsdCutUsesTheEventsPsd) {
    // The event's PSD of 0.5 falls below the low edge 0.6, while its energy of 100 would lie far
    // above 0.9, so the counter also shows which variable was compared.
    cut(9, CUT_PSD) = {true, true, true, 0.6, 0.9};
    CutProcessor stage;
    EXPECT_TRUE(stage.ProcessEvent(event(9, 0, 100))); // (100 - 50) / 100 = 0.5
    EXPECT_EQ(cutCount(9, CUT_PSD), 1u);
}

TEST_F(CutStage, TimeIntervalToThePreviousEventOfTheChannel) {
    cut(2, CUT_TIME) = {true, true, true, 100, 1000}; // ns
    CutProcessor stage;
    EXPECT_FALSE(stage.ProcessEvent(event(2, 10000))) << "the first event is never cut";
    EXPECT_TRUE(stage.ProcessEvent(event(2, 10050))) << "50 ns";
    EXPECT_FALSE(stage.ProcessEvent(event(2, 10550))) << "500 ns from the cut event";
    EXPECT_FALSE(stage.ProcessEvent(event(3, 10600))) << "another channel";
    // The cut event at 10050 and the passed one at 10550 both moved the reference, so this is
    // 10000 - 10550 ns. Unsigned, that wraps far above the high edge of 1000 ns.
    EXPECT_TRUE(stage.ProcessEvent(event(2, 10000))) << "earlier: a huge unsigned interval";
    EXPECT_EQ(cutCount(2, CUT_TIME), 2u);
}

TEST_F(CutStage, AnEnergyCutEventNeitherReachesNorMovesTheTimeTest) {
    cut(2, CUT_ENERGY) = {true, true, true, 100, 200};
    cut(2, CUT_TIME) = {true, true, true, 100, 1000};
    CutProcessor stage;
    EXPECT_FALSE(stage.ProcessEvent(event(2, 0, 150)));
    // Energy 300 exceeds 200. The 50 ns interval would fail the time cut as well, so a time count
    // of 0 at the end proves that the time test was not run for this event.
    EXPECT_TRUE(stage.ProcessEvent(event(2, 50, 300)));  // energy
    EXPECT_FALSE(stage.ProcessEvent(event(2, 500, 150))); // 500 ns from the first
    EXPECT_EQ(cutCount(2, CUT_ENERGY), 1u);
    EXPECT_EQ(cutCount(2, CUT_TIME), 0u);
}

TEST_F(CutStage, TheTimeTestRecordsTheTimeStampWhileTheCutIsOff) {
    cut(2, CUT_TIME) = {false, true, true, 100, 1000};
    CutProcessor stage;
    EXPECT_FALSE(stage.ProcessEvent(event(2, 0)));
    cut(2, CUT_TIME).apply = true;
    EXPECT_TRUE(stage.ProcessEvent(event(2, 50))) << "measured from the event seen while off";
}

class AddBack : public PipelineFixture {
protected:
    // Settings go in before start() and initialize(). Since initialize() also drops held events, a
    // test may call this repeatedly and begin with an empty builder.
    void configure(QVector<unsigned> members, int majority) {
        config.evtBldMode = ADDBACK;
        config.evtBldChannels = members;
        config.evtBldNCh = members.size();
        config.evtBldMajority = majority;
        config.evtBldTimeWindow = 100.0;
        config.virtualChannelCoarseGain = 1.0;
        start();
        builder.initialize(nullptr, list.get(), nullptr, UNFILTERED);
    }
    void offer(unsigned ch, double ns, uint16_t energy = 100) {
        builder.ProcessEvent(event(ch, ns, energy));
    }
    // Board number 0xFFFF marks the built events. The members' own records are filtered out here.
    std::vector<ListReadBack::Record> built() {
        std::vector<ListReadBack::Record> out;
        for (ListReadBack::Record &r : records("UNFILTERED/Data_run7.BIN"))
            if (r.event.board == 0xFFFF)
                out.push_back(std::move(r));
        return out;
    }
    unsigned virtualCh() const { return config.GetNumberOfDPPChannels(); }

    EventBuildProcessor builder;
};

TEST_F(AddBack, TwoMembersWithinTheWindowBuildAtOnce) {
    configure({0, 1}, 2);
    offer(0, 0, 300);
    offer(1, 50, 200);
    // With two members configured and both present, nothing more can join, so the event is built
    // without waiting for a later one to close the window.
    EXPECT_EQ(builder.heldCount(), 0);
    // The energies add up to 300 + 200 = 500, which is then rescaled from channel 0's range to the
    // virtual channel's. The later cast to 16 bits drops the fraction.
    const double expected = 500.0 * histo(virtualCh(), ENERGY).getXmax(false) /
                            histo(0, ENERGY).getXmax(true);
    const auto r = built();
    ASSERT_EQ(r.size(), 1u);
    // The built time is the mean of the members: (0 + 50) / 2 = 25 ns, or 25000 ps.
    EXPECT_EQ(r[0].event.timeStamp, 25000u);
    EXPECT_EQ(r[0].event.channel, 0) << "the virtual channel's own index";
    EXPECT_EQ(r[0].event.energy, static_cast<uint16_t>(expected));
    EXPECT_EQ(statistics.channels[virtualCh()].trgCntEvt.now, 1u);
    EXPECT_EQ(statistics.channels[virtualCh()].timetagOut.now, 25000u);
}

struct WindowCase {
    const char *name;
    int majority;
    std::vector<std::pair<unsigned, double>> events;
    std::vector<uint64_t> builtTimes; // ps
    int heldAfter;
};

TEST_F(AddBack, ClosedWindowsBuildOrPurgeByMajority) {
    // In the first two cases the event at 500 ns closes the 100 ns window and stays held itself.
    // The two older members are then built or dropped, depending on the majority. In the third,
    // the repeat at 30 ns does not enter the mean: (0 + 60 + 90) / 3 = 50 ns. In the last, 900
    // lies only 100 ns from 1000, yet one event remains held instead of two.
    const WindowCase cases[] = {
        {"majority met", 2, {{0, 0}, {1, 50}, {2, 500}}, {25000}, 1},
        {"majority missed: older members dropped", 3, {{0, 0}, {1, 50}, {2, 500}}, {}, 1},
        {"second event of a held member ignored", 3, {{0, 0}, {0, 30}, {1, 60}, {2, 90}}, {50000}, 0},
        {"non-member passes untouched", 2, {{0, 0}, {5, 10}}, {}, 1},
        {"earlier than the earliest held is outside", 3, {{1, 1000}, {0, 900}}, {}, 1},
    };
    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        configure({0, 1, 2}, c.majority);
        for (const auto &[ch, ns] : c.events)
            offer(ch, ns);
        EXPECT_EQ(builder.heldCount(), c.heldAfter);
        std::vector<uint64_t> times;
        for (const ListReadBack::Record &r : built())
            times.push_back(r.event.timeStamp);
        EXPECT_EQ(times, c.builtTimes);
    }
}

TEST_F(AddBack, OffDoesNothingAndInitializeDropsHeldEvents) {
    configure({0, 1, 2}, 2);
    offer(0, 0);
    EXPECT_EQ(builder.heldCount(), 1);
    builder.initialize(nullptr, nullptr, nullptr, UNFILTERED);
    EXPECT_EQ(builder.heldCount(), 0);
    // The mode changes without a new initialize(), so ProcessEvent has to look at the
    // configuration for the event at hand.
    config.evtBldMode = EVTBLD_NONE;
    offer(0, 0);
    EXPECT_EQ(builder.heldCount(), 0);
}

} // namespace
