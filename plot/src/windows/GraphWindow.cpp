/*
 * Shows the count-rate graph of one channel on a canvas and keeps the channel selector, the trace
 * selectors and the store's shown count in step with it. Two timers drive the drawing:
 * refreshTimer updates the canvas, while dataTimer redraws the graph from the store. A state
 * machine decides when pulling is allowed: it runs in the watch state, and stops during a mouse
 * press on the canvas and during a fit. The graph belongs to the store, so hasGraph has to be
 * asked before channelRecords is indexed, and most work on the graph is done under the store's
 * plot lock.
 */
#include "windows/GraphWindow.h"

#include "analysis/DataProcess.h"
#include "widgets/CQComboBox.h"
#include "widgets/ChannelQComboBox.h"
#include "widgets/McsCheckQComboBox.h"
#include "dpp/DPPChannel.h"
#include "dpp/Configuration.h"
#include "analysis/CTGraph.h"
#include "canvas/FitPanelDialog.h"
#include "canvas/RootCanvas.h"
#include "widgets/SettingsGraphWidget.h"
#include "windows/PlotWindowStyle.h"
#include "windows/Snapshot.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QState>
#include <QStateMachine>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <cmath>

namespace {

const QString kImages = QStringLiteral(":gui/src/main/resources/images/");
const QString kLogSource = QStringLiteral("../src/windows/GraphWindow");
constexpr int kPullIntervalMs = 1000;
constexpr int kComboWidth = 105;
// Items 0 to 7 exist for every channel; 8 and 9 are the PSD particle classes.
constexpr int kCommonTraces = MCS_PARTICLE0;

} // namespace

GraphWindow::GraphWindow(QWidget *parent, int idx)
    : QWidget(parent), machine(new QStateMachine(this)), watchState(new QState()),
      notrefreshState(new QState()), fitState(new QState()), slotIndex(idx),
      traces(TRACE_SELECTORS, nullptr), comboStyle(plotstyle::combo()),
      labelStyle(QStringLiteral(" font: 10px \"Titillium Web\" ")),
      panelFontStyle(QStringLiteral(" font: 11px \"Titillium Web\" ")),
      frameStyle(plotstyle::frame()) {
    setAttribute(Qt::WA_DeleteOnClose);
    Initialize();
    setWindowIcon(QIcon(kImages + QStringLiteral("icon32x32.png")));
    // Comes after Initialize because the transitions need fitAct, which buildToolBar creates.
    InitStartFSM();
}

GraphWindow::~GraphWindow() {
    // The dialog fits the graph this window shows.
    delete fitDialog.data();
    // Gives back the count taken in Initialize or sourceChanged; otherwise firstFreeChannel would
    // go on passing over this channel.
    if (hasGraph(currentChannel))
        DataProcess::i()->DecreaseShown(currentChannel, MCS);
    machine->stop();
    delete watchState;
    delete notrefreshState;
    delete fitState;
}

// A missing store counts as having no graphs, so callers can use this as their only test before
// they touch the store.
bool GraphWindow::hasGraph(unsigned channel) const {
    const DataProcess *store = DataProcess::i();
    return store != nullptr && channel < store->PlotShownSize(MCS);
}

bool GraphWindow::channelHasPSD(unsigned channel) const {
    const Channel *c = Configuration::i()->GetChannel(channel);
    return c != nullptr && c->hasPSD();
}

// With channel 0 already shown, 1 disabled and 2 enabled, active and unshown, the result is 2.
unsigned GraphWindow::firstFreeChannel() const {
    const DataProcess &store = *DataProcess::i();
    const Configuration &config = *Configuration::i();
    const unsigned count = store.PlotShownSize(MCS);
    for (unsigned ch = 0; ch < count; ++ch) {
        const Channel *c = config.GetChannel(ch);
        if (!store.IsShownPlot(ch, MCS) && c != nullptr && c->enabled && c->isActive())
            return ch;
    }
    // With no free channel the last one is used even if another window shows it. An empty store
    // gives 0, which hasGraph then refuses, so nothing is counted or drawn.
    return count > 0 ? count - 1 : 0;
}

