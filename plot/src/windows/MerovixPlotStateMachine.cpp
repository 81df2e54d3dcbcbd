/*
 * Builds and drives a Qt state machine that takes the plot window from idle through online,
 * offline and import modes into runs and back. The constructor creates the states, their
 * transitions and the handler connections, then starts the machine. Signals of the window and of
 * the machine itself choose the next state, whose entry handler loads configurations, makes
 * threads through the factory and sets the Start and Stop buttons. The handlers share the thread
 * pointers, and a held thread is stopped and deleted before its replacement is made. Shutdown
 * waits until the threads have ended and the run's files are written.
 */
#include "windows/MerovixPlotStateMachine.h"

#include "acquisition/ImportedListInfo.h"
#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "common/LocalizedException.h"
#include "common/Logger.h"
#include "dpp/Channel.h"
#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "windows/MerovixPlot.h"

#include <QDir>
#include <QSignalTransition>

namespace {

constexpr int kStatsPeriodMs = 1000;

} // namespace

// The order matters: transitions and handlers use the state pointers, and the handlers must be
// connected before the machine enters its initial state. No thread factory is set yet; until
// setRunThreadFactory is called, no thread is created.
MerovixPlotStateMachine::MerovixPlotStateMachine(MerovixPlot *window)
    : QStateMachine(), mainWindow(window) {
    connect(&statsTimer, &QTimer::timeout, this, [] { Statistics::i()->update(); });
    statsTimer.setInterval(kStatsPeriodMs);
    connect(&spectraSaveTimer, &QTimer::timeout, this, &MerovixPlotStateMachine::saveSpectraToFile);
    // Direct: the flag is set or cleared before any transition on the same signal.
    connect(mainWindow, &MerovixPlot::pausedAcquisition, this, [this] { restartPending = true; },
            Qt::DirectConnection);
    // An abort while waiting leads back to the online state, whose entry restarts if the flag is
    // set. Clearing it first keeps an aborted start from repeating itself.
    connect(mainWindow, &MerovixPlot::startAbort, this, [this] { restartPending = false; },
            Qt::DirectConnection);
    buildStates();
    buildTransitions();
    connectHandlers();
    setInitialState(idle_state);
    start();
}

// Threads go first, because a running one may still use the writers it was given.
MerovixPlotStateMachine::~MerovixPlotStateMachine() {
    deleteAllThreads();
    dropRunWriters();
}

// Takes ownership of the factory. Threads that already exist are not touched; the new factory
// serves the next state entry that creates one.
void MerovixPlotStateMachine::setRunThreadFactory(std::unique_ptr<RunThreadFactory> factory) {
    threadFactory = std::move(factory);
}

void MerovixPlotStateMachine::buildStates() {
    // Addresses of the member pointers, so that one loop can fill them all. A new state member has
    // to be listed here before buildTransitions uses it.
    QState **states[] = {&idle_state,
                         &openProject_state,
                         &failedConfiguration_state,
                         &loadedConfiguration_state,
                         &online_state,
                         &w_online_state,
                         &loadingOnlineConfig_state,
                         &offline_buffers_state,
                         &offline_buffers_runloaded_state,
                         &offline_list_state,
                         &offline_list_runloaded_state,
                         &offline_spectra_state,
                         &offline_spectra_runloaded_state,
                         &loadingOfflineConfig_state,
                         &acquisition_state,
                         &w_acquisition_state,
                         &processing_state,
                         &w_processing_state,
                         &import_spectrum_state,
                         &import_spectrasum_state,
                         &import_list_state,
                         &import_list_loaded_state};
    for (QState **state : states) {
        *state = new QState();
        // Adding a state makes the machine its parent, which gives the machine ownership and lets
        // the findChildren loops find it.
        addState(*state);
    }
    // QFinalState does not derive from QState, so the loops over findChildren<QState *> pass it
    // by, and its entry is connected separately.
    final = new QFinalState();
    addState(final);
}

