// The states that read spectrum files in the GUI thread: a recorded run's
// spectrum, an imported spectrum and a sum of imported spectra. Each entry
// reads the whole file before it returns; a failure leaves the machine in
// the state with an error status and the reader's pop-up.
#include "windows/MerovixPlotStateMachine.h"

#include "acquisition/ImportedSpectraReader.h"
#include "acquisition/ImportedSpectraSumBuilder.h"
#include "acquisition/OfflineSpectraReader.h"
#include "common/CalibrationCoefficient.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "windows/MerovixPlot.h"

#include <new>

namespace {

// A type listed here takes the import branch with an x and a y bin count, and its calibration is
// sent on as for ENERGY. A type left out is read as one-dimensional.
bool isTwoDimensional(plotType_t plot) {
    return plot == ENERGY_PSD || plot == ENERGY_ENERGY || plot == TOF_ENERGY;
}

// The localization key travels beside the plain message, so the receiver of the pop-up gets both.
void forwardErrorPopup(const LocalizedException &failure) {
    CommandSTDout::forwardPopup(QMessageBox::Critical, failure.getLocalizationKey(),
                                failure.getMessage());
}

// The end of a failed import; without a failure (memory ran out) no pop-up:
// the loader has shown its own.
void failImport(MerovixPlot &window, const QString &status, const LocalizedException *failure) {
    window.setStatusText(status);
    if (failure != nullptr)
        forwardErrorPopup(*failure);
    // The negative answer goes out last, after the status and the pop-up. It matches the
    // importedSpectrum(true) that ends a successful import.
    CommandSTDout::importedSpectrum(false);
}

} // namespace

void MerovixPlotStateMachine::openSpectrumWindow(plotType_t plot, int channel) {
    // MCS is tested first, so it gets its graph wherever it stands in the enum. The other types
    // are split by their order: up to and including DELTA_T they open a 1D histogram, after it a
    // 2D one. A new plot type must therefore be placed on the right side of DELTA_T.
    if (plot == MCS)
        mainWindow->newMcsGraph();
    else if (plot <= DELTA_T)
        mainWindow->new1DHistogram(plot);
    else
        mainWindow->new2DHistogram(plot);
    mainWindow->upgradeGlobalSource(channel);
}

void MerovixPlotStateMachine::offline_spectra_runloaded_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Offline - spectra: run loaded"));
    const Configuration &configuration = *Configuration::i();
    try {
        // ReadFile() comes before the window, so a LocalizedException from it skips the window and
        // leaves the error status. The channel to show is looked up from its configured name.
        OfflineSpectraReader reader;
        reader.ReadFile();
        openSpectrumWindow(configuration.offlinePlotType,
                           configuration.GetAbsoluteChIdxFromName(configuration.offlineChannel));
    } catch (const LocalizedException &failure) {
        mainWindow->setStatusText(QStringLiteral("Offline - spectra: ERROR"));
        forwardErrorPopup(failure);
    }
}

// Works in two reads: the file's binning and calibration first, then its contents. In between, the
// main window and the controller are told the binning, and for energy types the calibration. A
// LocalizedException or a lack of memory at any step ends in failImport(), so the positive answer
// is sent only after the window was opened.
void MerovixPlotStateMachine::import_spectrum_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Import spectrum"));
    const Configuration &configuration = *Configuration::i();
    const plotType_t plot = configuration.importedSpectrumPlotType;
    const QString label = QStringLiteral("Spectrum");
    try {
        ImportedSpectraReader reader(plot, configuration.importFilePath);
        CalibrationCoefficient calibration;
        // The branches differ in the GetInfoFromFile() overload: a two-dimensional type needs two
        // bin counts, the others one. Both fill the same calibration, which is used after the
        // branch.
        if (isTwoDimensional(plot)) {
            unsigned xBins = 0, yBins = 0;
            reader.GetInfoFromFile(xBins, yBins, calibration);
            mainWindow->LoadImportSpectraConfiguration(xBins, yBins, calibration, label);
            CommandSTDout::setImportedSpectrumBinning(xBins, yBins);
        } else {
            unsigned bins = 0;
            reader.GetInfoFromFile(bins, calibration);
            mainWindow->LoadImportSpectraConfiguration(bins, calibration, label);
            CommandSTDout::setImportedSpectrumBinning(bins);
        }
        // Only energy axes carry a calibration.
        if (plot == ENERGY || isTwoDimensional(plot))
            CommandSTDout::setCalibration(0, -1, calibration);
        // Must follow LoadImportSpectraConfiguration(), which hands over the bin counts and
        // calibration found above, before the contents are read.
        reader.ReadFile();
        openSpectrumWindow(plot, 0);
        CommandSTDout::importedSpectrum(true);
    } catch (const LocalizedException &failure) {
        failImport(*mainWindow, QStringLiteral("Import spectrum: ERROR"), &failure);
    } catch (const std::bad_alloc &) {
        failImport(*mainWindow, QStringLiteral("Import spectrum: ERROR"), nullptr);
    }
}

// Goes through the files twice. The loop only compares their binning and calibration, and the sum
// is built once all agree, so an incompatible file is refused before the import configuration is
// loaded or the controller is told a binning.
void MerovixPlotStateMachine::import_spectrasum_state_entered() {
    mainWindow->setStatusText(QStringLiteral("Import and sum spectra"));
    Configuration &configuration = *Configuration::i();
    // A sum is of energy spectra, whatever an earlier import command named:
    // the board, the binning line and the window follow this type.
    configuration.importedSpectrumPlotType = ENERGY;
    try {
        CalibrationCoefficient common;
        unsigned commonBins = 0;
        bool first = true;
        for (const QString &name : configuration.importSpectraSumFiles) {
            // The two-argument arg() fills both places in one pass, so a folder name that itself
            // contains "%2" is not taken for a placeholder.
            ImportedSpectraReader reader(
                ENERGY, QStringLiteral("%1/%2").arg(configuration.importSpectraSumFolder, name));
            CalibrationCoefficient calibration;
            unsigned bins = 0;
            reader.GetInfoFromFile(bins, calibration);
            // The first file sets the reference for the rest. With bin counts of 4096, 4096 and
            // 8192, the second file passes and the third throws, even if the calibrations are
            // equal.
            if (first) {
                common = calibration;
                commonBins = bins;
                first = false;
            } else if (bins != commonBins || calibration != common) {
                // Caught by the handler at the end of this method, which sets the error status,
                // shows this message and reports the failed import.
                throw LocalizedException(
                    QStringLiteral("Cannot open and sum spectra. Incompatible binning and/or "
                                   "calibration coefficient"),
                    QStringLiteral(
                        "services.handlers.popupoutputhandler.error.spectrasum.incompatible"));
            }
        }
        mainWindow->LoadImportSpectraConfiguration(commonBins, common,
                                                   QStringLiteral("SpectraSum"));
        CommandSTDout::setImportedSpectrumBinning(commonBins);
        CommandSTDout::setCalibration(0, -1, common);
        // The builder is given no arguments, so the file list, the ENERGY type and the loaded
        // import configuration must be in place before it runs.
        ImportedSpectraSumBuilder().run();
        openSpectrumWindow(ENERGY, 0);
        CommandSTDout::importedSpectrum(true);
    } catch (const LocalizedException &failure) {
        failImport(*mainWindow, QStringLiteral("Import and sum spectra: ERROR"), &failure);
    } catch (const std::bad_alloc &) {
        failImport(*mainWindow, QStringLiteral("Import and sum spectra: ERROR"), nullptr);
    }
}
