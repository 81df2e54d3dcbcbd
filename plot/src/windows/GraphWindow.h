#pragma once

#include "canvas/GraphWindowView.h"

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

class ChannelQComboBox;
class FitPanelDialog;
class McsCheckQComboBox;
class QAction;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QState;
class QStateMachine;
class QToolBar;
class RootCanvas;
class SettingsGraphWidget;

// The count-rate graph of one channel: up to ten rate traces, each chosen
// and coloured by its trace selector, against run time or as rate
// histograms. The graph belongs to the store; the window picks the channel
// and the traces, pulls the drawing once a second while a run is in
// progress and it watches, and offers zoom, log Y, a fit, a snapshot and a
// save request. One of the main window's six plot slots; every window
// counts once in the store's shown count of its channel's graph.
class GraphWindow : public QWidget, public GraphWindowView {
    Q_OBJECT
public:
    static constexpr int TRACE_SELECTORS = 10;

    GraphWindow(QWidget *parent, int idx);
    ~GraphWindow() override;

    unsigned getCurrentGraphIndex() const override { return currentChannel; }
    ChannelQComboBox *getComSourceChannel() const { return comSourceChannel; }
    void updateGraph(bool on);
    void forcedDraw();
    bool is_watch_state() const;
    bool is_notrefresh_state() const;
    bool is_fit_state() const;
    // The particle labels of a PSD channel on items 8 and 9.
    void updateTraceLabels();
    void upgradeSource(int channel);
    void show_settings_widget();
    void hide_settings_widget();

    const QVector<McsCheckQComboBox *> &traceSelectors() const { return traces; }
    RootCanvas *getCanvas() const { return canvas; }
    SettingsGraphWidget *getSettingsWidget() const { return settingsWidget; }
    QToolBar *getToolBar() const { return toolBar; }
    QAction *getFitAct() const { return fitAct; }
    QAction *getLogYAct() const { return logYAct; }
    QAction *getSettingsAct() const { return settingsAct; }
    QLabel *xLabel() const { return labelX; }
    QLabel *yLabel() const { return labelY; }
    bool isPulling() const { return dataTimer.isActive(); }

signals:
    void closed(int idx);
    void SrcChanged_signal(unsigned int channel);
    void saveGraph_signal(unsigned int channel, int plotType, int filterLevel);
    void stopRefresh_signal();
    void startRefresh_signal();
    void rootMousePressed_afterDraw(QMouseEvent *event);

public slots:
    void rootMousePressed(QMouseEvent *event);
    void rootMouseReleased();
    void handle_refresh_Canvas();
    void handle_update_Graph();
    void drawUnzoomedGraph();
    void Settings_clicked();
    void UnZoom_clicked();
    void LogY_clicked();
    void Snap_clicked();
    void Save_clicked();
    void updateColorVisibility();
    void setFitActEnablement();
    void set_xy(QPointF xy);
    void sourceChanged();
    void watch_state_enter();
    void notrefresh_state_enter();
    void fit_state_enter();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void Initialize();
    void InitStartFSM();
    void buildToolBar();
    void buildSourceFrame();
    void buildCanvasArea();
    void fillSourceList();
    void fitSourceWidths();
    // The lowest enabled, active channel whose graph no window shows; the
    // store's last channel when there is none.
    unsigned firstFreeChannel() const;
    bool hasGraph(unsigned channel) const;
    bool channelHasPSD(unsigned channel) const;
    // Items 0 to 7, and 8 and 9 for a PSD channel.
    void fillTraceItems(McsCheckQComboBox &selector);
    void setTraceSelectorsEnabled(bool on);
    void drawGraph();

    QStateMachine *machine;
    QState *watchState;
    QState *notrefreshState;
    QState *fitState;
    const int slotIndex;
    unsigned currentChannel = 0;
    QToolBar *toolBar = nullptr;
    QAction *unzoomAct = nullptr;
    QAction *logYAct = nullptr;
    QAction *settingsAct = nullptr;
    QAction *snapAct = nullptr;
    QAction *saveAct = nullptr;
    QAction *fitAct = nullptr;
    QWidget *sourceFrame = nullptr;
    QWidget *sourceContainer = nullptr;
    ChannelQComboBox *comSourceChannel = nullptr;
    QVector<McsCheckQComboBox *> traces;
    const QString comboStyle;
    const QString labelStyle;
    const QString panelFontStyle;
    const QString frameStyle;
    QLabel *labelX = nullptr;
    QLabel *labelY = nullptr;
    QHBoxLayout *canvasLayout = nullptr;
    RootCanvas *canvas = nullptr;
    SettingsGraphWidget *settingsWidget = nullptr;
    QPointer<FitPanelDialog> fitDialog;
    QTimer refreshTimer;
    QTimer dataTimer;
};