// A signal has an effect only in states that have a transition for it. The same window signal can
// therefore mean different things: goWaitAcquisition leads to an acquisition from online and to a
// reprocess from a loaded run.
void MerovixPlotStateMachine::buildTransitions() {
    MerovixPlot *w = mainWindow;
    idle_state->addTransition(w, &MerovixPlot::setProjectFolder, openProject_state);
    idle_state->addTransition(w, &MerovixPlot::goImportSpectrum, import_spectrum_state);
    idle_state->addTransition(w, &MerovixPlot::goImportSpectraSum, import_spectrasum_state);
    idle_state->addTransition(w, &MerovixPlot::goImportList, import_list_state);

    openProject_state->addTransition(w, &MerovixPlot::failedConfiguration,
                                     failedConfiguration_state);
    openProject_state->addTransition(w, &MerovixPlot::loadedConfiguration,
                                     loadedConfiguration_state);

    // The project's configuration is already loaded here, so going online needs no reload. From
    // the offline states the way leads through loadingOnlineConfig_state, which loads it again.
    loadedConfiguration_state->addTransition(w, &MerovixPlot::goOnline, w_online_state);
    w_online_state->addTransition(w, &MerovixPlot::systemConnected, online_state);

    online_state->addTransition(w, &MerovixPlot::goWaitAcquisition, w_acquisition_state);
    // Emitted by online_state_entered itself when a restart is pending, so a paused acquisition
    // starts again without a new goWaitAcquisition.
    online_state->addTransition(this, &MerovixPlotStateMachine::executeRestart,
                                w_acquisition_state);
    online_state->addTransition(w, &MerovixPlot::noConnectedBoards, loadedConfiguration_state);

    loadingOnlineConfig_state->addTransition(w, &MerovixPlot::failedConfiguration,
                                             failedConfiguration_state);
    loadingOnlineConfig_state->addTransition(w, &MerovixPlot::loadedConfiguration,
                                             w_online_state);

    // The offline kinds and their run-loaded states switch among each other.
    struct Kind {
        // The state of this kind before a run is chosen; the kind's signal leads here.
        QState *idle;
        // Entered once a run's configuration is committed, and again after a reprocess for the
        // kinds that have one.
        QState *runLoaded;
        // Pointer to the window signal that selects this kind from the other modes.
        void (MerovixPlot::*signal)();
    };
    const Kind kinds[] = {
        {offline_buffers_state, offline_buffers_runloaded_state, &MerovixPlot::goOfflineBuffers},
        {offline_list_state, offline_list_runloaded_state, &MerovixPlot::goOfflineList},
        {offline_spectra_state, offline_spectra_runloaded_state, &MerovixPlot::goOfflineSpectra},
    };
    // Each kind gets six incoming transitions: one from the loaded configuration, one from online
    // and two from each of the other two kinds, 18 in all.
    for (const Kind &to : kinds) {
        loadedConfiguration_state->addTransition(w, to.signal, to.idle);
        online_state->addTransition(w, to.signal, to.idle);
        for (const Kind &from : kinds) {
            // A kind's own signal is not accepted in its own states, so choosing the current mode
            // again does not drop a loaded run.
            if (from.idle == to.idle)
                continue;
            from.idle->addTransition(w, to.signal, to.idle);
            from.runLoaded->addTransition(w, to.signal, to.idle);
        }
    }
    for (const Kind &from : kinds) {
        for (QState *state : {from.idle, from.runLoaded}) {
            state->addTransition(w, &MerovixPlot::goOnline, loadingOnlineConfig_state);
            // Also accepted with a run already loaded, so another run can be chosen without going
            // back to the kind's idle state.
            state->addTransition(w, &MerovixPlot::setOfflineRunName, loadingOfflineConfig_state);
        }
    }

    loadingOfflineConfig_state->addTransition(w, &MerovixPlot::failedConfiguration,
                                              failedConfiguration_state);
    // The first state gets these signals after a commit, the other two from finishedProcessing, so
    // a finished or aborted reprocess returns to its loaded run.
    for (QState *state : {loadingOfflineConfig_state, w_processing_state, processing_state}) {
        state->addTransition(this, &MerovixPlotStateMachine::gotoBuffers,
                             offline_buffers_runloaded_state);
        state->addTransition(this, &MerovixPlotStateMachine::gotoList,
                             offline_list_runloaded_state);
    }
    // Only the loading state needs this one, as no transition leads from a loaded spectra run into
    // a reprocess.
    loadingOfflineConfig_state->addTransition(this, &MerovixPlotStateMachine::gotoSpectra,
                                              offline_spectra_runloaded_state);
    // The import state gets here when sendPostImportInfo is done, the other two when a replay of
    // the imported list ends or is aborted.
    for (QState *state : {w_processing_state, processing_state, import_list_state})
        state->addTransition(this, &MerovixPlotStateMachine::gotoImportListLoaded,
                             import_list_loaded_state);

    offline_buffers_runloaded_state->addTransition(w, &MerovixPlot::goWaitAcquisition,
                                                   w_processing_state);
    offline_list_runloaded_state->addTransition(w, &MerovixPlot::goWaitAcquisition,
                                                w_processing_state);
    import_list_loaded_state->addTransition(w, &MerovixPlot::goWaitAcquisition,
                                            w_processing_state);

    w_acquisition_state->addTransition(w, &MerovixPlot::goInAcquisition, acquisition_state);
    w_acquisition_state->addTransition(w, &MerovixPlot::startAbort, online_state);
    // The end of the analysis leaves an acquisition directly. A reprocess has no such transition,
    // since its next state depends on the mode and is chosen in finishedProcessing.
    acquisition_state->addTransition(this, &MerovixPlotStateMachine::endAnalysis, online_state);
    w_processing_state->addTransition(w, &MerovixPlot::goInAcquisition, processing_state);
    import_list_state->addTransition(w, &MerovixPlot::failedConfiguration,
                                     failedConfiguration_state);

    // A cleared project leads to Idle from everywhere but an open run.
    for (QState *state : findChildren<QState *>()) {
        // findChildren also searches below the direct children, so the parent test limits the loop
        // to top-level states. Idle itself is left out so that the signal does not enter it again.
        if (state != idle_state && state != acquisition_state && state != processing_state &&
            state->parent() == this)
            state->addTransition(w, &MerovixPlot::unsetProjectFolder, idle_state);
    }
    // The close road ends in the final state from any state: the data
    // reader may close the application in the middle of a run.
    for (QState *state : findChildren<QState *>()) {
        if (state->parent() == this)
            state->addTransition(w, &MerovixPlot::quitStateMachine, final);
    }

    // Targetless: the slot runs without leaving the state.
    const auto targetless = [this](QState *state, auto sender, auto signal, auto slot) {
        // Owned by its source state and given no target, so no exit or entry handler runs. The
        // slot hangs on triggered and is called only while that state is active.
        auto *transition = new QSignalTransition(sender, signal, state);
        connect(transition, &QSignalTransition::triggered, this, slot);
    };
    // A loaded configuration only reports the run name here. The state is left later, when
    // commitComplete makes selectOfflineState choose the kind.
    targetless(loadingOfflineConfig_state, w, &MerovixPlot::loadedConfiguration,
               [] { CommandSTDout::setOfflineRunName(Configuration::i()->offlineRunName); });
    // A buffer replay ends with the live reader's endAnalysis, a list replay with endProcessing
    // after both of its threads have finished. Both lead to the same choice of the next state.
    targetless(processing_state, this, &MerovixPlotStateMachine::endAnalysis,
               [this] { finishedProcessing(); });
    targetless(processing_state, this, &MerovixPlotStateMachine::endProcessing,
               [this] { finishedProcessing(); });
    targetless(loadingOfflineConfig_state, w, &MerovixPlot::commitComplete,
               [this] { selectOfflineState(); });
    // No run is open yet, so an abort only has to find the way back to the loaded run.
    targetless(w_processing_state, w, &MerovixPlot::startAbort, [this] { finishedProcessing(); });
    // In the import states setProjectFolder does not open a project as it does in Idle; it
    // supplies the folder for the import already under way.
    targetless(import_list_state, w, &MerovixPlot::setProjectFolder,
               [this] { loadConfigurationAndAutosaved(); });
    targetless(import_list_state, w, &MerovixPlot::commitComplete,
               [this] { sendPostImportInfo(); });
    for (QState *state : {import_spectrum_state, import_spectrasum_state})
        targetless(state, w, &MerovixPlot::setProjectFolder, [this] { loadAutosaved(); });
}

