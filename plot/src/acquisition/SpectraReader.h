#pragma once

#include "common/Enumerations.h"
#include "common/CQTime.h"
#include "common/LocalizedException.h"
#include "root/CTHisto.h"

#include <QFile>
#include <QString>
#include <QTextStream>

// Reads one spectrum file back into a channel's histogram of one plot type
// and level, or into a histogram the caller hands in (`targetHisto`: then
// the run statistics are left alone). Derived readers set the members and
// call init. Every failure is a LocalizedException for the caller to show.
class SpectraReader {
public:
    using TH1D = CTHisto::Histo1D;

    SpectraReader();
    ~SpectraReader();
    SpectraReader(const SpectraReader &) = delete;
    SpectraReader &operator=(const SpectraReader &) = delete;

    // Format from the name's suffix (any case), file opened for every format
    // but N42. Throws the open failure.
    void init();
    // Rewinds the stream (not for N42) and reads the file with its format's reader.
    void ReadFile();

protected:
    QString fileName;
    spectrumOutputType_t spectrumType = SPECTRUM_TXT;
    QFile file;
    QTextStream stream;
    plotType_t plotType = ENERGY;
    filterLevel_t filterLevel = RAW;
    unsigned channel = 0;
    int expectedBins = 0;
    bool checkBinning = false;
    TH1D *targetHisto = nullptr;

protected:
    // One reader per format, each in the source file of its format.
    void Read_txt();
    void Read_tka();
    void Read_txt3();
    void Read_iec();
    void Read_spe();
    void Read_csv();
    void Read_json();
    void Read_n42();

    // The receiving histogram of the channel; refuses a channel outside the
    // store or a plot type without one.
    CTHisto &histogram() const;
    void setBin(int bin, double value);
    void fixTimes(const CQTime &realTime, const CQTime &liveTime) const;
    void checkCalibration(const CalibrationCoefficient &fromFile) const;
    void checkBinsRead(int binsRead) const;
    // Next line; throws the corrupted failure at the end of the file.
    QString requireLine();
};

namespace spectrumfailure {
LocalizedException open();
LocalizedException corrupted();
LocalizedException binning();
LocalizedException calibration();
} // namespace spectrumfailure
