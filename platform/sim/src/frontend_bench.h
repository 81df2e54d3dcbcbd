// Bench keys of second-generation boards (front-end library).
#pragma once

#include "board_config.h"

#include <string>
#include <string_view>

namespace velksim {

bool isFrontEndFamily(uint32_t family);
// One of fw_type, fpga_fwver, cupver, energy_bits, analog_probes, digital_probes.
bool setFrontEndBoardKey(BoardConfig &b, std::string_view key, std::string_view value);
// A complete front-end board: its address is a "kor2:" path.
bool checkFrontEndBoard(const BoardConfig &b, std::string &error);

} // namespace velksim
