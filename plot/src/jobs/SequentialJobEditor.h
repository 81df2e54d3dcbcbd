/*
 * Backs the value() and setValue() overrides of a single-value editor with one line edit.
 */
#pragma once

#include "jobs/AbstractJobEditor.h"

class QLineEdit;

// Edits a job group's name.
class SequentialJobEditor : public SingleValueJobEditor {
    Q_OBJECT

public:
    explicit SequentialJobEditor(QWidget *parent = nullptr);

protected:
    QVariant value() const override;
    void setValue(const QVariant &value) override;

private:
    QLineEdit *nameLineEdit;
};
