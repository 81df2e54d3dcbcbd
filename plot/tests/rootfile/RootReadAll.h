#pragma once
// Reads every object and tree entry of a file that this module knows, for damaged-input
// tests and the fuzz target: only that every path ends matters, not the outcome.

#include "RootFileReader.h"
#include "RootObjectStreamers.h"
#include "RootTreeReader.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace rootfile::test {

inline void readEverything(const std::string &path) {
    std::unique_ptr<RootFileReader> r;
    if (!RootFileReader::open(path, r))
        return;
    std::vector<std::vector<RootKey>> pending{r->keys()};
    for (int depth = 0; depth < 4 && !pending.empty(); ++depth) {
        std::vector<std::vector<RootKey>> next;
        for (const auto &level : pending)
            for (const RootKey &k : level) {
                const std::string &c = k.className;
                Th1dRecord h1;
                Th2iRecord h2;
                GraphRecord g;
                CalibrationPointRecord p;
                CalibrationCoefficientRecord cc;
                RegionOfInterestRecord roi;
                if (c == "TDirectory") {
                    std::vector<RootKey> sub;
                    if (r->directoryKeys(k, sub))
                        next.push_back(std::move(sub));
                } else if (c.rfind("TH1", 0) == 0) {
                    (void)r->readTh1(k, h1);
                } else if (c.rfind("TH2", 0) == 0) {
                    (void)r->readTh2(k, h2);
                } else if (c.rfind("TGraph", 0) == 0) {
                    (void)r->readGraph(k, g);
                } else if (c == "CalibrationPoint") {
                    (void)r->readCalibrationPoint(k, p);
                } else if (c == "CalibrationCoefficient") {
                    (void)r->readCalibrationCoefficient(k, cc);
                } else if (c == "RegionOfInterest") {
                    (void)r->readRegionOfInterest(k, roi);
                } else if (c == "TTree") {
                    std::unique_ptr<RootTreeReader> t;
                    if (!RootTreeReader::open(*r, k, t))
                        continue;
                    std::deque<double> scalars;
                    std::deque<std::vector<int16_t>> arrays;
                    for (const auto &b : t->branches()) {
                        if (!b.readable)
                            continue;
                        if (b.type == RootValueType::ShortArray)
                            (void)t->bind(b.name, b.type, &arrays.emplace_back());
                        else
                            (void)t->bind(b.name, RootValueType::Double, &scalars.emplace_back());
                    }
                    for (int64_t e = 0; e < std::min<int64_t>(t->entries(), 5000); ++e)
                        if (!t->loadEntry(e))
                            break;
                }
            }
        pending = std::move(next);
    }
}

} // namespace rootfile::test
