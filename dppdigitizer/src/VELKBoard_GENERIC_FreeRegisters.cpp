// Free-register access by a path text: "ADDR", "ADDR/MASK" or "ADDR/START-END"
// (hexadecimal address and mask, decimal bit numbers).
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "CBoard_Ostra.h"
#include "Internal.h"
#include "VELKBoard_GENERIC.h"

// Reads and writes a register, or a bit field inside it, named by a path text. c_fvset and c_fvget
// are the entry points: they refuse null arguments, hand boards of DriverKind 1 to the Ostra
// functions and the others to the GENERIC pair. That pair first turns the path into an address,
// mask and shift, then reaches the board through c_rread and c_rwrite. A path or value that does
// not parse or does not fit is logged and refused before the board is touched.
#define FLOG(...) VELK_LOG(VELK_LOG_GENERIC, DPPL_LOG_ERROR, __VA_ARGS__)

namespace {

constexpr std::size_t kMaxPath = 255;

// The whole field as a number of the base; false when anything is left over.
bool parseField(const char *text, int base, uint64_t *value) {
    // strtoull would skip leading blanks and accept a sign, so "-1" would become a huge number;
    // asking for a digit first shuts both out. "0x10" still passes in base 16.
    if (text == nullptr || *text == '\0' || !std::isxdigit(static_cast<unsigned char>(*text)))
        return false;
    char *end = nullptr;
    // An overflowing text yields the largest 64-bit number, which the callers' own range checks
    // then refuse.
    const unsigned long long parsed = std::strtoull(text, &end, base);
    if (*end != '\0')
        return false;
    *value = parsed;
    return true;
}

} // namespace

extern "C" {

int GENERIC_ParseRegisterPath(const char *path, RegisterPath *out) {
    if (path == nullptr || out == nullptr)
        return DPPL_NULL_ARGUMENT;
    // A private copy, because the separators are overwritten with terminators to split it in
    // place.
    char text[kMaxPath + 1];
    velk::copyCropped(text, sizeof text, path);
    if (text[0] == '\0') {
        FLOG("Empty free value path.");
        return DPPL_GENERIC;
    }
    // "1000/4-7" splits into "1000", "4" and "7"; an absent field stays null. "1000/" gives an
    // empty second field, which is then refused as a mask.
    char *fields[3] = {text, nullptr, nullptr};
    if (char *slash = std::strchr(text, '/'); slash != nullptr) {
        *slash = '\0';
        fields[1] = slash + 1;
        if (char *dash = std::strchr(fields[1], '-'); dash != nullptr) {
            *dash = '\0';
            fields[2] = dash + 1;
        }
    }
    uint64_t value = 0;
    if (!parseField(fields[0], 16, &value)) {
        FLOG("Unable to parse registry address '%s'.", fields[0]);
        return DPPL_GENERIC;
    }
    if (value > 0xFFFFFFFFu) {
        FLOG("Out of range registry address '%s'.", fields[0]);
        return DPPL_GENERIC;
    }
    out->address = static_cast<uint32_t>(value);
    out->mask = 0xFFFFFFFFu;
    out->shift = 0;
    if (fields[1] == nullptr)
        return 0;
    if (fields[2] == nullptr) {
        if (!parseField(fields[1], 16, &value)) {
            FLOG("Unable to parse mask '%s'.", fields[1]);
            return DPPL_GENERIC;
        }
        if (value > 0xFFFFFFFFu) {
            FLOG("Out of range mask '%s'.", fields[1]);
            return DPPL_GENERIC;
        }
        // The shift stays 0 here, so values keep their place in the register: if it holds 0x50,
        // "1000/F0" reads "50" while "1000/4-7" reads "5".
        out->mask = static_cast<uint32_t>(value);
        return 0;
    }
    uint64_t start = 0, end = 0;
    if (!std::isdigit(static_cast<unsigned char>(*fields[1])) ||
        !parseField(fields[1], 10, &start)) {
        FLOG("Unable to parse start bit '%s'.", fields[1]);
        return DPPL_GENERIC;
    }
    if (start >= 32) {
        FLOG("Out of range start bit '%s'.", fields[1]);
        return DPPL_GENERIC;
    }
    if (!std::isdigit(static_cast<unsigned char>(*fields[2])) || !parseField(fields[2], 10, &end)) {
        FLOG("Unable to parse end bit '%s'.", fields[2]);
        return DPPL_GENERIC;
    }
    // An end below the start names no bits: refused like a bit past 31.
    if (end >= 32 || end < start) {
        FLOG("Out of range end bit '%s'.", fields[2]);
        return DPPL_GENERIC;
    }
    // Bits 4 to 7 give (1 << 4) - 1 = 0xF, moved up to 0xF0. The sum is done in 64 bits because
    // 0-31 shifts by 32, which a 32-bit type cannot do.
    const uint64_t bits = ((uint64_t{1} << (end - start + 1)) - 1) << start;
    out->mask = static_cast<uint32_t>(bits);
    out->shift = static_cast<uint32_t>(start);
    return 0;
}

int GENERIC_WriteFreeRegister(DigitizerContext *ctx, const char *path, const char *value) {
    RegisterPath reg{};
    int rc = GENERIC_ParseRegisterPath(path, &reg);
    if (rc != 0)
        return rc;
    uint64_t parsed = 0;
    if (!parseField(value, 16, &parsed)) {
        FLOG("Unable to parse value '%s'.", value);
        return DPPL_GENERIC;
    }
    if (parsed > 0xFFFFFFFFu) {
        FLOG("Out of range value '%s'.", value);
        return DPPL_GENERIC;
    }
    uint32_t word = static_cast<uint32_t>(parsed << reg.shift);
    // A partial mask needs the current word to keep the bits outside it. Writing "5" to "1000/4-7"
    // over 0x1234ABCD gives 0x50 | 0x1234AB0D = 0x1234AB5D; value bits beyond the field are cut
    // off.
    if (reg.mask != 0xFFFFFFFFu) {
        uint32_t current = 0;
        rc = c_rread(ctx, reg.address, &current);
        if (rc != 0)
            return rc;
        word = (word & reg.mask) | (current & ~reg.mask);
    }
    return c_rwrite(ctx, reg.address, word);
}

int GENERIC_ReadFreeRegister(DigitizerContext *ctx, const char *path, char *value) {
    RegisterPath reg{};
    int rc = GENERIC_ParseRegisterPath(path, &reg);
    if (rc != 0)
        return rc;
    uint32_t word = 0;
    rc = c_rread(ctx, reg.address, &word);
    if (rc != 0)
        return rc;
    // The caller's buffer must hold up to eight hex digits and the terminator.
    std::sprintf(value, "%x", (word & reg.mask) >> reg.shift);
    return 0;
}

int c_fvset(DigitizerContext *ctx, const char *path, const char *value) {
    if (ctx == nullptr || path == nullptr || value == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (ctx->DriverKind == 1)
        return Ostra_SetFreeValue(ctx, path, value);
    return GENERIC_WriteFreeRegister(ctx, path, value);
}

int c_fvget(DigitizerContext *ctx, const char *path, char *value) {
    if (ctx == nullptr || path == nullptr || value == nullptr)
        return DPPL_NULL_ARGUMENT;
    if (ctx->DriverKind == 1)
        return Ostra_GetFreeValue(ctx, path, value);
    return GENERIC_ReadFreeRegister(ctx, path, value);
}

} // extern "C"
