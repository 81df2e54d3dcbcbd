/*
 * Builds and tears down the main window, relays controller commands to the run-state machine, and
 * loads or clears the configuration behind the histograms. The constructor starts two threads: the
 * data reader, which must subscribe or construction fails, and the command reader, whose main
 * connections are made before it starts. The handlers for running mode, project folder and import
 * list store the new value before they emit, so receivers find it in place. configFilePath doubles
 * as the loaded flag: the load methods refuse while it is set, and ClearConfiguration empties it.
 * The close path stops the command reader, frees histograms and boards, then emits
 * quitStateMachine.
 */
#include "windows/MerovixPlot.h"

#include "jobs/JobsDockWidget.h"
#include "widgets/AnalysisProgressDialog.h"
#include "widgets/DataSourceDockWidget.h"
#include "widgets/DataSourceWidget.h"
#include "jobs/JobsManager.h"
#include "jobs/JobsWidget.h"

#include "acquisition/IntakeThreadFactory.h"
#include "acquisition/PlugInCommThread.h"
#include "analysis/PlotMemory.h"
#include "common/CBool.h"
#include "common/LocalizedException.h"
#include "common/Logger.h"
#include "dpp/DPPBoard.h"
#include "guiIO/StdInThread.h"
#include "guiIO/StdOut.h"
#include "guiIO/XmlParser.h"
#include "root/CTHisto.h"
#include "acquisition/RunThread.h"
#include "windows/SettingsSetup.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QMdiArea>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>
#include <limits>

namespace {

constexpr int kRootTickMs = 100;
const QString kFontFamily = QStringLiteral("Titillium Web");

// The line number comes in as a parameter because __LINE__ in here would name this function. The
// macros below expand it where the message is logged.
void logAt(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}
#define LOG_INFO(message) logAt(LoggerSeverity::INFO, __LINE__, message)
#define LOG_WARN(message) logAt(LoggerSeverity::WARN, __LINE__, message)
#define LOG_ERROR(message) logAt(LoggerSeverity::ERROR, __LINE__, message)

} // namespace

