// Pointer sequences on a canvas and what they report and draw.
#include "CanvasFixture.h"
#include "CanvasDrag.h"

#include "canvas/RootApplication.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTimer>

namespace {

// Each test shows a canvas, switches on one of the window's selection states and plays mouse
// events. Results are read from three places: the SET lines in reports, the canvas's signals, and
// the objects it has drawn.
class RootCanvasTest : public CanvasFixture {
protected:
    // The value of a "SET:board:channel:key:value" line.
    static double value(const QString &line) { return line.section(':', 4).toDouble(); }
    // One pixel in user units on the X axis: how exactly a click can hit.
    double pixelWidth() const { return (canvas->GetUxmax() - canvas->GetUxmin()) / 500.0; }

    // The texts and enabled states of the context menu a right click opens.
    QStringList menuAt(QPoint p) {
        QStringList entries;
        // Queued before the press because the menu runs its own event loop inside the press: the
        // timer fires in that loop, reads the entries and closes the menu, which lets mousePress()
        // return. Queued afterwards, it would never be reached while the menu is open. With no
        // popup the list stays empty.
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            for (QAction *a : menu->actions())
                entries << a->text() + (a->isEnabled() ? "" : " (disabled)");
            menu->close();
        });
        QTest::mousePress(canvas.get(), Qt::RightButton, {}, p);
        return entries;
    }
};

TEST_F(RootCanvasTest, TwoCutClicksReportLowAndHighEdgesInEitherOrder) {
    show(ENERGY, 3);
    window.cutSelection = true;
    for (bool leftFirst : {true, false}) {
        reports.clear();
        // A new spy in each pass, so the count of 1 is for this pair of clicks alone.
        QSignalSpy done(canvas.get(), &RootCanvas::cutSelectionDone);
        click(at(leftFirst ? 1000 : 2500));
        // The first click takes the CUT_LOW slot whichever edge it is. In the second pass that
        // line stands at 2500, yet 2500 is reported as the high edge: the order is settled at the
        // second click.
        EXPECT_NE(canvas->cutLine(CUT_LOW), nullptr);
        click(at(leftFirst ? 2500 : 1000));
        const QStringList lines = reportLines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith("SET:A:3:SW_PARAMETER_CH_ENERGYLOWCUT:")) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith("SET:A:3:SW_PARAMETER_CH_ENERGYHIGHCUT:"));
        // A click lands on a whole pixel, so values are compared within two steps of 1/500 of the
        // shown range: over a range of 4000 that is 2 * 8 = 16.
        EXPECT_NEAR(value(lines[0]), 1000, 2 * pixelWidth());
        EXPECT_NEAR(value(lines[1]), 2500, 2 * pixelWidth());
        EXPECT_EQ(done.count(), 1);
        // Removes the finished pair, so that the next pass starts with a first click again.
        canvas->clearCutLines();
        canvas->clearCutBox();
    }
}

TEST_F(RootCanvasTest, CutLinesAndBandAreDrawnInCutRed) {
    show(ENERGY);
    window.cutSelection = true;
    click(at(1000));
    // Between the two clicks the band stretches from the first line to the pointer.
    QTest::mouseMove(canvas.get(), at(1500));
    ASSERT_NE(canvas->cutBand(), nullptr);
    EXPECT_EQ(canvas->cutBand()->fillColor, 632);
    EXPECT_EQ(canvas->cutBand()->fillStyle, 3004);
    EXPECT_NEAR(canvas->cutBand()->x2, 1500, 2 * pixelWidth());
    EXPECT_EQ(canvas->cutLine(CUT_LOW)->lineColor, 632);
    const auto &drawn = canvas->pad().primitives();
    // Compares identity, not looks: the very band that cutBand() returns must be among the pad's
    // objects.
    EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const auto &p) {
        return p.object == velk::root::Drawable(canvas->cutBand());
    }));
}

