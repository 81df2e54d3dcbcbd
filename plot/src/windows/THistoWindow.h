#pragma once

#include "windows/HistoWindow1D.h"

// The spectrum of time intervals between a channel's successive events,
// shown in ns, microseconds or ms.
class THistoWindow : public HistoWindow1D {
    Q_OBJECT

public:
    THistoWindow(QWidget *parent, int idx);

public slots:
    void histogramChanged() override;
    void TimeScaleClicked(int unit) override;

protected:
    bool passesCreationTest(unsigned ch) const override;
    bool passesKeepTest(unsigned ch) const override;

private:
    void Initialize();
};
