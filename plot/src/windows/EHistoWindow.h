#pragma once

#include "widgets/SubtractionDialog.h"
#include "widgets/CalibrationDialog.h"
#include "core/Histogram1D.h"
#include "windows/HistoWindow1D.h"

#include <vector>

class CalibrationCoefficient;

// The energy spectrum of one channel, with the two tasks the energy window
// adds to its family: calibration (the calibration dialog over the frozen
// spectrum, the coefficients stored at OK and reported as "SET" lines, and
// the switch between calibrated units and ADC channels for every histogram
// that carries the channel's energy calibration) and background
// subtraction (the spectrum as a rate beside a background read from a
// file; on OK the live-time-scaled background is taken off the counts).
class EHistoWindow : public HistoWindow1D {
    Q_OBJECT

public:
    // One histogram axis carrying a channel's energy calibration.
    struct CalibrationTarget {
        unsigned channel;
        plotType_t plot;
        axisType_t axis;
        bool operator==(const CalibrationTarget &) const = default;
    };

    EHistoWindow(QWidget *parent, int idx);
    ~EHistoWindow() override;

    // In switching order; only channels the store holds.
    static std::vector<CalibrationTarget> calibrationTargets(unsigned channel);

    void set_calibrationAct_enablement(bool enable);
    void set_applyCalibrationAct_enablement(bool enable) override;
    void set_subtractionAct_enablement(bool enable);
    void setCalibDialogCoefficients(const CalibrationCoefficient &coefficients) override;
    bool is_calibration_state() const override;
    bool is_subtraction_state() const;

    QAction *getCalibrationAct() const { return calibrationAct; }
    QAction *getApplyCalibrationAct() const { return applyCalibrationAct; }
    QAction *getSubtractionAct() const { return subtractionAct; }
    CalibrationDialog &calibrationDialog() { return calibDialog; }
    SubtractionDialog &subtractionDialog() { return subDialog; }
    const velk::root::Histogram1D &subtrahendHisto() const { return subtrahend; }

signals:
    void CalibrationApply_signal(uint chidx);
    void calibrate_signal();

public slots:
    void histogramChanged() override;
    void set_xy(QPointF _xy) override;
    void ApplyCalibration_clicked();
    void SetCalibration();
    void CancelCalibration();
    void ApplySubtraction();
    void DiscardSubtraction();
    void SetupSubtrahendHisto(QString _filename);
    void ChangeBaseBkgDraw(bool _enbase, bool _enbkg);
    void watch_state_enter() override;
    void freeze_state_enter() override;
    void calibration_state_enter();
    void subtraction_state_enter();
    void cutSelection_state_enter() override;
    void roiSelection_state_enter() override;
    void fit_state_enter() override;
    void exit_calib_cut_roi_states() override;

protected:
    bool passesCreationTest(unsigned ch) const override;
    bool passesKeepTest(unsigned ch) const override;

private:
    void Initialize();
    void InitStartFSM();
    void buildEnergyToolBar();
    void disableEnergyActions();
    // The dialog's lines leave the canvas, one per calibration point.
    void clearCalibrationLines();
    void setTargetCoefficients();

    QState *calibrationState = nullptr;
    QState *subtractionState = nullptr;
    QAction *calibrationAct = nullptr;
    QAction *applyCalibrationAct = nullptr;
    QAction *subtractionAct = nullptr;
    CalibrationDialog calibDialog;
    SubtractionDialog subDialog;
    velk::root::Histogram1D subtrahend;
    // A subtrahend read and scaled to counts per second: only then is it
    // subtracted.
    bool subtrahendScaled = false;
};