void GraphWindow::Initialize() {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolBar();
    buildSourceFrame();
    buildCanvasArea();
    layout->addWidget(toolBar);
    layout->addWidget(sourceFrame);
    layout->addLayout(canvasLayout, 1);

    // The channel has to be settled before the trace selectors are filled, since fillTraceItems
    // asks whether it has PSD. The indices are set before the signals are connected, so no slot
    // runs on a half-built window.
    currentChannel = firstFreeChannel();
    if (hasGraph(currentChannel))
        DataProcess::i()->IncreaseShown(currentChannel, MCS);
    comSourceChannel->setCurrentIndex(static_cast<int>(currentChannel));
    for (int j = 0; j < TRACE_SELECTORS; ++j) {
        McsCheckQComboBox *selector = traces[j];
        fillTraceItems(*selector);
        selector->setCurrentIndex(j); // leaves 8 and 9 without one on a non-PSD channel
        selector->setHeight();
        selector->getCombo()->setFixedWidth(kComboWidth);
        selector->getCheck()->setFixedWidth(selector->getCheck()->minimumSizeHint().width());
        // Leaves five per cent of slack: a check box 20 wide beside the 105 combo box gives 1.05 *
        // 125, cut to 131.
        selector->setFixedWidth(static_cast<int>(
            1.05 * (selector->getCombo()->width() + selector->getCheck()->width())));
        connect(selector->getCombo(), qOverload<int>(&QComboBox::currentIndexChanged), this,
                &GraphWindow::updateColorVisibility);
        connect(selector->getCheck(), &QCheckBox::stateChanged, this,
                &GraphWindow::updateColorVisibility);
    }
    connect(comSourceChannel, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &GraphWindow::sourceChanged);
    connect(&refreshTimer, &QTimer::timeout, this, &GraphWindow::handle_refresh_Canvas);
    connect(&dataTimer, &QTimer::timeout, this, &GraphWindow::handle_update_Graph);
    dataTimer.setInterval(kPullIntervalMs);
    // Updates the canvas ten times a second, in every state. dataTimer is only given its interval
    // here; watch_state_enter or updateGraph starts it.
    refreshTimer.start(100);
    // Makes the first drawing and hides the particle selectors on a channel without PSD. The count
    // taken above is released and taken again for the same channel, so the window still counts
    // once.
    sourceChanged();
}

void GraphWindow::buildToolBar() {
    toolBar = new QToolBar(this);
    auto action = [this](const char *icon, const QString &text, const QString &tip) {
        QAction *a = toolBar->addAction(QIcon(kImages + QLatin1String(icon)), text);
        a->setStatusTip(tip);
        return a;
    };
    settingsAct = action("settings.png", tr("Settings"), tr("Open graph settings panel"));
    settingsAct->setCheckable(true);
    toolBar->addSeparator();
    unzoomAct = action("unzoom.png", tr("UnZoom"), tr("UnZoom Graph"));
    logYAct = action("logscale.png", tr("Log Y"), tr("Set logarithmic scale on Y axis"));
    logYAct->setCheckable(true);
    fitAct = action("fit.png", tr("Fit"), tr("Open ROOT fit panel"));
    fitAct->setCheckable(true);
    // Stays disabled until setFitActEnablement finds the view mode that allows a fit.
    fitAct->setEnabled(false);
    toolBar->addSeparator();
    snapAct = action("screenshot.png", tr("Snapshot"), tr("Take a snapshot of current plot"));
    toolBar->addSeparator();
    saveAct = action("savehistogram.png", QStringLiteral("Save graph"),
                     tr("Save current graph to file"));
    plotstyle::addToolBarSpacer(toolBar);

    connect(settingsAct, &QAction::triggered, this, &GraphWindow::Settings_clicked);
    connect(unzoomAct, &QAction::triggered, this, &GraphWindow::UnZoom_clicked);
    connect(logYAct, &QAction::triggered, this, &GraphWindow::LogY_clicked);
    connect(snapAct, &QAction::triggered, this, &GraphWindow::Snap_clicked);
    connect(saveAct, &QAction::triggered, this, &GraphWindow::Save_clicked);
}