// The order of the steps matters: the singletons are registered first, widgets follow, then the
// data reader, the command reader and last the ROOT timer. A refused subscription throws before
// the command reader and the timer exist, so their pointers are still null at that point.
MerovixPlot::MerovixPlot(QObject *application, const QString &serverAddress,
                         unsigned short dispatcherPort, int commandInput)
    : QMainWindow(nullptr) {
    // These make the members reachable through the static i() accessors. unregisterInstances takes
    // them back before the members are destroyed.
    Configuration::initialize_i(&configuration);
    Statistics::initialize_i(&statistics);
    DataProcess::initialize_i(&dataProcess);
    connect(&stateMachine, &QStateMachine::finished, this, &MerovixPlot::quitQApplication);
    stateMachine.setRunThreadFactory(std::make_unique<IntakeThreadFactory>());
    rootApplication = application;

    // addApplicationFont returns -1 on failure. The path is relative to the working directory, and
    // a missing font is only logged, since Qt falls back to another family.
    if (QFontDatabase::addApplicationFont(QStringLiteral("../fonts/TitilliumWeb-Regular.ttf")) < 0)
        LOG_WARN(QStringLiteral("Application font NOT loaded."));
    else
        LOG_INFO(QStringLiteral("Application font loaded."));
    // These style fragments carry no closing semicolon, so whoever joins two of them must put ";"
    // between them.
    fontStyleSheet = QStringLiteral(" font: 11px \"%1\" ").arg(kFontFamily);
    errorBackground = QStringLiteral(" background-color: rgb(255,207,207) ");
    warningBackground = QStringLiteral(" background-color: rgb(255,255,153) ");
    normalBackground = QStringLiteral(" background-color: rgb(245,245,245) ");
    font.setFamily(kFontFamily);
    font.setPixelSize(11);

    mdiArea = new QMdiArea(this);
    mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdiArea);

    createDataSourceDock();
    // Jobs run their steps through the command hub.
    jobsWidget = new JobsWidget(this);
    jobsManager = new JobsManager(this);
    jobsManager->setCommandsApi(&commandsApi);
    jobsWidget->setManager(jobsManager);
    jobsWidget->setFont(font);
    jobsDock = new JobsDockWidget(this, jobsWidget);
    addDockWidget(Qt::LeftDockWidgetArea, jobsDock);
    jobsDock->hide();

    createActions();
    createProgressDialog();
    createToolBars();
    statusLabel.setStyleSheet(fontStyleSheet + ";" + normalBackground);
    // addWidget makes the status bar the parent of statusLabel, which is also a member. Members
    // are destroyed before QMainWindow deletes its children, and the label then leaves its parent,
    // so it is not deleted twice.
    statusBar()->addWidget(&statusLabel, 0);
    statusBar()->setStyleSheet(normalBackground);
    setWindowTitle(tr("Merovix Plot"));
    setWindowIcon(QIcon(QStringLiteral(":gui/src/main/resources/images/icon32x32.png")));
    setUnifiedTitleAndToolBarOnMac(true);

    plugInCommThread = new PlugInCommThread(dataSocket, this, serverAddress, dispatcherPort);
    // Both connections are made before the thread starts, because a signal emitted before its
    // connection exists is lost.
    connect(plugInCommThread, &PlugInCommThread::closeQApp, this,
            &MerovixPlot::cleanAndCloseQApplication);
    connect(&stateMachine, &MerovixPlotStateMachine::canUnsubscribe, this,
            &MerovixPlot::unsubscribe);
    plugInCommThread->start();
    if (!plugInCommThread->subscribeAll()) {
        // When a constructor throws, the class's destructor does not run. The close steps, the
        // thread's deletion and the unregistering are therefore done by hand here.
        cleanAndCloseQApplication();
        // The accept thread must end before the members it writes go.
        delete plugInCommThread;
        plugInCommThread = nullptr;
        unregisterInstances();
        throw LocalizedException(QStringLiteral("Data reader unable to subscribe"),
                                 QStringLiteral("error.plot.datareader"));
    }
    LOG_INFO(QStringLiteral("Data reader started"));

    stdInThread = new StdInThread(this, commandInput);
    // Called before the connections below, so for a started run goInAcquisition is relayed ahead
    // of the progress dialog's timer call; Qt serves connections of one signal in the order they
    // were made.
    connectCommandReader();
    AnalysisProgressDialog *progress = progressDialog;
    connect(stdInThread, &StdInThread::startedAcq, progress, &AnalysisProgressDialog::startAcqTimer);
    connect(stdInThread, &StdInThread::restartedAcq, progress, &AnalysisProgressDialog::startAcqTimer);
    connect(stdInThread, &StdInThread::stoppedAcq, progress, &AnalysisProgressDialog::readAcqTimer);
    connect(stdInThread, &StdInThread::pausedAcq, progress, &AnalysisProgressDialog::readAcqTimer);
    stdInThread->start();
    LOG_INFO(QStringLiteral("Commands listener started"));

    // The hub learns how the controller answered its requests.
    connect(this, &MerovixPlot::goInAcquisition, &commandsApi, &CommandsAPI::OnStartConfirmed);
    connect(this, &MerovixPlot::startAbort, &commandsApi, &CommandsAPI::OnStartAborted);
    connect(&stateMachine, &MerovixPlotStateMachine::runClosed, &commandsApi, &CommandsAPI::OnRunClosed);
    connect(this, &MerovixPlot::commitComplete, &commandsApi, &CommandsAPI::SetNextParam);
    connect(stdInThread, &StdInThread::loadConfigFileAbort, &commandsApi, &CommandsAPI::OnLoadConfigAborted);
    RemoteControl::applyStartSetting(remoteCtrlAct);

    // Created last, so no tick can come before the readers are running. The window is its parent
    // and deletes it.
    gSystemTimer = new QTimer(this);
    connect(gSystemTimer, &QTimer::timeout, this, &MerovixPlot::handle_gSystem);
    gSystemTimer->setInterval(kRootTickMs);
    gSystemTimer->start();
}