// On a transition the old state's exit handler runs before the new state's entry handler, so a run
// is closed before the next state prepares its threads.
void MerovixPlotStateMachine::connectHandlers() {
    using M = MerovixPlotStateMachine;
    const auto onEntry = [this](QState *state, void (M::*handler)()) {
        connect(state, &QState::entered, this, handler);
    };
    const auto onExit = [this](QState *state, void (M::*handler)()) {
        connect(state, &QState::exited, this, handler);
    };
    onEntry(idle_state, &M::idle_state_entered);
    onEntry(openProject_state, &M::openProject_state_entered);
    onEntry(failedConfiguration_state, &M::failedConfiguration_state_entered);
    onEntry(loadedConfiguration_state, &M::loadedConfiguration_state_entered);
    onEntry(online_state, &M::online_state_entered);
    onExit(online_state, &M::online_state_exited);
    onEntry(w_online_state, &M::w_online_state_entered);
    onEntry(loadingOnlineConfig_state, &M::loadingOnlineConfig_state_entered);
    onEntry(offline_buffers_state, &M::offline_buffers_state_entered);
    onEntry(offline_list_state, &M::offline_list_state_entered);
    onEntry(offline_spectra_state, &M::offline_spectra_state_entered);
    onExit(offline_buffers_runloaded_state, &M::offline_runloaded_state_exited);
    onExit(offline_list_runloaded_state, &M::offline_runloaded_state_exited);
    onEntry(offline_buffers_runloaded_state, &M::offline_buffers_runloaded_state_entered);
    onEntry(offline_list_runloaded_state, &M::offline_list_runloaded_state_entered);
    onEntry(offline_spectra_runloaded_state, &M::offline_spectra_runloaded_state_entered);
    onEntry(loadingOfflineConfig_state, &M::loadingOfflineConfig_state_entered);
    onEntry(acquisition_state, &M::acquisition_state_entered);
    onExit(acquisition_state, &M::acquisition_state_exited);
    onEntry(w_acquisition_state, &M::w_acquisition_state_entered);
    onEntry(processing_state, &M::processing_state_entered);
    onExit(processing_state, &M::processing_state_exited);
    onEntry(w_processing_state, &M::w_processing_state_entered);
    onEntry(import_spectrum_state, &M::import_spectrum_state_entered);
    onEntry(import_spectrasum_state, &M::import_spectrasum_state_entered);
    onEntry(import_list_state, &M::import_list_state_entered);
    onEntry(import_list_loaded_state, &M::import_list_loaded_state_entered);
    onExit(import_list_loaded_state, &M::import_list_loaded_state_exited);
    connect(final, &QState::entered, this, &M::final_state_entered);
    // After each entry: a pending shutdown goes on once the run is closed.
    for (QState *state : findChildren<QState *>())
        connect(state, &QState::entered, this, &M::unsubscribeWhenIdle);
}

