/*
 * Offers a start step's single boolean setting as a check box, leaving frame and role handling to
 * SingleValueJobEditor.
 */
#include "jobs/CmdStartJobEditor.h"

#include <QCheckBox>

namespace {
QCheckBox *makeWaitBox() {
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("waitEndOfRunCheckBox"));
    return box;
}
} // namespace

// The box is created without a parent; setControl then hands it to the dialog.
CmdStartJobEditor::CmdStartJobEditor(QWidget *parent) : SingleValueJobEditor(parent), waitEndOfRunCheckBox(makeWaitBox()) {
    setControl(tr("Start"), tr("Wait end of run"), waitEndOfRunCheckBox);
}

QVariant CmdStartJobEditor::value() const { return waitEndOfRunCheckBox->isChecked(); }

void CmdStartJobEditor::setValue(const QVariant &value) {
    waitEndOfRunCheckBox->setChecked(value.toBool());
}
