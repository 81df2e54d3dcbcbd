#pragma once

#include "common/Enumerations.h"
#include "canvas/HistoWindowView.h"

#include <QPointF>
#include <QState>
#include <QStateMachine>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class CCutDefinitionPanel;
class ChannelQComboBox;
class CTHisto;
class QAction;
class QComboBox;
class QGridLayout;
class QLabel;
class QMouseEvent;
class QToolBar;
class RootCanvas;
namespace velk::root {
class Pad;
}

// The base of every histogram window: one channel's histogram of one plot
// type at the filter level of its "Dataset" selector, drawn live from the
// store while a run is open and the window watches, or as a private frozen
// copy. Cuts leave the window only as "SET" lines for the controller.
//
// A concrete window sets the plot type, then calls its own Initialize (which
// chooses the channel, then the family's and this Initialize) and its
// family's InitStartFSM. The main window keeps it in slot `idx` and deletes
// it on `closed`. GUI thread only.
class HistoWindow : public QWidget, public HistoWindowView {
    Q_OBJECT

public:
    HistoWindow(QWidget *parent, int idx);
    ~HistoWindow() override;

    plotType_t getType() const override { return plotType; }
    unsigned getCurrentHistoIndex() const override { return channel; }
    // std::out_of_range for a channel past the store or a plot type above 6.
    CTHisto *getHistoReal() const;
    CTHisto *getHistoFreeze() const override { return histoFreeze.get(); }
    RootCanvas *getRootCanvas() const override { return canvas; }
    ChannelQComboBox *getComSourceChannel() const override { return comSourceChannel; }
    QAction *getApplyCUTAct() const override { return applyCUTAct; }
    QToolBar *getToolBar() const { return toolBar; }

    bool is_initialize_state() const override { return watchState == nullptr; }
    bool is_watch_state() const;
    bool is_freeze_state() const;
    bool is_cutSelection_state() const override;
    bool is_notrefresh_state() const;

    // Pause (true) and resume the live refresh around a configuration change.
    void freeze(bool stop) override;
    void updateHistogram(bool start);
    void updateCutDefinitionPanel() override;
    void set_applyCUTAct_enablement(bool enable) override;
    void set_CUTAct_enablement(bool enable) override;
    void reinitQComboSource();

    virtual void captureFreezeHisto();
    void upgradeSource(int previous) override = 0;
    void resetCutDefinitionPanel() override;
    void updateRoiWidget(bool) override {}
    void setRoiWidgetReadonlyMode(bool) override {}
    bool isRoiWidgetVisible() const override { return false; }
    bool isRoiWidgetReadonly() const override { return false; }
    bool is_calibration_state() const override { return false; }
    bool is_roiSelection_state() const override { return false; }
    virtual bool is_fit_state() const { return false; }

signals:
    void closed(int _idx);
    void SrcChanged_signal(uint chidx);
    void rootMousePressed_afterDraw(QMouseEvent *_e);
    void saveSpectrum_signal(uint _chidx, int _type, int _filterlevel);
    void watch_signal();
    void freeze_signal();
    void stopRefresh_signal();
    void startRefresh_signal();
    void cut_signal();

public slots:
    void rootMousePressed(QMouseEvent *e);
    void rootMouseReleased() override;
    void handle_refresh_Canvas();
    void handle_update_Histo() override;
    virtual void forcedDraw();
    virtual void Clear_clicked();
    void UnZoom_clicked();
    void Snap_clicked();
    void Spectrum_clicked();
    virtual void set_xy(QPointF xy) = 0;
    virtual void histogramChanged() = 0;
    virtual void TimeScaleClicked(int) {}
    void FilterClicked();
    virtual void watch_state_enter();
    virtual void freeze_state_enter();
    void notrefresh_state_enter();
    virtual void cutSelection_state_enter();
    void exit_calib_cut_roi_states() override;

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    void Initialize();
    void InitStartFSM();

    // Copies the live histogram; false (and the memory pop-up) when memory
    // runs out, leaving no frozen copy.
    bool takeFrozenCopy();
    // Offline spectra or imported spectra: the data cannot change.
    static bool spectraOnlyMode();
    static bool isBoardChannel(unsigned ch);
    // Position of the channel's board in the configuration; -1 for a virtual channel.
    static int boardOf(unsigned ch);
    // The board index (-1 for a virtual channel) and index on the board.
    static void boardAndIndex(unsigned ch, int &board, int &indexOnBoard);
    // Writes two "SET" lines zeroing the cut unless both edges already are
    // the calibrated zero of `histo` on `axis`.
    static void resetCutEdges(cutVariable_t variable, unsigned cutChannel, CTHisto &histo,
                              axisType_t axis);
    void setSourceEnabledByMode();
    // Keeps the range the canvas shows (Y in real values) as the plot's axis
    // record and on every level of the frozen copy, which redraws and fits
    // take it from.
    void keepShownRanges(double ymin, double ymax);
    // The canvas's pad emptied for a new picture.
    velk::root::Pad &clearedPad();
    bool runOpen() const;
    // The machine is in the state (false before the state is built).
    bool inState(QState *state) const {
        return state != nullptr && machine.configuration().contains(state);
    }

    int idx;
    plotType_t plotType = static_cast<plotType_t>(-1);
    unsigned channel = 0;
    std::unique_ptr<CTHisto> histoFreeze;
    QStateMachine machine;
    QState *watchState = nullptr;
    QState *cutSelectionState = nullptr;
    QState *freezeState = nullptr;
    QState *notrefreshState = nullptr;
    QToolBar *toolBar = nullptr;
    QAction *clearAct = nullptr;
    QAction *unzoomAct = nullptr;
    QAction *snapAct = nullptr;
    QAction *CUTAct = nullptr;
    QAction *applyCUTAct = nullptr;
    QAction *freezeAct = nullptr;
    QString labelStyle;
    QString barStyle;
    QString comboStyle;
    QWidget *sourceContainer = nullptr;
    ChannelQComboBox *comSourceChannel = nullptr;
    QWidget *filterContainer = nullptr;
    QComboBox *comFilter = nullptr;
    QWidget *timeScaleContainer = nullptr;
    QComboBox *comTimeScale = nullptr;
    CCutDefinitionPanel *cutPanel = nullptr;
    QLabel *xLabel = nullptr;
    QLabel *yLabel = nullptr;
    QWidget *canvasContainer = nullptr;
    QGridLayout *canvasLayout = nullptr;
    RootCanvas *canvas = nullptr;
    QTimer updateTimer;
    QTimer refreshTimer;

private:
    void initQComboSource(QWidget *bar);
    void offerChannels();
    void fixSourceWidths();
};
