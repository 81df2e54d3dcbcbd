#pragma once

#include "jobs/AbstractJobEditor.h"

class QCheckBox;

// Edits whether a start step waits for the end of the run.
class CmdStartJobEditor : public SingleValueJobEditor {
    Q_OBJECT

public:
    explicit CmdStartJobEditor(QWidget *parent = nullptr);

protected:
    QVariant value() const override;
    void setValue(const QVariant &value) override;

private:
    QCheckBox *waitEndOfRunCheckBox;
};
