#pragma once

#include "windows/HistoWindow2D.h"

// The energy of a channel against the energy of its coincidence partner (the
// channel below in COUPLES, the reference channel in ONE2ALL); without a
// partner the cut actions stay as they are.
class EvsEHistoWindow : public HistoWindow2D {
    Q_OBJECT

public:
    EvsEHistoWindow(QWidget *parent, int idx);

    // The partner of channel n, or -1 when the mode gives none or it would
    // lie outside the store.
    static int partnerOf(unsigned n);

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
    static bool partnerMode();
    void setAxisEnablement();
};
