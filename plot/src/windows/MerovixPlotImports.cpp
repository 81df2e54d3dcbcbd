// The spectrum imports on the main window's side: the controller's two
// import commands and the configuration of the pseudo board "Import" that an
// imported spectrum or a sum of spectra is read into. There is no settings
// file: the board is built from what the probe found in the file.
#include "windows/MerovixPlot.h"

#include "common/Logger.h"
#include "dpp/DPPBoard.h"
#include "guiIO/StdInThread.h"
#include "guiIO/StdOut.h"

#include <optional>

namespace {

void logInfo(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::INFO, line, QStringLiteral(__FILE__), message);
}

} // namespace

// What differs between the import boards; the rest is fixed.
struct MerovixPlot::ImportBoardShape {
    unsigned channels;
    firmwareType_t firmware;
    int bins;      // energy, PSD, time-interval and time-difference bin counts
    int e2dBins;   // 2D energy axis
    int otherBins; // 2D PSD and time-of-flight axes
};

void MerovixPlot::connectImportCommands() {
    connect(stdInThread, &StdInThread::importSpectrum, this,
            &MerovixPlot::changeImportSpectrumProperties);
    connect(stdInThread, &StdInThread::importSpectraSum, this,
            &MerovixPlot::changeImportSpectraSumProperties);
}

void MerovixPlot::changeImportSpectrumProperties(const QString &plotTypeName,
                                                 const QString &file) {
    configuration.importedSpectrumPlotType = configuration.plotTypeNames.value(plotTypeName, ENERGY);
    configuration.importFilePath = file;
    emit goImportSpectrum();
}

void MerovixPlot::changeImportSpectraSumProperties(const QString &folder,
                                                   const QStringList &files) {
    configuration.importSpectraSumFolder = folder;
    configuration.importSpectraSumFiles = files;
    emit goImportSpectraSum();
}

void MerovixPlot::LoadImportSpectraConfiguration(unsigned bins,
                                                 const CalibrationCoefficient &calibration,
                                                 const QString &label) {
    const plotType_t plot = configuration.importedSpectrumPlotType;
    const int n = static_cast<int>(bins);
    std::optional<ImportBoardShape> shape;
    switch (plot) {
    case ENERGY:
    case PSD:
    case TIME_DISTRIBUTION:
    case MCS:
        shape = ImportBoardShape{1, plot == PSD ? DPP_PSD : FW_UNDEF, n, 128, 128};
        break;
    case DELTA_T:
    case ENERGY_PSD:
    case ENERGY_ENERGY:
    case TOF_ENERGY:
        shape = ImportBoardShape{2, plot == ENERGY_PSD ? DPP_PSD : FW_UNDEF, n, n, n};
        break;
    default:
        break;
    }
    loadImportBoard(shape ? &*shape : nullptr, calibration, label);
}

void MerovixPlot::LoadImportSpectraConfiguration(unsigned xBins, unsigned yBins,
                                                 const CalibrationCoefficient &calibration,
                                                 const QString &label) {
    const plotType_t plot = configuration.importedSpectrumPlotType;
    std::optional<ImportBoardShape> shape;
    if (plot == ENERGY_PSD || plot == ENERGY_ENERGY || plot == TOF_ENERGY) {
        const int x = static_cast<int>(xBins);
        shape = ImportBoardShape{2, plot == ENERGY_PSD ? DPP_PSD : FW_UNDEF, x, x,
                                 static_cast<int>(yBins)};
    }
    loadImportBoard(shape ? &*shape : nullptr, calibration, label);
}

void MerovixPlot::loadImportBoard(const ImportBoardShape *shape,
                                  const CalibrationCoefficient &calibration,
                                  const QString &label) {
    configuration.runningMode = IMPORTED_SPECTRA;
    if (refuseWhileLoaded())
        return;
    configFilePath = QStringLiteral("FakeConfig_Import.xml");
    logInfo(__LINE__, QStringLiteral("Loading configuration for import"));
    configuration.coincidenceMode = shape && shape->channels == 2 ? ONE2ALL : SINGLES;
    if (shape) {
        // Lists shorter than the channel count give the missing channels 0
        // or the empty text: only the flags, labels and bin counts are spelled out.
        const int n = static_cast<int>(shape->channels);
        const double edge = shape->bins;
        QStringList labels;
        for (int i = 0; i < n; ++i)
            labels << label;
        configuration.AddBoardAndChannels(new DPPBoard(
            false, true, 0, shape->channels, QStringLiteral("Import"), QString(), QString(),
            DPPBoard::PSEUDO_BOARD_ID, 0, 0, {}, {}, {}, {}, shape->bins, shape->bins,
            shape->bins, 0.0, edge, 0.0, edge, shape->e2dBins, shape->otherBins,
            shape->otherBins, 1, 1, false, 16, 1, 0, shape->firmware, 0, 0, 0, 0, 0, 0, {}, {},
            {}, QVector<bool>(n, true), labels, QVector<int>(n, shape->bins), {}, {}));
    }
    createHistogramsOrThrow();
    // Only the import channel's energy axis: the file declares one calibration.
    if (configuration.GetTotalNumberOfChannels() > 0) {
        const auto &c = calibration.coefficients;
        dataProcess.SetCalibrationCoefficients(0, {c[0], c[1], c[2]}, calibration.unit);
        dataProcess.SetHistoCalibrationCoefficients(0, ENERGY, AXIS_X);
        logInfo(__LINE__, QStringLiteral("Calibration loaded"));
    }
    statistics.clear();
}
