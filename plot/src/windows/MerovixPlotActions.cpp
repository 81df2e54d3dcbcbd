// The main window's actions and tool bars, the rule that enables them, the
// Start and Stop roads and the dock toggles.

#include "windows/MerovixPlot.h"

#include "widgets/ChannelQComboBox.h"
#include "dpp/Channel.h"
#include "guiIO/StdOut.h"
#include "jobs/JobsDockWidget.h"
#include "widgets/DataSourceDockWidget.h"
#include "widgets/DataSourceWidget.h"

#include <QIcon>
#include <QLabel>
#include <QToolBar>

namespace {

// The leading colon makes this a Qt resource path. The trailing slash is needed because
// createActions appends bare file names to it, so "clear.png" becomes
// ":gui/src/main/resources/images/clear.png".
const QString kImages = QStringLiteral(":gui/src/main/resources/images/");

} // namespace

// Must run after dataSourceDock and jobsDock exist, because their closed signals are connected
// here, and before createToolBars, which places the actions and the channel box built here.
void MerovixPlot::createActions() {
    comboStyleSheet = QStringLiteral(
        "QComboBox { background: white; border: 1px solid rgb(96,96,96); border-radius: 4px;"
        " font: 11px \"Titillium Web\"; }"
        " QComboBox::drop-down { border: none; }");
    globalChannel = new ChannelQComboBox(this);
    fillGlobalChannel();
    globalChannel->setStyleSheet(comboStyleSheet);
    globalChannel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The width is taken after the fill and the style sheet, since both change the size hint.
    // Being fixed, it does not grow by itself when longer entries are added later.
    globalChannel->setFixedWidth(globalChannel->sizeHint().width() + 20);
    // The last entry becomes the initial choice, and on an empty box the index is -1, which Qt
    // reads as no selection. Selecting before the connect below keeps this first change from
    // reaching globalHistogramChanged.
    globalChannel->QComboBox::setCurrentIndex(globalChannel->count() - 1);
    connect(globalChannel, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MerovixPlot::globalHistogramChanged);

    // A null icon gives a text-only action. The window is the parent of each action and so deletes
    // it, which is why nothing else here frees them.
    auto make = [this](const char *icon, const QString &text, const QString &tip) {
        auto *a = new QAction(icon ? QIcon(kImages + QLatin1String(icon)) : QIcon(), text, this);
        a->setStatusTip(tip);
        return a;
    };
    clearAllAct = make("clear.png", tr("Clear All Histograms"), tr("Clear Histogram"));
    connect(clearAllAct, &QAction::triggered, this, &MerovixPlot::ClearAll_clicked);
    new1DEnergyAct = make("addEhisto.png", tr("New Energy Histogram"), tr("Show 1D Energy Histogram"));
    connect(new1DEnergyAct, &QAction::triggered, this, &MerovixPlot::new1DEnergyHistogram);
    new1DPsdAct = make("addPSDhisto.png", tr("New PSD Histogram"), tr("Show 1D PSD Histogram"));
    connect(new1DPsdAct, &QAction::triggered, this, &MerovixPlot::new1DPsdHistogram);
    new1DTimeAct = make("addThisto.png", tr("New Time Histogram"), tr("Show 1D Time Histogram"));
    connect(new1DTimeAct, &QAction::triggered, this, &MerovixPlot::new1DTimeHistogram);
    new1DTofAct = make("addTof.png", tr("New TOF Histogram"), tr("Show 1D TOF Histogram"));
    connect(new1DTofAct, &QAction::triggered, this, &MerovixPlot::new1DTofHistogram);
    new2DPsdEneAct = make("addPSDvsEhisto.png", tr("New PSD vs Energy Histogram"),
                          tr("Show 2D PSD vs Energy Histogram"));
    connect(new2DPsdEneAct, &QAction::triggered, this, &MerovixPlot::new2DPsdEneHistogram);
    new2DEneEneAct = make("addEvsEhisto.png", tr("New Energy vs Energy Histogram"),
                          tr("Show 2D Energy vs Energy Histogram"));
    connect(new2DEneEneAct, &QAction::triggered, this, &MerovixPlot::new2DEneEneHistogram);
    new2DTofEneAct = make("addTOFvsEhisto.png", tr("New TOF vs Energy Histogram"),
                          tr("Show 2D TOF vs Energy Histogram"));
    connect(new2DTofEneAct, &QAction::triggered, this, &MerovixPlot::new2DTofEneHistogram);
    for (QAction *a : {new2DPsdEneAct, new2DEneEneAct, new2DTofEneAct})
        a->setCheckable(true);
    newWaveformAct = make("waves.png", tr("New Waveform"), tr("Show Waveforms"));
    newWaveformAct->setCheckable(true);
    connect(newWaveformAct, &QAction::triggered, this, &MerovixPlot::newWaveform);
    newMcsGraphAct = make("addMCSgraph.png", tr("New MCS Graph"), tr("Show MCS Graph"));
    connect(newMcsGraphAct, &QAction::triggered, this, &MerovixPlot::newMcsGraph);
    newStatisticsAct = make("statistics.png", tr("New Stats Graph"), tr("Show Stats Graph"));
    connect(newStatisticsAct, &QAction::triggered, this, &MerovixPlot::newStatisticssWindow);
    tileAct = make("tile.png", tr("&Tile"), tr("Tile the windows"));
    connect(tileAct, &QAction::triggered, this, &MerovixPlot::tileWindows);
    cascadeAct = make("cascade.png", tr("&Cascade"), tr("Cascade the windows"));
    connect(cascadeAct, &QAction::triggered, this, &MerovixPlot::cascadeWindows);

    dataSourceAct = make(nullptr, tr("Run data\nsource"), tr("Run data source selection menu"));
    dataSourceAct->setCheckable(true);
    dataSourceAct->setFont(font);
    connect(dataSourceAct, &QAction::triggered, this, &MerovixPlot::showDataSourceWidget);
    // toggle() inverts the check mark instead of clearing it, so the mark and the dock agree only
    // as long as closed arrives while the action is checked.
    connect(dataSourceDock, &DataSourceDockWidget::closed, dataSourceAct, &QAction::toggle);
    jobsAct = make(nullptr, tr("Run\njobs"), tr("Run jobs panel"));
    jobsAct->setCheckable(true);
    jobsAct->setFont(font);
    connect(jobsAct, &QAction::triggered, this, &MerovixPlot::showJobsWidget);
    // Closing the dock by its frame clears the check mark without a trigger.
    connect(jobsDock, &JobsDockWidget::closed, jobsAct, &QAction::toggle);

    acqStartAct = make("start.png", tr("&Start"), tr("Start acquisition"));
    // The request goes out before the machine starts waiting for its answer.
    connect(acqStartAct, &QAction::triggered, this, [] { CommandSTDout::startAcquisition(); });
    // Qt runs directly connected slots in the order of their connection, so exchanging these two
    // connects would also exchange the request and the wait.
    connect(acqStartAct, &QAction::triggered, this, &MerovixPlot::goWaitAcquisition);
    acqStopAct = make("stop.png", tr("&Stop"), tr("Stop acquisition"));
    connect(acqStopAct, &QAction::triggered, this, &MerovixPlot::acqStopTriggered);
    acqStartAct->setEnabled(false);
    // updateActions sets only the enabled state, so Stop remains hidden after the call below.
    // SetStartStopVisibility is the method that shows it.
    acqStopAct->setVisible(false);

    remoteCtrlAct = RemoteControl::createAction(this);
    remoteCtrlAct->setFont(font);
    connect(remoteCtrlAct, &QAction::triggered, this, &MerovixPlot::RemoteCtrl_triggered);

    // Comes last because updateActions dereferences the Start, Stop, plot and clear actions, which
    // must all have been created.
    updateActions();
}

