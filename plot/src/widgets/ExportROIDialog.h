#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QListWidget;
class QListWidgetItem;

// Picks the channels the current channel's ROIs are copied to; every click
// toggles a channel.
class ExportROIDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportROIDialog(QWidget *parent);

    void setItemList(const QList<QString> &names);
    // The items selected when the dialog was accepted; empty before.
    QList<QListWidgetItem *> selectedItems() const { return chosen; }
    QListWidget *list() const { return listWidget; }

public slots:
    void accept() override;

private:
    QListWidget *listWidget;
    QList<QListWidgetItem *> chosen;
};