// Runs before the members are destroyed, which in turn happens before QObject deletes the
// remaining children. What uses the members from a window or another thread has to be ended in
// this body.
MerovixPlot::~MerovixPlot() {
    // The plot windows draw from members that go before the child widgets.
    for (PlotWindow &slot : plotWindows)
        delete slot.window.data();
    // Deleting a null pointer does nothing, so this needs no check.
    delete plugInCommThread;
    // Destroying a QThread that is still running ends the program, so the reader is asked to stop
    // and waited for. After the normal close path it has already finished and this is skipped.
    if (stdInThread != nullptr && stdInThread->isRunning()) {
        stdInThread->requestStop();
        stdInThread->wait();
    }
    unregisterInstances();
}

// Each accessor is cleared only if it still points at this window's own member, so an instance
// that someone else registered since then stays in force. Called by the destructor and by the
// constructor's failure path.
void MerovixPlot::unregisterInstances() {
    // Nothing may reach the members through i() once they are gone.
    if (Configuration::i() == &configuration)
        Configuration::initialize_i(nullptr);
    if (Statistics::i() == &statistics)
        Statistics::initialize_i(nullptr);
    if (DataProcess::i() == &dataProcess)
        DataProcess::initialize_i(nullptr);
}

bool MerovixPlot::atLeastOneBoardConnected() const { return dataSourceWidget->atLeastOneBoardConnected(); }

void MerovixPlot::createProgressDialog() {
    progressDialog = new AnalysisProgressDialog(this);
    connect(&stateMachine, &MerovixPlotStateMachine::endAnalysis, progressDialog,
            &AnalysisProgressDialog::closeProgress);
    connect(&stateMachine, &MerovixPlotStateMachine::endProcessing, progressDialog,
            &AnalysisProgressDialog::closeProgress);
    // Cancelling asks the state machine to break the analysis; the machine's end signals above
    // then close the dialog.
    connect(progressDialog, &QProgressDialog::canceled, &stateMachine,
            &MerovixPlotStateMachine::breakAnalysis);
}

void MerovixPlot::RemoteCtrl_triggered() { remoteControl.triggered(remoteCtrlAct->isChecked()); }