// Takes the pointer by reference and leaves it null, so the null checks elsewhere stay valid and a
// second call does nothing.
void MerovixPlotStateMachine::deleteThread(RunThread *&thread) {
    if (thread == nullptr)
        return;
    // A QThread must not be destroyed while it runs. The loop is told to end and the caller blocks
    // until it has.
    if (thread->isRunning()) {
        thread->breakLoop();
        thread->wait();
    }
    delete thread;
    thread = nullptr;
}

void MerovixPlotStateMachine::deleteAllThreads() {
    // The consumer ends once its reader has handed over the last half.
    deleteThread(dataThread);
    deleteThread(listReaderThread);
    deleteThread(importedListReaderThread);
    deleteThread(listProcessorThread);
}

// A thread that exists but has not started, or has already finished, does not count.
bool MerovixPlotStateMachine::anyThreadRunning() const {
    for (const RunThread *thread :
         {dataThread, listReaderThread, listProcessorThread, importedListReaderThread}) {
        if (thread != nullptr && thread->isRunning())
            return true;
    }
    return false;
}

// Here configuration() is the state machine's set of active states, not the Configuration
// singleton. The two waiting states do not count as an open run.
bool MerovixPlotStateMachine::inOpenRun() const {
    return configuration().contains(acquisition_state) ||
           configuration().contains(processing_state);
}

