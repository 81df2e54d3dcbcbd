#pragma once

// The plot program's main window and the hub of its GUI thread. It owns the
// run model, the counters, the histogram store, the run-state machine, the
// data reader and the controller's command reader, relays the controller's
// lines to the machine, and runs the close road by which the program ends.
// Not shown at construction: the controller shows and hides it.

#include "acquisition/Statistics.h"
#include "automation/CommandsAPI.h"
#include "automation/HttpServer.h"
#include "automation/RemoteControl.h"
#include "automation/RemoteRunControl.h"
#include "analysis/DataProcess.h"
#include "calibration/CalibrationCoefficient.h"
#include "guiIO/Configuration.h"
#include "windows/MerovixPlotStateMachine.h"

#include <QAction>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>

#include <unistd.h>

class AnalysisProgressDialog;
class ChannelQComboBox;
class DataSourceDockWidget;
class DataSourceWidget;
class GraphWindow;
class HistoWindow;
class JobsDockWidget;
class JobsManager;
class JobsWidget;
class PlugInCommThread;
class QMdiArea;
class QMdiSubWindow;
class QToolBar;
class StatisticsWindow;
class WavesWindow;
class StdInThread;

// One of the main window's six plot-window slots: the window and the MDI
// sub-window that frames it; empty while the window pointer is null.
struct PlotWindow {
    QPointer<QWidget> window;
    QPointer<QMdiSubWindow> subWindow;
};

class MerovixPlot : public QMainWindow {
    Q_OBJECT

public:
    // Throws LocalizedException "Data reader unable to subscribe"
    // ("error.plot.datareader") when the server refuses the subscription.
    // commandInput is the controller's descriptor (tests feed a pipe).
    MerovixPlot(QObject *rootApplication, const QString &serverAddress,
                unsigned short dispatcherPort, int commandInput = STDIN_FILENO);
    ~MerovixPlot() override;

    int getDataSocket() const { return dataSocket; }
    QAction *getAcqStartAct() const { return acqStartAct; }
    QAction *getAcqStopAct() const { return acqStopAct; }
    QString statusText() const { return statusLabel.text(); }
    MerovixPlotStateMachine &getStateMachine() { return stateMachine; }
    DataSourceWidget *getDataSourceWidget() const { return dataSourceWidget; }
    DataSourceDockWidget *getDataSourceDock() const { return dataSourceDock; }
    AnalysisProgressDialog *getProgressDialog() const { return progressDialog; }
    // The run data source panel as the run-state machine drives it: rescan
    // (boards, recorded runs, enablement), lock, leave online unchecked,
    // enablement only.
    void UpdateDataSourceWidget();
    void DisableDataSourceWidget();
    void UncheckDataSourceWidget();
    void SetEnablementsDataSourceWidget();
    bool atLeastOneBoardConnected() const;
    ChannelQComboBox *getGlobalChannel() const { return globalChannel; }
    const std::array<PlotWindow, 6> &getPlotWindows() const { return plotWindows; }
    // The action that opens windows of a histogram plot type (0 to 6).
    QAction *histogramAction(plotType_t type) const;
    QAction *getClearAllAct() const { return clearAllAct; }
    QAction *getTileAct() const { return tileAct; }
    QAction *getCascadeAct() const { return cascadeAct; }
    QAction *getDataSourceAct() const { return dataSourceAct; }
    QAction *getJobsAct() const { return jobsAct; }
    QAction *getRemoteCtrlAct() const { return remoteCtrlAct; }
    QAction *getNewWaveformAct() const { return newWaveformAct; }
    QAction *getNewMcsGraphAct() const { return newMcsGraphAct; }
    QAction *getNewStatisticsAct() const { return newStatisticsAct; }
    QList<QToolBar *> toolBars() const;

    void setStatusText(const QString &text);
    void SetStartStopEnabled(bool start, bool stop);
    void SetStartStopVisibility(bool start, bool stop);
    // Enables the actions from the configured channels, the running mode
    // and the run state.
    void updateActions();

    // Plot-window slots: creation, closing and the fan-outs to open windows.
    HistoWindow *createHistoWindow(plotType_t type, int slot);
    WavesWindow *createWaveWindow(int slot);
    GraphWindow *createGraphWindow(int slot);
    StatisticsWindow *createStatisticsWindow(int slot);
    void new1DHistogram(plotType_t type);
    void new2DHistogram(plotType_t type);
    void destroyWindow(PlotWindow &slot);
    void destroyWindows(plotType_t type);
    void destroyAllWindows();
    void destroyAllDisabledWindows();
    void destroyStatisticsWindows();

