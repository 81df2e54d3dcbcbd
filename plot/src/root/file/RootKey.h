#pragma once
// Where one record of a ROOT file lies and what it holds, as its key header says.

#include <cstdint>
#include <string>

namespace rootfile {

struct RootKey {
    std::string className;
    std::string name;
    std::string title;
    int16_t cycle = 0;
    uint64_t seek = 0;
    uint64_t seekParent = 0;
    int32_t nbytes = 0;
    int32_t objectLength = 0;
    int16_t keyLength = 0;
};

} // namespace rootfile
