/*
 * Builds the common part of a histogram window and drives its redraws. A state machine decides
 * what is shown: while watching, a timer redraws the live histogram under the plot's lock; once
 * frozen, a private clone is on the pad. One timer repaints the canvas and a second one pulls data
 * from the store. Initialize has to run before InitStartFSM, because the transitions are built on
 * the toolbar actions and the entry handlers use the canvas and the selectors. Cut edges go out as
 * commands and are not written to the store here.
 */
#include "windows/HistoWindow.h"

#include "analysis/DataProcess.h"
#include "widgets/ChannelQComboBox.h"
#include "dpp/Channel.h"
#include "dpp/DPPChannel.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "root/CTHisto.h"
#include "canvas/RootCanvas.h"
#include "widgets/CCutDefinitionPanel.h"
#include "windows/Snapshot.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <new>

namespace {

// Period of the canvas repaint alone; pulling data from the store runs on `updateTimer`.
constexpr int kRefreshMs = 100;
const QString kImages = QStringLiteral(":gui/src/main/resources/images/");

// The action becomes a child of the bar but is not added to it, so a derived window decides which
// actions appear and in what order.
QAction *newAction(QToolBar *bar, const QString &text, const char *icon, const QString &tip) {
    auto *action = new QAction(QIcon(kImages + QLatin1String(icon)), text, bar);
    action->setStatusTip(tip);
    return action;
}

// A label over a widget, as the selector bar shows its selectors.
QWidget *labelled(QWidget *parent, const QString &text, const QString &style, QLayout *&column) {
    auto *box = new QWidget(parent);
    // The bar's style sheet names no selector, so its groove border would pass down to the child
    // widgets; this turns it off for the box.
    box->setStyleSheet(QStringLiteral("border: none"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto *label = new QLabel(text, box);
    label->setStyleSheet(style);
    layout->addWidget(label);
    // The caller creates its selector with the box as parent, then adds it to this layout, under
    // the label.
    column = layout;
    return box;
}

// A fifth more than the smallest height the combo asks for, rounded down: a hint of 21 gives 25.
int heightFor(const QComboBox &combo) {
    return static_cast<int>(1.2 * combo.minimumSizeHint().height());
}

} // namespace

HistoWindow::HistoWindow(QWidget *parent, int idx) : QWidget(parent), idx(idx) {
    setWindowIcon(QIcon(kImages + QStringLiteral("icon32x32.png")));
}

HistoWindow::~HistoWindow() {
    // The machine must not enter a state while they go.
    machine.stop();
    // Adding a state made the machine its parent. A deleted QObject leaves its parent's child
    // list, so the machine does not delete these a second time. If InitStartFSM never ran they are
    // null and the deletes do nothing.
    delete watchState;
    delete cutSelectionState;
    delete freezeState;
    delete notrefreshState;
}

// Looked up afresh at each call, so the result follows `channel` and `plotType`. The live drawing
// and clearing code takes the plot's lock before it calls this.
CTHisto *HistoWindow::getHistoReal() const { return DataProcess::i()->GetHisto(channel, plotType); }

bool HistoWindow::is_watch_state() const { return inState(watchState); }

bool HistoWindow::is_freeze_state() const { return inState(freezeState); }

bool HistoWindow::is_cutSelection_state() const { return inState(cutSelectionState); }

bool HistoWindow::is_notrefresh_state() const { return inState(notrefreshState); }

bool HistoWindow::runOpen() const { return DataProcess::i()->acquisitionRunning != 0; }

// Read from the configuration at each call; the actions and the source selector follow a change of
// mode only when their enablement setters run again.
bool HistoWindow::spectraOnlyMode() {
    const Configuration &c = *Configuration::i();
    return c.runningMode == IMPORTED_SPECTRA ||
           (c.runningMode == OFFLINE && c.offlineMode == OFFLINE_SPECTRA);
}

int HistoWindow::boardOf(unsigned ch) {
    const DPPChannel *dpp = Configuration::i()->GetDPPChannel(ch);
    // A board that is not in the list also yields -1 from indexOf, so -1 alone does not prove that
    // the channel is virtual.
    return dpp != nullptr ? static_cast<int>(Configuration::i()->boards.indexOf(dpp->board)) : -1;
}

// Board channels come first in the numbering: with 16 of them, channels 0 to 15 pass and 16
// upwards do not.
bool HistoWindow::isBoardChannel(unsigned ch) {
    return ch < Configuration::i()->GetNumberOfDPPChannels();
}

// A channel the configuration does not know leaves -1 and 0, the same pair as a virtual channel
// with index 0, so callers cannot tell the two apart.
void HistoWindow::boardAndIndex(unsigned ch, int &board, int &indexOnBoard) {
    board = -1;
    indexOnBoard = 0;
    if (const DPPChannel *dpp = Configuration::i()->GetDPPChannel(ch)) {
        board = boardOf(ch);
        indexOnBoard = static_cast<int>(dpp->index);
    } else if (const Channel *c = Configuration::i()->GetChannel(ch)) {
        indexOnBoard = static_cast<int>(c->index);
    }
}

void HistoWindow::resetCutEdges(cutVariable_t variable, unsigned cutChannel, CTHisto &histo,
                                axisType_t axis) {
    const Cut &cut = DataProcess::i()->channelRecords[cutChannel].cuts[variable];
    // The stored edges are compared with the calibrated value of 0, not with 0 itself. If 0
    // calibrates to 2.5, a cut from 2.5 to 2.5 counts as already reset and no command is sent.
    const double zero = histo.getCalibratedValue(0.0, axis);
    if (cut.low == zero && cut.high == zero)
        return;
    int board = -1;
    int indexOnBoard = 0;
    boardAndIndex(cutChannel, board, indexOnBoard);
    CommandSTDout::defineCut(variable, CUT_LOW, board, indexOnBoard, 0.0);
    CommandSTDout::defineCut(variable, CUT_HIGH, board, indexOnBoard, 0.0);
}

// `plotType` and `channel` must be settled before this runs: the source selector, the visibility
// of the cut panel and the first drawing all read them.
void HistoWindow::Initialize() {
    setAttribute(Qt::WA_DeleteOnClose);
    labelStyle = QStringLiteral("font: 10px \"Titillium Web\"");
    barStyle = QStringLiteral("border: 4px groove gray; background: white");
    comboStyle = QStringLiteral(
        "QComboBox { background: white; border: 1px solid rgb(96,96,96); border-radius: 4px;"
        " font: 10px \"Titillium Web\"; }"
        " QComboBox:hover { background: #D5F6FF; border: 1px solid #3399FF; }"
        " QComboBox::drop-down { border: none; }"
        " QComboBox QAbstractItemView { background: white; border: 1px solid rgb(96,96,96);"
        " color: black; selection-background-color: rgb(192,192,192);"
        " selection-color: black; }");

    toolBar = new QToolBar(this);
    freezeAct = newAction(toolBar, tr("Freeze"), "freeze.png", tr("Freeze the plot"));
    freezeAct->setCheckable(true);
    clearAct = newAction(toolBar, tr("Clear"), "clear.png", tr("Clear Histogram"));
    unzoomAct = newAction(toolBar, tr("UnZoom"), "unzoom.png", tr("UnZoom Histogram"));
    CUTAct = newAction(toolBar, tr("Define cut"), "cut.png", tr("Define an Histogram Cut"));
    applyCUTAct = newAction(toolBar, tr("Apply cut"), "cutApply.png", tr("Apply an Histogram Cut"));
    snapAct = newAction(toolBar, tr("Snapshot"), "screenshot.png",
                        tr("Take a snapshot of current plot"));
    // Just these three actions call a slot from here. Freezing works through the state machine's
    // transitions on `toggled`, and the cut actions are wired by the derived window.
    connect(clearAct, &QAction::triggered, this, &HistoWindow::Clear_clicked);
    connect(unzoomAct, &QAction::triggered, this, &HistoWindow::UnZoom_clicked);
    connect(snapAct, &QAction::triggered, this, &HistoWindow::Snap_clicked);

    auto *bar = new QFrame(this);
    bar->setStyleSheet(barStyle);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(10);
    barLayout->addSpacing(5);

    // Each call of labelled() points this at the new box's layout, so a selector has to be added
    // before the next call.
    QLayout *column = nullptr;
    sourceContainer = labelled(bar, tr("Source"), labelStyle, column);
    barLayout->addWidget(sourceContainer);
    initQComboSource(sourceContainer);
    column->addWidget(comSourceChannel);

    filterContainer = labelled(bar, tr("Dataset"), labelStyle, column);
    comFilter = new QComboBox(filterContainer);
    // The item index doubles as the filter level wherever the selector is read, so the items must
    // be added in enum order with no gaps.
    for (int level = RAW; level <= FILTERED; ++level) {
        const QString name = Configuration::nameOf(Configuration::i()->filterLevelNames,
                                                   static_cast<filterLevel_t>(level))
                                 .toLower();
        // The first letter is raised again after lowering the whole name: RAW becomes raw, then
        // Raw. An empty name is passed on as it is.
        comFilter->addItem(name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1));
    }
    comFilter->setStyleSheet(comboStyle);
    comFilter->setMinimumHeight(heightFor(*comFilter));
    comFilter->setCurrentIndex(UNFILTERED);
    const Configuration &config = *Configuration::i();
    // In the two spectra-only modes the level is given, by the configuration or as RAW for
    // imported spectra, so the selector shows it but is locked.
    if (config.runningMode == OFFLINE && config.offlineMode == OFFLINE_SPECTRA) {
        comFilter->setCurrentIndex(config.offlineFilterLevel);
        comFilter->setEnabled(false);
    } else if (config.runningMode == IMPORTED_SPECTRA) {
        comFilter->setCurrentIndex(RAW);
        comFilter->setEnabled(false);
    }
    // Connected after the initial index is set: FilterClicked uses the canvas, which has not been
    // created yet at this point.
    connect(comFilter, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &HistoWindow::FilterClicked);
    column->addWidget(comFilter);
    filterContainer->setFixedWidth(comFilter->minimumSizeHint().width() + 12);
    barLayout->addWidget(filterContainer);

    timeScaleContainer = labelled(bar, tr("Time Scale"), labelStyle, column);
    comTimeScale = new QComboBox(timeScaleContainer);
    // The order has to match timeUnit_t, because the item index is cast to the unit and the unit
    // is used to select the item.
    comTimeScale->addItems({QStringLiteral("nano"), QStringLiteral("micro"), QStringLiteral("milli")});
    comTimeScale->setStyleSheet(comboStyle);
    comTimeScale->setCurrentIndex(TIME_NS);
    comTimeScale->setMinimumHeight(heightFor(*comTimeScale));
    connect(comTimeScale, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int unit) { TimeScaleClicked(unit); });
    column->addWidget(comTimeScale);
    timeScaleContainer->setFixedWidth(comTimeScale->minimumSizeHint().width() + 16);
    // Hidden by default, in keeping with the base TimeScaleClicked, which does nothing.
    timeScaleContainer->hide();
    barLayout->addWidget(timeScaleContainer);

