#pragma once

#include <QWidget>

#include <QMouseEvent>

// The top-level window that shows the calibration fit canvas. It passes the
// canvas's presses back to the canvas, as the histogram windows do, and
// tells when it is closed.
class CalibFitWindow : public QWidget {
    Q_OBJECT
public:
    explicit CalibFitWindow(QWidget *parent = nullptr);

signals:
    void closed();
    void rootMousePressed_afterDraw(QMouseEvent *event);

public slots:
    void rootMousePressed(QMouseEvent *event);

protected:
    void closeEvent(QCloseEvent *event) override;
};
