// Helpers of the dump-file tests: a temporary folder, whole-file reads and
// writes, and hand-made software parameters for contexts without a board.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VELKDPPLayer.h"
#include "VELKParameters.h"
#include "velk_sys.h"
#include "velktest/TempDir.h"

namespace dumptest {

using velktest::TempDir;

inline std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t wordAt(const std::vector<uint8_t> &bytes, size_t offset) {
    return bytes[offset] | uint32_t{bytes[offset + 1]} << 8 | uint32_t{bytes[offset + 2]} << 16 |
           uint32_t{bytes[offset + 3]} << 24;
}

inline void appendWord(std::vector<uint8_t> &bytes, uint32_t word) {
    for (int b = 0; b < 4; ++b)
        bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
}

// A collection of codes first..first+count-1 holding software records of the
// given values; NaN leaves a code without record.
inline ParameterCollection *softwareCollection(void *owner, int first,
                                               const std::vector<double> &values) {
    ParameterCollection *c = _pcnew(static_cast<int>(values.size()), first);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] != values[i])
            continue;
        auto *p = static_cast<ParameterRecord *>(c_calloc(1, sizeof(ParameterRecord)));
        p->Code = first + static_cast<int>(i);
        p->Value = values[i];
        p->Owner = owner;
        p->RegAddr = 0;
        _pcinsert(c, p, p->Code);
    }
    return c;
}

} // namespace dumptest
