/*
 * Offers the given channel names in a list and keeps what was selected when the user pressed
 * Export. The caller fills the list with setItemList, runs the dialog and then reads
 * selectedItems.
 */
#include "widgets/ExportROIDialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

ExportROIDialog::ExportROIDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      listWidget(new QListWidget(this)) {
    setWindowTitle(tr("Export ROIs to channels"));
    listWidget->setSelectionMode(QAbstractItemView::MultiSelection);
    auto *exportButton = new QPushButton(tr("Export"), this);
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    connect(exportButton, &QPushButton::clicked, this, &ExportROIDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &ExportROIDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(exportButton);
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(listWidget);
    layout->addLayout(buttons);
}

void ExportROIDialog::setItemList(const QList<QString> &names) {
    for (const QString &name : names)
        listWidget->addItem(name);
}

void ExportROIDialog::accept() {
    // Taken before the dialog closes; on Cancel it stays empty. The items belong to listWidget, so
    // use them while the dialog exists.
    chosen = listWidget->selectedItems();
    QDialog::accept();
}