void GraphWindow::buildSourceFrame() {
    auto *frame = new QFrame(this);
    frame->setStyleSheet(frameStyle);
    sourceFrame = frame;
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(5, 2, 5, 2);
    row->setSpacing(6);

    comSourceChannel = new ChannelQComboBox(frame);
    comSourceChannel->setStyleSheet(comboStyle);
    sourceContainer = plotstyle::sourcePanel(frame, labelStyle, comSourceChannel);
    fillSourceList();
    comSourceChannel->setMinimumHeight(
        static_cast<int>(1.2 * comSourceChannel->minimumSizeHint().height()));
    fitSourceWidths();
    row->addWidget(sourceContainer);

    auto *gap = new QLabel(frame);
    gap->setStyleSheet(QStringLiteral("border: none"));
    row->addWidget(gap);
    // The selectors are created empty, because the channel that decides their items is not chosen
    // until the whole frame stands.
    for (int j = 0; j < TRACE_SELECTORS; ++j) {
        traces[j] = new McsCheckQComboBox(frame, j);
        row->addWidget(traces[j]);
    }

    QWidget *readout = plotstyle::readoutBox(frame, labelStyle, labelX, labelY);
    row->addWidget(readout);
}

void GraphWindow::buildCanvasArea() {
    canvasLayout = new QHBoxLayout();
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    canvas = new RootCanvas(MCS, this, nullptr);
    canvas->Clear();
    canvas->SetBorderMode(0);
    canvas->SetGrid(1, 1);
    canvasLayout->addWidget(canvas, 1);
    settingsWidget = new SettingsGraphWidget(this, this);
    settingsWidget->setStyle(frameStyle, panelFontStyle);
    settingsWidget->hide();
    // Both slots hang on the same signal and run in the order they are connected: the graph is
    // redrawn first, then the fit action is adjusted to the new view mode.
    connect(settingsWidget, &SettingsGraphWidget::parameterChanged, this,
            &GraphWindow::drawUnzoomedGraph);
    connect(settingsWidget, &SettingsGraphWidget::parameterChanged, this,
            &GraphWindow::setFitActEnablement);
    // The press takes a detour through this window, so that stopRefresh_signal is emitted before
    // the canvas gets the event back through rootMousePressed_afterDraw.
    connect(canvas, &RootCanvas::mousePressed, this, &GraphWindow::rootMousePressed);
    connect(this, &GraphWindow::rootMousePressed_afterDraw, canvas,
            &RootCanvas::mousePressed_afterDraw);
    connect(canvas, &RootCanvas::mouseReleased, this, &GraphWindow::rootMouseReleased);
    connect(canvas, &RootCanvas::send_xy, this, &GraphWindow::set_xy);
}

void GraphWindow::InitStartFSM() {
    machine->addState(watchState);
    machine->addState(notrefreshState);
    machine->addState(fitState);
    // The stop signal is heard only in the watch state and the start signal only in the no-refresh
    // state, so pressing and releasing the mouse during a fit leaves the fit state alone. The fit
    // action's toggle serves both directions.
    watchState->addTransition(this, &GraphWindow::stopRefresh_signal, notrefreshState);
    notrefreshState->addTransition(this, &GraphWindow::startRefresh_signal, watchState);
    watchState->addTransition(fitAct, &QAction::toggled, fitState);
    fitState->addTransition(fitAct, &QAction::toggled, watchState);
    connect(watchState, &QState::entered, this, &GraphWindow::watch_state_enter);
    connect(notrefreshState, &QState::entered, this, &GraphWindow::notrefresh_state_enter);
    connect(fitState, &QState::entered, this, &GraphWindow::fit_state_enter);
    machine->setInitialState(watchState);
    // The watch state is entered once the event loop runs, not within this call, so
    // watch_state_enter finds the window fully built.
    machine->start();
}

