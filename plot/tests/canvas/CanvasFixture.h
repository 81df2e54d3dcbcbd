/*
 * Puts a real canvas on top of a stand-alone window object, so that tests can send it mouse events
 * and read back what it reports. A test sets the window's public fields, calls show() to build and
 * draw a canvas, then turns axis values into pixels and clicks there. The canvas asks the window
 * for its state through the view interfaces, so a field changed after show() still counts for the
 * next event.
 */
#pragma once

#include "StoreFixture.h"

#include "core/Pad.h"
#include "root/CTHisto.h"
#include "canvas/RootCanvas.h"
#include "canvas/HistoWindowView.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QTest>

#include <memory>

// A histogram window as the canvas sees it: its plot, its states and its
// ROI panel, set by the test.
class FakeWindow : public QWidget, public HistoWindowView, public HistoWindow2DView {
public:
    unsigned getCurrentHistoIndex() const override { return channel; }
    CTHisto *getHistoFreeze() const override { return freeze; }
    plotType_t getType() const override { return type; }
    bool is_calibration_state() const override { return calibration; }
    bool is_roiSelection_state() const override { return roiSelection; }
    bool is_cutSelection_state() const override { return cutSelection; }
    bool isRoiWidgetVisible() const override { return roiPanel; }
    bool isRoiWidgetReadonly() const override { return roiReadonly; }
    void updateRoiWidget(bool) override { ++roiWidgetUpdates; }
    void rootMouseReleased() override { ++releases; }
    void exit_calib_cut_roi_states() override {}
    QAction *getCUTYAct() const override { return cutY.get(); }

    unsigned channel = 0;
    plotType_t type = ENERGY;
    // Not owned: redraw() points it at the store's histogram.
    CTHisto *freeze = nullptr;
    bool calibration = false, roiSelection = false, cutSelection = false;
    bool roiPanel = false, roiReadonly = false;
    int roiWidgetUpdates = 0, releases = 0;
    std::unique_ptr<QAction> cutY = std::make_unique<QAction>();
};

// A canvas of the window's plot, 800 x 600, on which the store's histogram
// of the window's channel is drawn; presses reach the pointer logic the way
// a window passes them on.
class CanvasFixture : public StoreFixture {
protected:
    CanvasFixture() {
        QApplication::setFont(QFont("DejaVu Sans", 9));
        build();
        // setChecked() has no effect on an action that is not checkable.
        cutY()->setCheckable(true);
    }

    // Replaces the previous canvas, so a reference or pointer taken from an earlier show() is dead
    // afterwards. The window's type and channel are set first because redraw() reads them.
    RootCanvas &show(plotType_t type, unsigned channel = 0) {
        window.type = type;
        window.channel = channel;
        canvas = std::make_unique<RootCanvas>(type, nullptr, &window);
        QObject::connect(canvas.get(), &RootCanvas::mousePressed, canvas.get(),
                         &RootCanvas::mousePressed_afterDraw);
        canvas->resize(800, 600);
        canvas->show();
        redraw();
        return *canvas;
    }
    void redraw() {
        canvas->Clear();
        // Types after TOF_ENERGY in the enum stay undrawn here; a test of one draws its own
        // content.
        if (window.type <= TOF_ENERGY) {
            CTHisto *h = store.GetHisto(window.channel, window.type);
            window.freeze = h;
            h->Draw(canvas->cd(0), false, false, "");
        }
        canvas->Update(true);
    }
    // Uses the axis ranges of the moment, so convert after the last redraw. Rounding moves the
    // point by up to half a pixel on each axis.
    QPoint pixel(double x, double y) const {
        const QCustomPlot &p = *canvas->plotWidget();
        return QPoint(qRound(p.xAxis->coordToPixel(x)), qRound(p.yAxis->coordToPixel(y)));
    }
    // A point at x, half way up the frame.
    QPoint at(double x) const { return pixel(x, (canvas->GetUymin() + canvas->GetUymax()) / 2); }
    void click(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mousePress(canvas.get(), b, {}, p);
        QTest::mouseRelease(canvas.get(), b, {}, p);
    }
    QAction *cutY() { return window.cutY.get(); }
    QStringList reportLines() const { return reports.split('\n', Qt::SkipEmptyParts); }

    FakeWindow window;
    // Declared after window, so it is destroyed first, while the window it points to still exists.
    std::unique_ptr<RootCanvas> canvas;
};
