#pragma once

#include <QString>

// What the waveform plot needs of one trace selector of the waveform window
// (a combo box of probes with a check box): the window's selector widgets
// implement it, so the plot links no widgets.
class WaveTraceSelector {
public:
    virtual ~WaveTraceSelector() = default;

    virtual int count() const = 0;
    virtual int currentIndex() const = 0;
    virtual void setCurrentIndex(int index) = 0;
    // The probe code an item stands for (its user data).
    virtual int probeAt(int index) const = 0;
    // The probe's display name the item shows.
    virtual QString textAt(int index) const = 0;
    virtual bool isChecked() const = 0;
    // The selector is visible on screen.
    virtual bool isShown() const = 0;
};
