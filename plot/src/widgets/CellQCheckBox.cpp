/*
 * Centres a check box in a cell widget and passes its state changes on with the cell's row and
 * column added.
 */
#include "widgets/CellQCheckBox.h"

#include <QCheckBox>
#include <QHBoxLayout>

CellQCheckBox::CellQCheckBox(bool checked, int row, int column, QWidget *parent)
    : QWidget(parent), check(new QCheckBox(this)), row(row), column(column) {
    // Set before the connection below, so the initial state is not reported as a change.
    check->setChecked(checked);
    connect(check, &QCheckBox::stateChanged, this, &CellQCheckBox::cbStateChanged);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(check);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
}

void CellQCheckBox::cbStateChanged(int state) {
    emit stateChanged(row, column, state);
}
