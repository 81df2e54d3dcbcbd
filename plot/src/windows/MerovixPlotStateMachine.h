#pragma once

// The run-state machine: where the data come from and whether a run is
// open. Every change of data source and every run passes through it; its
// transitions fire on the main window's signals (controller lines, the data
// source choice, the loaders' outcome) and on its own. It creates, starts,
// stops and deletes the per-run worker threads; no thread object is deleted
// while its thread runs. Lives in the GUI thread.

#include "common/CalibrationCoefficient.h"
#include "common/Enumerations.h"
#include "acquisition/RunThread.h"

#include <QFinalState>
#include <QState>
#include <QStateMachine>
#include <QTimer>

#include <memory>

class CMCSOutput;
class COutput;
class CSpectrumOutput;
class CTTree;
class DataSocketSender;
class MerovixPlot;

class MerovixPlotStateMachine : public QStateMachine {
    Q_OBJECT

public:
    explicit MerovixPlotStateMachine(MerovixPlot *mainWindow);
    // Stops and joins every worker thread before the base deletes it.
    ~MerovixPlotStateMachine() override;

    // The data intake's thread makers; without them no run can start.
    void setRunThreadFactory(std::unique_ptr<RunThreadFactory> factory);

    bool is_online_state() const { return configuration().contains(online_state); }
    bool is_acquisition_state() const { return configuration().contains(acquisition_state); }
    bool is_w_acquisition_state() const { return configuration().contains(w_acquisition_state); }
    bool is_w_online_state() const { return configuration().contains(w_online_state); }
    bool isRestartPending() const { return restartPending; }
    // The periodic spectrum saving's interval; 0 while it does not run.
    int spectraSaveIntervalMs() const {
        return spectraSaveTimer.isActive() ? spectraSaveTimer.interval() : 0;
    }

    void setTraces();
    // The Stop action's request in the list modes.
    void breakListReading();

signals:
    void gotoBuffers();
    void gotoList();
    void gotoSpectra();
    void endProcessing();
    void endAnalysis();
    // A run's outputs are closed; false when any of them failed to be written.
    void runClosed(bool outputsWritten);
    void canUnsubscribe();
    void executeRestart();
    void gotoImportListLoaded();

public slots:
    void breakEventsLoop();
    void breakAnalysis();
    // Run outputs: every spectrum of the open run by the saving rules; one
    // spectrum on a plot window's request; the data socket server after
    // its setting.
    void saveSpectraToFile();
    void saveSpectrumToFile(unsigned _chidx, int _type, int _filterlevel);
    void updateDataSocketStatus();
    // A project folder given during a spectrum import: its autosaved ROIs
    // (after asking, when the spectrum brought its own) and calibration points.
    void loadAutosaved();

private slots:
    void idle_state_entered();
    void openProject_state_entered();
    void failedConfiguration_state_entered();
    void loadedConfiguration_state_entered();
    void online_state_entered();
    void online_state_exited();
    void w_online_state_entered();
    void loadingOnlineConfig_state_entered();
    void offline_buffers_state_entered();
    void offline_list_state_entered();
    void offline_spectra_state_entered();
    void offline_runloaded_state_exited();
    void offline_buffers_runloaded_state_entered();
    void offline_list_runloaded_state_entered();
    void offline_spectra_runloaded_state_entered();
    void loadingOfflineConfig_state_entered();
    void acquisition_state_entered();
    void acquisition_state_exited();
    void w_acquisition_state_entered();
    void processing_state_entered();
    void processing_state_exited();
    void w_processing_state_entered();
    void import_spectrum_state_entered();
    void import_spectrasum_state_entered();
    void import_list_state_entered();
    void import_list_loaded_state_entered();
    void import_list_loaded_state_exited();
    void selectOfflineState();
    void finishedProcessing();
    void final_state_entered();
    // The import-list road: the project folder arrives, then the
    // controller's commit.
    void loadConfigurationAndAutosaved();
    void sendPostImportInfo();

private:
    void buildStates();
    void buildTransitions();
    void connectHandlers();
    // Creates the live reader of this visit of online or board buffers.
    void newDataThread();
    // The replacement rule: a running thread is asked to stop and joined
    // before it is deleted; the member becomes null.
    void deleteThread(RunThread *&thread);
    void deleteAllThreads();
    bool anyThreadRunning() const;
    bool inOpenRun() const;
    // The shutdown's unsubscription, once no thread runs and no run is open.
    void unsubscribeWhenIdle();
    // A replay ends once both its reader ("END_OF_RUN") and its consumer
    // have finished, in that order, whichever finishes first.
    void connectListReader(RunThread *reader);
    void connectListConsumer();
    void listReaderFinished();
    void listConsumerFinished();
    // What both run states do on entry and exit, around their own steps: the
    // writers, the store's run flag, Start/Stop and the windows' live refresh.
    void openRun(const QString &status);
    void closeRun();
    // A run's writers, opened on entering a run state and closed on leaving it.
    void initAcquisitionProcessing();
    void closeOutputs();
    // Writes the tree left from an earlier run, drops it when empty.
    void closeLeftoverTree();
    // At destruction: the writers of a run still open go without writing.
    void dropRunWriters();
    // The plot window of a spectrum just read, its channel the global source.
    void openSpectrumWindow(plotType_t plot, int channel);

