// Fuzz support: the plot program's main window in this process: an offscreen Qt
// application, a stand-in for the server's dispatcher, the log in /dev/null, report
// lines dropped, run threads that end as soon as they are told, and the demo project
// (copied into a scratch folder) loaded by the controller's own line. A window that a
// quit line closed is built again.
#pragma once

#include <QString>

class MerovixPlot;

namespace velkfuzz {

class FuzzIntake;

class PlotUnderFuzz {
public:
    // Builds the window on the first call. Exits the process when it cannot be built
    // or the demo project does not load.
    static PlotUnderFuzz &instance();

    MerovixPlot &window() { return *window_; }
    // The scratch project's folder, with its ".merovix" folder.
    const QString &projectFolder() const { return project_; }
    // A folder inside the scratch folder for a controller's folder value: the same
    // value gives the same folder, made with the folders of a run's outputs unless the
    // value starts with '-'; an empty value gives the project's folder, "NULL" stays.
    QString scratchFolder(const QString &value) const;
    // Makes the scratch folder the working folder for an input's lines: a loaded
    // project writes its run files there. settle() gives the working folder back.
    void beginInput();
    // One controller line through the command reader to the window's slots, then what
    // the slots posted.
    void line(const QString &text);
    // Ends the live reader of a run in progress, as the server's end of data does.
    void endRun();
    // After the lines of an input: ends any run, waits for its outputs, builds the
    // window again if a quit closed it, removes what runs and folder lines wrote and
    // loads the demo project again if the lines left another state.
    void settle();

private:
    PlotUnderFuzz();
    void build();
    bool demoLoaded() const;
    void restoreDemoProject();
    void removeOutputs();
    // Runs the event loop until done() holds (10 s at most).
    template <typename Done> void waitUntil(Done done);

    MerovixPlot *window_ = nullptr;
    FuzzIntake *intake_ = nullptr; // the window's
    int commandFds_[2] = {-1, -1};
    QString scratch_;
    QString home_; // the working folder outside an input
    QString project_;
};

} // namespace velkfuzz
