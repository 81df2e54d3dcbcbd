/*
 * Opens rate graph windows on a shared store and checks which channel a window takes, which traces
 * it draws, when it refreshes itself and how zoom, fit and snapshots behave. The store counts for
 * each channel how many windows show it; new windows choose by these counts, and changing the
 * channel or deleting a window has to keep them correct. Axis ranges and trace visibility live in
 * the store's graph, so tests change them through the window and read them there. State changes
 * are waited for, while calls to the window's own handlers are mostly checked directly.
 */
#include "StoreFixture.h"

#include "widgets/CQComboBox.h"
#include "widgets/ChannelQComboBox.h"
#include "widgets/McsCheckQComboBox.h"
#include "analysis/CTGraph.h"
#include "canvas/RootCanvas.h"
#include "widgets/SettingsGraphWidget.h"
#include "windows/GraphWindow.h"
#include "windows/Snapshot.h"

#include "velktest/WaitUntil.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

using velktest::waitUntil;

// Channels 0-7 PHA (board A), 8-15 PSD (board B), 16 virtual.
class GraphWindowTest : public StoreFixture {
protected:
    // The particle names carry the channel number, gamma9 and neutron9 for channel 9, so a
    // selector that kept the names of another channel would be noticed.
    GraphWindowTest() {
        addVirtualChannel();
        for (unsigned ch = 8; ch < 16; ++ch) {
            config.GetDPPChannel(ch)->particleBelowLabel = QStringLiteral("gamma%1").arg(ch);
            config.GetDPPChannel(ch)->particleAboveLabel = QStringLiteral("neutron%1").arg(ch);
        }
        config.runningMode = ONLINE;
        build();
    }
    // Windows still open are deleted while the store exists, because a window gives back its shown
    // count when it goes. Entries of windows already deleted are null, and deleting null does
    // nothing.
    ~GraphWindowTest() override {
        for (QPointer<GraphWindow> &w : windows)
            delete w.data();
    }

    // Windows are numbered by their place in the vector, starting at 0. The returned reference
    // stays valid when the vector grows, since the vector holds only pointers to the windows.
    GraphWindow &open() {
        windows.emplace_back(new GraphWindow(nullptr, static_cast<int>(windows.size())));
        GraphWindow &w = *windows.back();
        w.show();
        EXPECT_TRUE(waitUntil([&] { return w.is_watch_state(); }));
        return w;
    }
    CTGraph &graph(unsigned ch) { return *store.channelRecords[ch].mcsGraph; }
    int shown(unsigned ch) const { return store.channelRecords[ch].mcsShownCount; }
    // Every window counts once, for the channel it shows.
    void expectBalancedCounts() {
        std::vector<int> expected(store.PlotShownSize(MCS), 0);
        for (const QPointer<GraphWindow> &w : windows) {
            if (w)
                ++expected[w->getCurrentGraphIndex()];
        }
        for (unsigned ch = 0; ch < expected.size(); ++ch)
            EXPECT_EQ(shown(ch), expected[ch]) << "channel " << ch;
    }
    static QStringList items(const McsCheckQComboBox &selector) {
        QStringList texts;
        for (int i = 0; i < selector.count(); ++i)
            texts << selector.itemData(i, Qt::DisplayRole).toString();
        return texts;
    }

    // A press the canvas ignores (no menu on the graph canvas).
    static QMouseEvent rightPress() {
        return QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), Qt::RightButton,
                           Qt::RightButton, Qt::NoModifier);
    }

    std::vector<QPointer<GraphWindow>> windows;
};

TEST_F(GraphWindowTest, EachNewWindowTakesTheNextChannelNobodyShows) {
    config.GetChannel(1)->enabled = false;
    EXPECT_EQ(open().getCurrentGraphIndex(), 0u);
    EXPECT_EQ(open().getCurrentGraphIndex(), 2u);
    // With 0 and 2 shown, 1 disabled and 3 to 16 raised here, no free channel is left for the next
    // window.
    for (unsigned ch = 3; ch < 17; ++ch)
        store.IncreaseShown(ch, MCS);
    // Every usable channel shown: the store's last channel.
    GraphWindow &last = open();
    EXPECT_EQ(last.getCurrentGraphIndex(), 16u);
    // Takes back only what this test added. The count of the third window on 16 remains, so 0, 2
    // and 16 are left with one each.
    for (unsigned ch = 3; ch < 17; ++ch)
        store.DecreaseShown(ch, MCS);
    expectBalancedCounts();
    delete windows.back().data();
    expectBalancedCounts();
}

