#pragma once

#include <QDockWidget>

class DataSourceWidget;

// The dock that shows the run data source panel; it tells when it is closed.
class DataSourceDockWidget : public QDockWidget {
    Q_OBJECT
public:
    DataSourceDockWidget(QWidget *parent, DataSourceWidget *widget);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
};
