#pragma once

#include <QDockWidget>

class JobsWidget;

// The dock that shows the jobs panel; closed() lets the window's toggle
// action follow.
class JobsDockWidget : public QDockWidget {
    Q_OBJECT

public:
    JobsDockWidget(QWidget *parent, JobsWidget *panel);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
};
