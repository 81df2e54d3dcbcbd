#pragma once

#include "jobs/AbstractJobEditor.h"

class QSpinBox;

// Edits a repeat's count; an endless (negative) count opens as 0.
class RepeatJobEditor : public SingleValueJobEditor {
    Q_OBJECT

public:
    explicit RepeatJobEditor(QWidget *parent = nullptr);

protected:
    QVariant value() const override;
    void setValue(const QVariant &value) override;

private:
    QSpinBox *nSpinBox;
};
