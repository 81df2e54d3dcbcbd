#pragma once

#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

class ChannelQComboBox;
class CTWave;
class DPPBoard;
class QFrame;
class QLabel;
class QMouseEvent;
class QPushButton;
class QState;
class QStateMachine;
class QToolBar;
class RootCanvas;
class WaveCheckQComboBox;

// The oscilloscope view: the traces of the latest captured event of one DPP
// channel, drawn from the store's waveform plot. The window picks the
// board and channel the plot captures, the probe of each of the six trace
// slots (online a choice goes to the controller as "SETTRACE"), and runs a
// four-state machine: idle (no run), run (live), stop (frozen) and single
// (live until one waveform is drawn). Zoom is kept per channel.
class WavesWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int TRACE_SLOTS = 6;

    WavesWindow(QWidget *parent, int slotIndex);
    ~WavesWindow() override;

    ChannelQComboBox *getComSourceChannel() const { return comSourceChannel; }
    // Absolute index of the selected channel.
    int getSourceChannel() const;
    // Rebuilds the source list after a configuration change and keeps
    // `channel` when it is still listed.
    void upgradeSource(int channel);
    void DrawEmptyWave();

    bool is_idle_state() const;
    bool is_run_state() const;
    bool is_stop_state() const;
    bool is_single_state() const;

    QPushButton *singleButton() const { return singleBtn; }
    QPushButton *startStopButton() const { return startStopBtn; }
    const QVector<WaveCheckQComboBox *> &traceSelectors() const { return traces; }
    RootCanvas *getCanvas() const { return canvas; }
    QLabel *xLabel() const { return labelX; }
    QLabel *yLabel() const { return labelY; }
    int updateInterval() const { return updateTimer.interval(); }
    bool isUpdating() const { return updateTimer.isActive(); }

signals:
    void closed(int slotIndex);
    void SrcChanged_signal(unsigned int channel);
    void rootMousePressed_afterDraw(QMouseEvent *event);
    void acqOn();
    void acqOff();
    void waveDrawn();

public slots:
    void handle_refresh_Canvas();
    void handle_update_Histo();
    void rootMousePressed(QMouseEvent *event);
    void rootMouseReleased();
    void UnZoom_clicked();
    void Snap_clicked();
    void set_xy(QPointF xy);
    void trace0Changed(int row);
    void trace1Changed(int row);
    void trace2Changed(int row);
    void trace3Changed(int row);
    void trace4Changed(int row);
    void trace5Changed(int row);
    void sourceChanged(int row);
    void discModeChanged(int channel);
    void analogTracesFineResEnableChanged(int board);
    void acquisitionStatusChanged(int status);
    void idle_state_enter();
    void run_state_enter();
    void stop_state_enter();
    void single_state_enter();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildToolBar();
    void buildControls();
    void buildCanvas();
    void buildStateMachine();
    // The source list: every DPP channel the selector accepts.
    void fillSourceList();
    void fitSourceWidths();
    // The board the plot shows; null while no DPP channel is listed.
    DPPBoard *shownBoard() const;
    // Items of selector k for the plot's board and channel; `building`: the
    // first fill, which also wires it and records its probe on the board.
    void fillTraceSelector(int k, bool building);
    void refillTraceSelectors(int first, int last);
    bool isTraceHidden(int k) const;
    void traceChanged(int k, int row);
    void setUpdateInterval();
    void setButtonStyles(const QString &single, const QString &startStop);

    QStateMachine *machine;
    QState *idleState;
    QState *runState;
    QState *stopState;
    QState *singleState;
    const int slotIndex;
    QToolBar *toolBar = nullptr;
    QPushButton *singleBtn = nullptr;
    QPushButton *startStopBtn = nullptr;
    QAction *unzoomAct = nullptr;
    QAction *snapAct = nullptr;
    QWidget *spacer = nullptr;
    QFrame *controlsFrame = nullptr;
    QWidget *sourcePanel = nullptr;
    ChannelQComboBox *comSourceChannel = nullptr;
    const QString fontStyle;
    const QString borderStyle;
    const QString comboStyle;
    const QString buttonStyle;
    const QString greenButtonStyle;
    const QString redButtonStyle;
    QVector<WaveCheckQComboBox *> traces;
    QLabel *labelX = nullptr;
    QLabel *labelY = nullptr;
    RootCanvas *canvas = nullptr;
    QTimer refreshTimer;
    QTimer updateTimer;
};
