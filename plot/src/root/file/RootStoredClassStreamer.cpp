// The system's own stored classes: CalibrationPoint (version 3), CalibrationCoefficient
// (version 6) and RegionOfInterest (version 29).

#include "RootObjectStreamers.h"

#include <algorithm>

namespace rootfile {
namespace {

// The same version numbers stand in the table of RootStreamerInfo.cpp and must change together
// with these. The readers below accept exactly these versions, unlike the histogram readers, which
// set a lower bound.
constexpr int16_t kCalibrationPointVersion = 3;
constexpr int16_t kCalibrationCoefficientVersion = 6;
constexpr int16_t kRegionOfInterestVersion = 29;

// Doubles of RegionOfInterest after the three histograms, in declared order.
template <typename Roi, typename Visit> void forEachResult(Roi &r, Visit &&visit) {
    // Writer and reader share this one list, so their order cannot drift apart. It visits 22
    // doubles and then the five fit parameters; the RegionOfInterest entry in RootStreamerInfo.cpp
    // repeats the order by hand.
    for (auto *v : {&r.energy,           &r.centroid,
                    &r.centroidError,    &r.sigma,
                    &r.sigmaError,       &r.fwhm,
                    &r.fwhmError,        &r.fwtm,
                    &r.fwtmError,        &r.resolution,
                    &r.resolutionError,  &r.grossCounts,
                    &r.grossCountsError, &r.netCounts,
                    &r.netCountsError,   &r.bkgCounts,
                    &r.bkgCountsError,   &r.chi2n,
                    &r.histoMax,         &r.roiMax,
                    &r.bkgSlopeEstimate, &r.bkgInterceptEstimate})
        visit(*v);
    for (auto &v : r.linearFitParams)
        visit(v);
}

// Returns a status at once so that callers can stop before reading members whose layout belongs to
// another version.
RootStatus checkVersion(RootReadBuffer &b, const RootReadBuffer::Header &h, int16_t expected,
                        const char *what) {
    if (b.ok() && h.version != expected)
        b.fail("class version " + std::to_string(h.version) + ", expected " +
               std::to_string(expected));
    return readStatus(b, what);
}

} // namespace

void writeCalibrationPoint(RootWriteBuffer &b, const CalibrationPointRecord &p) {
    size_t s = b.begin("CalibrationPoint", kCalibrationPointVersion);
    b.tobject();
    b.f64(p.adcChannel);
    b.f64(p.energy);
    b.boolean(p.used);
    b.end(s);
}

void writeCalibrationCoefficient(RootWriteBuffer &b, const CalibrationCoefficientRecord &c) {
    size_t s = b.begin("CalibrationCoefficient", kCalibrationCoefficientVersion);
    b.tobject();
    // Stored as a TArrayD: a count of three, then the values. The reader checks that count.
    writeArrayD(b, c.coefficients);
    b.string(c.unit);
    b.end(s);
}

void writeRegionOfInterest(RootWriteBuffer &b, const RegionOfInterestRecord &r) {
    size_t s = b.begin("RegionOfInterest", kRegionOfInterestVersion);
    b.tobject();
    b.f64(r.lowEdge);
    b.f64(r.highEdge);
    // Each histogram is a complete TH1D with its own header, which is why readTh1 can read it
    // back.
    writeTh1d(b, r.histo);
    writeTh1d(b, r.lHisto);
    writeTh1d(b, r.rHisto);
    forEachResult(r, [&](double v) { b.f64(v); });
    b.end(s);
}

RootStatus readCalibrationPoint(RootReadBuffer &b, CalibrationPointRecord &p) {
    auto h = b.begin();
    RootStatus s = checkVersion(b, h, kCalibrationPointVersion, "CalibrationPoint");
    if (!s)
        return s;
    b.tobject();
    p.adcChannel = b.f64();
    p.energy = b.f64();
    p.used = b.boolean();
    b.end(h, "CalibrationPoint");
    return readStatus(b, "CalibrationPoint");
}

RootStatus readCalibrationCoefficient(RootReadBuffer &b, CalibrationCoefficientRecord &c) {
    auto h = b.begin();
    RootStatus s = checkVersion(b, h, kCalibrationCoefficientVersion, "CalibrationCoefficient");
    if (!s)
        return s;
    b.tobject();
    std::vector<double> values = readArrayD(b);
    // The record has room for exactly three values, so on a good buffer any other count is refused
    // instead of copied.
    if (b.ok() && values.size() != c.coefficients.size())
        b.fail("expected three coefficients");
    else
        std::copy(values.begin(), values.end(), c.coefficients.begin());
    c.unit = b.string();
    b.end(h, "CalibrationCoefficient");
    return readStatus(b, "CalibrationCoefficient");
}

RootStatus readRegionOfInterest(RootReadBuffer &b, RegionOfInterestRecord &r) {
    auto h = b.begin();
    RootStatus s = checkVersion(b, h, kRegionOfInterestVersion, "RegionOfInterest");
    if (!s)
        return s;
    b.tobject();
    r.lowEdge = b.f64();
    r.highEdge = b.f64();
    for (Th1dRecord *histo : {&r.histo, &r.lHisto, &r.rHisto}) {
        // A failure ends the read with the inner status, whose text names TH1D and not
        // RegionOfInterest. The members after it keep their previous values.
        s = readTh1(b, "TH1D", *histo);
        if (!s)
            return s;
    }
    // The visitor takes a reference here, so that each value read lands in the record; the
    // writer's visitor takes a copy.
    forEachResult(r, [&](double &v) { v = b.f64(); });
    b.end(h, "RegionOfInterest");
    return readStatus(b, "RegionOfInterest");
}

} // namespace rootfile