    auto *spacer = new QLabel(bar);
    spacer->setStyleSheet(QStringLiteral("border: none"));
    barLayout->addWidget(spacer);
    cutPanel = new CCutDefinitionPanel(bar, labelStyle);
    cutPanel->setStyleSheet(QStringLiteral("border: none"));
    cutPanel->setVisible(isBoardChannel(channel));
    barLayout->addWidget(cutPanel);
    auto *gap = new QLabel(bar);
    gap->setStyleSheet(QStringLiteral("border: none"));
    gap->setMinimumWidth(10);
    gap->setMaximumWidth(50);
    barLayout->addWidget(gap);

    auto *readout = new QWidget(bar);
    readout->setMaximumWidth(100);
    readout->setStyleSheet(QStringLiteral("border: none"));
    auto *readoutLayout = new QVBoxLayout(readout);
    readoutLayout->setContentsMargins(0, 0, 0, 0);
    readoutLayout->setSpacing(0);
    xLabel = new QLabel(QStringLiteral("x:          "), readout);
    yLabel = new QLabel(QStringLiteral("y:          "), readout);
    for (QLabel *label : {xLabel, yLabel}) {
        label->setContentsMargins(0, 0, 0, 0);
        label->setStyleSheet(labelStyle);
        readoutLayout->addWidget(label);
    }
    barLayout->addWidget(readout);

