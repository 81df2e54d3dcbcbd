#pragma once
// Reads every object and tree entry of a file that this module knows, for damaged-input
// tests and the fuzz target. Each read ends in a refusal (a status with its code and text)
// or in a whole object: sizes that agree with the counts the object carries.

#include "RootFileReader.h"
#include "RootObjectStreamers.h"
#include "RootTreeReader.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace rootfile::test {

// What one read answered: `status` refused it, or `defect` names what is not whole
// about the object it gave (empty when whole).
struct ReadOutcome {
    std::string what;
    RootStatus status;
    std::string defect;
};

namespace detail {

inline std::string histogramDefect(const RootHistogramCommon &h, size_t cells, size_t contents) {
    if (h.x.bins < 1 || h.y.bins < 1)
        return "an axis without bins";
    if (!h.x.edges.empty() && h.x.edges.size() != static_cast<size_t>(h.x.bins) + 1)
        return "bin edges that do not match the bins";
    if (contents != cells)
        return "contents that do not match the bins";
    if (!h.sumw2.empty() && h.sumw2.size() != cells)
        return "weights that do not match the bins";
    return {};
}

inline std::string th1Defect(const Th1dRecord &h) {
    return histogramDefect(h, static_cast<size_t>(h.x.bins) + 2, h.contents.size());
}

inline std::string th2Defect(const Th2iRecord &h) {
    return histogramDefect(h, (static_cast<size_t>(h.x.bins) + 2) * (static_cast<size_t>(h.y.bins) + 2),
                           h.contents.size());
}

inline std::string graphDefect(const GraphRecord &g) {
    if (g.y.size() != g.x.size())
        return "x and y of different lengths";
    if (g.hasErrors && (g.ex.size() != g.x.size() || g.ey.size() != g.x.size()))
        return "errors that do not match the points";
    return {};
}

inline std::string roiDefect(const RegionOfInterestRecord &roi) {
    for (const Th1dRecord *h : {&roi.histo, &roi.lHisto, &roi.rHisto})
        if (std::string defect = th1Defect(*h); !defect.empty())
            return defect;
    return {};
}

// Binds every readable branch and loads every entry (the first 5000): the first
// refusal, else success.
inline RootStatus readTree(const RootFileReader &file, const RootKey &key) {
    std::unique_ptr<RootTreeReader> t;
    RootStatus s = RootTreeReader::open(file, key, t);
    if (!s)
        return s;
    std::deque<double> scalars;
    std::deque<std::vector<int16_t>> arrays;
    for (const auto &b : t->branches()) {
        if (!b.readable)
            continue;
        s = b.type == RootValueType::ShortArray
                ? t->bind(b.name, b.type, &arrays.emplace_back())
                : t->bind(b.name, RootValueType::Double, &scalars.emplace_back());
        if (!s)
            return s;
    }
    for (int64_t e = 0; e < std::min<int64_t>(t->entries(), 5000) && s; ++e)
        s = t->loadEntry(e);
    return s;
}

} // namespace detail

inline std::vector<ReadOutcome> readEverything(const std::string &path) {
    std::vector<ReadOutcome> outcomes;
    std::unique_ptr<RootFileReader> r;
    if (RootStatus s = RootFileReader::open(path, r); !s) {
        outcomes.push_back({"the file", s, {}});
        return outcomes;
    }
    std::vector<std::vector<RootKey>> pending{r->keys()};
    for (int depth = 0; depth < 4 && !pending.empty(); ++depth) {
        std::vector<std::vector<RootKey>> next;
        for (const auto &level : pending)
            for (const RootKey &k : level) {
                const std::string &c = k.className;
                ReadOutcome o{k.name + " (" + c + ")", {}, {}};
                if (c == "TDirectory") {
                    std::vector<RootKey> sub;
                    o.status = r->directoryKeys(k, sub);
                    if (o.status)
                        next.push_back(std::move(sub));
                } else if (c.rfind("TH1", 0) == 0) {
                    Th1dRecord h;
                    o.status = r->readTh1(k, h);
                    o.defect = detail::th1Defect(h);
                } else if (c.rfind("TH2", 0) == 0) {
                    Th2iRecord h;
                    o.status = r->readTh2(k, h);
                    o.defect = detail::th2Defect(h);
                } else if (c.rfind("TGraph", 0) == 0) {
                    GraphRecord g;
                    o.status = r->readGraph(k, g);
                    o.defect = detail::graphDefect(g);
                } else if (c == "CalibrationPoint") {
                    CalibrationPointRecord p;
                    o.status = r->readCalibrationPoint(k, p);
                } else if (c == "CalibrationCoefficient") {
                    CalibrationCoefficientRecord cc;
                    o.status = r->readCalibrationCoefficient(k, cc);
                } else if (c == "RegionOfInterest") {
                    RegionOfInterestRecord roi;
                    o.status = r->readRegionOfInterest(k, roi);
                    o.defect = detail::roiDefect(roi);
                } else if (c == "TTree") {
                    o.status = detail::readTree(*r, k);
                } else {
                    continue; // a class this module does not read
                }
                if (!o.status)
                    o.defect.clear(); // a refusal leaves the record as it may be
                outcomes.push_back(std::move(o));
            }
        pending = std::move(next);
    }
    return outcomes;
}

} // namespace rootfile::test