TEST_F(GraphWindowTest, TraceSelectorsFollowThePsdOfTheChannel) {
    GraphWindow &w = open(); // channel 0, PHA
    const auto &traces = w.traceSelectors();
    const QStringList common = {"Input", "Pile up", "Saturation", "E cut",
                                "PSD cut", "T cut", "Singles", "Output"};
    EXPECT_EQ(items(*traces[0]), common);
    EXPECT_FALSE(traces[8]->isVisible());
    // A PHA channel offers eight traces, rows 0 to 7, so the tenth selector has nothing to choose
    // and stays at -1.
    EXPECT_EQ(traces[9]->currentIndex(), -1);
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(traces[j]->currentIndex(), j);

    // The selector takes a row, not a channel. The two numbers agree here because no channel is
    // disabled.
    w.getComSourceChannel()->setCurrentIndex(9);
    EXPECT_EQ(w.getCurrentGraphIndex(), 9u);
    EXPECT_EQ(items(*traces[3]), common + QStringList({"gamma9", "neutron9"}));
    EXPECT_TRUE(traces[8]->isVisible());
    EXPECT_TRUE(traces[9]->isVisible());
    // Opened on a PHA channel, selectors 9 and 10 take their particle traces.
    EXPECT_EQ(traces[8]->currentIndex(), 8);
    EXPECT_EQ(traces[9]->currentIndex(), 9);
    EXPECT_TRUE(graph(9).traceVisible[MCS_PARTICLE1]);

    // The names are copied into the selectors, so a changed label shows up only after
    // updateTraceLabels(). Row 9 is the second particle trace, and even the first selector offers
    // it.
    config.GetDPPChannel(9)->particleAboveLabel = "alpha";
    w.updateTraceLabels();
    EXPECT_EQ(traces[0]->itemData(9, Qt::DisplayRole).toString(), "alpha");

    w.getComSourceChannel()->setCurrentIndex(16); // virtual: never PSD
    EXPECT_EQ(items(*traces[3]), common);
    EXPECT_FALSE(traces[9]->isVisible());
    EXPECT_FALSE(graph(16).traceVisible[MCS_PARTICLE0]);
    expectBalancedCounts();
}

TEST_F(GraphWindowTest, CheckedShownSelectorsColourTheirTraces) {
    GraphWindow &w = open();
    w.getComSourceChannel()->setCurrentIndex(8);
    const auto &traces = w.traceSelectors();
    CTGraph &g = graph(8);
    for (int t = 0; t < 10; ++t)
        EXPECT_TRUE(g.traceVisible[t]) << t;
    // Selector 2 now shows "Output" in its own colours; selector 7's check
    // box goes off, so only selector 2 draws the output trace.
    traces[2]->setCurrentIndex(MCS_OUTPUT);
    traces[7]->getCheck()->setChecked(false);
    // Selector 2 was the one that showed this trace. Now that it has moved on to the output, no
    // selector asks for saturation.
    EXPECT_FALSE(g.traceVisible[MCS_SATURATION]);
    EXPECT_TRUE(g.traceVisible[MCS_OUTPUT]);
    // Colours belong to the selector and not to the trace, so the output is drawn in the colours
    // of selector 2. The histogram takes the line colour as its fill.
    EXPECT_EQ(g.graphs[MCS_OUTPUT]->Attributes().markerColor, g.traceColors[2].markerColor);
    EXPECT_EQ(g.histos[MCS_OUTPUT]->Attributes().fillColor, g.traceColors[2].lineColor);

    // The drawing: the frame, the visible traces as "LP" graphs, the name box.
    const auto &drawn = w.getCanvas()->pad().primitives();
    int graphs = 0;
    for (const auto &p : drawn)
        graphs += std::holds_alternative<const velk::root::Graph *>(p.object) ? 1 : 0;
    // Ten traces less the saturation are nine. The output counts once although two selectors name
    // it, as only one of them is checked.
    EXPECT_EQ(graphs, 9);
    ASSERT_FALSE(drawn.empty());
    EXPECT_TRUE(std::holds_alternative<const velk::root::GraphFrame *>(drawn.front().object));

    traces[2]->getCheck()->setChecked(false);
    EXPECT_FALSE(g.traceVisible[MCS_OUTPUT]);
}

