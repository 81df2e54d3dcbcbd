/*
 * Wraps the jobs panel in a dock for the window's left or right side and announces its closing.
 */
#include "jobs/JobsDockWidget.h"

#include "jobs/JobsWidget.h"

JobsDockWidget::JobsDockWidget(QWidget *parent, JobsWidget *panel)
    : QDockWidget(tr("Jobs"), parent) {
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    setWidget(panel);
}

void JobsDockWidget::closeEvent(QCloseEvent *event) {
    emit closed();
    QDockWidget::closeEvent(event);
}
