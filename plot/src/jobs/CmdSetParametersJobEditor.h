#pragma once

#include "jobs/AbstractJobEditor.h"

#include <QComboBox>
#include <QList>
#include <QWidget>

class CmdSetParametersJobEditor;
class QLineEdit;
class QVBoxLayout;

// The key chooser of a parameter row: a key another row uses cannot be
// chosen again.
class NameComboBox : public QComboBox {
    Q_OBJECT

public:
    NameComboBox(CmdSetParametersJobEditor *editor, QWidget *parent);
    void showPopup() override;

private:
    CmdSetParametersJobEditor *editor;
};

// One parameter of the set: key, value and a remove button.
class CmdSetParametersJobEditorRow : public QWidget {
    Q_OBJECT

public:
    explicit CmdSetParametersJobEditorRow(CmdSetParametersJobEditor *editor);
    QString name() const { return parameterName; }
    QString value() const { return parameterValue; }
    void setName(const QString &name);
    void setValue(const QString &value);

signals:
    void removeButtonClicked();

private:
    NameComboBox *nameBox;
    QLineEdit *valueEdit;
    QString parameterName;
    QString parameterValue;
};

// Edits the parameters of a set-parameters step, one row per parameter.
class CmdSetParametersJobEditor : public AbstractJobEditor {
    Q_OBJECT

public:
    explicit CmdSetParametersJobEditor(QWidget *parent = nullptr);
    QList<int> roles() const override;
    QVariant data(int role) const override;
    bool setData(const QVariant &value, int role) override;

    CmdSetParametersJobEditorRow *addRow();
    void removeRow(CmdSetParametersJobEditorRow *row);
    CmdSetParametersJobEditorRow *getParameterRow(const QString &key) const;
    QList<CmdSetParametersJobEditorRow *> parameterRows() const { return rows; }

public slots:
    void onAddButtonClicked();

private:
    QVBoxLayout *rowsLayout;
    QList<CmdSetParametersJobEditorRow *> rows;
};
