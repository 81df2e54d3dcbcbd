// The run-state machine's run entries and exits: the run's writers, the
// statistics timer, periodic and final spectrum saving, the data socket
// server.
#include "windows/MerovixPlotStateMachine.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "common/Logger.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "output/CInfoOutput.h"
#include "output/CMCSOutput.h"
#include "output/COutput.h"
#include "canvas/CReport.h"
#include "output/CSpectrumOutput.h"
#include "output/CTTree.h"
#include "output/DataSocketSender.h"
#include "output/RunOutputFailures.h"
#include "windows/MerovixPlot.h"
#include "windows/MessagePopup.h"

#include <QDateTime>

#include <algorithm>
#include <climits>

namespace {

// Spectrum plot types 0 to 6 (types 7 and 8 name no plot; 9 is the rates graph).
constexpr int kHistogramTypes = 7;
// Exclusive bound for the save loops: with 10 a save passes the numbers 0 through 9, so it reaches
// the rates graph, while kHistogramTypes stops at 6.
constexpr int kAllTypes = 10;

// A period of zero or less counts as off even with the flag set. The run's start and its closing
// both ask here, so the timer is started and stopped under the same condition.
bool periodicSaving(const Configuration &configuration) {
    return configuration.periodicSpectraSaving && configuration.spectraAutomaticSavePeriod > 0.0;
}

// Whole milliseconds, truncated; a period past the timer's range saves as
// rarely as it can.
int savePeriodMs(double seconds) {
    // The cap is applied while the value is still a double, because converting a double beyond the
    // int range is undefined. 2.5 seconds gives 2500; 3000000 seconds would give 3000000000 and is
    // held at 2147483647.
    return static_cast<int>(std::min(seconds / 0.001, static_cast<double>(INT_MAX)));
}

// The caller passes its own __LINE__, since the macro written in here would report this function's
// line for every message.
void logError(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::ERROR, line, QStringLiteral(__FILE__), message);
}

} // namespace

// closeOutputs nulls the pointer after writing, so a tree found here did not go through it. It is
// written and released before a new run's tree takes its place.
void MerovixPlotStateMachine::closeLeftoverTree() {
    if (treeWriter == nullptr)
        return;
    // Entries are summed over the three filter levels, so a single entry in one of them is enough
    // to keep the tree from Remove.
    const long long entries = treeWriter->GetEntries(RAW) + treeWriter->GetEntries(UNFILTERED) +
                              treeWriter->GetEntries(FILTERED);
    treeWriter->Write();
    if (entries == 0)
        treeWriter->Remove();
    delete treeWriter;
    treeWriter = nullptr;
}

// Releases the writers without an explicit Write, final spectra or reports, unlike closeOutputs.
// The destructor calls it after the threads are gone, because they were handed the tree and list
// writers.
void MerovixPlotStateMachine::dropRunWriters() {
    delete treeWriter;
    delete listWriter;
    delete spectrumWriter;
    delete mcsWriter;
    treeWriter = nullptr;
    listWriter = nullptr;
    spectrumWriter = nullptr;
    mcsWriter = nullptr;
}

// Shared by acquisitions and replays through openRun. It has to finish before setOutputObjects is
// called, since the writers handed to the threads are created here.
void MerovixPlotStateMachine::initAcquisitionProcessing() {
    Configuration &configuration = *Configuration::i();
    DataProcess &store = *DataProcess::i();
    Statistics::i()->runStartTime = QDateTime::currentDateTime();
    const unsigned total = configuration.GetTotalNumberOfChannels();
    for (unsigned ch = 0; ch < total; ++ch) {
        for (int p = 0; p < kHistogramTypes; ++p)
            store.ClearHistogram(ch, static_cast<plotType_t>(p));
        store.ClearGraph(ch);
    }
    closeLeftoverTree();
    // Placed after the leftover tree is closed and before the new writers are built; closeRun
    // reads the result once those writers are closed.
    RunOutputFailures::beginRun();
    const QString folder = configuration.outputPath.absolutePath();
    treeWriter = new CTTree(folder, configuration.runId, configuration.fileFormatList);
    delete listWriter;
    listWriter = new COutput(folder, configuration.runId, configuration.fileFormatList,
                             static_cast<int>(total));
    delete spectrumWriter;
    spectrumWriter = new CSpectrumOutput(folder, configuration.runId);
    delete mcsWriter;
    mcsWriter = new CMCSOutput();
    if (periodicSaving(configuration)) {
        // Set again for each run, so a changed period takes effect at the next start. By now the
        // spectrum writer that the timer's slot needs exists.
        spectraSaveTimer.setInterval(savePeriodMs(configuration.spectraAutomaticSavePeriod));
        spectraSaveTimer.start();
    }
}

