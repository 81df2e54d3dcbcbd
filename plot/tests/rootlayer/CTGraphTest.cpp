/*
 * Checks the CTGraph rate plots against a small real configuration. The fixture installs a
 * Configuration and a DataProcess as the global instances, since the graph takes its labels, axis
 * limits and view mode from them. Points go in through addPoint or AddDataPoints, and Draw then
 * brings the graphs and histograms up to date and lists the objects to show on a pad. The tests
 * inspect the graph's public members and that list.
 */
#include "LogCapture.h"
#include "TestBoards.h"

#include "RootFileReader.h"
#include "analysis/DataProcess.h"
#include "dpp/VirtualChannel.h"
#include "dpp/Configuration.h"
#include "analysis/CTGraph.h"

#include <velktest/TempDir.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// One 4-channel board (absolute 0-3) and one virtual channel (4).
class CTGraphTest : public ::testing::Test {
protected:
    // The instances are installed before anything is added. The board comes before the virtual
    // channel, which gives the latter number 4, and the vectors are sized last, when all channels
    // are known.
    void SetUp() override {
        Configuration::initialize_i(&config);
        DataProcess::initialize_i(&store);
        DPPBoard *board =
            makeTestBoard({.id = QStringLiteral("A"), .label = QStringLiteral("A"), .channels = 4});
        // Only channel 1 gets labels of its own; the construction test relies on that.
        board->getChildChannel(1)->particleBelowLabel = QStringLiteral("gamma");
        board->getChildChannel(1)->particleAboveLabel = QStringLiteral("neutron");
        config.AddBoardAndChannels(board);
        config.AddVirtualChannel(new VirtualChannel(0));
        store.DefineVectorsSize();
    }
    // Runs before the members are destroyed, so the global pointers never refer to dead objects.
    void TearDown() override {
        DataProcess::initialize_i(nullptr);
        Configuration::initialize_i(nullptr);
    }

    // Gives every trace the same rate with zero error, so a test may look at whichever trace it
    // likes.
    static void addPoint(CTGraph &g, double t, double rate) {
        std::array<double, MCS_TRACE_COUNT> values;
        values.fill(rate);
        std::array<double, MCS_TRACE_COUNT> errors{};
        g.AddDataPoints(t, values.data(), errors.data());
    }

    LogCapture log;
    Configuration config;
    // Must follow config, from which it is constructed; members are destroyed in reverse order, so
    // the store goes first.
    DataProcess store{config};
};

} // namespace

TEST_F(CTGraphTest, ConstructionLabelsColoursAndStartingPoint) {
    CTGraph g(1, QStringLiteral("MCS ch1@A"));
    EXPECT_EQ(g.traceLabels[MCS_INPUT], QStringLiteral("Input"));
    EXPECT_EQ(g.traceLabels[MCS_PSD_CUT], QStringLiteral("PSD cut"));
    EXPECT_EQ(g.traceLabels[MCS_PARTICLE0], QStringLiteral("gamma"));
    EXPECT_EQ(g.traceLabels[MCS_PARTICLE1], QStringLiteral("neutron"));
    // The graph name is the trace label joined directly to the graph's own name, while the
    // histogram below carries the label alone.
    EXPECT_EQ(g.graphs[MCS_PILEUP]->GetName(), "Pile upMCS ch1@A");
    EXPECT_EQ(g.graphs[MCS_PILEUP]->Attributes().markerColor, 601);
    EXPECT_EQ(g.graphs[MCS_PILEUP]->Attributes().markerStyle, 22);
    EXPECT_EQ(g.histos[MCS_PILEUP]->GetName(), "Pile up");
    EXPECT_EQ(g.histos[MCS_PILEUP]->Attributes().fillColor, 595);
    EXPECT_EQ(g.histos[MCS_PILEUP]->GetXaxis().GetXmax(), 1.1);
    EXPECT_EQ(g.nameText.text, "MCS ch1@A");
    EXPECT_EQ(g.paveStats.option, "BLNDC");
    for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
        // A new graph already holds one point at 0.001, so the counts in the other tests are one
        // higher than the points they add.
        ASSERT_EQ(g.graphs[i]->GetN(), 1);
        EXPECT_EQ(g.graphs[i]->GetY()[0], 0.001);
        EXPECT_EQ(g.graphs[i]->GetEY()[0], 0.0);
        EXPECT_FALSE(g.traceVisible[i]);
    }
    EXPECT_EQ(g.axis->xTitle, QStringLiteral("Elapsed time (s)"));
    CTGraph virtualGraph(4, QStringLiteral("v"));
    // The virtual channel has no particle labels set, so the default names appear.
    EXPECT_EQ(virtualGraph.traceLabels[MCS_PARTICLE0], QStringLiteral("Particle0"));
    EXPECT_EQ(virtualGraph.traceLabels[MCS_PARTICLE1], QStringLiteral("Particle1"));
}

