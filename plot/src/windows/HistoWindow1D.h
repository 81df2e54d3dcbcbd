#pragma once

#include "windows/HistoWindow.h"

#include <QList>
#include <QDialog>
#include <QPointer>

class Cut;
class QActionGroup;
class QMenu;
class ROIWidget;
class StatisticsPlotWidget;

// The windows of one channel's one-dimensional spectrum: log Y, the fit
// panel on the frozen copy, the statistics side panel, the single-axis cut
// of the plot type and saving the spectrum. Each concrete window counts
// itself in the store's shown counter of its (channel, plot type).
class HistoWindow1D : public HistoWindow {
    Q_OBJECT

public:
    HistoWindow1D(QWidget *parent, int idx);
    ~HistoWindow1D() override;

    void captureFreezeHisto() override;
    void updateRoiWidget(bool b) override;
    void setRoiWidgetReadonlyMode(bool on) override;
    bool isRoiWidgetVisible() const override;
    bool isRoiWidgetReadonly() const override;
    bool is_roiSelection_state() const override;
    bool is_fit_state() const override;
    void fillROIresults();
    // The fit panel of the fit state; null outside it.
    QDialog *fitPanel() const { return fitDialog; }
    QAction *getLogYAct() const { return logYAct; }
    QAction *getFitAct() const { return fitAct; }
    QAction *getAnalysisAct() const { return analysisAct; }
    QAction *getCUTAct() const { return CUTAct; }
    QAction *getFreezeAct() const { return freezeAct; }
    QAction *getSpectrumAct() const { return spectrumAct; }
    StatisticsPlotWidget *getStatisticsPanel() const { return statisticsPanel; }
    ROIWidget *getRoiPanel() const { return roiWidget; }
    QList<QAction *> analysisItems() const;
    int updateInterval() const { return updateTimer.interval(); }
    QString xReadout() const;
    QString yReadout() const;

signals:
    void roi_signal();

public slots:
    void histogramChanged() override;
    void set_xy(QPointF _xy) override;
    void rootMouseReleased() override;
    void handle_update_Histo() override;
    void forcedDraw() override;
    void Clear_clicked() override;
    void LogY_clicked();
    void Analysis_clicked(bool on);
    void AnalysisGroup_clicked(QAction *item);
    void ApplyCUT_clicked();
    void watch_state_enter() override;
    void freeze_state_enter() override;
    void cutSelection_state_enter() override;
    virtual void roiSelection_state_enter();
    virtual void fit_state_enter();
    void exit_calib_cut_roi_states() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void Initialize();
    void InitStartFSM();
    void releaseShown();

    // The creation rule of the concrete window.
    virtual bool passesCreationTest(unsigned ch) const = 0;
    virtual bool passesKeepTest(unsigned ch) const = 0;
    // The rule a channel replacing a lost one must pass.
    virtual bool passesReplacementTest(unsigned ch) const { return passesCreationTest(ch); }
    // First channel from 0 passing the rule, else the store's last.
    unsigned chooseChannel(bool replacement = false) const;
    void chooseAndCountChannel();
    void upgradeSource(int previous) override;
    // Steps 1 and 2 of a source or level change: count, signal, level. False
    // when the selector names no channel of the store.
    bool takeSelectorChannel();
    // Shows the cut of `variable` for the channel and sets the two actions.
    void showCutState(cutVariable_t variable);
    // The live redraw that ends a source change outside freeze and cut selection.
    void redrawAfterChange(bool rois);
    // The ROI panel exists, is shown and may be edited.
    bool roiDrawingFlag() const;
    bool roiPanelShown() const { return isRoiWidgetVisible(); }
    void setRoiButtons(bool add, bool deleteOne, bool deleteAll, bool fitModes);
    // The time windows: the selector shows the live histogram's unit, and a
    // new unit rescales its X axis.
    void showTimeUnit();
    void rescaleTime(int unit);
    void buildToolBar(bool withCuts);
    const Cut &windowCut() const;
    bool cutDefined() const;
    void setCutActions();

    QAction *logYAct = nullptr;
    QAction *spectrumAct = nullptr;
    QAction *fitAct = nullptr;
    QAction *analysisAct = nullptr;
    ROIWidget *roiWidget = nullptr;
    QState *roiSelectionState = nullptr;
    QState *fitState = nullptr;
    QString labelStyle1D;
    QMenu *analysisMenu = nullptr;
    QActionGroup *analysisGroup = nullptr;
    QAction *statisticsItem = nullptr;
    QAction *roiItem = nullptr;
    QList<QWidget *> analysisWidgets;
    StatisticsPlotWidget *statisticsPanel = nullptr;
    QPointer<QDialog> fitDialog;
    bool counted = false; // the window counts in the store's shown counter

private:
    void hidePanels();
    void showStatisticsPanel();
    void showRoiPanel();
};
