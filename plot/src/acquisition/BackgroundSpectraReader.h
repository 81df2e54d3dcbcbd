#pragma once

#include "acquisition/SpectraReader.h"

// Reads a background (subtrahend) spectrum into a histogram of the caller,
// checks its binning against the channel's energy spectrum and reports the
// file's live time. Nothing of the store or the run statistics changes.
class BackgroundSpectraReader : public SpectraReader {
public:
    // Opens the file; throws the open failure.
    BackgroundSpectraReader(const QString &path, int channel, TH1D *destination);
    ~BackgroundSpectraReader();

    // Seconds; 0 for formats without a live time. Throws corruptedFileError.
    double GetLiveTime_sec();
    double GetLiveTime_sec_tka();
    double GetLiveTime_sec_iec();
    double GetLiveTime_sec_txt3();
    double GetLiveTime_sec_n42();

private:
    LocalizedException corruptedFileError;
};

// Background in counts per second of live time. A zero or unusable live time
// leaves the histogram unscaled and tells the user (a WARNING pop-up line);
// false then.
bool scaleBackgroundToLiveTime(SpectraReader::TH1D &background, double liveTimeSeconds);