TEST_F(CTGraphTest, DrawIsIncrementalAndFollowsResets) {
    CTGraph g(0, QStringLiteral("g"));
    velk::root::Pad pad;
    for (int t = 1; t <= 5; ++t)
        addPoint(g, t, 0.5);
    g.Draw(pad);
    // Five added points plus the starting one.
    EXPECT_EQ(g.graphs[MCS_OUTPUT]->GetN(), 6);
    EXPECT_EQ(g.histos[MCS_OUTPUT]->GetEntries(), 6.0);
    addPoint(g, 6, 0.25);
    g.Draw(pad);
    EXPECT_EQ(g.graphs[MCS_OUTPUT]->GetN(), 7);
    // Index 6 is the newest point: drawing again appends it once and does not repeat the first
    // six.
    EXPECT_EQ(g.graphs[MCS_OUTPUT]->GetX()[6], 6.0);
    EXPECT_EQ(g.histos[MCS_OUTPUT]->GetEntries(), 7.0);
    g.ResetAll();
    g.Draw(pad);
    // The history is now shorter than what was drawn before, so Draw has to drop the old points
    // and keep only the new starting one at time 0.
    ASSERT_EQ(g.graphs[MCS_OUTPUT]->GetN(), 1);
    EXPECT_EQ(g.graphs[MCS_OUTPUT]->GetX()[0], 0.0);
    EXPECT_EQ(g.histos[MCS_OUTPUT]->GetEntries(), 1.0);
}

TEST_F(CTGraphTest, RatesAboveTheRangeWidenEveryHistogram) {
    CTGraph g(0, QStringLiteral("g"));
    velk::root::Pad pad;
    addPoint(g, 1, 1.1); // at the upper limit: overflow
    g.Draw(pad);
    EXPECT_EQ(g.histos[MCS_INPUT]->GetXaxis().GetXmax(), 1.1);
    // With 1000 bins the overflow is bin 1001. The upper limit itself is outside the range, and
    // one value there does not widen it.
    EXPECT_EQ(g.histos[MCS_INPUT]->GetBinContent(1001), 1.0);
    addPoint(g, 2, 50.0);
    g.Draw(pad);
    for (int i = 0; i < MCS_TRACE_COUNT; ++i) {
        // The new limit is the rate plus ten percent, 50 * 1.1 = 55. Widening must leave the
        // names, and the colour checked below, as they were.
        EXPECT_DOUBLE_EQ(g.histos[i]->GetXaxis().GetXmax(), 55.0);
        EXPECT_EQ(g.histos[i]->GetName(), g.traceLabels[i].toStdString());
    }
    // Trace 0 refilled at once, the rest too (they come after it).
    EXPECT_EQ(g.histos[MCS_INPUT]->GetEntries(), 3.0);
    EXPECT_EQ(g.histos[MCS_PARTICLE1]->GetEntries(), 3.0);
    EXPECT_EQ(g.histos[MCS_PARTICLE1]->Attributes().lineColor, 797);
}