// Relies on createActions having run, since it adds existing action pointers and the filled
// globalChannel box. The order of the addToolBar calls is the order in which the bars are first
// laid out.
void MerovixPlot::createToolBars() {
    controlToolBar = addToolBar(tr("Control"));
    controlToolBar->addActions({remoteCtrlAct, dataSourceAct, acqStartAct, acqStopAct});
    // The jobs action sits with the run controls.
    controlToolBar->addAction(jobsAct);
    modeToolBar = addToolBar(tr("Mode"));
    modeToolBar->addActions({new1DEnergyAct, new1DPsdAct, new1DTimeAct, new1DTofAct,
                             new2DPsdEneAct, new2DEneEneAct, new2DTofEneAct, newWaveformAct,
                             newMcsGraphAct, newStatisticsAct});
    operationToolBar = addToolBar(tr("Operation"));
    operationToolBar->addAction(clearAllAct);
    windowToolBar = addToolBar(tr("Window"));
    windowToolBar->addActions({tileAct, cascadeAct});
    globalToolBar = addToolBar(tr("Global"));
    auto *label = new QLabel(tr("Global\nsource"), this);
    label->setStyleSheet(fontStyleSheet);
    label->setContentsMargins(0, 0, 5, 0);
    globalToolBar->addWidget(label);
    globalToolBar->addWidget(globalChannel);
}

