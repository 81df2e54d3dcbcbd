// The controller's run and output settings: stored in the run model for the
// run's writers to read; only the data socket acts at once.
#include "windows/MerovixPlot.h"

#include "common/CBool.h"
#include "common/Logger.h"

namespace {

// The line number is a parameter because `__LINE__` expands where it is written: passed down by
// the caller, it names the command that got the bad value and not this helper.
void logUnknown(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::ERROR, line, QStringLiteral(__FILE__), message);
}

// The value of a name in its table; the fallback, after the ERROR line made
// of the name and `unknownTail`, for a name outside it.
template <typename T>
T lookupOr(const QHash<QString, T> &table, const QString &name, T fallback, int line,
           const QString &unknownTail) {
    // A lookup by `constFind` tells a missing name from one whose value happens to equal the
    // fallback, so the error line appears only for names outside the table.
    const auto it = table.constFind(name);
    if (it != table.cend())
        return it.value();
    logUnknown(line, QStringLiteral("Unknown value '") + name + unknownTail);
    return fallback;
}

} // namespace

// Unlike the settings with a default, an unknown name changes nothing here, so a misspelt command
// cannot switch the mode. A known one goes through `changeRunningMode` and is not written to the
// field directly.
void MerovixPlot::changeRunningModeByName(const QString &name) {
    const auto it = configuration.runningModeNames.constFind(name);
    if (it == configuration.runningModeNames.cend()) {
        logUnknown(__LINE__, QStringLiteral("Unknown value '") + name +
                                 QStringLiteral("' for runningMode. Ignored."));
        return;
    }
    changeRunningMode(it.value());
}

void MerovixPlot::changeRunIdentifier(const QString &id) { configuration.runId = id; }

void MerovixPlot::changeAutoIncrementRun(const QString &value) {
    configuration.autoIncrementRunId = CBool::toBool(value);
}

void MerovixPlot::changeSaveData(int level, const QString &value) {
    // The level is the position in this array: 0 raw, 1 unfiltered, 2 filtered. The order must
    // follow the filter levels, and `FILTER_LEVEL_COUNT` must not exceed the three entries. Other
    // levels are ignored.
    bool *const flags[] = {&configuration.saveRaw, &configuration.saveUnfiltered,
                           &configuration.saveFiltered};
    if (level >= 0 && level < FILTER_LEVEL_COUNT)
        *flags[level] = CBool::toBool(value);
}

// An unknown name does not keep the earlier format: the fallback is stored over it.
void MerovixPlot::changeListFileFormat(const QString &value) {
    configuration.fileFormatList =
        lookupOr(configuration.listOutputTypeNames, value, LIST_ROOT, __LINE__,
                 QStringLiteral("for listOutputType. Using default 'ROOT'."));
}

void MerovixPlot::changeSavingOptionList(const QString &value) {
    configuration.savingOptionList =
        lookupOr(configuration.listOutputOptionNames, value, NCHFILES, __LINE__,
                 QStringLiteral("for listOutputOption. Using default 'NCHFILES'."));
}

// Goes through the model's setter, where the neighbouring commands assign a field; keep it that
// way when changing how the choice is stored.
void MerovixPlot::changeSaveCalibratedData(const QString &value) {
    configuration.setEnergyListSaving(
        lookupOr(configuration.energyListSavingNames, value, ADCCH, __LINE__,
                 QStringLiteral("' for energyListSaving. Using default 'ADCCH'.")));
}

// The switch and the size are stored separately: a new size does not turn the limit on, and
// turning it off keeps the size.
void MerovixPlot::changeLimitedFileSize(const QString &value) {
    configuration.limitedFileSize = CBool::toBool(value);
}

void MerovixPlot::changeFileSize(double size) { configuration.fileSize = size; }

void MerovixPlot::changeListTimeSorting(const QString &value) {
    configuration.listTimeSorting = CBool::toBool(value);
}

void MerovixPlot::changeSendDataSocket(const QString &value) {
    // Repeating the current value ends here, so the state machine is called only on a real change.
    const bool on = CBool::toBool(value);
    if (on == configuration.dataSocket)
        return;
    // Stored before the call, which takes no argument and so has to find the new value in the
    // model.
    configuration.dataSocket = on;
    stateMachine.updateDataSocketStatus();
}

// A plot type outside the array is dropped. An unknown format name gives the enumeration's value 0
// without a log line, unlike the list file settings above.
void MerovixPlot::changeSpectrumFileFormat(int plotType, const QString &value) {
    if (plotType < 0 || plotType >= PLOT_TYPE_COUNT)
        return;
    configuration.spectrumFileFormat[plotType] =
        configuration.spectrumOutputTypeNames.value(value, static_cast<spectrumOutputType_t>(0));
}

void MerovixPlot::changeSpectraSaveType(int plotType, const QString &value) {
    if (plotType >= 0 && plotType < PLOT_TYPE_COUNT)
        configuration.spectrumTypeSavingEnabled[plotType] = CBool::toBool(value);
}

void MerovixPlot::changeROOTSavingEnabled(const QString &value) {
    configuration.rootSavingEnabled = CBool::toBool(value);
}

// Switch and period are independent, so the controller may send them in either order.
void MerovixPlot::changeSpectraPeriodicEnable(const QString &value) {
    configuration.periodicSpectraSaving = CBool::toBool(value);
}

void MerovixPlot::changeSpectraPeriod(double seconds) {
    configuration.spectraAutomaticSavePeriod = seconds;
}

void MerovixPlot::changeSpectraStopEnable(const QString &value) {
    configuration.saveSpectraOnStop = CBool::toBool(value);
}

void MerovixPlot::changeRunReportFileNameDateTime(const QString &value) {
    configuration.runReportFileNameDateTime = CBool::toBool(value);
}

void MerovixPlot::changePdfReport(const QString &value) {
    configuration.pdfReport = CBool::toBool(value);
}

void MerovixPlot::changeCopyReportToFolder(const QString &value) {
    configuration.copyReportToFolder = CBool::toBool(value);
}

void MerovixPlot::changeOutputPath(const QString &path) { configuration.SetOutputPath(path); }

void MerovixPlot::changeGlobalDataPath(const QString &path) {
    configuration.SetGlobalDataPath(path);
}
