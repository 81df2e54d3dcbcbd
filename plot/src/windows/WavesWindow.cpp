/*
 * Shows the waveforms of one channel, with a selector for each trace. The data sits in the CTWave
 * of DataProcess; this window tells it which board and channel to capture, and updateTimer makes
 * handle_update_Histo draw it while refreshTimer repaints the canvas. A state machine (idle, run,
 * stop, single) decides when updateTimer runs, driven by the acquisition signals, the two buttons
 * and waveDrawn. The plot's board index is the shared key: shownBoard and the trace selectors read
 * it, so sourceChanged sets it before it refills them.
 */
#include "windows/WavesWindow.h"

#include "analysis/DataProcess.h"
#include "widgets/ChannelQComboBox.h"
#include "widgets/CQComboBox.h"
#include "common/Logger.h"
#include "common/SafeFileName.h"
#include "widgets/WaveCheckQComboBox.h"
#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "root/CTWave.h"
#include "canvas/RootCanvas.h"
#include "windows/PlotWindowStyle.h"
#include "windows/Snapshot.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QState>
#include <QStateMachine>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const QString kImages = QStringLiteral(":gui/src/main/resources/images/");
const QString kLogSource = QStringLiteral("../src/windows/WavesWindow");
// Above this many samples per trace a redraw takes long: refresh slower.
constexpr int kLongTraceSamples = 9999;
constexpr int kLongTraceIntervalMs = 1000;
constexpr int kShortTraceIntervalMs = 300;
// A plot without a capture for longer than this shows the empty frame.
constexpr qint64 kStaleWaveMs = 1000;

// Asked for anew at each use and not kept, because the plot can go before the window does. Null
// without a store or a plot; callers then skip the drawing.
CTWave *wavePlot() {
    DataProcess *store = DataProcess::i();
    return store != nullptr ? store->wavePlot : nullptr;
}

bool isOnline() {
    return Configuration::i()->runningMode == ONLINE;
}

// Slots beyond the first analog one are only recorded live or in board
// buffers.
bool carriesAllTraces() {
    const Configuration &config = *Configuration::i();
    return config.runningMode == ONLINE || config.offlineMode == OFFLINE_BUFFERS;
}

// The background goes into the style sheet as it is, so it has to be empty or a complete
// declaration with its closing semicolon; otherwise it would run into border-style.
QString pushButtonStyle(const QString &background) {
    return QStringLiteral("QPushButton{ ") + background +
           QStringLiteral("border-style: outset; border-width: 1px; border-color: rgb(96,96,96); "
                          "padding: 6px; margin: 3px; ") +
           plotstyle::font(10) +
           QStringLiteral("}QPushButton:pressed{ border-style: inset; }QPushButton:disabled{ "
                          "background-color: lightgrey; }");
}

// Slots are numbered through, analog first, then digital, while the board counts each kind from 0.
// With ANALOG_TRACE_SLOTS at 2, slot 3 would be digital trace 1. displayedProbe and
// setDisplayedProbe split the number the same way.
DPPBoard::ProbeList availableProbes(const DPPBoard &board, int k) {
    return k < ANALOG_TRACE_SLOTS ? board.getAvailableAnalogTraces(k)
                                  : board.getAvailableDigitalTraces(k - ANALOG_TRACE_SLOTS);
}

Waveforms::virtualProbe_t displayedProbe(const DPPBoard &board, int k) {
    return k < ANALOG_TRACE_SLOTS ? board.getDisplayedAnalogTrace(k)
                                  : board.getDisplayedDigitalTrace(k - ANALOG_TRACE_SLOTS);
}

void setDisplayedProbe(DPPBoard &board, int k, Waveforms::virtualProbe_t probe) {
    if (k < ANALOG_TRACE_SLOTS)
        board.setDisplayedAnalogTrace(k, probe);
    else
        board.setDisplayedDigitalTrace(k - ANALOG_TRACE_SLOTS, probe);
}

} // namespace