// Valid only after createToolBars, and lists the bars in the order they were added there.
QList<QToolBar *> MerovixPlot::toolBars() const {
    return {controlToolBar, modeToolBar, operationToolBar, windowToolBar, globalToolBar};
}

// Recomputes the enabled states from the configuration and the state machine, keeping nothing
// between calls. Call it after changing the running mode, a channel's or board's activity, the
// coincidence mode or the acquisition mode, otherwise the buttons show the old situation.
void MerovixPlot::updateActions() {
    const runningMode_t mode = configuration.runningMode;
    // False for imported spectra whatever offlineMode holds, and for OFFLINE with OFFLINE_SPECTRA.
    // OFFLINE with OFFLINE_BUFFERS gives true. Every action set below needs M, so a false value
    // disables them all.
    const bool M = mode != IMPORTED_SPECTRA &&
                   !(mode == OFFLINE && configuration.offlineMode == OFFLINE_SPECTRA);
    bool A = false;
    bool P = false;
    bool N = false;
    // Stops as soon as all three flags are set. If channel 0 is disabled, channel 1 is an active
    // time reference without PSD and channel 2 is an active PSD channel that is no reference, then
    // A is set at 1, P and N at 2, and channel 3 is not looked at.
    for (unsigned i = 0; i < configuration.GetTotalNumberOfChannels() && !(A && P && N); ++i) {
        const Channel *c = configuration.GetChannel(i);
        if (!c->enabled || !c->isActive())
            continue;
        A = true;
        P = P || c->hasPSD();
        // With the time reference as the only active channel N stays false, so the TOF and energy
        // pair actions remain disabled even when a coincidence mode is set.
        N = N || !c->isDTimeReference();
    }
    const bool waiting = stateMachine.is_w_acquisition_state() || stateMachine.is_w_online_state();
    // Start and Stop get the same value, since visibility decides which of them the user can
    // reach. Both are locked while either waiting state lasts.
    SetStartStopEnabled(M && A && !waiting, M && A && !waiting);
    const bool coincidence =
        configuration.coincidenceMode == COUPLES || configuration.coincidenceMode == ONE2ALL;
    new1DEnergyAct->setEnabled(M && A);
    new1DTimeAct->setEnabled(M && A);
    new1DPsdAct->setEnabled(M && P);
    new2DPsdEneAct->setEnabled(M && P);
    for (QAction *a : {new1DTofAct, new2DEneEneAct, new2DTofEneAct})
        a->setEnabled(M && N && coincidence);
    // Also needs waveform acquisition, so changeEnableWave has to call this method after it
    // changes acquisitionMode.
    newWaveformAct->setEnabled(M && A && configuration.acquisitionMode);
    for (QAction *a : {newMcsGraphAct, newStatisticsAct, clearAllAct})
        a->setEnabled(M && A);
}