// Must run after stdInThread is created and before it is started. Many targets are signals of this
// window, so other objects can connect to the window without knowing the reader. With Qt's
// automatic connections, what the reader emits from its own thread is queued and handled in the
// GUI thread.
void MerovixPlot::connectCommandReader() {
    StdInThread *r = stdInThread;
    MerovixPlotStateMachine *m = &stateMachine;
    connect(r, &StdInThread::ioQuit, m, &MerovixPlotStateMachine::breakEventsLoop);
    connect(r, &StdInThread::startedAcq, this, &MerovixPlot::goInAcquisition);
    connect(r, &StdInThread::stoppedAcq, this, &MerovixPlot::stoppedAcquisition);
    // A restart is relayed as the same signal as a start, so receivers of goInAcquisition cannot
    // tell the two apart.
    connect(r, &StdInThread::restartedAcq, this, &MerovixPlot::goInAcquisition);
    // A pause sends out two signals, pausedAcquisition first and goWaitAcquisition second. The
    // order of these two connections fixes that.
    connect(r, &StdInThread::pausedAcq, this, &MerovixPlot::pausedAcquisition);
    connect(r, &StdInThread::pausedAcq, this, &MerovixPlot::goWaitAcquisition);
    connect(r, &StdInThread::systemConnected, this, &MerovixPlot::systemConnected);
    connect(r, &StdInThread::commitComplete, this, &MerovixPlot::commitComplete);
    connect(r, &StdInThread::startAbort, this, &MerovixPlot::startAbort);
    connect(r, &StdInThread::applicationEvent, this, &MerovixPlot::changeStatusBarColor);
    connect(r, &StdInThread::show, this, &MerovixPlot::Ishow);
    connect(r, &StdInThread::projectFOLDER, this, &MerovixPlot::changeProjectFolder);
    connectCutCommands();
    connectRebinCommand();
    connectBoardCommands();
    connectCoincidenceCommands();
    connect(r, &StdInThread::importList, this, &MerovixPlot::changeImportListProperties);
    connectImportCommands();
    connect(r, &StdInThread::changeRUNMODE, this, &MerovixPlot::changeRunningModeByName);
    connect(r, &StdInThread::changeRUNID, this, &MerovixPlot::changeRunIdentifier);
    connect(r, &StdInThread::changeAIRUNID, this, &MerovixPlot::changeAutoIncrementRun);
    connect(r, &StdInThread::saveDATA, this, &MerovixPlot::changeSaveData);
    connect(r, &StdInThread::changeLFF, this, &MerovixPlot::changeListFileFormat);
    connect(r, &StdInThread::changeSOL, this, &MerovixPlot::changeSavingOptionList);
    connect(r, &StdInThread::changeSCD, this, &MerovixPlot::changeSaveCalibratedData);
    connect(r, &StdInThread::changeLFS, this, &MerovixPlot::changeLimitedFileSize);
    connect(r, &StdInThread::changeFS, this, &MerovixPlot::changeFileSize);
    connect(r, &StdInThread::changeLTS, this, &MerovixPlot::changeListTimeSorting);
    connect(r, &StdInThread::sendDS, this, &MerovixPlot::changeSendDataSocket);
    connect(r, &StdInThread::changeSFF, this, &MerovixPlot::changeSpectrumFileFormat);
    connect(r, &StdInThread::changeSST, this, &MerovixPlot::changeSpectraSaveType);
    connect(r, &StdInThread::changeRSE, this, &MerovixPlot::changeROOTSavingEnabled);
    connect(r, &StdInThread::changeSPE, this, &MerovixPlot::changeSpectraPeriodicEnable);
    connect(r, &StdInThread::changeSP, this, &MerovixPlot::changeSpectraPeriod);
    connect(r, &StdInThread::changeSSE, this, &MerovixPlot::changeSpectraStopEnable);
    connect(r, &StdInThread::changeRSFNDT, this, &MerovixPlot::changeRunReportFileNameDateTime);
    connect(r, &StdInThread::changePDFR, this, &MerovixPlot::changePdfReport);
    connect(r, &StdInThread::changeCRF, this, &MerovixPlot::changeCopyReportToFolder);
    connect(r, &StdInThread::outputPATH, this, &MerovixPlot::changeOutputPath);
    connect(r, &StdInThread::changeGDF, this, &MerovixPlot::changeGlobalDataPath);
}

void MerovixPlot::setStatusText(const QString &text) {
    statusLabel.setText(text);
}

// Both arguments are flags in text form. An error outranks a warning, so with both set the error
// colour is shown; with neither set the normal colour returns.
void MerovixPlot::changeStatusBarColor(const QString &error, const QString &warning) {
    const QString &colour = CBool::toBool(error)     ? errorBackground
                            : CBool::toBool(warning) ? warningBackground
                                                     : normalBackground;
    // setStyleSheet replaces the whole sheet, so the font has to be given again with each colour.
    statusLabel.setStyleSheet(fontStyleSheet + ";" + colour);
    statusBar()->setStyleSheet(colour);
}

// Acts only on a change of visibility. Asking to show a window that is already visible neither
// raises nor activates it.
void MerovixPlot::Ishow(bool show) {
    if (show && !isVisible()) {
        this->show();
        activateWindow();
        raise();
    } else if (!show && isVisible()) {
        hide();
    }
}

// Turns the stored offline kind into its signal. A value outside the three kinds emits nothing.
void MerovixPlot::emitOfflineKind(offlineType_t kind) {
    switch (kind) {
    case OFFLINE_BUFFERS:
        emit goOfflineBuffers();
        break;
    case OFFLINE_LIST:
        emit goOfflineList();
        break;
    case OFFLINE_SPECTRA:
        emit goOfflineSpectra();
        break;
    default:
        break;
    }
}

