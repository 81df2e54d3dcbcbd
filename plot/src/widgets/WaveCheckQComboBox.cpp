/*
 * Gives a checkable combo box the hover and text colours of its trace and answers what the plot
 * asks about probe, text and check state.
 */
#include "widgets/WaveCheckQComboBox.h"

#include "widgets/CQComboBox.h"

#include <QCheckBox>
#include <QStringList>

namespace {

const QStringList kHover = {"darkgray", "lightblue", "lightpink", "lightgreen", "plum", "orange"};
const QStringList kText = {"black", "blue", "red", "green", "purple", "#ff6400"};

} // namespace

// value() yields an empty string for an index outside the lists; index 4 gives "plum" and
// "purple".
WaveCheckQComboBox::WaveCheckQComboBox(QWidget *parent, int colourIndex)
    : CheckQComboBox(parent, colourIndex, kHover.value(colourIndex), kText.value(colourIndex)) {}

void WaveCheckQComboBox::setEnabled(bool on) {
    combo->setEnabled(on);
    setStyleSheet(switchedStyle(on, hoverStyle));
}

void WaveCheckQComboBox::resetStyle() {
    // A disabled combo keeps the style that setEnabled(false) gave it.
    if (combo->isEnabled())
        reapplyStyle(hoverStyle + baseStyle);
}

int WaveCheckQComboBox::probeAt(int index) const {
    return itemData(index, Qt::UserRole).toInt();
}

QString WaveCheckQComboBox::textAt(int index) const {
    return combo->itemText(index);
}

bool WaveCheckQComboBox::isChecked() const {
    return check->isChecked();
}
