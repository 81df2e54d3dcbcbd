/*
 * Declares a dialog that yields one job type, to be read once it was accepted.
 */
#pragma once

#include "jobs/JobType.h"

#include <QDialog>

class QDialogButtonBox;
class QListWidgetItem;

// Asks which kind of step to add.
class JobSelectionDialog : public QDialog {
    Q_OBJECT

public:
    explicit JobSelectionDialog(QWidget *parent = nullptr);
    JobType selected() const { return chosen; }

public slots:
    void onItemClicked(QListWidgetItem *item);

private:
    QDialogButtonBox *buttonBox;
    // Also what selected() returns when no entry was clicked.
    JobType chosen = JobType::Sequential;
};
