#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class JobsManager;
class Ui_JobsWidget;

// The jobs panel: chooser, job tree, edit buttons and run controls, all
// delegated to the manager.
class JobsWidget : public QWidget {
    Q_OBJECT

public:
    explicit JobsWidget(QWidget *parent = nullptr);
    ~JobsWidget() override;

    void setManager(JobsManager *manager);
    void setViewEditable(bool editable);

public slots:
    void updateDisabledButtons();
    void onUnsavedChangesChanged(bool unsaved);
    void onAddButtonClicked();
    void onRemoveButtonClicked();
    void onNewButtonClicked();
    void onLoadButtonClicked();
    void onSaveButtonClicked();

private:
    std::unique_ptr<Ui_JobsWidget> ui;
    QPointer<JobsManager> manager;
    QList<QMetaObject::Connection> managerConnections;
};
