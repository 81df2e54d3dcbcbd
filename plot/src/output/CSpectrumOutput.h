#pragma once

#include "common/Enumerations.h"
#include "common/LocalTime.h"

#include <QString>

#include <stdexcept>

// A spectrum file that could not be written: "Error opening file " + name,
// or a plot the chosen format cannot hold. Caught by AutomaticWrite (logged)
// and ButtonWrite (returned), never beyond.
class SpectrumWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A format that cannot hold the plot: every channel's plot of that type is
// refused alike.
class SpectrumFormatRefused : public SpectrumWriteError {
public:
    using SpectrumWriteError::SpectrumWriteError;
};

// Saves the store's histograms and count-rate graphs of one run to spectrum
// files: builds the names from the run's output folder, run name and the
// local time, picks the format per plot type and calls its writer. One
// writer source file per format. GUI thread only; each writer holds the
// plot's lock only while it reads bins.
class CSpectrumOutput {
public:
    CSpectrumOutput(const QString &path, const QString &runName);
    ~CSpectrumOutput();

    // channel: an absolute index, or -1 for every channel. Failures are logged.
    void AutomaticWrite(plotType_t plot, filterLevel_t level, int channel);
    // "Spectrum saved on file: " + name, or the failure text.
    QString ButtonWrite(plotType_t plot, filterLevel_t level, unsigned int channel);
    void WriteRootHistos();

    // The name to write, made unique: name.ext, then name_0.ext (the first
    // file moved) and name_1.ext, name_2.ext, ...
    QString getFileName(SYSTEMTIME_t time, plotType_t plot, filterLevel_t level, int channel,
                        spectrumOutputType_t type) const;
    QString getRootFileName(SYSTEMTIME_t time, filterLevel_t level) const;
    QString getRootFileNameOther(SYSTEMTIME_t time) const;

    void write_txt(const QString &fileName, unsigned int channel, plotType_t plot, filterLevel_t level);
    void write_txt3(const QString &fileName, unsigned int channel, plotType_t plot, filterLevel_t level);
    void write_tka(const QString &fileName, unsigned int channel, plotType_t plot, filterLevel_t level);
    void write_csv(const QString &fileName, unsigned int channel, plotType_t plot, filterLevel_t level);
    void write_iec(const QString &fileName, unsigned int channel, plotType_t plot, filterLevel_t level);
    void write_spe(const QString &fileName, unsigned int channel, plotType_t plot, filterLevel_t level);
    void write_json(const QString &fileName, unsigned int channel, plotType_t plot, filterLevel_t level);

private:
    // One file of the configured format; throws SpectrumWriteError.
    void dispatch(const QString &fileName, unsigned int channel, plotType_t plot, filterLevel_t level,
                  spectrumOutputType_t type);

    // A one-dimensional plot saved as CSV, which holds none: its empty file
    // is kept, and the first of a writer (a run) is logged and reported to
    // the user, who can choose another format.
    void noteOneDimensionalCsv();

    QString path;
    QString runName;
    bool oneDimensionalCsvNoted = false;
    // A stream writer's failed write, found when its file closed.
    QString writeFailure;
};
