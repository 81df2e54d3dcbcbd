/*
 * Shows a millisecond value as seconds in a spin box and multiplies it back when read.
 */
#include "jobs/SleepJobEditor.h"

#include <QDoubleSpinBox>

namespace {
constexpr double maxSeconds = 86400;
constexpr double msPerSecond = 1000;

QDoubleSpinBox *makeSecondsBox() {
    auto *box = new QDoubleSpinBox;
    box->setObjectName(QStringLiteral("nDoubleSpinBox"));
    box->setDecimals(1);
    box->setRange(0, maxSeconds);
    box->setSuffix(QStringLiteral(" s"));
    return box;
}
} // namespace

SleepJobEditor::SleepJobEditor(QWidget *parent) : SingleValueJobEditor(parent), nDoubleSpinBox(makeSecondsBox()) {
    setControl(tr("Sleep"), tr("Sleep"), nDoubleSpinBox);
}

QVariant SleepJobEditor::value() const { return nDoubleSpinBox->value() * msPerSecond; }

void SleepJobEditor::setValue(const QVariant &value) {
    // Dividing by a double keeps the fraction: 1500 shows as 1.5. The box rounds to one decimal,
    // so 1234 shows as 1.2 and reads back as 1200.
    nDoubleSpinBox->setValue(value.toInt() / msPerSecond);
}
