#pragma once

#include "widgets/CheckQComboBox.h"

// The selector of one of the ten count-rate graph traces (colour index 0-9):
// hover background and text colour name the trace.
class McsCheckQComboBox : public CheckQComboBox {
    Q_OBJECT
public:
    McsCheckQComboBox(QWidget *parent, int colourIndex);

    // Disabled: dim background, combo and check box refuse input.
    void setEnabled(bool on) override;

public slots:
    void resetStyle() override;
};
