#pragma once

#include <QComboBox>
#include <QPointer>

class JobsManager;

// The job file chooser: an empty row, the manager's job files, then
// "New..." and "Load...".
class SelectComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit SelectComboBox(QWidget *parent = nullptr);
    void setManager(JobsManager *manager);
    void showPopup() override;

public slots:
    void populate();
    void updateCurrentIndex();

signals:
    void newClicked();
    void loadClicked();

private:
    void onActivate(int row);

    QPointer<JobsManager> manager;
    int newRow = -1;
    int loadRow = -1;
};