void MerovixPlot::SetStartStopVisibility(bool start, bool stop) {
    acqStartAct->setVisible(start);
    acqStopAct->setVisible(stop);
}

// Independent of visibility: a hidden action keeps the state set here and has it when shown again.
// The next updateActions call overwrites both values.
void MerovixPlot::SetStartStopEnabled(bool start, bool stop) {
    acqStartAct->setEnabled(start);
    acqStopAct->setEnabled(stop);
}

void MerovixPlot::acqStopTriggered() {
    // Both actions are disabled before anything is sent, so a second click cannot repeat the stop.
    // updateActions enables them again once its conditions hold.
    SetStartStopEnabled(false, false);
    // Only the server's runs are stopped by the controller; a stale offline
    // kind must not send an imported-list replay there.
    const runningMode_t mode = configuration.runningMode;
    // offlineMode counts only under OFFLINE. ONLINE, or OFFLINE with OFFLINE_BUFFERS, asks the
    // controller to stop; an imported run with offlineMode still at OFFLINE_BUFFERS ends in
    // breakListReading.
    if (mode == ONLINE || (mode == OFFLINE && configuration.offlineMode == OFFLINE_BUFFERS))
        CommandSTDout::stopAcquisition();
    else
        stateMachine.breakListReading();
}

// Has to precede createActions, which connects to dataSourceDock. Running mode, offline mode and
// run name go through slots of the window, while the list level, spectrum type and board/channel
// choices are passed straight to the controller.
void MerovixPlot::createDataSourceDock() {
    dataSourceWidget = new DataSourceWidget(this);
    dataSourceWidget->setFont(fontStyleSheet);
    connect(dataSourceWidget, &DataSourceWidget::setRunningMode, this, &MerovixPlot::changeRunningMode);
    connect(dataSourceWidget, &DataSourceWidget::setOfflineMode, this, &MerovixPlot::changeOfflineMode);
    connect(dataSourceWidget, &DataSourceWidget::setOfflineRunName, this,
            &MerovixPlot::setOfflineRunName);
    connect(dataSourceWidget, &DataSourceWidget::setOfflineListLevel, this,
            [](const QString &level) { CommandSTDout::setOfflineListLevel(level); });
    connect(dataSourceWidget, &DataSourceWidget::setOfflineSpectrumType, this,
            [](const QString &type) { CommandSTDout::setOfflineSpectrumType(type); });
    connect(dataSourceWidget, &DataSourceWidget::setOfflineSpectrumBrdCh, this,
            [](const QString &board, const QString &channel) {
                CommandSTDout::setOfflineSpectrumBrdCh(board, channel);
            });
    dataSourceDock = new DataSourceDockWidget(this, dataSourceWidget);
    addDockWidget(Qt::LeftDockWidgetArea, dataSourceDock);
    // Starts hidden to match dataSourceAct, which is created unchecked.
    dataSourceDock->hide();
}

void MerovixPlot::UpdateDataSourceWidget() {
    dataSourceWidget->updateOnlineTreeWidget();
    dataSourceWidget->updateOfflineTreeWidget();
    dataSourceWidget->setEnablements();
}

// Qt disables the children of a disabled widget, so this one call locks the whole panel while the
// dock itself can still be shown or closed.
void MerovixPlot::DisableDataSourceWidget() { dataSourceWidget->setEnabled(false); }

void MerovixPlot::UncheckDataSourceWidget() { dataSourceWidget->uncheck_onlineradiobutton(); }

void MerovixPlot::SetEnablementsDataSourceWidget() { dataSourceWidget->setEnablements(); }

// Qt flips a checkable action before it emits triggered, so isChecked() already holds the state
// the user asked for.
void MerovixPlot::showDataSourceWidget() { dataSourceDock->setVisible(dataSourceAct->isChecked()); }

void MerovixPlot::showJobsWidget() { jobsDock->setVisible(jobsAct->isChecked()); }