// The configuration is updated and the data source passed on before the signal goes out. Any mode
// other than ONLINE is answered with the signal of the stored offline kind.
void MerovixPlot::changeRunningMode(int mode) {
    configuration.runningMode = static_cast<runningMode_t>(mode);
    CommandSTDout::setDataSource(configuration.runningMode, configuration.offlineMode);
    if (mode == ONLINE)
        emit goOnline();
    else
        emitOfflineKind(configuration.offlineMode);
}

// The kind is stored in any mode but signalled only while OFFLINE. Choosing OFFLINE_LIST while
// ONLINE emits nothing at first; a later changeRunningMode(OFFLINE) then emits goOfflineList.
void MerovixPlot::changeOfflineMode(int kind) {
    configuration.offlineMode = static_cast<offlineType_t>(kind);
    CommandSTDout::setDataSource(configuration.runningMode, configuration.offlineMode);
    if (configuration.runningMode == OFFLINE)
        emitOfflineKind(configuration.offlineMode);
}

// The text "NULL" unsets the folder. Changing from one folder to another takes two commands, as a
// new one is refused while another is set, even if both are the same.
void MerovixPlot::changeProjectFolder(const QString &folder) {
    if (folder == QLatin1String("NULL")) {
        configuration.projectFolder.reset();
        jobsManager->setProjectFolderPath(QString());
        emit unsetProjectFolder();
        return;
    }
    if (configuration.projectFolder) {
        LOG_WARN(QStringLiteral("Project folder %1 ignored: %2 is still set. Send "
                                "SET:::PROJECTFOLDER:NULL first")
                     .arg(folder, configuration.projectFolder->path()));
        return;
    }
    // The folder is stored and passed to the jobs manager before the signal, so receivers can
    // already read it.
    configuration.projectFolder = std::make_unique<QDir>(folder);
    jobsManager->setProjectFolderPath(folder);
    emit setProjectFolder();
}

void MerovixPlot::createErrorPopup(int code) {
    struct Popup {
        QMessageBox::Icon icon;
        const char *key;
        const char *text;
    };
    // The code is the index into this table, so the order of the rows is part of the meaning: 0 is
    // the PLL lock loss, 3 the memory warning and 4 the lost connection. Reordering rows would
    // change which message a code brings up.
    static const Popup popups[] = {
        {QMessageBox::Critical, "controller.addboard.error.plllockloss",
         "PLL lock loss detected. Acquisition has been stopped"},
        {QMessageBox::Critical, "controller.addboard.error.overtemperature",
         "ADC over temperature. Acquisition has been stopped"},
        {QMessageBox::Critical, "controller.addboard.error.adcshutdown",
         "ADC shutdown detected. Acquisition has been stopped"},
        {QMessageBox::Warning, "services.handlers.popupoutputhandler.warning.memoryalloc",
         "Maximum memory allocation during data sorting"},
        {QMessageBox::Critical, "services.handlers.popupoutputhandler.error.acquisition.connectionlost",
         "Connection to the server lost. Acquisition has been stopped"},
    };
    // Ties the table to the highest code: with five rows the constant has to be 4. A row added
    // without moving the constant stops the build.
    static_assert(std::size(popups) == RunThread::kConnectionLostPopup + 1);
    // A code outside the table, such as -1 or 5, is dropped without a message.
    if (code < 0 || code >= static_cast<int>(std::size(popups)))
        return;
    const Popup &p = popups[code];
    CommandSTDout::forwardPopup(p.icon, QString::fromLatin1(p.key), QString::fromLatin1(p.text));
}

void MerovixPlot::handle_gSystem() {
    emit gSystemTick();
}

// The timer is still null when the close path runs after a refused subscription, hence the check.
// The timer object itself stays and is deleted with the window.
void MerovixPlot::stopAndDisconnectgSystemTimer() {
    if (gSystemTimer == nullptr)
        return;
    gSystemTimer->stop();
    gSystemTimer->disconnect();
}