TEST_F(RootCanvasTest, TimeIntervalCutShownInMicrosecondsIsReportedInNanoseconds) {
    CTHisto &h = *store.GetHisto(0, TIME_DISTRIBUTION);
    // Before show(), so the frame and the positions computed from it are in microseconds.
    h.timeAxisRescale(TIME_US, AXIS_X);
    show(TIME_DISTRIBUTION);
    window.cutSelection = true;
    const double span = canvas->GetUxmax() - canvas->GetUxmin();
    // Fractions of the frame, so both clicks fall inside it whatever the axis range is.
    const double a = canvas->GetUxmin() + 0.2 * span, b = canvas->GetUxmin() + 0.6 * span;
    click(at(a));
    click(at(b));
    const QStringList lines = reportLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("SW_PARAMETER_CH_TIMELOWCUT"));
    // The tolerance is scaled with the value: a click at 3.2 µs must report about 3200, and one
    // pixel's error grows by the same 1000.
    EXPECT_NEAR(value(lines[0]), a * 1000, 2 * pixelWidth() * 1000);
    EXPECT_NEAR(value(lines[1]), b * 1000, 2 * pixelWidth() * 1000);
}

TEST_F(RootCanvasTest, EnergyPairYCutInCouplesBelongsToTheChannelBelow) {
    config.coincidenceMode = COUPLES;
    // Created after the mode is set, and before show() draws it.
    store.RecreateHisto(5, ENERGY_ENERGY);
    show(ENERGY_ENERGY, 5);
    window.cutSelection = true;
    cutY()->setChecked(true);
    const double span = canvas->GetUymax() - canvas->GetUymin();
    const double x = (canvas->GetUxmin() + canvas->GetUxmax()) / 2;
    // The upper position is clicked first, so the final comparison also proves that Y edges are
    // sorted.
    click(pixel(x, canvas->GetUymin() + 0.7 * span));
    EXPECT_NE(canvas->cutLine(CUT_LOW), nullptr);
    EXPECT_EQ(canvas->cutLine(CUT_LOW)->y1, canvas->cutLine(CUT_LOW)->y2); // horizontal
    click(pixel(x, canvas->GetUymin() + 0.3 * span));
    const QStringList lines = reportLines();
    ASSERT_EQ(lines.size(), 2);
    // The plot is of channel 5, but in pairs its Y axis is the energy of channel 4, and the cut is
    // set there.
    EXPECT_TRUE(lines[0].startsWith("SET:A:4:SW_PARAMETER_CH_ENERGYLOWCUT:"));
    EXPECT_LT(value(lines[0]), value(lines[1]));
}

