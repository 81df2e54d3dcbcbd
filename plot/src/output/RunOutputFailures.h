#pragma once

// The run's record of output files that could not be written (a full disk,
// a device error). Every writer reports into it where it opens, flushes or
// closes a file. The first failure of a run goes to the controller as one
// "ERROR" pop-up; each failed file is logged once; the run's end asks
// whether its outputs are whole. A configured output that its format
// refuses counts as well. Any thread may report.

#include <QString>

class RunOutputFailures {
public:
    // A run's outputs open: nothing has failed yet.
    static void beginRun();
    // The file could not be written; reason says why (the system's text).
    static void report(const QString &file, const QString &reason);
    // The same with the system's text of an errno value.
    static void report(const QString &file, int error);
    // A configured output its format cannot hold was not written. The
    // caller has logged and told the refusal in its own words.
    static void refused();
    // Whether any output failed or was refused since the run began.
    static bool any();

    // Files logged by name in one run; later ones are only counted, so a
    // full disk under periodic saving cannot flood the log.
    static constexpr int kNamedFiles = 256;
};
