#pragma once

#include "common/Enumerations.h"

class CalibrationCoefficient;
class ChannelQComboBox;
class CTHisto;
class QAction;
class RootCanvas;

// What a canvas and the side panels need of the histogram window that owns
// them (the plot it shows, the window's selection states and its ROI panel),
// and what the main window's command slots call on an open window.
// HistoWindow implements it beside its QWidget base; the canvas reaches it by
// casting its owner widget, so the canvas library needs none of the windows.
class HistoWindowView {
public:
    virtual ~HistoWindowView() = default;

    virtual unsigned getCurrentHistoIndex() const = 0;
    // The frozen copy the window draws; null until the first one is taken.
    virtual CTHisto *getHistoFreeze() const = 0;
    virtual plotType_t getType() const = 0;

    // The window's channel selector; its rows name the channels ROIs can be
    // exported to.
    virtual ChannelQComboBox *getComSourceChannel() const { return nullptr; }

    virtual bool is_initialize_state() const { return false; }
    virtual bool is_calibration_state() const { return false; }
    virtual bool is_roiSelection_state() const { return false; }
    virtual bool is_cutSelection_state() const = 0;
    virtual bool isRoiWidgetVisible() const { return false; }
    virtual bool isRoiWidgetReadonly() const { return false; }

    virtual void updateRoiWidget(bool) {}
    virtual void setRoiWidgetReadonlyMode(bool) {}
    // Stores the canvas's visible range as the plot's axis range.
    virtual void rootMouseReleased() = 0;
    // Leaves the calibration, cut and ROI selection states.
    virtual void exit_calib_cut_roi_states() = 0;

    // The command slots' calls; a kind without the control does nothing.
    virtual void freeze(bool) {}
    virtual void handle_update_Histo() {}
    virtual void upgradeSource(int) {}
    virtual RootCanvas *getRootCanvas() const { return nullptr; }
    virtual void updateCutDefinitionPanel() {}
    virtual void resetCutDefinitionPanel() {}
    virtual void set_applyCUTAct_enablement(bool) {}
    virtual void set_CUTAct_enablement(bool) {}
    virtual QAction *getApplyCUTAct() const { return nullptr; }
    // Energy windows: their calibration dialog and apply-calibration action.
    virtual void setCalibDialogCoefficients(const CalibrationCoefficient &) {}
    virtual void set_applyCalibrationAct_enablement(bool) {}
};

// The two-dimensional windows' extra for the canvas.
class HistoWindow2DView {
public:
    virtual ~HistoWindow2DView() = default;
    // Checked: cuts are drawn and defined on the Y axis.
    virtual QAction *getCUTYAct() const = 0;

    virtual QAction *getCUTXAct() const { return nullptr; }
    virtual QAction *getApplyCUTXAct() const { return nullptr; }
    virtual QAction *getApplyCUTYAct() const { return nullptr; }
    virtual void set_applyCUT2DAct_enablement(bool, bool) {}
    virtual void set_CUT2DAct_enablement(bool, bool) {}
};