    canvasContainer = new QWidget(this);
    canvasLayout = new QGridLayout(canvasContainer);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    canvasLayout->setSpacing(0);
    canvas = new RootCanvas(plotType, canvasContainer, this);
    // A press reaches the window first, which may swap the live picture for a frozen copy. The
    // canvas gets the event back through rootMousePressed_afterDraw, once the picture it should
    // act on is drawn.
    connect(canvas, &RootCanvas::mousePressed, this, &HistoWindow::rootMousePressed);
    connect(this, &HistoWindow::rootMousePressed_afterDraw, canvas,
            &RootCanvas::mousePressed_afterDraw);
    connect(canvas, &RootCanvas::mouseReleased, this, [this] { rootMouseReleased(); });
    connect(canvas, &RootCanvas::cutSelectionDone, this,
            [this] { exit_calib_cut_roi_states(); });
    connect(canvas, &RootCanvas::send_xy, this, [this](QPointF xy) { set_xy(xy); });
    canvas->SetBorderMode(0);
    canvas->SetGrid(1, 1);
    DataProcess::i()->DrawHistogram(channel, plotType, false, clearedPad());
    canvas->Update(true);
    canvasLayout->addWidget(canvas, 0, 0);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(bar);
    layout->addWidget(canvasContainer, 1);