// Does nothing while no configuration is loaded. The order is windows, histograms, then boards and
// channels.
void MerovixPlot::ClearConfiguration() {
    if (configFilePath.isEmpty())
        return;
    // No window may show a histogram past its deletion.
    destroyAllWindows();
    DeleteHistoGraph();
    LOG_INFO(QStringLiteral("Deleted histograms struct."));
    cleanConfig();
    LOG_INFO(QStringLiteral("Cleaned config struct."));
    // Emptying the path is what lets the next load through refuseWhileLoaded. The import sources
    // go with it, so they do not carry over into the next configuration.
    configFilePath.clear();
    configuration.importFilePath.clear();
    configuration.importSpectraSumFolder.clear();
    configuration.importSpectraSumFiles.clear();
    updateActions();
    upgradeGlobalSource(-1);
}

// Returns true when the load has to stop. The failure has then already been signalled, so callers
// just return.
bool MerovixPlot::refuseWhileLoaded() {
    if (configFilePath.isEmpty())
        return false;
    LOG_ERROR(QStringLiteral("Configuration already present. Must be cleared before loading a new one"));
    emit failedConfiguration();
    return true;
}

bool MerovixPlot::Setup() {
    return SetupFromSettingsFile(configuration, configFilePath);
}

// The path is stored first because Setup reads it from the member. It stays set when Setup fails,
// so further loads are refused until ClearConfiguration has run. The absolute form keeps it valid
// if the working directory changes.
bool MerovixPlot::setupFromFile(const QString &path) {
    configFilePath = QFileInfo(path).absoluteFilePath();
    LOG_INFO(QStringLiteral("Loading configuration file %1").arg(configFilePath));
    if (!Setup()) {
        LOG_ERROR(QStringLiteral("Setup failed"));
        emit failedConfiguration();
        return false;
    }
    LOG_INFO(QStringLiteral("Setup completed"));
    return true;
}

void MerovixPlot::createHistogramsOrThrow() {
    try {
        // The check comes before CreateHistoGraph, so a configuration that does not fit is turned
        // down before histograms are created for it.
        if (!plotmemory::fits(configuration))
            throw BinningRefused();
        CreateHistoGraph();
        LOG_INFO(QStringLiteral("Histograms created"));
    } catch (const std::bad_alloc &e) {
        LOG_ERROR(QStringLiteral("Failed creating Histograms: %1").arg(QString::fromLatin1(e.what())));
        CommandSTDout::forwardPopup(QMessageBox::Critical,
                                    QStringLiteral("services.handlers.popupoutputhandler.error.badalloc"),
                                    QStringLiteral("Cannot perform this action. Maximum amount of memory "
                                                   "allocation for this application has been reached"));
        // A bare throw passes on the same exception object with its own type, so the caller can
        // still react after the pop-up has been sent.
        throw;
    }
}

// The cuts go into the histogram store, so they are loaded only once it has been created. The
// exception ends here and becomes failedConfiguration and a false result.
bool MerovixPlot::createHistogramsAndCutsOrFail(const QString &cutsLoaded) {
    try {
        createHistogramsOrThrow();
    } catch (const std::bad_alloc &) {
        emit failedConfiguration();
        return false;
    }
    LoadCutsRejsCalibFromInitialConfiguration();
    LOG_INFO(cutsLoaded);
    return true;
}

// Each early return follows a failedConfiguration, sent either here or by the helper that returned
// false, so a load ends in one outcome signal. loadedConfiguration comes last, after the counters
// are cleared and the actions updated.
void MerovixPlot::LoadConfiguration() {
    if (refuseWhileLoaded())
        return;
    if (!configuration.projectFolder) {
        LOG_ERROR(QStringLiteral("No project folder set: no configuration to load"));
        emit failedConfiguration();
        return;
    }
    if (!setupFromFile(configuration.projectFolder->filePath(QStringLiteral(".merovix/settings.xml"))))
        return;
    if (!createHistogramsAndCutsOrFail(QStringLiteral("Cuts and rejections loaded")))
        return;
    dataProcess.LoadROIs(QString(), -1, -1);
    dataProcess.LoadCalibrationPoints(QString(), -1);
    LOG_INFO(QStringLiteral("Loaded ROIs and calibPts from previous session"));
    statistics.clear();
    updateActions();
    upgradeGlobalSource(-1);
    emit loadedConfiguration();
}