TEST_F(RootCanvasTest, PressRightOfTheFrameIsIgnored) {
    show(ENERGY_PSD, 8);
    window.cutSelection = true;
    // Ten pixels from the right edge of the 800-pixel canvas and half way down, so only the X
    // position can rule the press out.
    QTest::mousePress(canvas.get(), Qt::LeftButton, {}, QPoint(790, 300));
    EXPECT_EQ(canvas->cutLine(CUT_LOW), nullptr);
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(RootCanvasTest, RoiClicksEmitRawEdgesAndTheHighlightFollowsThePointer) {
    CTHisto &h = *store.GetHisto(0, ENERGY);
    // i % 100 spreads the 500 entries over 1200 to 1299, five on each value. All lie between the
    // two clicks at 1150 and 1400, so the highlight must hold the full 500.
    for (int i = 0; i < 500; ++i)
        h.FillData(UNFILTERED, 1200 + i % 100, 0.0);
    show(ENERGY);
    window.roiSelection = true;
    QSignalSpy edges(canvas.get(), &RootCanvas::roiEdge);
    // Until the first click a single line follows the pointer; after it the line is gone and the
    // highlight follows instead.
    QTest::mouseMove(canvas.get(), at(1100));
    ASSERT_NE(canvas->cursor(), nullptr);
    EXPECT_EQ(canvas->cursor()->lineColor, 1);
    click(at(1150));
    EXPECT_EQ(canvas->cursor(), nullptr);
    QTest::mouseMove(canvas.get(), at(1400));
    // The extra 1 leaves room for an edge that moves to the border of its bin.
    EXPECT_NEAR(canvas->highlight().GetXaxis().GetXmin(), 1150, 2 * pixelWidth() + 1);
    EXPECT_NEAR(canvas->highlight().GetXaxis().GetXmax(), 1400, 2 * pixelWidth() + 1);
    EXPECT_EQ(canvas->highlight().Integral(), 500);
    click(at(1400));
    ASSERT_EQ(edges.count(), 2);
    // The second argument tells the first click, 0, from the second, 1.
    EXPECT_EQ(edges[0][1].toInt(), 0);
    EXPECT_EQ(edges[1][1].toInt(), 1);
    EXPECT_NEAR(edges[1][0].toDouble(), 1400, 2 * pixelWidth());
}

TEST_F(RootCanvasTest, ContextMenuOffersRoiDeletionOnlyInsideARoi) {
    // Three ROIs, 100 to 400, 600 to 900 and 1100 to 1400. The point 3000 is in none of them and
    // 1250 is in the third, which the menu counts from 1 as ROI3.
    for (double lo : {100.0, 600.0, 1100.0})
        store.AddROI(0, ENERGY, RegionOfInterest(lo, lo + 300));
    show(ENERGY);
    window.roiPanel = true;
    EXPECT_EQ(menuAt(at(3000)), (QStringList{"Add ROI", "Delete all ROIs"}));
    EXPECT_EQ(menuAt(at(1250)), (QStringList{"Add ROI", "Delete ROI3", "Delete all ROIs"}));
    // Read-only disables adding and deleting a single ROI, but deleting all stays enabled.
    window.roiReadonly = true;
    EXPECT_EQ(menuAt(at(1250)),
              (QStringList{"Add ROI (disabled)", "Delete ROI3 (disabled)", "Delete all ROIs"}));
    window.roiPanel = false;
    EXPECT_TRUE(menuAt(at(1250)).isEmpty());
}

TEST_F(RootCanvasTest, DeletingRoisFromTheMenuRefreshesTheWindow) {
    for (double lo : {100.0, 600.0})
        store.AddROI(0, ENERGY, RegionOfInterest(lo, lo + 300));
    show(ENERGY);
    window.roiPanel = true;
    // 700 lies in the second ROI, 600 to 900. The menu is closed at once, but its actions remain
    // children of the canvas and can still be triggered from there.
    menuAt(at(700));
    for (QAction *a : canvas->findChildren<QAction *>()) {
        if (a->text() == "Delete ROI2")
            a->trigger();
    }
    ASSERT_EQ(store.channelRecords[0].rois[ENERGY].size(), 1);
    EXPECT_EQ(store.channelRecords[0].rois[ENERGY][0].lowEdge, 100.0);
    EXPECT_EQ(window.roiWidgetUpdates, 1);
    EXPECT_EQ(window.releases, 1);
    for (QAction *a : canvas->findChildren<QAction *>()) {
        if (a->text() == "Delete all ROIs")
            a->trigger();
    }
    EXPECT_TRUE(store.channelRecords[0].rois[ENERGY].isEmpty());
}

TEST_F(RootCanvasTest, CalibrationClickEmitsTheXAndLeavesNoMarker) {
    show(ENERGY);
    window.calibration = true;
    QSignalSpy xs(canvas.get(), &RootCanvas::Xcoordinate);
    // Counted before the click, so anything the click left on the pad would change the number.
    const std::size_t before = canvas->pad().primitives().size();
    click(at(2000));
    ASSERT_EQ(xs.count(), 1);
    EXPECT_NEAR(xs[0][0].toDouble(), 2000, 2 * pixelWidth());
    EXPECT_EQ(canvas->pad().primitives().size(), before);
}

TEST_F(RootCanvasTest, CalibrationLinesAppendReplaceAndClear) {
    show(ENERGY);
    // An index equal to the number of lines appends and an existing one replaces, so three calls
    // leave two lines.
    canvas->drawCalibrationLine(0, 100);
    canvas->drawCalibrationLine(1, 200);
    canvas->drawCalibrationLine(0, 150); // replaces
    ASSERT_EQ(canvas->calibrationLineList().size(), 2);
    EXPECT_EQ(canvas->calibrationLineList()[0]->x1, 150);
    EXPECT_EQ(canvas->calibrationLineList()[0]->lineColor, 870);
    EXPECT_EQ(canvas->calibrationLineList()[1]->x1, 200);
    canvas->clearCalibrationLine(5); // beyond: nothing removed
    EXPECT_EQ(canvas->calibrationLineList().size(), 2);
    // Later lines move down: the one at 200 goes from index 1 to index 0.
    canvas->clearCalibrationLine(0);
    ASSERT_EQ(canvas->calibrationLineList().size(), 1);
    EXPECT_EQ(canvas->calibrationLineList()[0]->x1, 200);
}

TEST_F(RootCanvasTest, AxisDragZoomsOneAxisAndClearsOnlyItsAutoscale) {
    show(MCS);
    // show() leaves an MCS canvas empty, so the graph is drawn here and the canvas updated before
    // its frame is used.
    store.DrawGraph(0, canvas->cd(0));
    canvas->Update(true);
    ASSERT_TRUE(canvas->getXAutoscale());
    const QRect r = canvas->plotWidget()->axisRect()->rect();
    const int below = r.bottom() + 10;
    QTest::mousePress(canvas.get(), Qt::LeftButton, {}, QPoint(r.left() + 100, below));
    QTest::mouseMove(canvas.get(), QPoint(r.left() + 300, below));
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, QPoint(r.left() + 300, below));
    EXPECT_FALSE(canvas->getXAutoscale());
    EXPECT_TRUE(canvas->getYAutoscale());

    show(ENERGY);
    const int leftOf = r.left() - 10;
    QTest::mousePress(canvas.get(), Qt::LeftButton, {}, QPoint(leftOf, r.top() + 50));
    // No move is sent between press and release: the two end points are enough for the zoom.
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, QPoint(leftOf, r.top() + 200));
    EXPECT_FALSE(canvas->getYAutoscale());
    canvas->resetYAutoscale();
    EXPECT_TRUE(canvas->getYAutoscale());
}

