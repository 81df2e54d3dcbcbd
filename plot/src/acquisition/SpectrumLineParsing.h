#pragma once

// Field rules the spectrum readers and the import probes share. Numbers are
// decimal in the C locale; a field that is no number reads as 0.

#include "common/CalibrationCoefficient.h"
#include "common/CQTime.h"

#include <QString>

#include <functional>

namespace spectrumlines {

inline int integerOf(const QString &text) { return text.toInt(); }

// Seconds rounded to the nearest millisecond.
CQTime timeOfSeconds(double seconds);

// "C0 = ..; C1 = ..; C2 = ..; unit = .." of TXT3 files, from (0, 0, 0) and no unit.
CalibrationCoefficient txt3Calibration(const QString &line);

// Up to three numbers of a line split at " ", as C0, C1, C2 in keV, over
// `start` (SPE calibration sections).
CalibrationCoefficient speCalibration(const QString &line, CalibrationCoefficient start);

// IEC line 2 (every "A004" already removed): live and real seconds, channel count.
struct IecTimes {
    double liveSeconds;
    double realSeconds;
    int channels;
};
IecTimes iecTimes(const QString &line);
// IEC line 4: C0, C1, C2 in keV.
CalibrationCoefficient iecCalibration(const QString &line);

// N42 channel data: one step per number; blanks left after the last number
// make one more step that finds none (value 0). Returns the steps taken.
int forEachN42Value(const QString &data, const std::function<void(double)> &visit);

} // namespace spectrumlines