void GraphWindow::fillSourceList() {
    const Configuration &config = *Configuration::i();
    for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch) {
        const DPPChannel *dpp = config.GetDPPChannel(ch);
        // Each item is inserted at its channel number, which lets the rest of the window use the
        // selector's index as the channel. A channel without a DPP entry gets board index -1.
        comSourceChannel->insertItem(static_cast<int>(ch), config.GetChannel(ch)->GetName(),
                                     dpp != nullptr ? config.boards.indexOf(dpp->board) : -1);
    }
}

void GraphWindow::fitSourceWidths() {
    comSourceChannel->setFixedWidth(comSourceChannel->sizeHint().width() + 18);
    sourceContainer->setFixedWidth(static_cast<int>(1.2 * comSourceChannel->width()));
}

void GraphWindow::fillTraceItems(McsCheckQComboBox &selector) {
    const Configuration &config = *Configuration::i();
    for (int t = 0; t < kCommonTraces; ++t)
        selector.insertItem(t, Configuration::nameOf(config.mcsTraceNames, mcsTrace_t(t)), t);
    if (channelHasPSD(currentChannel)) {
        const DPPChannel *dpp = config.GetDPPChannel(currentChannel);
        selector.insertItem(MCS_PARTICLE0, dpp->particleBelowLabel, int(MCS_PARTICLE0));
        selector.insertItem(MCS_PARTICLE1, dpp->particleAboveLabel, int(MCS_PARTICLE1));
    }
}

// Puts the graph on the canvas but does not update it; callers follow with Update or Modified.
void GraphWindow::drawGraph() {
    if (!hasGraph(currentChannel))
        return;
    canvas->Clear();
    DataProcess::i()->DrawGraph(currentChannel, canvas->cd(0));
}

void GraphWindow::sourceChanged() {
    // The base class is asked on purpose: its index is -1 when the list is empty, a value that
    // must not be cast to a channel number.
    if (comSourceChannel->QComboBox::currentIndex() < 0)
        return; // nothing listed: keep the graph shown
    DataProcess &store = *DataProcess::i();
    const unsigned channel = static_cast<unsigned>(comSourceChannel->currentIndex());
    // currentChannel must still hold the old channel here, for that is the one whose count is
    // released. If old and new are the same, the two steps cancel out.
    if (hasGraph(currentChannel))
        store.DecreaseShown(currentChannel, MCS);
    if (hasGraph(channel))
        store.IncreaseShown(channel, MCS);
    currentChannel = channel;
    emit SrcChanged_signal(channel);

    drawGraph();
    canvas->Update();

    const bool psd = channelHasPSD(channel);
    for (int j = 0; j < TRACE_SELECTORS; ++j) {
        McsCheckQComboBox &selector = *traces[j];
        // Adding and removing items can move the current index. With the signals held back,
        // updateColorVisibility runs once at the end and not for each selector on the way.
        QSignalBlocker quiet(selector.getCombo());
        // A list of 8 items gets the two particle traces; one that already has 10 is left alone,
        // so they are never added twice.
        if (psd && selector.count() <= MCS_PARTICLE1) {
            const DPPChannel *dpp = Configuration::i()->GetDPPChannel(channel);
            selector.insertItem(MCS_PARTICLE0, dpp->particleBelowLabel, int(MCS_PARTICLE0));
            selector.insertItem(MCS_PARTICLE1, dpp->particleAboveLabel, int(MCS_PARTICLE1));
        } else if (!psd && selector.count() > kCommonTraces) {
            // The higher item goes first: removing item 8 first would move item 9 down to its
            // place.
            selector.removeItem(MCS_PARTICLE1);
            selector.removeItem(MCS_PARTICLE0);
        }
        // Selectors 9 and 10 built on a channel without PSD had no item of
        // their own: on a PSD channel they take their particle trace.
        if (psd && j >= kCommonTraces && selector.currentIndex() < 0)
            selector.setCurrentIndex(j);
    }
    // Going from one PSD channel to another keeps the items, so their labels have to be replaced
    // with those of the new channel.
    updateTraceLabels();
    // Has to precede updateColorVisibility, which leaves out selectors that are hidden.
    for (int j = kCommonTraces; j < TRACE_SELECTORS; ++j)
        traces[j]->setVisible(psd);
    updateColorVisibility();
    settingsWidget->updateValues();
}

