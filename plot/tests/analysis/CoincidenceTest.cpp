/*
 * Feeds short event sequences through the coincidence stage and compares what is delivered, in
 * order, and what each channel counts as singles. Most cases are rows of one table that run()
 * turns into settings, a fresh start and a feed; the others cover the pair plots, the output
 * counters, an unpaired channel and a mode change during a run. An event may be held until a later
 * one decides about it, so rows often end with an event that is neither delivered nor single.
 */
#include "PipelineFixture.h"

#include "root/CTHisto.h"

#include <map>

namespace {

// Events are pairs of channel and time, and the order of delivery matters. A channel missing from
// singles is expected to have counted none.
struct Sequence {
    const char *name;
    coincidenceMode_t mode;
    int reference; // channel, or board for ONEBRDVETO
    std::vector<std::pair<unsigned, double>> events;
    std::vector<std::pair<unsigned, double>> delivered;
    std::map<unsigned, uint64_t> singles;
};

class Coincidence : public PipelineFixture {
protected:
    void run(const Sequence &s) {
        config.coincidenceMode = s.mode;
        config.referenceChannel = s.reference;
        // Both references get the same number, as each mode uses just one of them.
        config.referenceBoard = s.reference;
        start();
        feed(s.events);
    }
};

// w = 1000 ns throughout.
const Sequence kSequences[] = {
    {"couples worked sequence", COUPLES, 0,
     {{0, 0}, {0, 2000}, {1, 2400}, {1, 5200}, {0, 7000}},
     {{0, 2000}, {1, 2400}},
     {{0, 1}, {1, 1}}},
    {"one2all worked sequence", ONE2ALL, 0,
     {{0, 10000}, {1, 10300}, {2, 12000}, {0, 12500}, {0, 20000}, {0, 30000}},
     {{0, 10000}, {1, 10300}, {2, 12000}, {0, 12500}},
     {{0, 1}}},
    {"onevetoall worked sequence", ONEVETOALL, 0,
     {{1, 1000}, {2, 1500}, {0, 1800}, {1, 2500}, {1, 4100}, {2, 6000}},
     {{0, 1800}, {1, 4100}},
     {{1, 2}, {2, 1}}},
    {"onebrdveto: every channel of board B vetoes", ONEBRDVETO, 1,
     {{1, 1000}, {8, 1800}, {9, 1900}, {1, 4000}, {2, 6000}},
     {{8, 1800}, {9, 1900}, {1, 4000}},
     {{1, 1}}},
    {"singles delivers everything", SINGLES, 0, {{3, 10}, {1, 5}}, {{3, 10}, {1, 5}}, {}},
    {"a mode outside 1 to 4 is singles", static_cast<coincidenceMode_t>(7), 0,
     {{3, 10}, {1, 5}}, {{3, 10}, {1, 5}}, {}},
    {"couples: exactly the window is no coincidence", COUPLES, 0, {{0, 0}, {1, 1000}}, {},
     {{0, 1}}},
    {"couples: two in a row, the first is a single", COUPLES, 0, {{2, 0}, {2, 10}, {3, 20}},
     {{2, 10}, {3, 20}}, {{2, 1}}},
    {"one2all: exactly the window is no coincidence", ONE2ALL, 0, {{0, 0}, {1, 1000}}, {}, {}},
    {"one2all: a reference at time 0 is delivered", ONE2ALL, 0, {{0, 0}, {1, 300}},
     {{0, 0}, {1, 300}}, {}},
    {"one2all: two references at one time stamp are both delivered", ONE2ALL, 0,
     {{0, 5000}, {1, 5100}, {0, 5000}, {2, 5200}}, {{0, 5000}, {1, 5100}, {0, 5000}, {2, 5200}},
     {}},
    {"one2all: two partners deliver the reference once", ONE2ALL, 0,
     {{0, 10000}, {1, 10100}, {2, 10200}}, {{0, 10000}, {1, 10100}, {2, 10200}}, {}},
    {"veto: a held event at exactly the window is vetoed", ONEVETOALL, 0, {{1, 0}, {0, 1000}},
     {{0, 1000}}, {{1, 1}}},
    {"veto: exactly the window after a held veto is not", ONEVETOALL, 0,
     {{0, 0}, {1, 1000}, {2, 5000}}, {{0, 0}, {1, 1000}}, {}},
    {"pending events at the end are neither delivered nor single", COUPLES, 0, {{0, 0}}, {}, {}},
};

// In the first row, 0 at 2000 replaces the waiting 0 at 0, which becomes a single, and pairs with
// 1 at 2400, as 400 is below the window of 1000. 1 at 5200 is 1800 away from the next event and
// becomes a single; 0 at 7000 stays pending. The counters add up over runs, so they are cleared
// for each row.
TEST_F(Coincidence, Sequences) {
    for (const Sequence &s : kSequences) {
        SCOPED_TRACE(s.name);
        statistics.clear();
        run(s);
        EXPECT_EQ(delivered(), s.delivered);
        for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch) {
            const auto it = s.singles.find(ch);
            EXPECT_EQ(singles(ch), it == s.singles.end() ? 0u : it->second) << "channel " << ch;
        }
    }
}

