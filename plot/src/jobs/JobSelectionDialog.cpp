/*
 * Lists the kinds of step and lets the user confirm one. OK stays disabled until an entry is
 * clicked; that click also stores the entry's type, which the caller reads through selected()
 * after the dialog was accepted.
 */
#include "jobs/JobSelectionDialog.h"

#include "jobs/creators/JobCreatorFactory.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

JobSelectionDialog::JobSelectionDialog(QWidget *parent)
    : QDialog(parent),
      buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
    setWindowTitle(tr("Select a job"));
    resize(400, 300);
    auto *list = new QListWidget(this);
    list->setObjectName(QStringLiteral("jobsList"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // This is the order on screen, which is independent of the enum's numbers.
    for (JobType type : {JobType::Sequential, JobType::Repeat, JobType::Sleep, JobType::CmdStart,
                         JobType::CmdStop, JobType::CmdSetParameters}) {
        auto *item = new QListWidgetItem(jobTypeLabel(type), list);
        // The type travels with the entry as an int, so onItemClicked() needs neither the row nor
        // the translated label to recover it.
        item->setData(Qt::UserRole, static_cast<int>(type));
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list, &QListWidget::itemClicked, this, &JobSelectionDialog::onItemClicked);
}

void JobSelectionDialog::onItemClicked(QListWidgetItem *item) {
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    chosen = static_cast<JobType>(item->data(Qt::UserRole).toInt());
}