// Replaces the live reader on entering the online or the loaded buffers state, so each run starts
// with a fresh thread. Without a factory, or if it returns null, dataThread stays null and the
// callers keep Start off.
void MerovixPlotStateMachine::newDataThread() {
    deleteThread(dataThread);
    if (!threadFactory)
        return;
    dataThread = threadFactory->newLiveReader(this, mainWindow->getDataSocket());
    if (dataThread == nullptr)
        return;
    connect(dataThread, &RunThread::signalErrorPopup, mainWindow, &MerovixPlot::createErrorPopup);
    // Passed on as the machine's own signal, so the active state decides what it means: the end of
    // an acquisition or of a buffer replay.
    connect(dataThread, &RunThread::analysisEnd, this, &MerovixPlotStateMachine::endAnalysis);
    connect(dataThread, &QThread::finished, this, &MerovixPlotStateMachine::unsubscribeWhenIdle);
}

// Only asks the threads to stop and does not wait for them. The list processor is not told
// directly, as it ends after its reader.
void MerovixPlotStateMachine::breakEventsLoop() {
    // Every running thread is stopped, not only the first found: a consumer
    // still running would otherwise lose its data under it.
    quitPending = true;
    if (dataThread != nullptr && dataThread->isRunning())
        dataThread->breakLoop();
    for (RunThread *reader : {listReaderThread, importedListReaderThread}) {
        if (reader != nullptr && reader->isRunning())
            reader->breakLoop();
    }
    // With no thread running, no finished signal would follow, so the check is also made at once.
    unsubscribeWhenIdle();
}

// If a thread ends while the run is still open, the call returns without a signal, and the entry
// into the next state asks again.
void MerovixPlotStateMachine::unsubscribeWhenIdle() {
    // Called again from each thread's end and on entering a state, so the
    // one canUnsubscribe comes once the threads are done and the run closed.
    if (!quitPending || anyThreadRunning() || inOpenRun() || writingRunOutputs)
        return;
    // Cleared before the signal, so one request gives one canUnsubscribe even if a connected slot
    // leads back here.
    quitPending = false;
    emit canUnsubscribe();
}

void MerovixPlotStateMachine::breakAnalysis() {
    if (dataThread != nullptr)
        dataThread->breakAnalysis();
}

// Stops one reader without setting quitPending, so the replay ends in the normal way and no
// shutdown follows.
void MerovixPlotStateMachine::breakListReading() {
    if (listReaderThread != nullptr)
        listReaderThread->breakLoop();
    else if (importedListReaderThread != nullptr)
        importedListReaderThread->breakLoop();
}

// Reports the displayed trace of each slot that has a choice of traces, for active boards only.
void MerovixPlotStateMachine::setTraces() {
    const Configuration *configuration = Configuration::i();
    for (unsigned i = 0; i < configuration->GetNumberOfBoards(); ++i) {
        const DPPBoard *board = configuration->GetBoard(i);
        if (!board->active)
            continue;
        // Analog slots 0 and 1 are reported as trace types 0 and 1.
        for (int slot = 0; slot < 2; ++slot) {
            if (!board->getAvailableAnalogTraces(slot).isEmpty())
                CommandSTDout::setTrace(static_cast<int>(i), static_cast<traceType_t>(slot),
                                        board->getDisplayedAnalogTrace(slot));
        }
        // Digital slots follow the two analog ones: slots 0 to 3 are reported as types 2 to 5.
        // With analogTracesFineRes set, slots 1 and 2 are skipped, which leaves types 2 and 5.
        for (int slot = 0; slot < 4; ++slot) {
            if (board->analogTracesFineRes && (slot == 1 || slot == 2))
                continue;
            if (!board->getAvailableDigitalTraces(slot).isEmpty())
                CommandSTDout::setTrace(static_cast<int>(i), static_cast<traceType_t>(slot + 2),
                                        board->getDisplayedDigitalTrace(slot));
        }
    }
}