// As on a ROOT pad: a zoom on a histogram sets its axis user range (X, in
// whole bins) or its minimum and maximum (Y), so a redraw keeps it.
TEST_F(RootCanvasTest, AxisDragOnAHistogramSetsItsShownRange) {
    show(ENERGY);
    const velk::root::Histogram1D &h = *store.GetHisto(0, ENERGY)->GetCurrentHisto1D();
    // Both ends lie inside bins, not on their borders, so the checks below show that the frame is
    // widened or narrowed to whole bins.
    dragOnXAxis(*canvas, 1000.4, 2000.6);
    ASSERT_TRUE(h.GetXaxis().HasRange());
    EXPECT_NEAR(h.GetXaxis().GetFirst(), 1000, 2 * pixelWidth());
    EXPECT_NEAR(h.GetXaxis().GetLast(), 2000, 2 * pixelWidth());
    EXPECT_EQ(canvas->GetUxmin(), h.GetXaxis().GetBinLowEdge(h.GetXaxis().GetFirst()));
    EXPECT_EQ(canvas->GetUxmax(), h.GetXaxis().GetBinUpEdge(h.GetXaxis().GetLast()));

    const QRect r = canvas->plotWidget()->axisRect()->rect();
    QTest::mousePress(canvas.get(), Qt::LeftButton, {}, QPoint(r.left() - 10, r.top() + 50));
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, QPoint(r.left() - 10, r.top() + 200));
    const double top = canvas->GetUymax(), bottom = canvas->GetUymin();
    // The Y zoom is stored in the histogram and not just in the canvas, which is why the redraw
    // below can restore it.
    EXPECT_EQ(h.GetMaximumStored(), top);
    EXPECT_EQ(h.GetMinimumStored(), bottom);

    redraw();
    EXPECT_EQ(canvas->GetUxmin(), h.GetXaxis().GetBinLowEdge(h.GetXaxis().GetFirst()));
    EXPECT_EQ(canvas->GetUymax(), top);
    // Resets the histogram alone; the canvas shows the full range only after the next redraw.
    store.GetHisto(0, ENERGY)->UnZoom();
    redraw();
    EXPECT_FALSE(h.GetXaxis().HasRange());
    EXPECT_EQ(canvas->GetUxmin(), h.GetXaxis().GetXmin());
}

TEST_F(RootCanvasTest, UpdatedCanvasesRepaintOnTheApplicationTickOnly) {
    show(ENERGY);
    // Lets the repaints left over from show() finish, so that they are not counted.
    QCoreApplication::processEvents();
    int replots = 0;
    QObject::connect(canvas->plotWidget(), &QCustomPlot::afterReplot, [&] { ++replots; });
    RootApplication application;
    // Two updates before one tick must end in a single replot; Update(false) only marks the
    // canvas.
    canvas->Update(false);
    canvas->Update(false);
    EXPECT_EQ(replots, 0);
    application.processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(replots, 1);
    // A tick with no update since the last one repaints nothing.
    application.processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(replots, 1);
}

