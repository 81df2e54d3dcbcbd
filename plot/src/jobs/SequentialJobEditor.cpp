/*
 * Edits one text value through a line edit: setValue() shows the stored value as text, and value()
 * returns the current text unchanged, even when it is empty.
 */
#include "jobs/SequentialJobEditor.h"

#include <QLineEdit>

namespace {
QLineEdit *makeNameEdit() {
    auto *edit = new QLineEdit;
    edit->setObjectName(QStringLiteral("nameLineEdit"));
    return edit;
}
} // namespace

SequentialJobEditor::SequentialJobEditor(QWidget *parent) : SingleValueJobEditor(parent), nameLineEdit(makeNameEdit()) {
    setControl(tr("Job group"), tr("Name"), nameLineEdit);
}

QVariant SequentialJobEditor::value() const { return nameLineEdit->text(); }

void SequentialJobEditor::setValue(const QVariant &value) { nameLineEdit->setText(value.toString()); }