TEST_F(GraphWindowTest, PressStopsThePullAndReleaseStoresTheZoom) {
    // Set before the window opens, because the periodic refresh runs only during an acquisition.
    store.acquisitionRunning = 1;
    GraphWindow &w = open();
    EXPECT_TRUE(w.isPulling());
    QMouseEvent press = rightPress();
    w.rootMousePressed(&press);
    ASSERT_TRUE(waitUntil([&] { return w.is_notrefresh_state(); }));
    EXPECT_FALSE(w.isPulling());

    QCustomPlot &qcp = *w.getCanvas()->plotWidget();
    // Setting the plot's ranges has the effect of a mouse zoom. The release handler then copies
    // them into the graph, so that the next redraw does not lose them.
    qcp.xAxis->setRange(10.0, 20.0);
    qcp.yAxis->setRange(1.0, 100.0);
    w.rootMouseReleased();
    // A reference to the graph's own axis, so the checks further down see later changes without
    // fetching it again.
    const CAxis &axis = *graph(0).getAxisProperties();
    EXPECT_EQ(axis.x0, 10.0);
    EXPECT_EQ(axis.x1, 20.0);
    EXPECT_DOUBLE_EQ(axis.y1, 100.0);
    ASSERT_TRUE(waitUntil([&] { return w.is_watch_state(); }));
    EXPECT_TRUE(w.isPulling());

    // Log Y: the pad speaks decimal logarithms, the graph keeps rates.
    w.getLogYAct()->trigger();
    // The pad switches to the logarithmic scale when it is painted, so this has to come before the
    // new range is set. From 1 to 1000 the pad then reads 0 to 3, and the release turns that back
    // into 1 and 1000; hence the small tolerances.
    w.getCanvas()->repaintNow();
    qcp.yAxis->setRange(1.0, 1000.0);
    w.rootMouseReleased();
    EXPECT_NEAR(axis.y0, 1.0, 1e-9);
    EXPECT_NEAR(axis.y1, 1000.0, 1e-6);

    w.updateGraph(false);
    EXPECT_FALSE(w.isPulling());
}

TEST_F(GraphWindowTest, ThePullAndTheUnzoomRestoreTheAutomaticRanges) {
    GraphWindow &w = open();
    const double rates[10] = {50, 0, 0, 0, 0, 0, 0, 40, 0, 0};
    const double errors[10] = {};
    // With 150 seconds filled and 100 shown, the automatic x range runs from 50 to 150.
    for (int t = 1; t <= 150; ++t)
        store.FillGraph(0, t, rates, errors);
    // Wrong ranges are put in on purpose, so that the checks can tell whether they were replaced.
    // This works only while both axes scale automatically, which the next two lines make sure of.
    graph(0).getAxisProperties()->setRanges(5.0, 6.0, 7.0, 8.0);
    ASSERT_TRUE(w.getCanvas()->getXAutoscale());
    ASSERT_TRUE(w.getCanvas()->getYAutoscale());
    w.handle_update_Graph();
    const CAxis &axis = *graph(0).getAxisProperties();
    EXPECT_EQ(axis.x0, 50.0); // the 100 most recent seconds
    EXPECT_EQ(axis.x1, 150.0);
    EXPECT_NE(axis.y1, 8.0);

    graph(0).getAxisProperties()->setRanges(60.0, 70.0, 7.0, 8.0);
    w.UnZoom_clicked();
    EXPECT_EQ(axis.x0, 50.0);
    EXPECT_EQ(axis.x1, 150.0);
}

TEST_F(GraphWindowTest, FitOnlyOnRateHistogramsAndWithTheSelectorsLocked) {
    GraphWindow &w = open();
    EXPECT_FALSE(w.getFitAct()->isEnabled());
    w.getSettingsAct()->trigger();
    ASSERT_TRUE(w.getSettingsWidget()->isVisible());
    // Fitting needs the histogram view. Its mode is kept in the store, and switching it enables
    // the fit action without reopening the window.
    w.getSettingsWidget()->histogramButton()->click(); // the rate histogram view
    EXPECT_EQ(store.mcsViewMode, 1);
    ASSERT_TRUE(w.getFitAct()->isEnabled());

    w.getFitAct()->trigger();
    ASSERT_TRUE(waitUntil([&] { return w.is_fit_state(); }));
    EXPECT_FALSE(w.getComSourceChannel()->isEnabled());
    EXPECT_FALSE(w.traceSelectors()[0]->isEnabled());
    EXPECT_FALSE(w.getSettingsWidget()->histogramButton()->isEnabled());
    EXPECT_TRUE(graph(0).showStats);
    // The fit dialog is looked up among the visible top level windows. The guarded pointer turns
    // null once the dialog is destroyed, which is checked at the end.
    QPointer<QDialog> dialog;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(top); d && d->isVisible())
            dialog = d;
    ASSERT_TRUE(dialog);

    // Mouse presses do not leave the fit state.
    QMouseEvent press = rightPress();
    // In the watch state the same press would stop the refresh. The events are processed so that a
    // queued state change would have happened before the check.
    w.rootMousePressed(&press);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.is_fit_state());

    // A null entry is enough to make the list non-empty, so the check below shows that leaving the
    // fit state clears it.
    graph(0).fitFunctions.push_back(nullptr);
    w.getFitAct()->trigger();
    ASSERT_TRUE(waitUntil([&] { return w.is_watch_state(); }));
    EXPECT_TRUE(graph(0).fitFunctions.empty());
    EXPECT_FALSE(graph(0).showStats);
    EXPECT_TRUE(w.getComSourceChannel()->isEnabled());
    EXPECT_TRUE(w.getSettingsWidget()->histogramButton()->isEnabled());
    // A dialog closed with deleteLater() is destroyed only when its deferred delete event is
    // handled, so those events are sent here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    w.getSettingsAct()->trigger();
    EXPECT_FALSE(w.getSettingsWidget()->isVisible());
}

