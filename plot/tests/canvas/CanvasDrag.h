#pragma once

#include "canvas/RootCanvas.h"

#include <QTest>

#include <qcustomplot.h>

// Drags along the canvas's X axis, below the frame, from one value to
// another: the mouse zoom.
inline void dragOnXAxis(RootCanvas &canvas, double from, double to) {
    QCustomPlot &plot = *canvas.plotWidget();
    const int below = plot.axisRect()->rect().bottom() + 10;
    const QPoint a(qRound(plot.xAxis->coordToPixel(from)), below);
    const QPoint b(qRound(plot.xAxis->coordToPixel(to)), below);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, a);
    QTest::mouseMove(&canvas, b);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, b);
}
