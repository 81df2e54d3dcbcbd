#pragma once

#include "windows/HistoWindow1D.h"

// The time-of-flight spectrum of a channel against its coincidence time
// reference, at level FILTERED; no cut is defined here.
class TOFHistoWindow : public HistoWindow1D {
    Q_OBJECT

public:
    TOFHistoWindow(QWidget *parent, int idx);

public slots:
    void histogramChanged() override;
    void TimeScaleClicked(int unit) override;

protected:
    bool passesCreationTest(unsigned ch) const override;
    bool passesKeepTest(unsigned ch) const override;
    bool passesReplacementTest(unsigned ch) const override;

private:
    void Initialize();
};