void GraphWindow::updateTraceLabels() {
    if (!channelHasPSD(currentChannel))
        return;
    const DPPChannel *dpp = Configuration::i()->GetDPPChannel(currentChannel);
    for (McsCheckQComboBox *selector : traces) {
        if (selector->count() <= MCS_PARTICLE1)
            continue;
        selector->setItemText(MCS_PARTICLE0, dpp->particleBelowLabel);
        selector->setItemText(MCS_PARTICLE1, dpp->particleAboveLabel);
    }
}

void GraphWindow::updateColorVisibility() {
    if (!hasGraph(currentChannel))
        return;
    {
        QMutexLocker lock = DataProcess::i()->LockerPlot(currentChannel, MCS);
        CTGraph &graph = *DataProcess::i()->channelRecords[currentChannel].mcsGraph;
        // Visibility is rebuilt from nothing each time. The selector's position gives the colour
        // and its item the trace: selector 2, checked and standing on item 5, calls
        // SetTraceColorVisible(5, 2).
        graph.ResetVisibility();
        for (int j = 0; j < TRACE_SELECTORS; ++j) {
            const McsCheckQComboBox &selector = *traces[j];
            // Hidden by this window, not merely by an unshown window.
            if (selector.getCheck()->isChecked() && !selector.isHidden())
                graph.SetTraceColorVisible(selector.currentIndex(), j);
        }
    }
    drawGraph();
    canvas->Update();
}

void GraphWindow::upgradeSource(int channel) {
    {
        // Clearing and refilling would otherwise fire sourceChanged for passing indices and move
        // the shown count to channels nobody chose.
        QSignalBlocker quiet(comSourceChannel);
        comSourceChannel->clear();
        fillSourceList();
        fitSourceWidths();
    }
    // A negative channel means no preference and leads to the first free channel, as does one that
    // is disabled or inactive.
    const Channel *wanted =
        channel >= 0 ? Configuration::i()->GetChannel(static_cast<unsigned>(channel)) : nullptr;
    if (wanted != nullptr && wanted->enabled && wanted->isActive()) {
        const int before = comSourceChannel->QComboBox::currentIndex();
        comSourceChannel->setCurrentIndex(channel);
        // The combo box emits nothing when its index does not move, as when the refilled list
        // already stands on the wanted channel. sourceChanged is then called by hand; otherwise
        // the signal has already run it.
        if (comSourceChannel->QComboBox::currentIndex() == before)
            sourceChanged();
        return;
    }
    // sourceChanged moves the shown count from the old channel to the new.
    QSignalBlocker quiet(comSourceChannel);
    // The old channel is still counted as shown at this point, so it is passed over if another is
    // free. The signals are blocked so that sourceChanged runs exactly once, whether or not the
    // index moves.
    comSourceChannel->setCurrentIndex(static_cast<int>(firstFreeChannel()));
    sourceChanged();
}

void GraphWindow::updateGraph(bool on) {
    if (on)
        dataTimer.start();
    else
        dataTimer.stop();
}

void GraphWindow::forcedDraw() {
    drawGraph();
    canvas->Update(true);
}

void GraphWindow::handle_refresh_Canvas() {
    canvas->Update();
}

