// The bench: which boards exist and how their channels behave. Read from a
// bench file (format in ../README) or the built-in default.
#pragma once

#include "board_config.h"

#include <string>
#include <string_view>
#include <vector>

namespace velksim {

struct Bench {
    std::vector<BoardConfig> boards;
};

// Parses bench text; on failure returns false and a message naming the line.
bool parseBench(std::string_view text, Bench &bench, std::string &error);

// The built-in bench: an 8-channel PSD board on link 0, a 16-channel PHA
// board on link 1.
std::string_view defaultBenchText();

} // namespace velksim
