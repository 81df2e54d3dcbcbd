#pragma once

#include <QObject>

// The plot program's one drawing-and-fitting application object, made
// before the Qt application. Every fit runs on the one least-squares fitter
// of the core; this turns the numeric library's abort-on-error handler off
// for the whole process, so a failed fit is a result, never the end of the
// process. The main window's 100 ms timer calls processEvents; canvases
// repaint on that tick only.
class RootApplication : public QObject {
    Q_OBJECT
public:
    RootApplication();
    ~RootApplication() override;

public slots:
    void processEvents();
};
