#pragma once

#include "widgets/CheckQComboBox.h"
#include "root/WaveTraceSelector.h"

// The selector of one of the six waveform traces (colour index 0-5: two
// analog, four digital). Disabling it locks the combo only: the trace can
// still be switched on and off.
class WaveCheckQComboBox : public CheckQComboBox, public WaveTraceSelector {
    Q_OBJECT
public:
    WaveCheckQComboBox(QWidget *parent, int colourIndex);

    void setEnabled(bool on) override;

    // What the waveform plot reads of the selector.
    int count() const override { return CheckQComboBox::count(); }
    int currentIndex() const override { return CheckQComboBox::currentIndex(); }
    void setCurrentIndex(int index) override { CheckQComboBox::setCurrentIndex(index); }
    int probeAt(int index) const override;
    QString textAt(int index) const override;
    bool isChecked() const override;
    bool isShown() const override { return isVisible(); }

public slots:
    void resetStyle() override;
};
