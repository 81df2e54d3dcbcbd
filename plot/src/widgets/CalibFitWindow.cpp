/*
 * Passes a press on as a signal of its own and accepts a close before reporting it.
 */
#include "widgets/CalibFitWindow.h"

#include <QCloseEvent>

CalibFitWindow::CalibFitWindow(QWidget *parent) : QWidget(parent) {}

void CalibFitWindow::rootMousePressed(QMouseEvent *event) {
    emit rootMousePressed_afterDraw(event);
}

void CalibFitWindow::closeEvent(QCloseEvent *event) {
    event->accept();
    emit closed();
}
