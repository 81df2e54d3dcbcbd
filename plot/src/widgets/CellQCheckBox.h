#pragma once

#include <QWidget>

class QCheckBox;

// A check box centred in a table cell that reports its cell with each
// change. The owner renumbers it when rows above it go away.
class CellQCheckBox : public QWidget {
    Q_OBJECT
public:
    CellQCheckBox(bool checked, int row, int column, QWidget *parent = nullptr);

    QCheckBox *checkBox() const { return check; }
    int getRow() const { return row; }
    void setRow(int newRow) { row = newRow; }

signals:
    void stateChanged(int row, int column, int state);

public slots:
    void cbStateChanged(int state);

private:
    QCheckBox *check;
    int row;
    int column;
};