TEST_F(Coincidence, CouplesFillTheOddChannelsPairPlots) {
    config.coincidenceMode = COUPLES; // the pair plots exist in the partner modes only
    store.EmptyVectors();
    build();
    // The pair is 50 apart and fills each plot of the odd channel once; the positive bin shows the
    // sign of the difference.
    run({"", COUPLES, 0, {{0, 1000}, {1, 1050}}, {}, {}});
    const auto dt = histo(1, DELTA_T).CloneHisto1DObj(FILTERED);
    EXPECT_EQ(dt->GetEntries(), 1.0);
    EXPECT_EQ(dt->GetBinContent(dt->FindBin(50.0)), 1.0) << "t(odd) - t(even)";
    EXPECT_EQ(histo(1, ENERGY_ENERGY).CloneHisto2DObj(FILTERED)->GetEntries(), 1.0);
    EXPECT_EQ(histo(1, TOF_ENERGY).CloneHisto2DObj(FILTERED)->GetEntries(), 1.0);
}

TEST_F(Coincidence, One2AllCountsADeliveredReferenceOnce) {
    // Picks the row with two partners by its position, so rows inserted above it shift the index.
    run(kSequences[11]);
    EXPECT_EQ(statistics.channels[0].outEvt.now, 1u);
    EXPECT_EQ(statistics.channels[1].outEvt.now, 1u);
    EXPECT_EQ(statistics.channels[2].outEvt.now, 1u);
}

TEST_F(Coincidence, CouplesWithAnOddChannelCountLeaveTheLastEvenChannelUnpaired) {
    // Board C adds one channel and no virtual channel follows: 17 channels,
    // the last even one has no partner.
    config.AddBoardAndChannels(makeTestBoard({.id = "C", .label = "C", .channels = 1}));
    config.RemoveVirtualChannel(0);
    store.EmptyVectors();
    build();
    statistics.clear();
    // With no partner to wait for, both events count as singles at once. On a paired channel the
    // second would stay pending.
    run({"", COUPLES, 0, {{16, 0}, {16, 10}}, {}, {}});
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(singles(16), 2u);
}

TEST_F(Coincidence, AModeChangeStartsWithEmptyQueues) {
    config.coincidenceMode = ONE2ALL;
    start();
    feed({{0, 0}, {1, 5000}});
    // The mode changes without a new start(), so events held by the old mode must be dropped. 1 at
    // 5000 does not come out with the reference at 5200, and 2 at 9000 is not delivered either,
    // although the reference at 9200 lies within its window.
    config.coincidenceMode = ONEVETOALL; // veto channel 0
    feed({{0, 5200}, {2, 9000}});
    config.coincidenceMode = ONE2ALL;
    feed({{1, 9100}, {0, 9200}});
    EXPECT_EQ(delivered(), (std::vector<Hit>{{0, 5200}, {1, 9100}, {0, 9200}}));
}

} // namespace
