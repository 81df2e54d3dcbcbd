#pragma once

#include "windows/HistoWindow2D.h"

// PSD against energy of a channel of a PSD board: the energy cut on X, the
// PSD cut on Y.
class PSDvsEHistoWindow : public HistoWindow2D {
    Q_OBJECT

public:
    PSDvsEHistoWindow(QWidget *parent, int idx);

public slots:
    void histogramChanged() override;
    void set_xy(QPointF _xy) override;
    void ApplyCUTX_clicked() override;
    void ApplyCUTY_clicked() override;
    void watch_state_enter() override;
    void freeze_state_enter() override;
    void cutSelection_state_enter() override;

protected:
    bool passesCreationTest(unsigned ch) const override;
    bool passesKeepTest(unsigned ch) const override;

private:
    void Initialize();
    void setAxisEnablement();
};