    // This timer runs in whatever state the window is, until closeEvent stops it. Drawing code can
    // therefore leave the repaint to the next tick, at most about 100 ms away.
    refreshTimer.setInterval(kRefreshMs);
    connect(&refreshTimer, &QTimer::timeout, this, &HistoWindow::handle_refresh_Canvas);
    refreshTimer.start();
    // No interval is set here. A QTimer left at its default of 0 fires whenever the event loop is
    // idle, so the derived window must set one before the watch state starts the timer.
    connect(&updateTimer, &QTimer::timeout, this, [this] { handle_update_Histo(); });
}

void HistoWindow::offerChannels() {
    const Configuration &config = *Configuration::i();
    // Board and virtual channels alike are inserted at their channel number, which lets the
    // selector be set directly from `channel`.
    for (unsigned j = 0; j < config.GetTotalNumberOfChannels(); ++j) {
        comSourceChannel->insertItem(static_cast<int>(j), config.GetChannel(j)->GetName(),
                                     boardOf(j), plotType);
    }
}

void HistoWindow::fixSourceWidths() {
    // The container's width is derived from the combo's new width, so the order matters: a hint of
    // 82 gives a combo of 100 and a container of 120 pixels.
    comSourceChannel->setFixedWidth(comSourceChannel->sizeHint().width() + 18);
    comSourceChannel->setMinimumHeight(heightFor(*comSourceChannel));
    sourceContainer->setFixedWidth(static_cast<int>(1.2 * comSourceChannel->width()));
}

void HistoWindow::initQComboSource(QWidget *bar) {
    comSourceChannel = new ChannelQComboBox(bar);
    offerChannels();
    comSourceChannel->setStyleSheet(comboStyle);
    comSourceChannel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    fixSourceWidths();
    comSourceChannel->setCurrentIndex(static_cast<int>(channel), plotType);
    // Connected last, so that selecting the first channel does not run histogramChanged while the
    // canvas and the cut panel are still missing.
    connect(comSourceChannel, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { histogramChanged(); });
}