WavesWindow::WavesWindow(QWidget *parent, int slotIndex)
    : QWidget(parent), machine(new QStateMachine(this)), idleState(new QState(machine)),
      runState(new QState(machine)), stopState(new QState(machine)),
      singleState(new QState(machine)), slotIndex(slotIndex), fontStyle(plotstyle::font(10)),
      borderStyle(plotstyle::border()), comboStyle(plotstyle::combo()),
      buttonStyle(pushButtonStyle(QString())),
      greenButtonStyle(pushButtonStyle(QStringLiteral("background-color: limegreen; "))),
      redButtonStyle(pushButtonStyle(QStringLiteral("background-color: lightcoral; "))),
      traces(TRACE_SLOTS, nullptr) {
    // An accepted close also schedules the deletion of the window, so a pointer to it must be
    // dropped once closed has been emitted.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolBar();
    buildControls();
    buildCanvas();
    layout->addWidget(toolBar);
    layout->addWidget(controlsFrame);
    layout->addWidget(canvas, 1);

    // buildControls connects the selector only after choosing a row, so the first source is
    // handled here, once the canvas exists. The qualified call gives the plain row, which
    // sourceChanged turns into a channel.
    sourceChanged(comSourceChannel->QComboBox::currentIndex());
    setWindowIcon(QIcon(kImages + QStringLiteral("icon32x32.png")));
    buildStateMachine();
}

WavesWindow::~WavesWindow() {
    machine->stop();
    updateTimer.stop();
    refreshTimer.stop();
}

void WavesWindow::buildToolBar() {
    toolBar = new QToolBar(this);
    singleBtn = new QPushButton(tr("Single"), toolBar);
    startStopBtn = new QPushButton(tr("Start/Stop"), toolBar);
    singleBtn->setStyleSheet(buttonStyle);
    startStopBtn->setStyleSheet(buttonStyle);
    toolBar->addWidget(singleBtn);
    toolBar->addWidget(startStopBtn);
    toolBar->addSeparator();
    unzoomAct = toolBar->addAction(QIcon(kImages + QStringLiteral("unzoom.png")), tr("&UnZoom"));
    unzoomAct->setStatusTip(tr("UnZoom Histogram"));
    toolBar->addSeparator();
    snapAct = toolBar->addAction(QIcon(kImages + QStringLiteral("screenshot.png")), tr("Snapshot"));
    snapAct->setStatusTip(tr("Take a snapshot of current waveform"));
    spacer = plotstyle::addToolBarSpacer(toolBar);
    connect(unzoomAct, &QAction::triggered, this, &WavesWindow::UnZoom_clicked);
    connect(snapAct, &QAction::triggered, this, &WavesWindow::Snap_clicked);
}