    MerovixPlot *mainWindow;
    QState *idle_state = nullptr;
    QState *openProject_state = nullptr;
    QState *failedConfiguration_state = nullptr;
    QState *loadedConfiguration_state = nullptr;
    QState *online_state = nullptr;
    QState *w_online_state = nullptr;
    QState *loadingOnlineConfig_state = nullptr;
    QState *offline_buffers_state = nullptr;
    QState *offline_buffers_runloaded_state = nullptr;
    QState *offline_list_state = nullptr;
    QState *offline_list_runloaded_state = nullptr;
    QState *offline_spectra_state = nullptr;
    QState *offline_spectra_runloaded_state = nullptr;
    QState *loadingOfflineConfig_state = nullptr;
    QState *acquisition_state = nullptr;
    QState *w_acquisition_state = nullptr;
    QState *processing_state = nullptr;
    QState *w_processing_state = nullptr;
    QState *import_spectrum_state = nullptr;
    QState *import_spectrasum_state = nullptr;
    QState *import_list_state = nullptr;
    QState *import_list_loaded_state = nullptr;
    QFinalState *final = nullptr;

    bool restartPending = false;
    bool quitPending = false; // breakEventsLoop waits to unsubscribe
    // The run's files are being written: the report's progress dialog lets a
    // QUIT in meanwhile, which must wait for them.
    bool writingRunOutputs = false;
    RunThread *dataThread = nullptr;
    RunThread *listReaderThread = nullptr;
    RunThread *listProcessorThread = nullptr;
    RunThread *importedListReaderThread = nullptr;
    std::unique_ptr<RunThreadFactory> threadFactory;
    // Found by the imported-list probe: a calibration per channel of the
    // file, a trace length per board.
    QVector<CalibrationCoefficient> importedListCalibrations;
    QVector<unsigned> importedListTraceLengths;
    bool listReaderDone = false;
    bool listConsumerDone = false;
    QTimer statsTimer;
    // Null while no run is open, except the data socket server, which
    // lives as long as its setting is on.
    CTTree *treeWriter = nullptr;
    COutput *listWriter = nullptr;
    CSpectrumOutput *spectrumWriter = nullptr;
    CMCSOutput *mcsWriter = nullptr;
    DataSocketSender *dataSocketSender = nullptr;
    // The sender the open run's thread was given, and that sender once
    // switched off during the run: it goes when the run closes.
    DataSocketSender *runDataSocketSender = nullptr;
    DataSocketSender *retiredDataSocketSender = nullptr;
    QTimer spectraSaveTimer;
};