void HistoWindow::reinitQComboSource() {
    // Clearing and refilling change the current item several times; with signals blocked, none of
    // these steps runs histogramChanged. The caller has to select a channel afterwards. The former
    // blocking state is put back, in case signals were already blocked.
    const bool blocked = comSourceChannel->blockSignals(true);
    comSourceChannel->clear();
    offerChannels();
    fixSourceWidths();
    comSourceChannel->blockSignals(blocked);
}

void HistoWindow::InitStartFSM() {
    watchState = new QState();
    cutSelectionState = new QState();
    freezeState = new QState();
    notrefreshState = new QState();
    // The freeze button's toggle leads both from watching to frozen and back. Cut selection is
    // reached from the frozen state alone, so a cut is drawn over a picture that stands still.
    watchState->addTransition(freezeAct, &QAction::toggled, freezeState);
    watchState->addTransition(this, &HistoWindow::stopRefresh_signal, notrefreshState);
    freezeState->addTransition(freezeAct, &QAction::toggled, watchState);
    freezeState->addTransition(this, &HistoWindow::cut_signal, cutSelectionState);
    cutSelectionState->addTransition(this, &HistoWindow::watch_signal, watchState);
    cutSelectionState->addTransition(this, &HistoWindow::freeze_signal, freezeState);
    notrefreshState->addTransition(this, &HistoWindow::startRefresh_signal, watchState);

    connect(watchState, &QState::entered, this, [this] { watch_state_enter(); });
    connect(freezeState, &QState::entered, this, [this] { freeze_state_enter(); });
    connect(cutSelectionState, &QState::entered, this, [this] {
        canvas->resetCUTdefinition();
        cutSelection_state_enter();
    });
    // Tied to leaving the state, so the lines and the box go whether the window returns to
    // watching or to frozen.
    connect(cutSelectionState, &QState::exited, this, [this] {
        canvas->clearCutLines();
        canvas->clearCutBox();
    });
    connect(notrefreshState, &QState::entered, this, &HistoWindow::notrefresh_state_enter);
    for (QState *s : {watchState, cutSelectionState, freezeState, notrefreshState})
        machine.addState(s);
    // start() only queues the entry into the initial state, so a derived InitStartFSM can still
    // add states and transitions after calling this one.
    machine.setInitialState(watchState);
    machine.start();
}

// Of the states built here, only watching reacts to stopRefresh_signal. A window that is frozen or
// selecting a cut stays as it is, and the later startRefresh_signal finds no transition there
// either.
void HistoWindow::freeze(bool stop) {
    if (stop)
        emit stopRefresh_signal();
    else
        emit startRefresh_signal();
}

void HistoWindow::updateHistogram(bool start) {
    if (start)
        updateTimer.start();
    else
        updateTimer.stop();
}

void HistoWindow::updateCutDefinitionPanel() {
    cutPanel->setCutText(plotType);
    cutPanel->setCutxLxH(plotType, channel);
}

void HistoWindow::resetCutDefinitionPanel() { cutPanel->resetCutxLxH(); }

void HistoWindow::set_applyCUTAct_enablement(bool enable) {
    // A request to disable takes effect in any state; a request to enable counts only while
    // watching or before the machine is built.
    const bool stateAllows = is_initialize_state() || is_watch_state();
    applyCUTAct->setEnabled(enable && stateAllows && !spectraOnlyMode());
}

void HistoWindow::set_CUTAct_enablement(bool enable) {
    // The frozen state is allowed here, unlike for applying a cut, because cut selection starts
    // from it.
    const bool stateAllows = is_initialize_state() || is_watch_state() || is_freeze_state();
    CUTAct->setEnabled(enable && stateAllows && !spectraOnlyMode());
}

void HistoWindow::setSourceEnabledByMode() { comSourceChannel->setEnabled(!spectraOnlyMode()); }