    // The configuration in use: loading refuses while one is loaded.
    void ClearConfiguration();
    void LoadConfiguration();
    void LoadOfflineConfiguration();
    // The project's settings adapted to an imported list: per board the
    // probe's trace length, per channel the import bin count; all channels
    // enabled. False, after failedConfiguration, when it did not load.
    bool LoadImportListConfiguration(const QVector<unsigned> &traceLengths);
    // The pseudo board "Import" of an imported spectrum or sum, built for the
    // import plot type (one-dimensional, two-dimensional form). Rethrow
    // std::bad_alloc after the memory pop-up; emit nothing on success.
    void LoadImportSpectraConfiguration(unsigned bins, const CalibrationCoefficient &calibration,
                                        const QString &label);
    void LoadImportSpectraConfiguration(unsigned xBins, unsigned yBins,
                                        const CalibrationCoefficient &calibration,
                                        const QString &label);
    void cleanConfig();
    void DeleteHistoGraph();
    void CreateHistoGraph();
    // Builds the boards, channels and settings from configFilePath.
    bool Setup();
    // The settings file's cuts, rejections and calibrations, into the store.
    void LoadCutsRejsCalibFromInitialConfiguration();

signals:
    void setProjectFolder();
    void unsetProjectFolder();
    void setOfflineRunName();
    void loadedConfiguration();
    void failedConfiguration();
    void systemConnected();
    void commitComplete();
    void startAbort();
    void goOnline();
    void goOfflineBuffers();
    void goOfflineList();
    void goOfflineSpectra();
    void goInAcquisition();
    // A channel's discrimination mode or a board's analog fine resolution
    // changed (absolute channel, board index): the waveform window follows.
    void changedDiscrMode(int channel);
    void changedAnalogTracesFineRes(int board);
    void goWaitAcquisition();
    void stoppedAcquisition();
    void pausedAcquisition();
    void goImportSpectrum();
    void goImportSpectraSum();
    void goImportList();
    void noConnectedBoards();
    void quitStateMachine();
    void quitQApplication();
    // Every 100 ms in the GUI thread: the ROOT application's event pass.
    void gSystemTick();

public slots:
    void changeStatusBarColor(const QString &error, const QString &warning);
    void Ishow(bool show);
    void changeRunningMode(int mode);
    void changeOfflineMode(int kind);
    void changeProjectFolder(const QString &folder);
    void changeImportListProperties(const QString &file);
    void createErrorPopup(int code);
    void handle_gSystem();
    void stopAndDisconnectgSystemTimer();
    void cleanAndCloseQApplication();
    void RemoteCtrl_triggered();
    void showJobsWidget();
    // The import commands: store what to import, then enter the import state.
    void changeImportSpectrumProperties(const QString &plotTypeName, const QString &file);
    void changeImportSpectraSumProperties(const QString &folder, const QStringList &files);

    // Run and output settings from the controller (MerovixPlotOutputCommands.cpp).
    void changeRunningModeByName(const QString &name);
    void changeRunIdentifier(const QString &id);
    void changeAutoIncrementRun(const QString &value);
    void changeSaveData(int level, const QString &value);
    void changeListFileFormat(const QString &value);
    void changeSavingOptionList(const QString &value);
    void changeSaveCalibratedData(const QString &value);
    void changeLimitedFileSize(const QString &value);
    void changeFileSize(double size);
    void changeListTimeSorting(const QString &value);
    void changeSendDataSocket(const QString &value);
    void changeSpectrumFileFormat(int plotType, const QString &value);
    void changeSpectraSaveType(int plotType, const QString &value);
    void changeROOTSavingEnabled(const QString &value);
    void changeSpectraPeriodicEnable(const QString &value);
    void changeSpectraPeriod(double seconds);
    void changeSpectraStopEnable(const QString &value);
    void changeRunReportFileNameDateTime(const QString &value);
    void changePdfReport(const QString &value);
    void changeCopyReportToFolder(const QString &value);
    void changeOutputPath(const QString &path);
    void changeGlobalDataPath(const QString &path);
    void showDataSourceWidget();
    void acqStopTriggered();

