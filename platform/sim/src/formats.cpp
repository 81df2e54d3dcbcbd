#include "formats.h"

#include <array>

namespace velksim {

namespace {
constexpr std::array<Format, 7> kFormats{{
    {128, 1, 30, 14, 14, 31},
    {130, 1, 32, 15, 12, 18},
    {131, 1, 32, 15, 12, 24},
    {132, 1, 32, 15, 10, 22},
    {135, 8, 32, 16, 12, 31},
    {136, 2, 31, 15, 14, 22},
    {139, 2, 31, 14, 14, 31},
}};
} // namespace

const Format *formatOf(uint32_t dppCode) {
    for (const Format &f : kFormats)
        if (f.dppCode == dppCode)
            return &f;
    return nullptr;
}

uint32_t energyBitsOf(const Format &format, uint32_t familyCode) {
    return format.dppCode == 128 && familyCode == 16 ? 15 : format.energyBits;
}

} // namespace velksim
