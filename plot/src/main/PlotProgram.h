// The plot program's whole run, shared by its entry and by test entries that
// add one step once the main window stands.
#pragma once

#include <functional>

class MerovixPlot;

using AfterWindowBuilt = std::function<void(MerovixPlot &)>;

// Checks the command line, opens the log, tells the controller it is up
// ("*"), builds the main window, runs afterWindowBuilt (when given) and the
// event loop until the run-state machine has finished; the exit status.
int plotProgramMain(int argc, char **argv, const AfterWindowBuilt &afterWindowBuilt = {});
