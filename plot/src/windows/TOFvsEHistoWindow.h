#pragma once

#include "windows/HistoWindow2D.h"

// Time of flight against energy of a channel; only the energy cut on X.
class TOFvsEHistoWindow : public HistoWindow2D {
    Q_OBJECT

public:
    TOFvsEHistoWindow(QWidget *parent, int idx);

public slots:
    void histogramChanged() override;
    void set_xy(QPointF _p) override;
    void TimeScaleClicked(int _idx) override;
    void ApplyCUTX_clicked() override;
    void ApplyCUTY_clicked() override;
    void watch_state_enter() override;
    void freeze_state_enter() override;
    void cutSelection_state_enter() override;

protected:
    bool passesCreationTest(unsigned ch) const override;
    bool passesKeepTest(unsigned ch) const override;
};
