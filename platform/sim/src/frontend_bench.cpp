/*
 * Parses and checks the bench settings that front-end boards have in addition to the common ones.
 * setFrontEndBoardKey() handles one key at a time and returns false for an unknown key or a bad
 * value; checkFrontEndBoard() tests the path once the keys are in. A value may already be stored
 * in the config when false comes back, so callers have to act on the result.
 */
#include "frontend_bench.h"

#include <charconv>
#include <cstdio>

namespace velksim {

namespace {

// The whole text must be a number: "12x", "+3" and an empty value fail. The bounds are inclusive.
bool toCount(std::string_view v, uint32_t &out, uint32_t lo, uint32_t hi) {
    auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    return r.ec == std::errc() && r.ptr == v.data() + v.size() && !v.empty() && out >= lo &&
           out <= hi;
}

// "a.b.c" with three numbers.
bool isVersion(std::string_view v) {
    int a, b, c;
    char rest;
    const std::string text(v);
    // The extra %c catches trailing text: "1.2.3" converts three items, "1.2.3x" four.
    return std::sscanf(text.c_str(), "%d.%d.%d%c", &a, &b, &c, &rest) == 3;
}

} // namespace

bool isFrontEndFamily(uint32_t family) {
    return family == 4113 || family == 4260 || family == 4391 || family == 4507;
}

bool setFrontEndBoardKey(BoardConfig &b, std::string_view key, std::string_view v) {
    if (key == "fw_type") {
        b.fwType = std::string(v);
        return v == "DPP_PHA" || v == "DPP_PSD";
    }
    if (key == "fpga_fwver") {
        b.fpgaVersion = std::string(v);
        return v.size() < 40 && isVersion(v);
    }
    if (key == "cupver") {
        b.cupVersion = std::string(v);
        return !v.empty() && v.size() < 40;
    }
    if (key == "energy_bits")
        return toCount(v, b.energyBits, 8, 16);
    if (key == "analog_probes")
        return toCount(v, b.analogProbes, 0, 2);
    if (key == "digital_probes")
        return toCount(v, b.digitalProbes, 0, 4);
    return false;
}

bool checkFrontEndBoard(const BoardConfig &b, std::string &error) {
    if (b.path.size() < 5 || b.path.compare(0, 5, "kor2:") != 0) {
        error = "a front-end board needs a path beginning with \"kor2:\"";
        return false;
    }
    return true;
}

} // namespace velksim