void MerovixPlotStateMachine::idle_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Idle"));
    // Threads are stopped before the configuration is cleared, so none is still working while it
    // goes.
    deleteAllThreads();
    mainWindow->ClearConfiguration();
    mainWindow->UpdateDataSourceWidget();
}

// The state then waits for the window to signal loadedConfiguration or failedConfiguration.
void MerovixPlotStateMachine::openProject_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Project opened"));
    mainWindow->LoadConfiguration();
}

// No transition leads from here to another mode; the project has to be unset, or the program
// closed.
void MerovixPlotStateMachine::failedConfiguration_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Configuration failed"));
    CommandSTDout::setDataSource_Failure();
}

void MerovixPlotStateMachine::loadedConfiguration_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Configuration loaded"));
    mainWindow->UpdateDataSourceWidget();
    mainWindow->SetStartStopEnabled(false, false);
    if (!mainWindow->atLeastOneBoardConnected())
        mainWindow->UncheckDataSourceWidget();
}

void MerovixPlotStateMachine::w_online_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Connecting"));
    mainWindow->DisableDataSourceWidget();
    mainWindow->SetStartStopEnabled(false, false);
}

void MerovixPlotStateMachine::online_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Online"));
    newDataThread();
    mainWindow->UpdateDataSourceWidget();
    const Configuration *configuration = Configuration::i();
    bool runnable = false;
    // Stops at the first channel that is both enabled and active; one is enough to allow a run.
    for (unsigned i = 0; i < configuration->GetTotalNumberOfChannels() && !runnable; ++i) {
        const Channel *channel = configuration->GetChannel(i);
        runnable = channel->enabled && channel->isActive();
    }
    // No reader, nothing to run: Start stays off.
    runnable = runnable && dataThread != nullptr;
    mainWindow->SetStartStopEnabled(runnable, runnable);
    // The flag stays set until the acquisition is entered or the start is aborted. The traces are
    // not reported on this pass, only on an online entry without a pending restart.
    if (restartPending) {
        emit executeRestart();
        return;
    }
    setTraces();
}

void MerovixPlotStateMachine::online_state_exited() {
    mainWindow->SetStartStopEnabled(false, false);
}

void MerovixPlotStateMachine::loadingOnlineConfig_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Loading online configuration"));
    // The live reader is left alone here, since newDataThread replaces it on entering the online
    // state.
    deleteThread(listReaderThread);
    deleteThread(importedListReaderThread);
    deleteThread(listProcessorThread);
    mainWindow->ClearConfiguration();
    mainWindow->LoadConfiguration();
}

void MerovixPlotStateMachine::offline_buffers_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Offline - board buffers: idle"));
    deleteAllThreads();
    mainWindow->ClearConfiguration();
}

void MerovixPlotStateMachine::offline_list_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Offline - list: idle"));
    // Only the live reader has to go: the list reader and processor are deleted when the next
    // offline run is loaded.
    deleteThread(dataThread);
    mainWindow->ClearConfiguration();
}

void MerovixPlotStateMachine::offline_spectra_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Offline - spectra: idle"));
    deleteAllThreads();
    mainWindow->ClearConfiguration();
}

void MerovixPlotStateMachine::offline_runloaded_state_exited() {
    mainWindow->SetStartStopEnabled(false, false);
}

void MerovixPlotStateMachine::offline_buffers_runloaded_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Offline - board buffers: run loaded"));
    mainWindow->SetEnablementsDataSourceWidget();
    // Also reached after each buffer replay, so a repeated replay gets a new reader.
    newDataThread();
    const bool runnable = dataThread != nullptr;
    mainWindow->SetStartStopEnabled(runnable, runnable);
}

