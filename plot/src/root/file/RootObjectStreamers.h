#pragma once
// Streaming of the stored objects into and out of ROOT's member-wise form, one
// function pair per class. Readers accept the class versions ROOT 5.34 to 6.x write.

#include "RootBuffer.h"
#include "RootRecords.h"
#include "RootStatus.h"

#include <string_view>

namespace rootfile {

void writeTh1d(RootWriteBuffer &b, const Th1dRecord &h);
void writeTh2i(RootWriteBuffer &b, const Th2iRecord &h);
// TGraph, or TGraphErrors when g.hasErrors.
void writeGraph(RootWriteBuffer &b, const GraphRecord &g);
void writeCalibrationPoint(RootWriteBuffer &b, const CalibrationPointRecord &p);
void writeCalibrationCoefficient(RootWriteBuffer &b, const CalibrationCoefficientRecord &c);
void writeRegionOfInterest(RootWriteBuffer &b, const RegionOfInterestRecord &r);

inline const char *graphClassName(const GraphRecord &g) {
    return g.hasErrors ? "TGraphErrors" : "TGraph";
}

// className is the key's class: TH1D, TH1F or TH1I into a Th1dRecord; TH2I, TH2D, TH2F
// into a Th2iRecord (contents rounded to integers for the floating ones).
RootStatus readTh1(RootReadBuffer &b, std::string_view className, Th1dRecord &h);
RootStatus readTh2(RootReadBuffer &b, std::string_view className, Th2iRecord &h);
// TGraph or TGraphErrors.
RootStatus readGraph(RootReadBuffer &b, std::string_view className, GraphRecord &g);
RootStatus readCalibrationPoint(RootReadBuffer &b, CalibrationPointRecord &p);
RootStatus readCalibrationCoefficient(RootReadBuffer &b, CalibrationCoefficientRecord &c);
RootStatus readRegionOfInterest(RootReadBuffer &b, RegionOfInterestRecord &r);

// Shared pieces, also used by the tree streamers.
void writeAttLine(RootWriteBuffer &b, const RootLineAttributes &a);
void writeAttFill(RootWriteBuffer &b, const RootFillAttributes &a);
void writeAttMarker(RootWriteBuffer &b, const RootMarkerAttributes &a);
void readAttLine(RootReadBuffer &b, RootLineAttributes &a);
void readAttFill(RootReadBuffer &b, RootFillAttributes &a);
void readAttMarker(RootReadBuffer &b, RootMarkerAttributes &a);
// An empty TList in place (a "->" member); through objectAny for a pointer member.
void writeEmptyList(RootWriteBuffer &b);
// A TArray body: the count, then the values.
void writeArrayD(RootWriteBuffer &b, std::span<const double> values);
std::vector<double> readArrayD(RootReadBuffer &b);
// The end of a read: the buffer's first failure, if any, as a status.
RootStatus readStatus(const RootReadBuffer &b, std::string_view what);

} // namespace rootfile
