#pragma once

#include <QFile>
#include <QTextStream>

// The run information file: run id, start and stop, and per enabled,
// active channel its calibration, times and the counts and average rates
// of every pipeline stage. Built, written and destroyed at each closing of
// a run's outputs; the destructor copies the file to the global data folder
// when asked to.
class CInfoOutput {
public:
    CInfoOutput();
    ~CInfoOutput();
    CInfoOutput(const CInfoOutput &) = delete;
    CInfoOutput &operator=(const CInfoOutput &) = delete;

    // Nothing when the file could not be opened.
    void write();

private:
    QFile file;
    QTextStream stream;
};
