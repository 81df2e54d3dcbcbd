/*
 * Turns the offline settings into the channel, expected bin count and file of one saved spectrum.
 * The constructor resolves the channel first, since the bin count comes from its settings, and
 * then descends to the folder. init() runs last, when all these values are set.
 */
#include "acquisition/OfflineSpectraReader.h"

#include "dpp/Channel.h"
#include "dpp/Configuration.h"

#include <QDir>

OfflineSpectraReader::OfflineSpectraReader() {
    const Configuration &configuration = *Configuration::i();
    plotType = configuration.offlinePlotType;
    filterLevel = configuration.offlineFilterLevel;
    const int index = configuration.GetAbsoluteChIdxFromName(configuration.offlineChannel);
    // A negative index means an unknown name; it is tested before the cast, which would make it a
    // huge channel number.
    const Channel *ch = index >= 0 ? configuration.GetChannel(unsigned(index)) : nullptr;
    if (!ch)
        throw LocalizedException(QStringLiteral("Cannot open spectrum. No channel named %1")
                                     .arg(configuration.offlineChannel),
                                 QStringLiteral("services.handlers.popupoutputhandler.error.spectrum.open"));
    channel = unsigned(index);
    // Energy spectra expect one bin less than configured, 4095 for 4096; plot types not listed,
    // such as MCS, get 0.
    switch (plotType) {
    case ENERGY: expectedBins = int(ch->energyBins) - 1; break;
    case PSD: expectedBins = int(ch->GetPSDbin()); break;
    case TIME_DISTRIBUTION: expectedBins = int(ch->GetTDistbin()); break;
    case DELTA_T: expectedBins = int(ch->GetTDiffbin()); break;
    default: expectedBins = 0; break;
    }
    checkBinning = true;

    // A step that fails leaves the folder where it was; only when none
    // succeeds is the folder missing.
    QDir folder(configuration.projectFolder ? configuration.projectFolder->absolutePath() : QString());
    const QString level = plotType == MCS ? QStringLiteral("OTHER")
                                          : configuration.filterLevelNames.key(filterLevel);
    // cd() is evaluated before moved, so a step is tried even after an earlier success.
    bool moved = false;
    for (const QString &step : {QStringLiteral("DAQ"), configuration.offlineRunName, level})
        moved = (!step.isEmpty() && folder.cd(step)) || moved;
    if (!moved)
        throw LocalizedException(QStringLiteral("Folder doesn't exist"), QString());
    fileName = folder.absoluteFilePath(configuration.offlineSpectrumFile);
    init();
}