// Does everything the two kinds of run have in common. The callers start their threads only after
// it returns, so histograms, statistics and writers are ready before the first data.
void MerovixPlotStateMachine::openRun(const QString &status) {
    mainWindow->setStatusText(status);
    mainWindow->DisableDataSourceWidget();
    DataProcess::i()->acquisitionRunning = 1;
    initAcquisitionProcessing();
    // Start is hidden while the run is open, Stop shown.
    mainWindow->SetStartStopVisibility(false, true);
    mainWindow->SetStartStopEnabled(true, true);
    mainWindow->startstopPlotRefresh(1);
    Statistics::i()->clear();
    statsTimer.start();
    // Remembers which sender this run uses, possibly none, so that updateDataSocketStatus can tell
    // it from one created later.
    runDataSocketSender = dataSocketSender;
}

void MerovixPlotStateMachine::closeRun() {
    // Stopped first, so that no periodic update follows the last integral rates computed below.
    statsTimer.stop();
    // The pipeline leaves integral rates to their readers: the run's last.
    Statistics::i()->updateIntegralRates();
    Statistics::i()->clearRates();
    DataProcess::i()->acquisitionRunning = 0;
    mainWindow->SetStartStopEnabled(false, false);
    mainWindow->SetStartStopVisibility(true, false);
    mainWindow->startstopPlotRefresh(0);
    // The state is already left here: only this flag keeps a QUIT from
    // ending the program under the files being written. The next state's
    // entry lets a pending QUIT go on.
    writingRunOutputs = true;
    closeOutputs();
    writingRunOutputs = false;
    // Sent only after the outputs are closed, so a failure recorded while closing them still turns
    // the argument to false.
    emit runClosed(!RunOutputFailures::any());
}

void MerovixPlotStateMachine::acquisition_state_entered() {
    openRun(QStringLiteral("Acquisition"));
    // The requested restart has arrived. Left set, the flag would make online_state_entered start
    // yet another run when this one ends.
    restartPending = false;
    if (dataThread == nullptr) {
        // Reached by a controller's pause without a reader: end the run at once.
        emit endAnalysis();
        return;
    }
    dataThread->setOutputObjects(treeWriter, listWriter, dataSocketSender);
    dataThread->start();
}

void MerovixPlotStateMachine::acquisition_state_exited() {
    CommandSTDout::endAnalysis();
    // Taken before closeRun, so the time spent writing files does not count as run time.
    Statistics::i()->runStopTime = QDateTime::currentDateTime();
    closeRun();
    mainWindow->updateZoomOnExit();
}

void MerovixPlotStateMachine::processing_state_entered() {
    openRun(QStringLiteral("Processing"));
    // The same preference as in breakListReading, so a stop request reaches the reader that was
    // started here.
    RunThread *reader = listReaderThread != nullptr ? listReaderThread : importedListReaderThread;
    // A buffer replay needs one thread, which reads and fills the outputs. A list replay needs a
    // pair, and there only the processor receives the writers.
    if (Configuration::i()->offlineMode == OFFLINE_BUFFERS && dataThread != nullptr) {
        dataThread->setOutputObjects(treeWriter, listWriter, dataSocketSender);
        dataThread->start();
    } else if (listProcessorThread != nullptr && reader != nullptr) {
        listProcessorThread->setOutputObjects(treeWriter, listWriter, dataSocketSender);
        reader->start();
        listProcessorThread->start();
    } else {
        // Nothing to replay: the reprocess ends at once.
        finishedProcessing();
    }
}

void MerovixPlotStateMachine::processing_state_exited() {
    CommandSTDout::endAnalysis();
    closeRun();
    mainWindow->SetEnablementsDataSourceWidget();
    mainWindow->UpdateDataSourceWidget();
}

