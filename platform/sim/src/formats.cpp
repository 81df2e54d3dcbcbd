/*
 * Looks up the static event-format tables by firmware code or board family. The pointers returned
 * refer to constants and stay valid for the whole program; nullptr means that nothing matches.
 */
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
// Scope formats by sample width: 14 bits (Borvin, Cadrel), 12 (Tamsel), 10 (Eskval).
constexpr std::array<Format, 3> kScopeFormats{{
    {0, 1, 31, 14, 14, 28},
    {0, 1, 31, 14, 12, 28},
    {0, 1, 31, 14, 10, 28},
}};
} // namespace

bool isScopeCode(uint32_t dppCode) {
    return dppCode == 0 || dppCode == 1;
}

// Scope codes get the 14-bit entry whatever the family; scopeFormatOf() picks the entry with the
// family's sample width.
const Format *formatOf(uint32_t dppCode) {
    if (isScopeCode(dppCode))
        return &kScopeFormats[0];
    for (const Format &f : kFormats)
        if (f.dppCode == dppCode)
            return &f;
    return nullptr;
}

const Format *scopeFormatOf(uint32_t familyCode) {
    switch (familyCode) {
    case 0:
    case 11:
    case 14:
        return &kScopeFormats[0];
    case 3:
        return &kScopeFormats[1];
    case 5:
        return &kScopeFormats[2];
    default:
        return nullptr;
    }
}

// Code 128 on family 16 gives 15 bits instead of the table's 14; other combinations keep the table
// value.
uint32_t energyBitsOf(const Format &format, uint32_t familyCode) {
    return format.dppCode == 128 && familyCode == 16 ? 15 : format.energyBits;
}

} // namespace velksim
