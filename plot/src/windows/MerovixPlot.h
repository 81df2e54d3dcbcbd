#pragma once

// The plot program's main window and the hub of its GUI thread. It owns the
// run model, the counters, the histogram store, the run-state machine, the
// data reader and the controller's command reader, relays the controller's
// lines to the machine, and runs the close road by which the program ends.
// Not shown at construction: the controller shows and hides it.

#include "analysis/Statistics.h"
#include "automation/CommandsAPI.h"
#include "automation/HttpServer.h"
#include "automation/RemoteControl.h"
#include "automation/RemoteRunControl.h"
#include "analysis/DataProcess.h"
#include "common/CalibrationCoefficient.h"
#include "dpp/Configuration.h"
#include "root/core/Histogram1D.h"
#include "windows/MerovixPlotStateMachine.h"

#include <QAction>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <optional>

#include <unistd.h>

class DPPBoard;
class DPPChannel;
class HistoWindowView;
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
    StdInThread &getCommandReader() { return *stdInThread; }
    PlotWindow &getPlotWindow(int slot) { return plotWindows[static_cast<std::size_t>(slot)]; }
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

    // Cuts, rejections, time ranges, gain, particle discrimination, calibration.
    void changeCutEnergyLow(const QString &board, int channel, double value);
    void changeCutEnergyHigh(const QString &board, int channel, double value);
    void changeCutPSDLow(const QString &board, int channel, double value);
    void changeCutPSDHigh(const QString &board, int channel, double value);
    void changeCutTimeLow(const QString &board, int channel, double value);
    void changeCutTimeHigh(const QString &board, int channel, double value);
    void changeCutEnergyEnable(const QString &board, int channel, const QString &value);
    void changeCutPSDEnable(const QString &board, int channel, const QString &value);
    void changeCutTimeEnable(const QString &board, int channel, const QString &value);
    void changeRejPUREnable(const QString &board, int channel, const QString &value);
    void changeRejSATEnable(const QString &board, int channel, const QString &value);
    void changeTimeLow(const QString &board, int channel, int plotType, double value);
    void changeTimeHigh(const QString &board, int channel, int plotType, double value);
    void changeEnergyCoarseGain(const QString &board, int channel, double value);
    void changeParticleDisc(const QString &board, int channel, double value);
    void changeParticleBelowDiscLabel(const QString &board, int channel, const QString &label);
    void changeParticleAboveDiscLabel(const QString &board, int channel, const QString &label);
    void changeEnergyCalibration(const QString &board, int channel, int coefficient,
                                 const QString &value);
    // Bin counts; 0 leaves that axis alone.
    void histoRebin(const QString &board, int channel, int plotType, int binsX, int binsY);
    // Boards, channels and traces.
    void changeBoardActive(const QString &board, const QString &value);
    void changeBoardConnected(const QString &board, const QString &value);
    void changeBoardLabel(const QString &board, const QString &label);
    void changeChannelLabel(const QString &board, int channel, const QString &label);
    void changeChannelEnable(const QString &board, int channel, const QString &value);
    void changeDiscriminationMode(const QString &board, int channel, const QString &value);
    void changeTriggerHoldOff(const QString &board, int channel, unsigned int value);
    void changeTrapPoleZero(const QString &board, int channel, double value);
    void changeRecordLength(const QString &board, int length);
    void changeWaveDownsampling(const QString &board, const QString &value);
    void changeAnalogTracesFineResEnable(const QString &board, const QString &value);
    void changeEnableWave(const QString &value);
    // Coincidence and event building.
    void changeCoincidenceMode(const QString &value);
    void changeCoincidenceWindow(double value);
    void changeReferenceChannel(const QString &value);
    void changeReferenceBoard(const QString &value);
    void changeEvtBldMode(const QString &value);
    void changeEvtBldNChannels(int count);
    void changeEvtBldChannels(int slot, const QString &value);
    void changeEvtBldMajority(int majority);
    void changeEvtBldTimeWindow(double window);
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
    // The open windows of one kind (or view), in slot order.
    template <typename Kind> QList<Kind *> openWindowsOf() const {
        QList<Kind *> open;
        for (const PlotWindow &slot : plotWindows) {
            if (auto *window = dynamic_cast<Kind *>(slot.window.data()))
                open << window;
        }
        return open;
    }
    // Titles and shows a new histogram window and wires its signals.
    void showHistoWindow(HistoWindow *w, plotType_t type);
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

    // The "SET" families' connections to the command reader.
    void connectCutCommands();
    void connectRebinCommand();
    void connectBoardCommands();
    void connectCoincidenceCommands();

    // Command targets. The board a code names: its position, -1 for the
    // virtual channels (the pseudo code while any exists, else the board
    // holding that code, such as the import board), -2 after the WARN line.
    int commandBoard(const QString &code) const;
    // The board at a position, a board's channel; null when there is none.
    DPPBoard *commandTargetBoard(int board) const;
    DPPChannel *commandTargetChannel(int board, int channel) const;
    // The absolute index of a board's channel that has a store record.
    std::optional<unsigned> storedChannel(int board, int channel) const;
    bool hasRecord(unsigned absoluteChannel) const;
    // The ENERGY_ENERGY windows whose Y axis shows reference channel a:
    // COUPLES a + 1, ONE2ALL every other channel.
    bool pairedWithReference(unsigned reference, unsigned channel) const;
    // The partner whose energy the Y axis of a's ENERGY_ENERGY plot shows
    // (COUPLES a - 1, ONE2ALL the reference, else channel 0); none outside the store.
    std::optional<unsigned> coincidencePartner(unsigned a) const;
    bool cutFullyDefined(unsigned a, cutVariable_t variable) const;
    struct PlotAxis {
        unsigned channel;
        plotType_t plot;
        axisType_t axis;
    };
    // The axes that show channel a's energy calibration: X of ENERGY and
    // ENERGY_PSD, with `allPlots` also X of TOF_ENERGY and the axes of
    // ENERGY_ENERGY that show a's energy.
    QVector<PlotAxis> energyAxes(unsigned a, bool allPlots) const;

    struct HeldWindow {
        HistoWindowView *window;
        unsigned source;
    };

    // Cut cores.
    void changeCut(const QString &board, int channel, double value, cutVariable_t variable,
                   cutLevel_t level);
    void refreshCutWindows(unsigned a, cutVariable_t variable, bool any, bool both);
    void changeCutEnable(const QString &board, int channel, const QString &value,
                         cutVariable_t variable);
    void showCut(HistoWindowView &window, unsigned a, plotType_t plot, cutVariable_t variable,
                 bool horizontal);
    void changeRejEnable(const QString &board, int channel, const QString &value,
                         rejectionType_t type);
    void changeTimeEdge(const QString &board, int channel, int plotType, double value, bool high);
    // Rebinning steps.
    void rebinBoard(int board, int channel, plotType_t type, int binsX, int binsY);
    void rebinVirtualChannel(unsigned index, plotType_t type, int binsX, int binsY);
    // One board channel's plot of a per-board axis, at `bins`; a shrinking
    // one-dimensional plot keeps its counts (oldBins 0: never).
    void rebuildBoardPlot(unsigned k, plotType_t type, int oldBins, int bins);
    void rebuildOneDPlot(unsigned v, plotType_t type, int oldBins, int bins);
    struct EnergyTarget {
        unsigned a;     // absolute channel
        int board;      // board index; -1 for a virtual channel
        int channel;    // board channel number, or the virtual index
        int energyBits; // the board's energy bit count
    };
    using LevelClones = std::array<std::unique_ptr<velk::root::Histogram1D>, FILTER_LEVEL_COUNT>;
    // Stores the count, rescales calibration, cut and ROIs and rebuilds; when
    // memory runs out the old count and what it scaled stay in force.
    void rebinEnergy(const EnergyTarget &target, int newBins);
    // The energy plot and the 2D energy axes at `bins`, refilled from the
    // clones at old bin j / factor (board) or at their centres (virtual).
    void rebuildEnergyPlots(const EnergyTarget &target, int bins, const LevelClones &clones,
                            int factor);
    void reportEnergyCalibration(const EnergyTarget &target);
    void reportEnergyCut(const EnergyTarget &target);
    void releaseRebinnedWindows(const QList<HeldWindow> &held);
    void reportBadAlloc();
    // A new coincidence pairing: applies it and rebuilds the paired plots and
    // their calibration; when memory runs out, undoes it and returns false.
    bool changePairing(const std::function<void()> &apply, const std::function<void()> &undo);
    void repairCalibration();
    // Virtual channel 0's energy plot, after its source channels changed.
    void rebuildVirtualEnergyPlot();
    // Plot names after a label changed: the channel's own, and the partner
    // names every channel's time-difference and energy-pair plots carry.
    void renamePlots(unsigned a);
    void renamePartnerPlots();

    // Window calls: freezes every histogram window the test selects and keeps
    // its source.
    QList<HeldWindow> holdHistoWindows(const std::function<bool(const HistoWindowView &)> &select);
    enum class Release { FreezeOnly, Redraw, Sources, SourcesAndRedraw };
    void releaseHistoWindows(const QList<HeldWindow> &held, Release how);
    // The sources of the open windows, by slot (-1 for none), and the global one.
    struct Sources {
        int global = -1;
        std::array<int, 6> bySlot{};
    };
    Sources rememberSources() const;
    void restoreSources(const Sources &kept, bool statisticsToo);
    void refreshNamesAndSources();
    // The data-source panel's board tree, the waveform window's empty frame.
    void updateOnlineBoardTree();
    void updateBoardStatusInTree(const QString &code, bool connected);
    void redrawEmptyWave(int board);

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