void GraphWindow::handle_update_Graph() {
    if (!hasGraph(currentChannel))
        return;
    DataProcess &store = *DataProcess::i();
    // Held to the end of the pull, so that drawing, range restoring and canvas update all work on
    // one state of the graph.
    QMutexLocker lock = store.LockerPlot(currentChannel, MCS);
    CTGraph &graph = *store.channelRecords[currentChannel].mcsGraph;
    canvas->Clear();
    graph.Draw(canvas->cd(0));
    if (canvas->getYAutoscale())
        graph.RestoreYRange();
    if (canvas->getXAutoscale())
        graph.RestoreXRange();
    canvas->Update(true);
}

void GraphWindow::rootMousePressed(QMouseEvent *event) {
    emit stopRefresh_signal();
    emit rootMousePressed_afterDraw(event);
}

void GraphWindow::rootMouseReleased() {
    double ymin = canvas->GetUymin();
    double ymax = canvas->GetUymax();
    // On a logarithmic axis the pad reports exponents: limits of 0 and 3 stand for 1 and 1000. X
    // is always linear here and needs no conversion.
    if (logYAct->isChecked()) {
        ymin = std::pow(10.0, ymin);
        ymax = std::pow(10.0, ymax);
    }
    if (hasGraph(currentChannel)) {
        CTGraph &graph = *DataProcess::i()->channelRecords[currentChannel].mcsGraph;
        graph.getAxisProperties()->setRanges(canvas->GetUxmin(), canvas->GetUxmax(), ymin, ymax);
    }
    // Emitted after the ranges are stored, because the return to the watch state redraws the
    // graph.
    emit startRefresh_signal();
}

void GraphWindow::UnZoom_clicked() {
    canvas->resetYAutoscale();
    canvas->resetXAutoscale();
    canvas->cd(0);
    if (hasGraph(currentChannel))
        DataProcess::i()->UnZoomPlot(currentChannel, MCS);
    canvas->Modified();
}

// Runs when a setting changes: a zoom made under the old settings is dropped rather than carried
// over to the new drawing.
void GraphWindow::drawUnzoomedGraph() {
    canvas->resetYAutoscale();
    canvas->resetXAutoscale();
    drawGraph();
    if (hasGraph(currentChannel))
        DataProcess::i()->UnZoomPlot(currentChannel, MCS);
    canvas->Modified();
}

void GraphWindow::Settings_clicked() {
    if (settingsAct->isChecked())
        show_settings_widget();
    else
        hide_settings_widget();
}

void GraphWindow::show_settings_widget() {
    // The panel goes to the left of the canvas with stretch 1 against 9, about a tenth of the
    // width.
    canvasLayout->insertWidget(0, settingsWidget, 1);
    canvasLayout->setStretchFactor(canvas, 9);
    settingsWidget->show();
}

void GraphWindow::hide_settings_widget() {
    canvasLayout->removeWidget(settingsWidget);
    // Leaving the layout does not hide a widget, so it has to be hidden as well.
    settingsWidget->hide();
    canvasLayout->setStretchFactor(canvas, 1);
}

void GraphWindow::LogY_clicked() {
    canvas->SetLogy(logYAct->isChecked());
    canvas->Modified();
}

void GraphWindow::Snap_clicked() {
    QString name;
    if (hasGraph(currentChannel)) {
        // The lock covers only the reading of the name and is released before the snapshot is
        // taken.
        QMutexLocker lock = DataProcess::i()->LockerPlot(currentChannel, MCS);
        name = DataProcess::i()->channelRecords[currentChannel].mcsGraph->getGraphName();
    }
    snapshot::takeAs(*canvas, snapshot::cleanName(name), kLogSource,
                     QStringLiteral("Save screenshot"),
                     QStringLiteral("Screenshot saved on file: "));
}

void GraphWindow::Save_clicked() {
    // Only a request: the receiver of the signal does the saving.
    emit saveGraph_signal(currentChannel, MCS, RAW);
}

void GraphWindow::setFitActEnablement() {
    fitAct->setEnabled(DataProcess::i()->mcsViewMode == 1);
}

