/*
 * Builds the window shared by the job step editors and maps the single-setting kind onto
 * JobDataRole. A subclass hands its control to setControl once, and data and setData then reach it
 * through the virtual value and setValue.
 */
#include "jobs/AbstractJobEditor.h"

#include "jobs/JobType.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr QSize editorSize(400, 100);
}

QBoxLayout *AbstractJobEditor::buildFrame(const QString &title, QGridLayout *controls) {
    setWindowTitle(title);
    resize(editorSize);
    // Constructing the layout with the dialog installs it, so buildFrame is meant to run once per
    // editor.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    auto *buttonsRow = new QHBoxLayout;
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttonsRow->addWidget(buttons);
    layout->addLayout(buttonsRow);
    return buttonsRow;
}

void SingleValueJobEditor::setControl(const QString &title, const QString &label,
                                      QWidget *control) {
    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(label, this), 0, 0);
    // The dialog takes ownership, so a control created without a parent is deleted with it.
    control->setParent(this);
    grid->addWidget(control, 0, 1);
    buildFrame(title, grid);
}

QList<int> SingleValueJobEditor::roles() const { return {JobDataRole}; }

QVariant SingleValueJobEditor::data(int role) const {
    return role == JobDataRole ? value() : QVariant();
}

bool SingleValueJobEditor::setData(const QVariant &newValue, int role) {
    // False tells the caller that this editor does not hold the role; nothing is changed.
    if (role != JobDataRole)
        return false;
    setValue(newValue);
    return true;
}