void MerovixPlotStateMachine::offline_list_runloaded_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Offline - list: run loaded"));
    mainWindow->SetEnablementsDataSourceWidget();
    // Both ends are made anew, also when coming back from a replay.
    deleteThread(listReaderThread);
    deleteThread(listProcessorThread);
    try {
        // If the second call throws, the reader already exists but the processor stays null. The
        // test below then keeps Start off and the status shows the error.
        if (threadFactory) {
            listReaderThread = threadFactory->newListReader(this);
            listProcessorThread = threadFactory->newListProcessor(this);
        }
    } catch (const LocalizedException &e) {
        CommandSTDout::forwardPopup(QMessageBox::Critical, e.getLocalizationKey(), e.getMessage());
    }
    connectListReader(listReaderThread);
    connectListConsumer();
    // A replay needs both ends of the buffer.
    const bool runnable = listReaderThread != nullptr && listProcessorThread != nullptr;
    if (!runnable)
        mainWindow->setStatusText(QStringLiteral("Offline - list: ERROR"));
    mainWindow->SetStartStopEnabled(runnable, runnable);
}

// Serves both the reader of a recorded list and that of an imported one. A null reader is
// accepted, so callers can pass on a failed creation.
void MerovixPlotStateMachine::connectListReader(RunThread *reader) {
    if (reader == nullptr)
        return;
    connect(reader, &QThread::finished, this, &MerovixPlotStateMachine::listReaderFinished);
    connect(reader, &QThread::finished, this, &MerovixPlotStateMachine::unsubscribeWhenIdle);
}

// Clears both end marks for the next replay, even without a processor, so it has to run before the
// threads are started.
void MerovixPlotStateMachine::connectListConsumer() {
    listReaderDone = false;
    listConsumerDone = false;
    if (listProcessorThread == nullptr)
        return;
    connect(listProcessorThread, &RunThread::signalErrorPopup, mainWindow,
            &MerovixPlot::createErrorPopup);
    connect(listProcessorThread, &QThread::finished, this,
            &MerovixPlotStateMachine::listConsumerFinished);
    connect(listProcessorThread, &QThread::finished, this,
            &MerovixPlotStateMachine::unsubscribeWhenIdle);
}

// Whichever of the two ends arrives second emits endProcessing. Reader first: this sets its mark
// and finds the other unset, then listConsumerFinished finds both set and emits once.
void MerovixPlotStateMachine::listReaderFinished() {
    CommandSTDout::endProcessing();
    listReaderDone = true;
    if (listConsumerDone)
        emit endProcessing();
}

void MerovixPlotStateMachine::listConsumerFinished() {
    // The consumer may end before the reader's own end has arrived here:
    // "END_OF_RUN" goes out before the run closes with "END_ANALYSIS".
    listConsumerDone = true;
    if (listReaderDone)
        emit endProcessing();
}

void MerovixPlotStateMachine::loadingOfflineConfig_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Loading offline run configuration"));
    mainWindow->DisableDataSourceWidget();
    deleteThread(listReaderThread);
    deleteThread(listProcessorThread);
    mainWindow->ClearConfiguration();
    mainWindow->LoadOfflineConfiguration();
}

// Both buttons stay off until openRun enables them or an abort leads back to the online state.
void MerovixPlotStateMachine::w_acquisition_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Starting acquisition"));
    mainWindow->DisableDataSourceWidget();
    mainWindow->SetStartStopEnabled(false, false);
}

// Start and Stop need no call here, because the exit handlers of the three loaded states that lead
// here have switched them off.
void MerovixPlotStateMachine::w_processing_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Starting reprocess"));
    mainWindow->DisableDataSourceWidget();
}

void MerovixPlotStateMachine::import_list_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Import list"));
    deleteThread(importedListReaderThread);
    // Filled in by the factory while it creates the reader, so it is read only after both failure
    // cases have returned.
    ImportedListInfo info;
    try {
        if (threadFactory)
            importedListReaderThread = threadFactory->newImportedListReader(this, info);
    } catch (const LocalizedException &e) {
        mainWindow->setStatusText(QStringLiteral("Import list: ERROR"));
        CommandSTDout::forwardPopup(QMessageBox::Critical, e.getLocalizationKey(), e.getMessage());
        CommandSTDout::importedList(false);
        return;
    }
    if (importedListReaderThread == nullptr) {
        mainWindow->setStatusText(QStringLiteral("Import list: ERROR"));
        CommandSTDout::importedList(false);
        return;
    }
    connectListReader(importedListReaderThread);
    // The info object ends with this function. The trace lengths are needed once the project
    // folder is set, the calibrations once the configuration is committed.
    importedListCalibrations = info.calibrations;
    importedListTraceLengths = info.traceLengths;
    // This is not yet a report of success: importedList(true) follows only after the configuration
    // has loaded.
    CommandSTDout::setImportedListInfo(info.boards, info.channels, info.waveforms,
                                       info.shortEnergy, info.signedTraces, info.sampleBits,
                                       info.energyBits);
}

