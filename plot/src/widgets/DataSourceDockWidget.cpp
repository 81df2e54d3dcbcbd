/*
 * Holds the given panel in a dock for the left and right areas and emits closed() before the base
 * class handles the close event.
 */
#include "widgets/DataSourceDockWidget.h"

#include "widgets/DataSourceWidget.h"

DataSourceDockWidget::DataSourceDockWidget(QWidget *parent, DataSourceWidget *widget)
    : QDockWidget(tr("Run data source"), parent) {
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    setWidget(widget);
}

void DataSourceDockWidget::closeEvent(QCloseEvent *event) {
    emit closed();
    QDockWidget::closeEvent(event);
}
