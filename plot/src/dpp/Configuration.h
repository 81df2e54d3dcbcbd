#pragma once

#include "common/Enumerations.h"
#include "dpp/DPPChannel.h"

#include <QDir>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <memory>
#include <optional>

class Channel;
class DPPBoard;
class VirtualChannel;

// The run model: the open project's boards and channels, the absolute
// channel numbering, every run setting of the settings file and of "SET"
// lines, and the tables between the texts of files and commands and the
// enumerations. One instance, owned by the main window and reached through
// i(). Written only by the GUI thread; the data threads read it without a
// lock while no board or channel is created or deleted.
//
// Absolute channel index: DPP channels first, board after board in board
// order, then the virtual channels.
class Configuration {
public:
    Configuration();
    // Deletes what DeleteAllBoardAndChannels has not deleted yet.
    ~Configuration();
    Configuration(const Configuration &) = delete;
    Configuration &operator=(const Configuration &) = delete;

    static Configuration *i() { return instance; }
    static void initialize_i(Configuration *configuration) { instance = configuration; }

    // The name of `value` in `table`; the empty text when it has none.
    template <typename T> static QString nameOf(const QHash<QString, T> &table, T value) {
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            if (it.value() == value)
                return it.key();
        }
        return QString();
    }

    void SetOutputPath(const QString &path) { outputPath.setPath(path); }
    void SetGlobalDataPath(const QString &path) { globalDataPath.setPath(path); }
    // Stores "channelLabel@boardLabel", the form of a DPP channel's name.
    void SetOfflineChannel(const QString &boardLabel, const QString &channelLabel);
    // Sets saveCalibratedEnergy and saveAdcEnergy together; a value outside
    // the table reads as ADCCH.
    void setEnergyListSaving(energyListSaving_t saving);

    unsigned GetNumberOfBoards() const { return static_cast<unsigned>(boards.size()); }
    unsigned GetNumberOfDPPChannels() const { return static_cast<unsigned>(dppChannels.size()); }
    unsigned GetNumberOfVirtualChannels() const {
        return static_cast<unsigned>(virtualChannels.size());
    }
    unsigned GetTotalNumberOfChannels() const {
        return GetNumberOfDPPChannels() + GetNumberOfVirtualChannels();
    }
    // Enabled DPP channels of active boards plus enabled virtual channels:
    // the end-of-run count of the data readers.
    unsigned GetNoOfChActiveEnabled() const;

    // Null when the position or index is past the end.
    DPPBoard *GetBoard(unsigned i) const;
    DPPChannel *GetDPPChannel(unsigned i) const;
    VirtualChannel *GetVirtualChannel(unsigned i) const;
    Channel *GetChannel(unsigned absoluteIndex) const;

    // Parts of "channel@boardId": the board's first absolute index plus the
    // channel number. An unknown board, a channel number that is not below
    // the board's channel count, or a count of parts other than two gives a
    // WARN line and 0 (callers treat 0 as a real channel).
    int GetAbsoluteChIdxFromStringIdentifier(const QStringList &parts) const;
    // The same lookup, with the same WARN line, but none for a failure.
    std::optional<unsigned> findAbsoluteChIdx(const QStringList &parts) const;
    // Absolute index of the first channel with that GetName; -1 and a WARN
    // line when none has it.
    int GetAbsoluteChIdxFromName(const QString &name) const;
    bool isPSDpresent() const; // an active board runs DPP_PSD

    void AddEvtBld_Channel(unsigned absoluteIndex) { evtBldChannels.append(absoluteIndex); }
    // Positions outside the list change nothing (WARN line).
    void ReplaceEvtBld_Channel(int position, unsigned absoluteIndex);
    void ClearEvtBld_Channels() { evtBldChannels.clear(); }

    // Ownership passes to the configuration.
    void AddVirtualChannel(VirtualChannel *channel);
    void RemoveVirtualChannel(int position);
    void AddBoardAndChannels(DPPBoard *board);
    // Deletes every board, DPP and virtual channel; evtBldChannels stays.
    void DeleteAllBoardAndChannels();

    // Name tables, text to value; filled by the constructor, never changed.
    QHash<QString, runningMode_t> runningModeNames;
    QHash<QString, offlineType_t> offlineTypeNames;
    QHash<QString, coincidenceMode_t> coincidenceModeNames;
    QHash<QString, DPPChannel::trigType_t> trigTypeNames;
    QHash<QString, unsigned> waveDownsamplingNames;
    QHash<QString, bool> acquisitionModeNames;
    QHash<QString, eventBuildingMode_t> eventBuildingModeNames;
    QHash<QString, filterLevel_t> filterLevelNames;
    QHash<QString, filterLevel_t> filterLevelLetters;
    QHash<QString, listOutputType_t> listOutputTypeNames;
    QHash<QString, listOutputOption_t> listOutputOptionNames;
    QHash<QString, energyListSaving_t> energyListSavingNames;
    QHash<QString, spectrumOutputType_t> spectrumOutputTypeNames;
    QHash<QString, firmwareType_t> firmwareTypeNames;
    QHash<QString, plotType_t> plotTypeNames;
    QHash<QString, plotType_t> plotTypeShortNames;
    QHash<QString, int> binCountNames;
    QHash<QString, mcsTrace_t> mcsTraceNames;

    QVector<DPPBoard *> boards;                // settings-file order; owned
    QVector<DPPChannel *> dppChannels;         // owned by their boards
    QVector<VirtualChannel *> virtualChannels; // owned
    QVector<unsigned> evtBldChannels;          // absolute indices combined by event building

    std::unique_ptr<QDir> projectFolder; // null while no project is open
    QDir outputPath;
    QDir globalDataPath;

    runningMode_t runningMode = RUNNING_MODE_UNSET;
    offlineType_t offlineMode = OFFLINE_NONE;
    filterLevel_t offlineFilterLevel = RAW;
    plotType_t offlinePlotType = ENERGY;
    plotType_t importedSpectrumPlotType = ENERGY;
    coincidenceMode_t coincidenceMode = SINGLES;
    listOutputType_t fileFormatList = LIST_CSV;
    listOutputOption_t savingOptionList = SINGLEFILE;
    std::array<spectrumOutputType_t, PLOT_TYPE_COUNT> spectrumFileFormat{}; // by plot type
    eventBuildingMode_t evtBldMode = EVTBLD_NONE;
    QStringList importSpectraSumFiles;
    QString offlineRunName;
    QString offlineChannel; // "channelLabel@boardLabel"
    QString offlineSpectrumFile;
    QString runId;
    QString virtualChannelCalibrationUnit;
    QString importFilePath;
    QString importSpectraSumFolder;
    double coincidenceWindow = 0.0;          // us
    double evtBldTimeWindow = 0.0;           // ns
    double fileSize = 0.0;                   // MiB
    double spectraAutomaticSavePeriod = 0.0; // s
    double virtualChannelTmin = 0.0;
    double virtualChannelTmax = 0.0;
    double virtualChannelTOFmin = 0.0;
    double virtualChannelTOFmax = 0.0;
    double virtualChannelCoarseGain = 0.0;
    double virtualChannelCalibrationC0 = 0.0;
    double virtualChannelCalibrationC1 = 0.0;
    double virtualChannelCalibrationC2 = 0.0;
    int referenceChannel = 0; // absolute index (ONE2ALL, ONEVETOALL)
    int referenceBoard = 0;   // position in boards (ONEBRDVETO)
    int evtBldMajority = 0;
    int evtBldNCh = 0;
    int virtualChannelEbin = 0;
    int virtualChannelPSDbin = 0;
    int virtualChannelTbin = 0;
    int virtualChannelTOFbin = 0;
    int virtualChannelE2dbin = 0;
    int virtualChannelPSD2dbin = 0;
    int virtualChannelTOF2dbin = 0;                                // set by no key and no command
    std::array<bool, PLOT_TYPE_COUNT> spectrumTypeSavingEnabled{}; // by plot type
    bool saveRaw = false;
    bool saveUnfiltered = false;
    bool saveFiltered = false;
    bool listTimeSorting = false;
    bool dataSocket = false;
    bool saveCalibratedEnergy = false;
    bool saveAdcEnergy = false;
    bool limitedFileSize = false;
    bool autoIncrementRunId = false;
    bool runReportFileNameDateTime = false;
    bool pdfReport = false;
    bool copyReportToFolder = false;
    bool acquisitionMode = false; // true: waveforms ("WAVES"), false: lists only
    bool rootSavingEnabled = false;
    bool periodicSpectraSaving = false;
    bool saveSpectraOnStop = false;

private:
    static inline Configuration *instance = nullptr;
};