// Loads the settings saved with a recorded run rather than the project's current ones. For project
// folder /data/p and run name run_1, the file is /data/p/DAQ/run_1/settings.xml.
void MerovixPlot::LoadOfflineConfiguration() {
    if (refuseWhileLoaded())
        return;
    if (!configuration.projectFolder) {
        LOG_ERROR(QStringLiteral("No project folder set: no configuration to load"));
        emit failedConfiguration();
        return;
    }
    // A separate QDir is used because cd changes the object it is called on, and the project
    // folder must stay as it is.
    QDir folder(configuration.projectFolder->absolutePath());
    // When cd fails it leaves the directory unchanged, so the message names the folder in which
    // the lookup failed.
    if (!folder.cd(QStringLiteral("DAQ"))) {
        LOG_ERROR(folder.absolutePath() + QStringLiteral("doesn't have a DAQ folder"));
        emit failedConfiguration();
        return;
    }
    if (!folder.cd(configuration.offlineRunName)) {
        LOG_ERROR(folder.absolutePath() + QStringLiteral("doesn't have a folder ") + configuration.offlineRunName);
        emit failedConfiguration();
        return;
    }
    if (!setupFromFile(folder.filePath(QStringLiteral("settings.xml"))))
        return;
    // Keeps the bin count from the run's own settings beside energyBins, so the recorded value is
    // still known if energyBins changes later.
    for (unsigned ch = 0; ch < configuration.GetTotalNumberOfChannels(); ++ch) {
        Channel *channel = configuration.GetChannel(ch);
        channel->recordedEnergyBins = channel->energyBins;
    }
    if (!createHistogramsAndCutsOrFail(QStringLiteral("Cuts, rejections and calibration loaded")))
        return;
    dataProcess.SetOfflinesourceCalibrationCoefficients();
    statistics.clear();
    updateActions();
    upgradeGlobalSource(-1);
    emit loadedConfiguration();
}

// Success is told by the return value alone: unlike the other two loads, this one emits no
// loadedConfiguration and does not update the actions. The mode is written before the first check,
// so it stays IMPORTED_LIST even when the result is false.
bool MerovixPlot::LoadImportListConfiguration(const QVector<unsigned> &traceLengths) {
    configuration.runningMode = IMPORTED_LIST;
    if (refuseWhileLoaded())
        return false;
    if (!configuration.projectFolder) {
        LOG_ERROR(QStringLiteral("No project folder set: no configuration to load"));
        emit failedConfiguration();
        return false;
    }
    if (!setupFromFile(configuration.projectFolder->filePath(QStringLiteral(".merovix/settings.xml"))))
        return false;
    const XmlParser parser(configFilePath);
    // The count is raised to 0 before the cast, since -1 as unsigned would be 4294967295. The
    // smaller of the two counts is used so that each index has a board in the configuration: a
    // parser count of 3 with 2 configured boards gives 2.
    const unsigned boards = std::min(static_cast<unsigned>(std::max(parser.getBoardCount(), 0)),
                                     configuration.GetNumberOfBoards());
    for (unsigned b = 0; b < boards; ++b) {
        const DPPBoard *board = configuration.GetBoard(b);
        for (unsigned c = 0; c < board->channelCount; ++c) {
            // Read as a double and range-checked before the cast, because converting a value that
            // int cannot hold is undefined. 4096.7 becomes 4096, while 0.5 and NaN fail the test
            // and leave the count alone.
            const double bins = parser.getDoubleChannelParameterValue(
                QStringLiteral("SW_PARAMETER_ENERGYIMPORTBINCOUNT"), static_cast<int>(b),
                static_cast<int>(c));
            // Truncated toward zero; a value no bin count can be keeps the settings' one.
            if (bins >= 1 && bins <= std::numeric_limits<int>::max())
                board->getChildChannel(c)->energyBins = static_cast<int>(bins);
            else
                LOG_WARN(QStringLiteral("SW_PARAMETER_ENERGYIMPORTBINCOUNT %1 of channel %2 of "
                                        "board %3 is no bin count. Keeping %4")
                             .arg(bins)
                             .arg(c)
                             .arg(b)
                             .arg(board->getChildChannel(c)->energyBins));
        }
    }
    // Boards the probe did not see keep their record length.
    for (unsigned b = 0; b < configuration.GetNumberOfBoards(); ++b) {
        DPPBoard *board = configuration.GetBoard(b);
        if (b < static_cast<unsigned>(traceLengths.size()))
            board->recordLength = static_cast<int>(traceLengths[static_cast<int>(b)]);
        // One bin is the smallest count an axis can have. It is set before the histograms are
        // created further down.
        board->tDiffBins = 1;
        board->tof2dBins = 1;
    }
    // Runs after the import bin counts are in place, so recordedEnergyBins takes the import count
    // where one was accepted. Channels that the settings file had disabled are switched on as
    // well.
    for (unsigned ch = 0; ch < configuration.GetTotalNumberOfChannels(); ++ch) {
        Channel *channel = configuration.GetChannel(ch);
        channel->enabled = true;
        channel->recordedEnergyBins = channel->energyBins;
    }
    if (!createHistogramsAndCutsOrFail(QStringLiteral("Cuts, rejections and calibration loaded")))
        return false;
    dataProcess.SetOfflinesourceCalibrationCoefficients();
    statistics.clear();
    return true;
}