TEST_F(CTGraphTest, XLimitsFollowTheAxisMode) {
    CTGraph g(2, QStringLiteral("g"));
    DataProcessCh &s = store.channelRecords[2];
    s.tRecent = 60.0;
    addPoint(g, 10, 1);
    // The window is 60 s long. With the latest point at 10 s it still starts at 0; with the latest
    // at 100 s it slides to 100 - 60 = 40.
    EXPECT_EQ(g.currentX0limit(), 0.0);
    EXPECT_EQ(g.currentX1limit(), 60.0);
    addPoint(g, 100, 1);
    EXPECT_EQ(g.currentX0limit(), 40.0);
    EXPECT_EQ(g.currentX1limit(), 100.0);
    // In mode 0 the limits are the fixed t0 and t1, whatever points have arrived.
    s.xAxisMode = 0;
    s.t0 = 5;
    s.t1 = 25;
    EXPECT_EQ(g.currentX0limit(), 5.0);
    EXPECT_EQ(g.currentX1limit(), 25.0);
    // A mode outside the known ones gives 0 instead of an old limit.
    s.xAxisMode = 7;
    EXPECT_EQ(g.currentX1limit(), 0.0);
    g.UnZoom();
    EXPECT_EQ(g.axis->x0, 0.0);
    EXPECT_EQ(g.axis->x1, 0.0);
}

TEST_F(CTGraphTest, ViewsDrawTheirObjects) {
    CTGraph g(0, QStringLiteral("g"));
    velk::root::Pad pad;
    // Mode 1 shows histograms. With no trace visible yet, trace 0 is drawn anyway, together with
    // the statistics box.
    store.mcsViewMode = 1;
    g.Draw(pad);
    ASSERT_EQ(pad.primitives().size(), 2u);
    EXPECT_EQ(std::get<const velk::root::Histogram1D *>(pad.primitives()[0].object),
              g.histos[0].get());
    EXPECT_EQ(pad.primitives()[0].option, "");
    EXPECT_EQ(std::get<const velk::root::PaveStats *>(pad.primitives()[1].object), &g.paveStats);

    // The visible histogram with the tallest bin is drawn first.
    addPoint(g, 1, 0.5);
    addPoint(g, 2, 0.5);
    // Only Output gets a rate in the third point. Both shown traces have 0.5 twice, so the tallest
    // bin holds 2 in each, and Input comes first on the tie.
    std::array<double, MCS_TRACE_COUNT> values{};
    values[MCS_OUTPUT] = 0.7;
    std::array<double, MCS_TRACE_COUNT> errors{};
    g.AddDataPoints(3, values.data(), errors.data());
    g.SetTraceColorVisible(MCS_INPUT, 0);
    // The second argument selects the colour pair as well as making the trace visible.
    g.SetTraceColorVisible(MCS_OUTPUT, 1);
    // Cleared so that the count below comes from the next Draw alone.
    pad.Clear();
    g.Draw(pad);
    // The two histograms, the legend of the visible traces, the name box.
    ASSERT_EQ(pad.primitives().size(), 4u);
    EXPECT_EQ(std::get<const velk::root::Histogram1D *>(pad.primitives()[0].object),
              g.histos[MCS_INPUT].get());
    EXPECT_EQ(pad.primitives()[1].option, "sames");
    // The histogram outline takes the colour that the legend uses for the marker.
    EXPECT_EQ(g.histos[MCS_OUTPUT]->Attributes().lineColor, 601);
    EXPECT_EQ(std::get<const velk::root::Legend *>(pad.primitives()[2].object), &g.legend);
    ASSERT_EQ(g.legend.entries.size(), 2u);
    EXPECT_EQ(g.legend.entries[0].label, "Input");
    EXPECT_EQ(g.legend.entries[1].label, "Output");
    // In the colour pair the trace is shown with, not its own.
    EXPECT_EQ(g.legend.entries[1].markerColor, 601);
    EXPECT_EQ(g.legend.entries[1].lineColor, 595);
    g.RestoreYRange();
    // The tallest bin, 2, plus ten percent of headroom.
    EXPECT_DOUBLE_EQ(g.axis->y1, 1.1 * 2);

    store.mcsViewMode = 0;
    pad.Clear();
    g.Draw(pad);
    ASSERT_EQ(pad.primitives().size(), 5u);
    // Mode 0 shows graphs. The frame has to come first because the graphs are drawn into its axes.
    EXPECT_EQ(std::get<const velk::root::GraphFrame *>(pad.primitives()[0].object), &g.graphFrame);
    EXPECT_EQ(std::get<const velk::root::Graph *>(pad.primitives()[1].object),
              g.graphs[MCS_INPUT].get());
    EXPECT_EQ(pad.primitives()[2].option, "LP");
    EXPECT_EQ(g.graphFrame.xTitle, "Elapsed time (s)");
    // The latest point is at 3 s, yet the axis still ends at 100: little data does not shrink the
    // window.
    EXPECT_EQ(g.graphFrame.xHigh, 100.0);
}

