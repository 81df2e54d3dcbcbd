/*
 * Gives a trace selector its hover and text colours by index and swaps its style sheet when it is
 * enabled or disabled.
 */
#include "widgets/McsCheckQComboBox.h"

#include <QStringList>

namespace {

const QStringList kHover = {"darkgray",  "lightblue",  "lightcyan",  "violet", "plum",
                            "mistyrose", "lightcoral", "lightgreen", "khaki",  "navajowhite"};
const QStringList kText = {"black", "blue", "darkturquoise", "magenta", "purple",
                           "pink",  "red",  "green",         "gold",    "orange"};

} // namespace

McsCheckQComboBox::McsCheckQComboBox(QWidget *parent, int colourIndex)
    : CheckQComboBox(parent, colourIndex, kHover.value(colourIndex), kText.value(colourIndex)) {}

void McsCheckQComboBox::setEnabled(bool on) {
    setStyleSheet(switchedStyle(on, hoverStyle));
    QWidget::setEnabled(on);
}

// Does nothing while disabled, so the style set by setEnabled(false) is not overwritten.
void McsCheckQComboBox::resetStyle() {
    if (isEnabled())
        reapplyStyle(hoverStyle + baseStyle);
}