TEST_F(GraphWindowTest, OfflineTheChannelIsFixed) {
    // The mode is set before the window is opened, so the selector is locked from the beginning.
    config.runningMode = OFFLINE;
    EXPECT_FALSE(open().getComSourceChannel()->isEnabled());
}

TEST_F(GraphWindowTest, DisablingTheShownChannelKeepsTheCountsBalanced) {
    GraphWindow &a = open(); // 0
    GraphWindow &b = open(); // 1
    QSignalSpy moved(&a, &GraphWindow::SrcChanged_signal);
    config.GetChannel(0)->enabled = false;
    // Channel 0 is gone and 1 belongs to the other window, so this one moves on to 2 and signals
    // once. The other window keeps channel 1, although it is now the first row of the list.
    a.upgradeSource(0);
    b.upgradeSource(1);
    EXPECT_EQ(a.getCurrentGraphIndex(), 2u);
    EXPECT_EQ(b.getCurrentGraphIndex(), 1u);
    ASSERT_EQ(moved.count(), 1);
    expectBalancedCounts();

    // Still listed: kept, and the drawing follows although the row moved.
    config.GetChannel(0)->enabled = true;
    b.upgradeSource(1);
    EXPECT_EQ(b.getCurrentGraphIndex(), 1u);
    expectBalancedCounts();
}

TEST_F(GraphWindowTest, SnapshotSaveReadoutAndClose) {
    QTemporaryDir output;
    config.SetOutputPath(output.path());
    QStringList boxes;
    // The third value is the day of the week, so the day of the month is 31. A fixed clock makes
    // the file name predictable.
    snapshot::setClock([](SYSTEMTIME_t *t) { *t = {2024, 1, 3, 31, 23, 59, 59, 0}; });
    snapshot::setPopup([&](const QString &title, const QString &text, QMessageBox::Icon) {
        boxes << title << text;
    });
    // In the file name the hyphen and the blank disappear and the slash becomes an underscore:
    // "L-1 a/b" gives L1a_b. The plot name is derived from the label, so it has to be updated
    // after the change.
    config.GetDPPChannel(0)->label = "L-1 a/b";
    store.UpdatePlotName(0, MCS);
    GraphWindow &w = open();
    w.Snap_clicked();
    // Both hooks outlive the test, and the popup one refers to the local list, so they are reset
    // as soon as the snapshot is taken.
    snapshot::setClock({});
    snapshot::setPopup({});
    const QString path = output.path() + "/SCREENSHOTS/MCSL1a_b@A_20240131_235959.png";
    EXPECT_TRUE(QFileInfo::exists(path)) << graph(0).getGraphName().toStdString();
    EXPECT_EQ(boxes, (QStringList{"Save screenshot", "Screenshot saved on file: " + path}));
    EXPECT_EQ(log.count("@../src/windows/GraphWindow]:Saving snapshot file " + path), 1);

    QSignalSpy save(&w, &GraphWindow::saveGraph_signal);
    w.Save_clicked();
    ASSERT_EQ(save.count(), 1);
    EXPECT_EQ(save.first(), (QList<QVariant>{0u, 9, 0}));

    // Both readouts use three significant digits: 1234.5 becomes 1.23e+03 and 0.01234 becomes
    // 0.0123.
    w.set_xy(QPointF(1234.5, 0.01234));
    EXPECT_EQ(w.xLabel()->text(), "x: 1.23e+03");
    EXPECT_EQ(w.yLabel()->text(), "y: 0.0123");

    QSignalSpy closed(&w, &GraphWindow::closed);
    w.close();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.first().at(0).toInt(), 0);
    // The closed window is deleted later, by a posted event. Only after that has been handled is
    // the shown count back to 0.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shown(0), 0);
}

} // namespace
