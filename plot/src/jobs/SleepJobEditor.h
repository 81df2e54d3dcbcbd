#pragma once

#include "jobs/AbstractJobEditor.h"

class QDoubleSpinBox;

// Edits a sleep in seconds; the step keeps milliseconds.
class SleepJobEditor : public SingleValueJobEditor {
    Q_OBJECT

public:
    explicit SleepJobEditor(QWidget *parent = nullptr);

protected:
    QVariant value() const override;
    void setValue(const QVariant &value) override;

private:
    QDoubleSpinBox *nDoubleSpinBox;
};
