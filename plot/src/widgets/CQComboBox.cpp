/*
 * Emits hiddenPopup after the base class has closed the list.
 */
#include "widgets/CQComboBox.h"

CQComboBox::CQComboBox(QWidget *parent) : QComboBox(parent) {}

void CQComboBox::hidePopup() {
    QComboBox::hidePopup();
    emit hiddenPopup();
}
