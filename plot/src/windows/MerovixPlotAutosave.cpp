// The ROIs and calibration points a project autosaved in an earlier session,
// loaded when a project folder arrives during a spectrum import.
#include "windows/MerovixPlotStateMachine.h"

#include "analysis/DataProcess.h"
#include "common/Logger.h"
#include "dpp/Configuration.h"
#include "windows/MerovixPlot.h"
#include "windows/MessagePopup.h"

#include <QDir>

namespace {

void log(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

// Whether the autosaved ROIs replace those of the imported spectrum: asked
// only when both exist.
bool applyAutosavedRois(const QDir &merovix) {
    const Configuration &configuration = *Configuration::i();
    DataProcess &store = *DataProcess::i();
    if (configuration.runningMode != IMPORTED_SPECTRA || store.channelRecords.empty() ||
        store.channelRecords[0].rois[ENERGY].isEmpty())
        return true;
    if (!merovix.exists(QStringLiteral("autosave.groi")))
        return false;
    MessagePopup question(
        QStringLiteral("Import spectrum"),
        QStringLiteral("A set of ROIs from a previous import session has been found."),
        QStringLiteral("What do you want to do with this set? Choosing to apply will overwrite "
                       "the ROIs loaded from the spectrum file."),
        QMessageBox::Apply | QMessageBox::Ignore);
    return question.exec() != QMessageBox::Ignore;
}

} // namespace

void MerovixPlotStateMachine::loadAutosaved() {
    const Configuration &configuration = *Configuration::i();
    if (!configuration.projectFolder)
        return;
    const QString project = configuration.projectFolder->absolutePath();
    QDir merovix(project);
    if (!merovix.cd(QStringLiteral(".merovix"))) {
        log(LoggerSeverity::ERROR, __LINE__, project + QStringLiteral("doesn't have a .merovix folder"));
        return;
    }
    DataProcess &store = *DataProcess::i();
    const bool rois = applyAutosavedRois(merovix);
    if (rois)
        store.LoadROIs(QString(), -1, -1);
    store.LoadCalibrationPoints(QString(), -1);
    log(LoggerSeverity::INFO, __LINE__,
        rois ? QStringLiteral("Loaded ROIs and calibPts from previous session")
             : QStringLiteral("Loaded calibPts from previous session"));
    mainWindow->updateOpenedRoiWidgets();
    // The spectrum file's ROIs stay as they came.
    if (!rois)
        mainWindow->setRoiWidgetReadonlyMode();
}