void MerovixPlotStateMachine::loadConfigurationAndAutosaved() {
    // A configuration that did not load has no channels to load into, and
    // the controller must not take the import for a success.
    if (!mainWindow->LoadImportListConfiguration(importedListTraceLengths)) {
        CommandSTDout::importedList(false);
        return;
    }
    // Done before the report, so the autosaved data has been handled when success is announced.
    loadAutosaved();
    CommandSTDout::importedList(true);
}

void MerovixPlotStateMachine::sendPostImportInfo() {
    const Configuration *configuration = Configuration::i();
    const unsigned n = configuration->GetNumberOfDPPChannels();
    // Bounded by both counts: with 16 channels and 8 calibrations, channels 0 to 7 are reported
    // and the rest are left out.
    for (unsigned i = 0; i < n && i < static_cast<unsigned>(importedListCalibrations.size()); ++i) {
        const DPPChannel *channel = configuration->GetDPPChannel(i);
        // The report names a board by its position in the configuration.
        const auto board = static_cast<int>(configuration->boards.indexOf(channel->board));
        CommandSTDout::setCalibration(board, static_cast<int>(channel->index),
                                      importedListCalibrations[static_cast<int>(i)]);
    }
    // Sent even if there was no calibration to report, since this signal moves the import on to
    // its loaded state.
    emit gotoImportListLoaded();
}

// Entered after the import and again after each replay. The processor is made anew each time,
// while the imported reader is kept and started again.
void MerovixPlotStateMachine::import_list_loaded_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Import list: loaded"));
    deleteThread(listProcessorThread);
    if (threadFactory)
        listProcessorThread = threadFactory->newListProcessor(this);
    connectListConsumer();
    const bool runnable = listProcessorThread != nullptr && importedListReaderThread != nullptr;
    mainWindow->SetStartStopEnabled(runnable, runnable);
}

void MerovixPlotStateMachine::import_list_loaded_state_exited() {
    mainWindow->SetStartStopEnabled(false, false);
}

// Called after an offline configuration is committed and at the end of a reprocess. The emitted
// signal does the work: its transition leaves the current state for the loaded state of the
// configured kind.
void MerovixPlotStateMachine::selectOfflineState() {
    mainWindow->UpdateDataSourceWidget();
    switch (Configuration::i()->offlineMode) {
    case OFFLINE_BUFFERS:
        emit gotoBuffers();
        break;
    case OFFLINE_LIST:
        emit gotoList();
        break;
    case OFFLINE_SPECTRA:
        emit gotoSpectra();
        break;
    // Another mode emits nothing, so the machine stays where it is.
    default:
        break;
    }
}

// Leaves the waiting or processing state by emitting a signal chosen from the running mode. When a
// run is open, that transition runs processing_state_exited, which closes the outputs. In a mode
// other than the two tested here, no signal is sent.
void MerovixPlotStateMachine::finishedProcessing() {
    const Configuration *configuration = Configuration::i();
    if (configuration->runningMode == IMPORTED_LIST) {
        emit gotoImportListLoaded();
        return;
    }
    if (configuration->runningMode == OFFLINE)
        selectOfflineState();
}

// If the quit came during a run, the exit handler has already closed its outputs by the time this
// entry deletes the threads.
void MerovixPlotStateMachine::final_state_entered() {
    deleteAllThreads();
    Logger::LogString(LoggerSeverity::INFO, __LINE__, QStringLiteral(__FILE__),
                      QStringLiteral("MerovixPlot state machine ended."));
}