// Leaves all run writers null, which is what the next run's entry and saveSpectrumToFile rely on.
void MerovixPlotStateMachine::closeOutputs() {
    if (treeWriter != nullptr) {
        treeWriter->Write();
        delete treeWriter;
        treeWriter = nullptr;
    }
    delete listWriter; // flushes and closes the list files
    listWriter = nullptr;
    const Configuration &configuration = *Configuration::i();
    if (periodicSaving(configuration))
        spectraSaveTimer.stop();
    // The final save goes through the writer, so it comes before the deletion; saveSpectraToFile
    // does nothing once the pointer is null.
    if (spectrumWriter != nullptr) {
        if (configuration.saveSpectraOnStop)
            saveSpectraToFile();
        delete spectrumWriter;
        spectrumWriter = nullptr;
    }
    delete mcsWriter;
    mcsWriter = nullptr;
    // The run's sender may be the retired one, so its losses are reported before the deletion
    // below.
    if (runDataSocketSender != nullptr)
        runDataSocketSender->reportRunLosses();
    delete retiredDataSocketSender;
    retiredDataSocketSender = nullptr;
    runDataSocketSender = nullptr;
    CInfoOutput().write();
    CReport().write();
}

// Runs on each tick of the save timer and, if configured, once more when the run closes. Without a
// spectrum writer there is nothing to save to.
void MerovixPlotStateMachine::saveSpectraToFile() {
    if (spectrumWriter == nullptr)
        return;
    const Configuration &configuration = *Configuration::i();
    const DataProcess &store = *DataProcess::i();
    const unsigned dpp = configuration.GetNumberOfDPPChannels();
    const unsigned total = configuration.GetTotalNumberOfChannels();
    const auto save = [this](unsigned ch, int types, filterLevel_t level) {
        for (int p = 0; p < types; ++p)
            spectrumWriter->AutomaticWrite(static_cast<plotType_t>(p), level, static_cast<int>(ch));
    };
    // With 16 DPP channels of 20 in total, channels 0 to 15 get a RAW set here, and 16 to 19 get
    // only UNFILTERED and possibly FILTERED sets below.
    for (unsigned ch = 0; ch < dpp; ++ch)
        save(ch, kAllTypes, RAW);
    for (unsigned ch = 0; ch < dpp; ++ch) {
        if (store.atLeastOneRejection(ch))
            save(ch, kHistogramTypes, UNFILTERED);
    }
    for (unsigned ch = dpp; ch < total; ++ch)
        save(ch, kHistogramTypes, UNFILTERED);
    for (unsigned ch = 0; ch < total; ++ch) {
        // Outside SINGLES mode every channel gets a FILTERED set, even one without a cut.
        if (store.atLeastOneCut(ch) || configuration.coincidenceMode != SINGLES)
            save(ch, kHistogramTypes, FILTERED);
    }
    if (configuration.rootSavingEnabled)
        spectrumWriter->WriteRootHistos();
}

// During a run the run's own writer is used; otherwise a temporary one is made for the configured
// folder and run. The popup shows the returned text in both cases.
void MerovixPlotStateMachine::saveSpectrumToFile(unsigned _chidx, int _type, int _filterlevel) {
    const auto plot = static_cast<plotType_t>(_type);
    const auto level = static_cast<filterLevel_t>(_filterlevel);
    QString result;
    if (spectrumWriter != nullptr) {
        result = spectrumWriter->ButtonWrite(plot, level, _chidx);
    } else {
        const Configuration &configuration = *Configuration::i();
        CSpectrumOutput writer(configuration.outputPath.absolutePath(), configuration.runId);
        result = writer.ButtonWrite(plot, level, _chidx);
    }
    MessagePopup(QStringLiteral("Save spectrum"), result, QMessageBox::Information);
}

// Expects to be called once per change of the dataSocket setting: a repeat with the same value
// logs an error and changes nothing.
void MerovixPlotStateMachine::updateDataSocketStatus() {
    if (Configuration::i()->dataSocket) {
        if (dataSocketSender != nullptr) {
            logError(__LINE__, QStringLiteral("Cannot create DataSocketSender. Found existing object"));
            return;
        }
        // A sender created during a run is not given to the threads already working, as
        // setOutputObjects is called only on entering a run.
        dataSocketSender = new DataSocketSender(this);
        return;
    }
    if (dataSocketSender == nullptr) {
        logError(__LINE__, QStringLiteral("Cannot destroy DataSocketSender. No existing object"));
        return;
    }
    // A run's thread keeps the sender it was given: that one goes once the
    // run has closed its outputs.
    if (dataSocketSender == runDataSocketSender)
        retiredDataSocketSender = dataSocketSender;
    else
        delete dataSocketSender;
    dataSocketSender = nullptr;
}