void HistoWindow::watch_state_enter() {
    // With no run open the contents stand still, so a single drawing replaces the repeated pull.
    if (runOpen())
        updateTimer.start();
    else
        handle_update_Histo();
    freezeAct->setEnabled(true);
    clearAct->setEnabled(true);
    setSourceEnabledByMode();
}

void HistoWindow::freeze_state_enter() {
    // Read before the timer is stopped, since it decides below whether the existing copy is out of
    // date.
    const bool wasPulling = updateTimer.isActive();
    updateTimer.stop();
    freezeAct->setEnabled(true);
    clearAct->setEnabled(false);
    comSourceChannel->setEnabled(false);
    if (histoFreeze) {
        // The pad holds the fits: it is redrawn before they go.
        histoFreeze->SetStats(false);
        velk::root::Pad &pad = clearedPad();
        histoFreeze->DeleteFunctions();
        histoFreeze->Draw(pad, false, false, "");
        canvas->Modified();
    }
    // A running pull means the live data have moved on, so a new copy is taken. Coming back from
    // cut selection the timer is already stopped, and the copy on screen is kept.
    if (wasPulling || !histoFreeze)
        captureFreezeHisto();
}

// The repaint timer goes on, so the last picture stays visible and reacts to exposure while no new
// data are fetched.
void HistoWindow::notrefresh_state_enter() { updateTimer.stop(); }

void HistoWindow::cutSelection_state_enter() {
    freezeAct->setEnabled(false);
    clearAct->setEnabled(false);
    // Locking the selector keeps `channel` fixed while the edges of its cut are being picked.
    comSourceChannel->setEnabled(false);
}

void HistoWindow::exit_calib_cut_roi_states() {
    // The check mark remembers where the user came from. A selection started while watching passes
    // through the frozen state without checking the button, so it returns to watching.
    if (freezeAct->isChecked())
        emit freeze_signal();
    else
        emit watch_signal();
}

velk::root::Pad &HistoWindow::clearedPad() {
    // A histogram drawn without "same" replaces what the pad showed.
    canvas->Clear("");
    return canvas->cd(0);
}

void HistoWindow::handle_refresh_Canvas() {
    if (canvas != nullptr)
        canvas->Update(true);
}

void HistoWindow::handle_update_Histo() {
    // Held until the method returns, so drawing and range setting see the same contents as far as
    // other holders of this lock are concerned.
    auto lock = DataProcess::i()->LockerPlot(channel, plotType);
    CTHisto *live = getHistoReal();
    live->Draw(clearedPad(), false, false, "");
    live->SetXRangeUser();
    // The kept Y range is put back only when the user has fixed it; under autoscale the axis stays
    // free.
    if (!canvas->getYAutoscale())
        live->SetYRangeUser();
    canvas->Update(true);
}

// In the remaining states, such as cut selection, nothing is redrawn and the picture on the pad is
// left alone.
void HistoWindow::forcedDraw() {
    if (is_freeze_state()) {
        velk::root::Pad &pad = clearedPad();
        if (histoFreeze)
            histoFreeze->Draw(pad, false, false, "");
        canvas->Update(true);
    } else if (is_watch_state()) {
        handle_update_Histo();
    }
}

bool HistoWindow::takeFrozenCopy() {
    // The old copy is freed before the new one is made, so the two are not held in memory
    // together. The price is that a failure leaves no copy, which callers must test for.
    histoFreeze.reset();
    try {
        histoFreeze.reset(DataProcess::i()->CloneHisto(channel, plotType));
    } catch (const std::bad_alloc &) {
        CommandSTDout::forwardPopup(
            QMessageBox::Critical, QStringLiteral("services.handlers.popupoutputhandler.error.badalloc"),
            QStringLiteral("Cannot perform this action. Maximum amount of memory allocation for "
                           "this application has been reached"));
        return false;
    }
    return histoFreeze != nullptr;
}

void HistoWindow::captureFreezeHisto() {
    if (!takeFrozenCopy())
        return;
    histoFreeze->Draw(clearedPad(), false, false, "");
    canvas->Update(true);
}