TEST_F(CTGraphTest, WriteStoresCleanedGraphs) {
    velktest::TempDir dir;
    const std::string path = dir.file("mcs.root");
    // Contains the characters Write has to clean. In the stored name brackets become underscores,
    // while spaces, the hyphen and the hash disappear: "Pile up[R] a-b#c" turns into
    // "Pileup_R_abc".
    CTGraph g(0, QStringLiteral("[R] a-b#c"));
    addPoint(g, 1, 3.0);
    velk::root::Pad pad;
    g.Draw(pad);
    // The loop below passes this trace to Write as well, which must return ok although there is no
    // graph to store.
    g.graphs[MCS_SINGLES].reset();
    {
        std::unique_ptr<rootfile::RootFileWriter> w;
        ASSERT_TRUE(rootfile::RootFileWriter::create(path, "t", {}, w).ok());
        for (int i = 0; i < MCS_TRACE_COUNT; ++i)
            ASSERT_TRUE(g.Write(i, {w.get(), rootfile::RootFileWriter::kTop}).ok());
        ASSERT_TRUE(w->close().ok());
    }
    std::unique_ptr<rootfile::RootFileReader> r;
    ASSERT_TRUE(rootfile::RootFileReader::open(path, r).ok());
    EXPECT_EQ(r->keys().size(), 9u);
    rootfile::RootKey key;
    ASSERT_TRUE(r->findKey("Pileup_R_abc", key).ok());
    rootfile::GraphRecord rec;
    ASSERT_TRUE(r->readGraph(key, rec).ok());
    EXPECT_TRUE(rec.hasErrors);
    // The starting point is stored along with the added one.
    EXPECT_EQ(rec.y, (std::vector<double>{0.001, 3.0}));
    // Cleaning applies to the stored name only; the graph in memory keeps its own.
    EXPECT_EQ(g.graphs[MCS_PILEUP]->GetName(), "Pile up[R] a-b#c");
}

TEST_F(CTGraphTest, CopyIsIndependent) {
    CTGraph g(0, QStringLiteral("g"));
    g.SetTraceColorVisible(MCS_INPUT, 3);
    addPoint(g, 1, 0.4);
    CTGraph copy(g);
    addPoint(g, 2, 0.4);
    g.SetName(QStringLiteral("h"));
    // The starting point and the one added before copying; the later point went to the original
    // alone.
    EXPECT_EQ(copy.time.size(), 2);
    EXPECT_TRUE(copy.traceVisible[MCS_INPUT]);
    EXPECT_EQ(copy.graphs[MCS_INPUT]->Attributes().markerColor, 616);
    EXPECT_EQ(copy.nameText.text, "g");
    // The box refers to its lines by pointer, so the copy must point to its own nameText. A
    // member-wise copy would still point into the original.
    EXPECT_EQ(copy.paveStats.lines.front(), &copy.nameText);
    EXPECT_EQ(g.graphs[MCS_INPUT]->GetName(), "Inputh");
    EXPECT_NE(copy.axis.get(), g.axis.get());
}
