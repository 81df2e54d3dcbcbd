#pragma once

#include "windows/HistoWindow.h"

class Cut;
class QMenu;

// The windows of one channel's two-dimensional correlation plot, with a cut
// on each axis: "X CUT" and "Y CUT" start a definition, "Apply X CUT" and
// "Apply Y CUT" switch it. The apply actions react to every change of their
// checked state, so each change writes its "SET" line.
class HistoWindow2D : public HistoWindow, public HistoWindow2DView {
    Q_OBJECT

public:
    HistoWindow2D(QWidget *parent, int idx);

    QAction *getCUTXAct() const override { return CUTXAct; }
    QAction *getCUTYAct() const override { return CUTYAct; }
    QAction *getApplyCUTXAct() const override { return applyCUTXAct; }
    QAction *getApplyCUTYAct() const override { return applyCUTYAct; }
    QAction *getCUTAct() const { return CUTAct; }
    QAction *getFreezeAct() const { return freezeAct; }
    QAction *getSpectrumAct() const { return spectrumAct; }
    QString xReadout() const;
    QString yReadout() const;

    void set_CUT2DAct_enablement(bool x, bool y) override;
    void set_applyCUT2DAct_enablement(bool x, bool y) override;
    void resetCutDefinitionPanel() override;
    void upgradeSource(int previous) override;

public slots:
    virtual void ApplyCUTX_clicked() = 0;
    virtual void ApplyCUTY_clicked() = 0;
    void exit_calib_cut_roi_states() override;

protected:
    // mainCutAxis: the axis action the plain "Define cut" and "Apply cut"
    // buttons toggle.
    void Initialize(axisType_t mainCutAxis);
    // The energy-pair windows: coincidences only, so the data set stays at
    // FILTERED; cuts on X.
    void initializeFilteredOnly();
    void InitStartFSM();

    virtual bool passesCreationTest(unsigned ch) const = 0;
    virtual bool passesKeepTest(unsigned ch) const = 0;
    // First channel from 0 passing the creation rule, else the last one.
    unsigned chooseChannel() const;
    void buildToolBar();
    // Step 1 of a source or level change; false when the selector names no
    // channel of the store.
    bool takeSelectorChannel();
    // Steps 3 and 4: panel visibility and the live redraw.
    void finishChange();
    void showCutPanelEdges(bool shown);
    static const Cut &cutOf(unsigned ch, cutVariable_t v);
    static bool defined(unsigned ch, cutVariable_t v);
    static bool applied(unsigned ch, cutVariable_t v);
    static void applyLine(unsigned ch, cutVariable_t v, bool on);
    // Zeroes cut v of channel m unless its edges are the calibrated zero on
    // `axis` of m's plot of this window's type.
    void resetCut(cutVariable_t v, unsigned m, axisType_t axis);
    QString axisText(double value, axisType_t axis) const;

    QMenu *CUTMenu = nullptr;
    QAction *CUTXAct = nullptr;
    QAction *CUTYAct = nullptr;
    QMenu *applyCUTMenu = nullptr;
    QAction *applyCUTXAct = nullptr;
    QAction *applyCUTYAct = nullptr;
    QAction *spectrumAct = nullptr;
};