void WavesWindow::buildControls() {
    controlsFrame = new QFrame(this);
    controlsFrame->setStyleSheet(plotstyle::frame());
    auto *row = new QHBoxLayout(controlsFrame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    comSourceChannel = new ChannelQComboBox(controlsFrame);
    comSourceChannel->setStyleSheet(comboStyle);
    comSourceChannel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    sourcePanel = plotstyle::sourcePanel(controlsFrame, fontStyle, comSourceChannel);
    fillSourceList();
    comSourceChannel->setMinimumHeight(
        static_cast<int>(1.2 * comSourceChannel->minimumSizeHint().height()));
    fitSourceWidths();

    // The plot captures the first listed channel; with none listed it has
    // no board to capture from.
    CTWave *plot = wavePlot();
    const Configuration &config = *Configuration::i();
    const DPPChannel *first = config.GetDPPChannel(
        static_cast<unsigned>(ChannelQComboBox::chidx_from_chidxActive(0)));
    comSourceChannel->setCurrentIndex(ChannelQComboBox::chidx_from_chidxActive(0));
    if (plot != nullptr) {
        // Set before the selectors are filled, since shownBoard reads the plot's board; -1 makes
        // it return null, and isTraceHidden then hides each selector.
        plot->setBoard(first != nullptr ? config.boards.indexOf(first->board) : -1);
        plot->setChannel(first != nullptr ? static_cast<int>(first->index) : -1);
    }

    row->addSpacing(5);
    row->addWidget(sourcePanel);
    auto *gap = new QLabel(controlsFrame);
    gap->setStyleSheet(QStringLiteral("border: none"));
    row->addWidget(gap);
    for (int k = 0; k < TRACE_SLOTS; ++k) {
        fillTraceSelector(k, true);
        row->addWidget(traces[k]);
        if (k == 1 || k == TRACE_SLOTS - 1)
            row->addSpacing(10);
    }

    QWidget *coordinates = plotstyle::readoutBox(controlsFrame, fontStyle, labelX, labelY);
    row->addWidget(coordinates);
    row->addSpacing(10);

    // Connected last: sourceChanged may clear the canvas, which buildCanvas has yet to create.
    connect(comSourceChannel, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &WavesWindow::sourceChanged);
}

void WavesWindow::buildCanvas() {
    canvas = new RootCanvas(WAVEFORM, this, nullptr);
    canvas->Clear();
    canvas->SetBorderMode(0);
    canvas->SetGrid(1, 1);
    if (CTWave *plot = wavePlot()) {
        plot->resetWaves();
        plot->setYaxisRange();
        plot->updateVisibility({traces.cbegin(), traces.cend()});
        plot->singleAnalogDraw(0, canvas->cd(0));
        canvas->Update();
    }
    // A press comes here first, so that rootMousePressed can stop the updates before the canvas
    // gets the event back through rootMousePressed_afterDraw.
    connect(canvas, &RootCanvas::mousePressed, this, &WavesWindow::rootMousePressed);
    connect(this, &WavesWindow::rootMousePressed_afterDraw, canvas,
            &RootCanvas::mousePressed_afterDraw);
    connect(canvas, &RootCanvas::mouseReleased, this, &WavesWindow::rootMouseReleased);
    connect(canvas, &RootCanvas::send_xy, this, &WavesWindow::set_xy);

    connect(&updateTimer, &QTimer::timeout, this, &WavesWindow::handle_update_Histo);
    connect(&refreshTimer, &QTimer::timeout, this, &WavesWindow::handle_refresh_Canvas);
    setUpdateInterval();
    updateTimer.start();
    refreshTimer.start(100);
}

// The buttons do nothing in idle, where they are disabled. From run, stop and single the end of
// the acquisition leads back to idle. A new source takes stop and single to run, while run stays
// as it is. waveDrawn counts only in single, which thus ends in stop after one drawn capture.
void WavesWindow::buildStateMachine() {
    connect(idleState, &QState::entered, this, &WavesWindow::idle_state_enter);
    connect(runState, &QState::entered, this, &WavesWindow::run_state_enter);
    connect(stopState, &QState::entered, this, &WavesWindow::stop_state_enter);
    connect(singleState, &QState::entered, this, &WavesWindow::single_state_enter);

    idleState->addTransition(this, &WavesWindow::acqOn, runState);
    runState->addTransition(this, &WavesWindow::acqOff, idleState);
    runState->addTransition(startStopBtn, &QPushButton::clicked, stopState);
    runState->addTransition(singleBtn, &QPushButton::clicked, singleState);
    stopState->addTransition(this, &WavesWindow::acqOff, idleState);
    stopState->addTransition(startStopBtn, &QPushButton::clicked, runState);
    stopState->addTransition(this, &WavesWindow::SrcChanged_signal, runState);
    stopState->addTransition(singleBtn, &QPushButton::clicked, singleState);
    singleState->addTransition(this, &WavesWindow::acqOff, idleState);
    singleState->addTransition(this, &WavesWindow::waveDrawn, stopState);
    singleState->addTransition(startStopBtn, &QPushButton::clicked, runState);
    singleState->addTransition(this, &WavesWindow::SrcChanged_signal, runState);

    const DataProcess *store = DataProcess::i();
    // A window opened during an acquisition has missed acqOn, so the store's flag chooses the
    // first state.
    const bool runOpen = store != nullptr && store->acquisitionRunning != 0;
    machine->setInitialState(runOpen ? runState : idleState);
    // start only schedules the entry: until the event loop runs, no state is active and the four
    // state tests return false.
    machine->start();
}

// Inserting into an empty list selects its first row, so upgradeSource blocks signals around this,
// and buildControls connects afterwards.
void WavesWindow::fillSourceList() {
    const Configuration &config = *Configuration::i();
    for (unsigned ch = 0; ch < config.GetNumberOfDPPChannels(); ++ch) {
        const DPPChannel *channel = config.GetDPPChannel(ch);
        comSourceChannel->insertItem(static_cast<int>(ch), channel->GetName(),
                                     config.boards.indexOf(channel->board));
    }
}

// The panel follows the selector's new width: a hint of 100 gives 118 for the selector and 141 for
// the panel, the fraction of 141.6 being cut off.
void WavesWindow::fitSourceWidths() {
    comSourceChannel->setFixedWidth(comSourceChannel->sizeHint().width() + 18);
    sourcePanel->setFixedWidth(static_cast<int>(1.2 * comSourceChannel->width()));
}

int WavesWindow::getSourceChannel() const {
    return comSourceChannel->currentIndex();
}

// Follows the plot's board, not the selector's row, so after a change of source it is right only
// once setBoard has run.
DPPBoard *WavesWindow::shownBoard() const {
    const CTWave *plot = wavePlot();
    if (plot == nullptr || plot->getBoard() < 0)
        return nullptr;
    return Configuration::i()->GetBoard(static_cast<unsigned>(plot->getBoard()));
}

// The tests run from the general to the particular. A board and a probe for the slot come first,
// even for the first analog trace; that one is then shown in each mode, the others only where they
// are recorded. Fine analog resolution takes away digital traces 1 and 2.
bool WavesWindow::isTraceHidden(int k) const {
    const DPPBoard *board = shownBoard();
    if (board == nullptr || availableProbes(*board, k).isEmpty())
        return true;
    if (k == ANALOG_TRACE_0)
        return false;
    if (!carriesAllTraces())
        return true;
    return (k == DIGITAL_TRACE_1 || k == DIGITAL_TRACE_2) && board->analogTracesFineRes;
}

// Serves both the first build and the later refills. Building creates the selector, connects it
// and writes the chosen probe back to the board; a refill expects an emptied selector with blocked
// signals and leaves the board's setting alone.
void WavesWindow::fillTraceSelector(int k, bool building) {
    if (building)
        traces[k] = new WaveCheckQComboBox(controlsFrame, k);
    WaveCheckQComboBox *selector = traces[k];
    DPPBoard *board = shownBoard();
    const CTWave *plot = wavePlot();
    if (board != nullptr) {
        const int boardIndex = plot->getBoard();
        const int channel = plot->getChannel();
        const Waveforms::virtualProbe_t shown = displayedProbe(*board, k);
        int current = -1;
        for (Waveforms::virtualProbe_t probe : availableProbes(*board, k)) {
            const QString text = k < ANALOG_TRACE_SLOTS
                                     ? Waveforms::getStringValue(probe, boardIndex, channel)
                                     : Waveforms::getStringValue(probe, 0, 0);
            selector->insertItem(selector->count(), text, probe);
            // The first match wins if a probe is listed twice. Without a match the row stays where
            // the insertions left it.
            if (probe == shown && current < 0)
                current = selector->count() - 1;
        }
        if (current >= 0)
            selector->setCurrentIndex(current);
    }
    if (building)
        selector->setHeight();
    selector->setWidth();

    if (building) {
        // The signal carries only the row, so each slot number has a member function of its own;
        // the table's order is the slot order.
        static constexpr void (WavesWindow::*traceSlots[TRACE_SLOTS])(int) = {
            &WavesWindow::trace0Changed, &WavesWindow::trace1Changed,
            &WavesWindow::trace2Changed, &WavesWindow::trace3Changed,
            &WavesWindow::trace4Changed, &WavesWindow::trace5Changed};
        connect(selector->getCombo(), qOverload<int>(&QComboBox::currentIndexChanged), this,
                traceSlots[k]);
        if (CTWave *wave = wavePlot()) {
            if (k < ANALOG_TRACE_SLOTS)
                wave->recreateAnalogWave(k);
            else
                wave->recreateDigitalWave(k - ANALOG_TRACE_SLOTS);
        }
        if (board != nullptr) {
            // The board takes over what the selector shows: if its own probe was not in the list,
            // it gets the selected row's, and 0 if no row is selected.
            const int current = selector->currentIndex();
            setDisplayedProbe(*board, k, current >= 0 ? selector->probeAt(current) : 0);
        }
    }
    const bool hidden = isTraceHidden(k);
    selector->setVisible(!hidden);
    if (building && !hidden && !isOnline())
        selector->setEnabled(false);
}

// Clearing and filling a combo moves its current row. Unblocked, this would reach traceChanged,
// which online sends the passing row's probe to the board and logs an error for row -1.
void WavesWindow::refillTraceSelectors(int first, int last) {
    for (int k = first; k <= last; ++k)
        traces[k]->getCombo()->blockSignals(true);
    for (int k = first; k <= last; ++k) {
        traces[k]->clear();
        fillTraceSelector(k, false);
    }
    for (int k = first; k <= last; ++k)
        traces[k]->getCombo()->blockSignals(false);
}

// Makes the plot capture another channel and rebuilds what depends on it. On the same board the
// waves are only reset; on another one they are recreated.
void WavesWindow::sourceChanged(int row) {
    if (row < 0)
        return;
    const int channel = ChannelQComboBox::chidx_from_chidxActive(row);
    // Sent before the plot is touched, so the state machine hears of the choice even if there is
    // no plot.
    emit SrcChanged_signal(static_cast<unsigned>(channel));

    CTWave *plot = wavePlot();
    if (plot == nullptr)
        return;
    const Configuration &config = *Configuration::i();
    const DPPChannel *dpp = config.GetDPPChannel(static_cast<unsigned>(channel));
    const int previousBoard = plot->getBoard();
    plot->setBoard(dpp != nullptr ? config.boards.indexOf(dpp->board) : -1);
    plot->setChannel(dpp != nullptr ? static_cast<int>(dpp->index) : -1);
    const bool boardChanged = plot->getBoard() != previousBoard;
    if (!boardChanged) {
        plot->resetWaves();
    } else {
        // The pad holds the traces about to be replaced.
        canvas->Clear();
        for (int slot = 0; slot < ANALOG_TRACE_SLOTS; ++slot)
            plot->recreateAnalogWave(slot);
        for (int slot = 0; slot < DIGITAL_TRACE_SLOTS; ++slot)
            plot->recreateDigitalWave(slot);
    }
    plot->setXaxisRange();
    plot->setYaxisRange();
    // Comes after setBoard and setChannel, since the probe lists and their names are taken from
    // them.
    refillTraceSelectors(0, TRACE_SLOTS - 1);
    // Lays the frame out again for the new board's selector widths.
    if (boardChanged && isVisible()) {
        showMaximized();
        showNormal();
    }
    // In idle updateTimer is stopped, so no later update would show the new frame.
    if (is_idle_state())
        DrawEmptyWave();
}

void WavesWindow::upgradeSource(int channel) {
    comSourceChannel->blockSignals(true);
    comSourceChannel->clear();
    fillSourceList();
    fitSourceWidths();
    comSourceChannel->blockSignals(false);

    // Read after the refill, which itself may have moved the row with signals blocked. If
    // setCurrentIndex then changes nothing, no signal comes, and sourceChanged is called by hand.
    const int shownBefore = comSourceChannel->currentIndex();
    const Channel *wanted =
        channel >= 0 ? Configuration::i()->GetChannel(static_cast<unsigned>(channel)) : nullptr;
    const int chosen = wanted != nullptr && wanted->enabled && wanted->isActive()
                           ? channel
                           : ChannelQComboBox::chidx_from_chidxActive(0);
    comSourceChannel->setCurrentIndex(chosen);
    // The trace selectors follow the source even when the row did not move.
    if (comSourceChannel->currentIndex() == shownBefore)
        sourceChanged(comSourceChannel->QComboBox::currentIndex());
}

void WavesWindow::DrawEmptyWave() {
    CTWave *plot = wavePlot();
    if (plot == nullptr)
        return;
    canvas->Clear();
    plot->resetWaves();
    plot->setFillStyle(3001);
    plot->setDefaultColors();
    plot->setLineWidth(2);
    velk::root::Pad &pad = canvas->cd(0);
    plot->setXaxisRange();
    plot->setYaxisRange();
    plot->singleAnalogDraw(0, pad);
}

void WavesWindow::traceChanged(int k, int row) {
    static constexpr int kLogLines[TRACE_SLOTS] = {488, 500, 512, 524, 536, 548};
    WaveCheckQComboBox *selector = traces[k];
    // Row -1 arrives when a combo loses its last entry; it and rows past the end are logged and
    // change nothing.
    if (row < 0 || row >= selector->count()) {
        Logger::LogString(LoggerSeverity::ERROR, kLogLines[k], kLogSource,
                          QStringLiteral("Set trace %1 to %2 ILLEGAL").arg(k).arg(row));
        return;
    }
    if (!isOnline())
        return;
    CTWave *plot = wavePlot();
    DPPBoard *board = shownBoard();
    if (plot == nullptr || board == nullptr)
        return;
    const int probe = selector->itemData(row, Qt::UserRole).toInt();
    CommandSTDout::setTrace(plot->getBoard(), static_cast<traceType_t>(k), probe);
    setDisplayedProbe(*board, k, probe);
}

void WavesWindow::trace0Changed(int row) {
    traceChanged(0, row);
}
void WavesWindow::trace1Changed(int row) {
    traceChanged(1, row);
}
void WavesWindow::trace2Changed(int row) {
    traceChanged(2, row);
}
void WavesWindow::trace3Changed(int row) {
    traceChanged(3, row);
}
void WavesWindow::trace4Changed(int row) {
    traceChanged(4, row);
}
void WavesWindow::trace5Changed(int row) {
    traceChanged(5, row);
}

void WavesWindow::discModeChanged(int channel) {
    const CTWave *plot = wavePlot();
    const Configuration &config = *Configuration::i();
    const DPPChannel *dpp =
        channel >= 0 ? config.GetDPPChannel(static_cast<unsigned>(channel)) : nullptr;
    // A change on another channel leaves the selectors alone: their analog names are built for the
    // plot's board and channel.
    if (plot == nullptr || dpp == nullptr ||
        config.boards.indexOf(dpp->board) != plot->getBoard() ||
        static_cast<int>(dpp->index) != plot->getChannel())
        return;
    // Some analog probe names follow the discrimination mode.
    refillTraceSelectors(ANALOG_TRACE_0, ANALOG_TRACE_1);
}

void WavesWindow::analogTracesFineResEnableChanged(int board) {
    const CTWave *plot = wavePlot();
    if (plot == nullptr || board != plot->getBoard())
        return;
    for (int k : {DIGITAL_TRACE_1, DIGITAL_TRACE_2})
        traces[k]->setVisible(!isTraceHidden(k));
}

// Each status but 1 counts as the end of the run. Repeats change nothing: acqOn has a transition
// only from idle, and acqOff has none there.
void WavesWindow::acquisitionStatusChanged(int status) {
    if (status == 1)
        emit acqOn();
    else
        emit acqOff();
}

// Traces of 9999 samples still refresh every 300 ms, those of 10000 every 1000 ms. Called after
// each drawn capture, since the trace length may have changed meanwhile.
void WavesWindow::setUpdateInterval() {
    const CTWave *plot = wavePlot();
    const bool longTraces = plot != nullptr && plot->getNBins() > kLongTraceSamples;
    updateTimer.setInterval(longTraces ? kLongTraceIntervalMs : kShortTraceIntervalMs);
}

void WavesWindow::handle_refresh_Canvas() {
    canvas->Update();
}

void WavesWindow::handle_update_Histo() {
    CTWave *plot = wavePlot();
    if (plot == nullptr)
        return;
    velk::root::Pad &pad = canvas->cd(0);
    canvas->Clear();
    // A capture aged exactly 1000 ms is still drawn. A stale one returns without waveDrawn, so
    // single keeps waiting for a fresh capture instead of stopping on an empty frame.
    if (plot->getElapsedTime() > kStaleWaveMs) {
        DrawEmptyWave();
        return;
    }
    const CTWave::Selectors selectors(traces.cbegin(), traces.cend());
    plot->updateVisibility(selectors);
    plot->Draw(selectors, pad);
    plot->setXaxisRange();
    plot->setYaxisRange();
    setUpdateInterval();
    emit waveDrawn();
}

void WavesWindow::rootMousePressed(QMouseEvent *event) {
    // Updates pause during a drag so that a redraw does not clear the pad under the mouse; idle
    // and stop have the timer stopped already.
    if (is_run_state() || is_single_state())
        updateTimer.stop();
    emit rootMousePressed_afterDraw(event);
}

void WavesWindow::rootMouseReleased() {
    if (CTWave *plot = wavePlot()) {
        if (CAxis *axis = plot->getCurrentchAxisProperties())
            axis->setRanges(canvas->GetUxmin(), canvas->GetUxmax(), canvas->GetUymin(),
                            canvas->GetUymax());
    }
    // Only the states that run the timer get it back; in stop a release would otherwise start the
    // updates again.
    if (is_run_state() || is_single_state())
        updateTimer.start();
}

void WavesWindow::UnZoom_clicked() {
    CTWave *plot = wavePlot();
    if (plot == nullptr)
        return;
    canvas->cd(0);
    plot->unzoomXaxis();
    plot->unzoomYaxis();
    // refreshTimer runs in each state, so the change reaches the screen with its next tick even
    // while updateTimer is stopped.
    canvas->Modified();
}

void WavesWindow::set_xy(QPointF xy) {
    // Padded to six characters without decimals, so 12.6 reads as 13 after four padding blanks.
    labelX->setText(QStringLiteral("x: %1").arg(xy.x(), 6, 'f', 0));
    labelY->setText(QStringLiteral("y: %1").arg(xy.y(), 6, 'f', 0));
}

void WavesWindow::setButtonStyles(const QString &single, const QString &startStop) {
    singleBtn->setStyleSheet(single);
    startStopBtn->setStyleSheet(startStop);
}

void WavesWindow::idle_state_enter() {
    singleBtn->setEnabled(false);
    startStopBtn->setEnabled(false);
    setButtonStyles(buttonStyle, buttonStyle);
    updateTimer.stop();
    DrawEmptyWave();
}

void WavesWindow::run_state_enter() {
    singleBtn->setEnabled(true);
    startStopBtn->setEnabled(true);
    setButtonStyles(buttonStyle, greenButtonStyle);
    updateTimer.start();
}

void WavesWindow::stop_state_enter() {
    singleBtn->setEnabled(true);
    startStopBtn->setEnabled(true);
    setButtonStyles(buttonStyle, redButtonStyle);
    updateTimer.stop();
}

// Empties the frame so that the previous waveform is not taken for the new one. The first update
// comes one interval later and, with a fresh capture, leads to stop.
void WavesWindow::single_state_enter() {
    singleBtn->setEnabled(true);
    startStopBtn->setEnabled(true);
    setButtonStyles(greenButtonStyle, buttonStyle);
    updateTimer.start();
    DrawEmptyWave();
}

// configuration holds the active states; as none is nested there is at most one, and none before
// the machine has started.
bool WavesWindow::is_idle_state() const {
    return machine->configuration().contains(idleState);
}

bool WavesWindow::is_run_state() const {
    return machine->configuration().contains(runState);
}

bool WavesWindow::is_stop_state() const {
    return machine->configuration().contains(stopState);
}

bool WavesWindow::is_single_state() const {
    return machine->configuration().contains(singleState);
}

void WavesWindow::Snap_clicked() {
    // The source's text as shown, blanks and dashes kept; only path
    // separators and NUL are made harmless.
    snapshot::takeAs(*canvas,
                     QStringLiteral("Waveform") + safeFileNamePart(comSourceChannel->currentText()),
                     kLogSource, QStringLiteral("Snapshot"),
                     QStringLiteral("Snapshot saved on file: "));
}

void WavesWindow::closeEvent(QCloseEvent *event) {
    // The window outlives the store's waveform plot until its deferred
    // deletion: it stops drawing it now and lets go of it on its canvas.
    updateTimer.stop();
    refreshTimer.stop();
    canvas->Clear("");
    event->accept();
    emit closed(slotIndex);
}
