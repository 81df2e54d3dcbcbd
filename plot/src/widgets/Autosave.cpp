/*
 * Runs the given save and turns a LocalizedException into a critical pop-up; other exceptions pass
 * through.
 */
#include "widgets/Autosave.h"

#include "common/LocalizedException.h"
#include "guiIO/StdOut.h"

void autosaveReportingFailure(const std::function<void()> &save) {
    try {
        save();
    } catch (const LocalizedException &e) {
        CommandSTDout::forwardPopup(QMessageBox::Critical, e.getLocalizationKey(), e.getMessage());
    }
}
