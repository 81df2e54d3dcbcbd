// Fuzz support: the plot program's main window in this process, built once: an
// offscreen Qt application, a stand-in for the server's dispatcher, the log in
// /dev/null, report lines dropped, and the demo project (copied to a scratch folder
// under the working folder) loaded by the controller's own line.
#pragma once

#include <QString>

class MerovixPlot;

namespace velkfuzz {

class PlotUnderFuzz {
public:
    // Builds the window on the first call. Exits the process when it cannot be built
    // or the demo project does not load.
    static PlotUnderFuzz &instance();

    MerovixPlot &window() { return *window_; }
    // The scratch project's folder, with its ".merovix" folder.
    const QString &projectFolder() const { return project_; }
    // One controller line through the command reader to the window's slots, then what
    // the slots posted.
    void line(const QString &text);
    // Loads the demo project again when an input left another state; a no-op while it
    // stays loaded.
    void restoreDemoProject();

private:
    PlotUnderFuzz();
    bool demoLoaded() const;
    // Runs the event loop until the window shows that status (10 s at most).
    void waitFor(const QString &status);

    MerovixPlot *window_ = nullptr;
    QString project_;
};

} // namespace velkfuzz
