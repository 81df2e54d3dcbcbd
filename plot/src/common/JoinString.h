#pragma once

#include <string>
#include <vector>

// The parts in order with `separator` between each two neighbours.
std::string joinString(const std::vector<std::string> &parts, const std::string &separator);