void HistoWindow::Clear_clicked() {
    auto lock = DataProcess::i()->LockerPlot(channel, plotType);
    CTHisto *live = getHistoReal();
    live->ResetAll();
    // There is no canvas update here; the repaint timer shows the emptied plot. A frozen copy is
    // not cleared, which fits with the action being disabled in the frozen state.
    live->Draw(clearedPad(), false, false, "");
}

void HistoWindow::UnZoom_clicked() {
    canvas->resetYAutoscale();
    canvas->cd(0);
    // The live plot and the frozen copy are both unzoomed, so switching between them does not
    // bring the old range back.
    DataProcess::i()->UnZoomPlot(channel, plotType);
    if (histoFreeze)
        histoFreeze->UnZoom();
    canvas->Modified();
}

void HistoWindow::Snap_clicked() {
    QString name;
    {
        // The lock covers only the copying of the name and is released before the snapshot, which
        // works from the canvas.
        auto lock = DataProcess::i()->LockerPlot(channel, plotType);
        name = getHistoReal()->name;
    }
    snapshot::take(*canvas, name, QStringLiteral("../src/windows/HistoWindow"));
}

void HistoWindow::Spectrum_clicked() {
    emit saveSpectrum_signal(channel, plotType, comFilter->currentIndex());
}

void HistoWindow::FilterClicked() {
    // The new level is not set here. In the 1D windows histogramChanged reads it from the selector
    // and stores it in the histogram.
    CTHisto *live = getHistoReal();
    live->SetXRangeUser();
    if (!canvas->getYAutoscale())
        live->SetYRangeUser();
    histogramChanged();
}

void HistoWindow::rootMousePressed(QMouseEvent *e) {
    // During a run the next pull would replace the picture in the middle of a drag, so the pull
    // stops and a still copy is drawn. Without a run the live plot does not need this.
    if (is_watch_state() && runOpen()) {
        updateTimer.stop();
        captureFreezeHisto();
    }
    emit rootMousePressed_afterDraw(e);
}

void HistoWindow::keepShownRanges(double ymin, double ymax) {
    // The live record is written as well as the frozen copy, so that the range chosen on a still
    // picture survives the next pull.
    getHistoReal()->axis->setRanges(canvas->GetUxmin(), canvas->GetUxmax(), ymin, ymax);
    if (histoFreeze && histoFreeze->axis) {
        histoFreeze->axis->setRanges(canvas->GetUxmin(), canvas->GetUxmax(), ymin, ymax);
        histoFreeze->SetXRangeUser();
        if (!canvas->getYAutoscale())
            histoFreeze->SetYRangeUser();
    }
    // Resumes the pull that rootMousePressed stopped. In the frozen state it stays stopped.
    if (is_watch_state() && runOpen())
        updateTimer.start();
}

void HistoWindow::rootMouseReleased() {
    // The Y limits go on exactly as the canvas reports them; a window with a logarithmic axis has
    // to convert them first.
    keepShownRanges(canvas->GetUymin(), canvas->GetUymax());
}

void HistoWindow::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || canvas == nullptr)
        return;
    const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
    // Leaving the minimized or maximized state passes the first test and maximizing a normal
    // window passes the second. Minimizing a normal window passes neither, as nothing needs a new
    // size then.
    if ((before & (Qt::WindowMinimized | Qt::WindowMaximized)) ||
        (before == Qt::WindowNoState && (windowState() & Qt::WindowMaximized))) {
        canvas->Resize("");
        canvas->Update(false);
    }
}

void HistoWindow::closeEvent(QCloseEvent *event) {
    // The window may outlive the store's records until its deferred
    // deletion: it stops drawing them now.
    refreshTimer.stop();
    updateTimer.stop();
    if (canvas != nullptr)
        canvas->Clear("");
    event->accept();
    // The receiver deletes this window: nothing of it is touched afterwards.
    emit closed(idx);
}
