#pragma once

#include <QPointer>
#include <QWidget>

class QMdiSubWindow;

// One of the main window's plot-window places: the window and the MDI
// sub-window that frames it. Free while the window pointer is null.
struct PlotWindow {
    QPointer<QWidget> window;
    QMdiSubWindow *subWindow = nullptr;
};

inline constexpr int PLOT_WINDOW_SLOTS = 6;