TEST_F(RootCanvasTest, AutoscaleDefaultsFollowThePlotType) {
    struct Case {
        plotType_t type;
        bool y, x;
    };
    for (const Case &c : {Case{ENERGY, true, false}, Case{ENERGY_PSD, false, false},
                          Case{WAVEFORM, true, false}, Case{CALIBRATION_FIT, false, false},
                          Case{MCS, true, true}}) {
        // Hides the fixture's canvas. It has neither parent nor window, so its defaults can come
        // from the plot type alone.
        RootCanvas canvas(c.type, nullptr, nullptr);
        EXPECT_EQ(canvas.getYAutoscale(), c.y) << c.type;
        EXPECT_EQ(canvas.getXAutoscale(), c.x) << c.type;
    }
}

TEST_F(RootCanvasTest, LogYFrameIsKeptInDecimalLogarithms) {
    CTHisto &h = *store.GetHisto(0, ENERGY);
    for (int i = 0; i < 1000; ++i)
        h.FillData(UNFILTERED, 100, 0.0);
    show(ENERGY);
    // Set before the redraw, which works out the frame for the new scale.
    canvas->SetLogy(true);
    redraw();
    // All 1000 entries share one bin and the frame's top is twice the maximum, so it is log10(2 *
    // 1000), about 3.301. The cut line below ends at the same height but keeps it as a plain
    // count, 2000.
    EXPECT_NEAR(canvas->GetUymax(), std::log10(2000.0), 1e-9);
    canvas->DrawCutLine(500, CUT_LOW);
    EXPECT_NEAR(canvas->cutLine(CUT_LOW)->y2, 2000.0, 1e-6);
}

TEST_F(RootCanvasTest, TheColourScaleRunsToTheFullestCellPastEmptyOnes) {
    CTHisto &map = *store.GetHisto(8, ENERGY_PSD);
    // The 50 equal fills share one cell and the single fill below goes to another, so the fullest
    // cell holds 50 and the scale must run from 0 to 50.
    for (int i = 0; i < 50; ++i)
        map.FillData(UNFILTERED, 1200.0, 0.3); // the first cells stay empty
    map.FillData(UNFILTERED, 300.0, 0.1);
    show(ENERGY_PSD, 8);
    canvas->repaintNow();
    const auto *scale = canvas->plotWidget()->findChild<QCPColorScale *>();
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->dataRange().lower, 0.0);
    EXPECT_EQ(scale->dataRange().upper, 50.0);
}

// A box that the statistics box has grown down over moves below it.
TEST_F(RootCanvasTest, AFitBoxUnderATallStatisticsBoxMovesBelowIt) {
    show(ENERGY);
    canvas->resize(400, 300); // a small pad: the statistics box grows
    // Sized once and never grown: the boxes keep pointers to these elements, which a reallocation
    // would leave dangling.
    std::vector<velk::root::Latex> lines(6);
    // Fractions of the pad, measured from the bottom. The fit box's top at 0.84 is only 0.01 * 300
    // = 3 pixels below the statistics box, so any real growth of the latter makes them overlap.
    velk::root::PaveStats stats(0.78, 0.85, 0.93, 0.95), fit(0.70, 0.62, 0.93, 0.84);
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i].text = "line " + std::to_string(i);
        (i < 4 ? stats : fit).lines.push_back(&lines[i]);
    }
    // Removes the histogram that show() drew, so the two boxes are the only rectangles found
    // below.
    canvas->Clear();
    canvas->cd(0).Draw(&stats, "");
    canvas->cd(0).Draw(&fit, "");
    canvas->repaintNow();
    std::vector<QRectF> boxes;
    const QCustomPlot &plot = *canvas->plotWidget();
    for (int i = 0; i < plot.itemCount(); ++i) {
        if (auto *r = qobject_cast<QCPItemRect *>(plot.item(i)))
            boxes.emplace_back(r->topLeft->pixelPosition(), r->bottomRight->pixelPosition());
    }
    ASSERT_EQ(boxes.size(), 2u);
    // Sorted by position because the order of the plot's items is not relied on; pixel rows count
    // downwards, so the smaller top is the upper box.
    const QRectF upper = boxes[0].top() < boxes[1].top() ? boxes[0] : boxes[1];
    const QRectF lower = boxes[0].top() < boxes[1].top() ? boxes[1] : boxes[0];
    // The box was asked to be 0.10 of 300 pixels high, 30 pixels, and four lines of text need
    // more.
    EXPECT_GT(upper.bottom() - upper.top(), 0.1 * 300) << "the statistics box did not grow";
    EXPECT_GE(lower.top(), upper.bottom());
    EXPECT_NEAR(lower.right(), upper.right(), 1.0); // in its column still
}

} // namespace
