/*
 * Edits a whole-number count through a spin box, converting to and from QVariant.
 */
#include "jobs/RepeatJobEditor.h"

#include <QSpinBox>

namespace {
QSpinBox *makeCountBox() {
    auto *box = new QSpinBox;
    box->setObjectName(QStringLiteral("nSpinBox"));
    // The box clamps what setValue() gives it, so 2000000 shows as 1000000.
    box->setRange(0, 1000000);
    return box;
}
} // namespace

RepeatJobEditor::RepeatJobEditor(QWidget *parent) : SingleValueJobEditor(parent), nSpinBox(makeCountBox()) {
    setControl(tr("Repeat"), tr("Repetitions"), nSpinBox);
}

QVariant RepeatJobEditor::value() const { return nSpinBox->value(); }

void RepeatJobEditor::setValue(const QVariant &value) { nSpinBox->setValue(value.toInt()); }