void GraphWindow::set_xy(QPointF xy) {
    // Three significant digits: 12.345 reads 12.3, and 1234.5 reads 1.23e+03.
    labelX->setText(QStringLiteral("x: %1").arg(xy.x(), 1, 'g', 3));
    labelY->setText(QStringLiteral("y: %1").arg(xy.y(), 1, 'g', 3));
}

void GraphWindow::setTraceSelectorsEnabled(bool on) {
    for (McsCheckQComboBox *selector : traces)
        selector->setEnabled(on);
}

// Entered at start, after each mouse release that ends a no-refresh phase, and after a fit. It
// therefore undoes all that fit_state_enter sets: the locked controls, the dialog, the statistics
// box and the fitted functions.
void GraphWindow::watch_state_enter() {
    DataProcess &store = *DataProcess::i();
    // Without a running acquisition there is nothing new to pull, so the timer is left as it is.
    if (store.acquisitionRunning != 0)
        dataTimer.start();
    comSourceChannel->setEnabled(Configuration::i()->runningMode == ONLINE);
    setTraceSelectorsEnabled(true);
    settingsWidget->setViewModeEnabled(true);
    if (fitDialog)
        fitDialog->close();
    if (hasGraph(currentChannel)) {
        QMutexLocker lock = store.LockerPlot(currentChannel, MCS);
        CTGraph &graph = *store.channelRecords[currentChannel].mcsGraph;
        graph.SetStats(false);
        graph.DeleteRelatedFunctions();
    }
    drawGraph();
    canvas->Modified();
}

void GraphWindow::notrefresh_state_enter() {
    // Only the pulls stop, so no redraw from the store disturbs the mouse action; refreshTimer
    // still updates the canvas.
    dataTimer.stop();
}

void GraphWindow::fit_state_enter() {
    dataTimer.stop();
    // The channel, the traces and the view mode are locked so that the graph being fitted stays
    // the one on the canvas.
    comSourceChannel->setEnabled(false);
    setTraceSelectorsEnabled(false);
    settingsWidget->setViewModeEnabled(false);
    canvas->cd(0);
    if (!hasGraph(currentChannel))
        return;
    DataProcess &store = *DataProcess::i();
    QMutexLocker lock = store.LockerPlot(currentChannel, MCS);
    CTGraph &graph = *store.channelRecords[currentChannel].mcsGraph;
    graph.SetStats(true);
    // If FitPanel returns something other than a FitPanelDialog, the cast gives null and nothing
    // is connected. With a dialog, each finished fit redraws the canvas through forcedDraw.
    fitDialog = qobject_cast<FitPanelDialog *>(graph.FitPanel());
    if (fitDialog)
        connect(fitDialog, &FitPanelDialog::fitted, this, &GraphWindow::forcedDraw);
}

// False until the machine has started, since its configuration is empty before that.
bool GraphWindow::is_watch_state() const {
    return machine->configuration().contains(watchState);
}

bool GraphWindow::is_notrefresh_state() const {
    return machine->configuration().contains(notrefreshState);
}

bool GraphWindow::is_fit_state() const {
    return machine->configuration().contains(fitState);
}

void GraphWindow::changeEvent(QEvent *event) {
    if (event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        // Covers leaving the minimized or maximized state and going from normal to maximized.
        // Going from normal to minimized is left out, as there is no new visible size to adapt to.
        if ((before & (Qt::WindowMinimized | Qt::WindowMaximized)) ||
            (before == Qt::WindowNoState && (windowState() & Qt::WindowMaximized))) {
            canvas->Resize();
            canvas->Update(false);
        }
    }
    QWidget::changeEvent(event);
}

void GraphWindow::closeEvent(QCloseEvent *event) {
    // The window outlives the store's graphs until its deferred deletion:
    // it stops drawing them now and lets go of the one on its canvas.
    refreshTimer.stop();
    dataTimer.stop();
    // The QPointer becomes null with this, so the same delete in the destructor does nothing.
    delete fitDialog.data();
    canvas->Clear("");
    event->accept();
    // The receiver deletes this window: nothing of it is touched afterwards.
    emit closed(slotIndex);
}