void MerovixPlot::changeImportListProperties(const QString &file) {
    configuration.importFilePath = file;
    emit goImportList();
}

void MerovixPlot::cleanConfig() {
    configuration.ClearEvtBld_Channels();
    configuration.DeleteAllBoardAndChannels();
}

// Runs when the state machine signals canUnsubscribe. unsetProjectFolder goes out before the data
// reader unsubscribes.
void MerovixPlot::unsubscribe() {
    emit unsetProjectFolder();
    plugInCommThread->unsubscribeAll();
}

// Reached from the data reader's closeQApp signal and from the constructor after a refused
// subscription. In the second case the command reader and the timer do not exist yet, so both are
// tested for null.
void MerovixPlot::cleanAndCloseQApplication() {
    if (stdInThread != nullptr) {
        if (stdInThread->isFinished()) {
            LOG_INFO(QStringLiteral("StdInThread correctly terminated"));
        } else {
            LOG_WARN(QStringLiteral("StdInThread was still running"));
            stdInThread->requestStop();
            // Blocks the GUI thread until the reader has ended, so it handles no more input while
            // the histograms and boards are freed below.
            stdInThread->wait();
        }
    }
    DeleteHistoGraph();
    LOG_INFO(QStringLiteral("Deleted histograms struct"));
    cleanConfig();
    LOG_INFO(QStringLiteral("Cleaned config struct"));
    stopAndDisconnectgSystemTimer();
    // The window takes over the ROOT application object and deletes it here, not in the
    // destructor, so whoever passed it in must not delete it after this has run. Setting the
    // pointer to null keeps a second call from deleting it again.
    if (rootApplication != nullptr) {
        delete rootApplication;
        rootApplication = nullptr;
        LOG_INFO(QStringLiteral("RootAppThread correctly deleted"));
    }
    // Emitted last, when the clean-up is done. Once the state machine finishes, the constructor's
    // connection sends out quitQApplication.
    emit quitStateMachine();
}

// Closing the window only hides it. The ignored event keeps Qt from closing it, and the controller
// is told HIDE; it can bring the window back through Ishow.
void MerovixPlot::closeEvent(QCloseEvent *event) {
    hide();
    event->ignore();
    CommandSTDout::sendAndLog(QStringLiteral("HIDE"), LoggerSeverity::DEBUG);
}