    void new1DEnergyHistogram();
    void new1DPsdHistogram();
    void new1DTimeHistogram();
    void new1DTofHistogram();
    void new2DPsdEneHistogram();
    void new2DEneEneHistogram();
    void new2DTofEneHistogram();
    void childClosed(int slot);
    void childHistogramChanged(unsigned int channel);
    void globalHistogramChanged(int row);
    void upgradeGlobalSource(int channel);
    void childCalibrationApply(unsigned int channel);
    void ClearAll_clicked();
    void tileWindows();
    void cascadeWindows();
    void startstopPlotRefresh(int start);
    // After a live run: each count-rate graph but the one the first graph
    // window shows takes 1.2 times its largest time and rate.
    void updateZoomOnExit();
    void updateCurrentGraphTraces();
    void newWaveform();
    void newMcsGraph();
    void newStatisticssWindow();
    void updateOpenedRoiWidgets();
    void setRoiWidgetReadonlyMode();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createActions();
    void createToolBars();
    // The global selector's entries, none greyed; signals stay as they are.
    void fillGlobalChannel();
    int freeSlot() const;
    QList<HistoWindow *> histogramWindows() const;
    template <typename W> QList<W *> windowsOf() const;
    // Frames a new window in the MDI area and fills the slot.
    void frameWindow(QWidget *window, int slot);
    // The common end of an opening: the global source follows the new window.
    void openingTail(unsigned int channel);
    // The global channel, or -1 while the empty entry is shown.
    int globalChannelIndex() const;
    void connectCommandReader();
    void unsubscribe();
    void unregisterInstances();
    // Logs the refusal and emits failedConfiguration while one is loaded.
    bool refuseWhileLoaded();
    // Stores path as configFilePath and runs Setup; emits
    // failedConfiguration when Setup fails.
    bool setupFromFile(const QString &path);
    // Reports an allocation failure with the memory pop-up and rethrows it.
    void createHistogramsOrThrow();
    // Histograms, then the settings file's cuts (cutsLoaded: the log line);
    // emits failedConfiguration (and the memory pop-up) when memory runs out.
    bool createHistogramsAndCutsOrFail(const QString &cutsLoaded);
    void connectImportCommands();
    struct ImportBoardShape;
    // No shape: no board (a plot type the import has no board for).
    void loadImportBoard(const ImportBoardShape *shape, const CalibrationCoefficient &calibration,
                         const QString &label);
    void emitOfflineKind(offlineType_t kind);
    // The run data source panel in its dock, its choices relayed.
    void createDataSourceDock();
    // The progress dialog, told of the analysis end; Break breaks it.
    void createProgressDialog();

    Configuration configuration;
    Statistics statistics{configuration};
    DataProcess dataProcess{configuration};
    QObject *rootApplication = nullptr;
    QTimer *gSystemTimer = nullptr;
    PlugInCommThread *plugInCommThread = nullptr;
    StdInThread *stdInThread = nullptr;
    int dataSocket = -1;
    QMdiArea *mdiArea = nullptr;
    QString fontStyleSheet;
    QString errorBackground;
    QString warningBackground;
    QString normalBackground;
    QFont font;
    std::array<PlotWindow, 6> plotWindows;
    ChannelQComboBox *globalChannel = nullptr;
    QString comboStyleSheet;
    QToolBar *controlToolBar = nullptr;
    QToolBar *modeToolBar = nullptr;
    QToolBar *operationToolBar = nullptr;
    QToolBar *windowToolBar = nullptr;
    QToolBar *globalToolBar = nullptr;
    QAction *new1DEnergyAct = nullptr;
    QAction *new1DPsdAct = nullptr;
    QAction *new1DTimeAct = nullptr;
    QAction *new1DTofAct = nullptr;
    QAction *new2DPsdEneAct = nullptr;
    QAction *new2DEneEneAct = nullptr;
    QAction *new2DTofEneAct = nullptr;
    QAction *newWaveformAct = nullptr;
    QAction *newMcsGraphAct = nullptr;
    QAction *newStatisticsAct = nullptr;
    QAction *clearAllAct = nullptr;
    QAction *tileAct = nullptr;
    QAction *cascadeAct = nullptr;
    QAction *dataSourceAct = nullptr;
    QAction *acqStartAct = nullptr;
    QAction *acqStopAct = nullptr;
    QString configFilePath; // empty while no configuration is loaded
    QLabel statusLabel;
    MerovixPlotStateMachine stateMachine{this};
    // Remote requests (HTTP, jobs) pass through the hub; the HTTP server goes
    // before the hub it calls.
    RemoteRunControlOf<MerovixPlot, MerovixPlotStateMachine> runControl{*this, stateMachine, configuration};
    CommandsAPI commandsApi{this, runControl};
    RemoteControl remoteControl{this, commandsApi};
    QAction *remoteCtrlAct = nullptr;
    QAction *jobsAct = nullptr;
    JobsWidget *jobsWidget = nullptr;
    JobsManager *jobsManager = nullptr;
    JobsDockWidget *jobsDock = nullptr;
    DataSourceWidget *dataSourceWidget = nullptr;
    DataSourceDockWidget *dataSourceDock = nullptr;
    AnalysisProgressDialog *progressDialog = nullptr;
};
