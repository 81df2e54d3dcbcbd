#pragma once

#include <QDialog>
#include <QList>
#include <QVariant>

class QBoxLayout;
class QGridLayout;

// A dialog editing some settings roles of one job step.
class AbstractJobEditor : public QDialog {
    Q_OBJECT

public:
    using QDialog::QDialog;
    virtual QList<int> roles() const = 0;
    virtual QVariant data(int role) const = 0;
    virtual bool setData(const QVariant &value, int role) = 0;

protected:
    // The editors' common frame: a grid of controls above OK and Cancel.
    // The returned row takes extra buttons beside the button box.
    QBoxLayout *buildFrame(const QString &title, QGridLayout *controls);
};

// An editor of the one setting under JobDataRole, shown by one labelled
// control.
class SingleValueJobEditor : public AbstractJobEditor {
    Q_OBJECT

public:
    QList<int> roles() const override;
    QVariant data(int role) const override;
    bool setData(const QVariant &value, int role) override;

protected:
    using AbstractJobEditor::AbstractJobEditor;
    // Lays out the labelled control inside the editor's frame.
    void setControl(const QString &title, const QString &label, QWidget *control);
    virtual QVariant value() const = 0;
    virtual void setValue(const QVariant &value) = 0;
};
