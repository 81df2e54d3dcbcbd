/*
 * Translates result codes by linear search in two constant tables: server codes to texts, and
 * library codes to server codes. Both lookups have a fallback, so a code without an entry still
 * gets an answer. The two numberings overlap, so a library code goes through
 * serverResultFromLibrary before serverResultText: library -4 becomes -7, "Open Digitizer Error.".
 */
#include "SRVErrors.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<int, const char *>, 21> kTexts{{
    {-1, "Generic Error."},
    {-2, "Socket Init Error."},
    {-3, "Socket Listen Error."},
    {-4, "Socket Accept Error."},
    {-5, "Serialize Error."},
    {-6, "Deserialize Error."},
    {-7, "Open Digitizer Error."},
    {-8, "Communication Error."},
    {-9, "Invalid Command."},
    {-10, "Invalid Parameter."},
    {-16, "Unknown firmware."},
    {-31, "Digitizer Init Error."},
    {-42, "PLL lock loss Error."},
    {-43, "Over temperature Error."},
    {-44, "ADC shutdown Error."},
    {-45, "Board model not supported."},
    {-46, "Waveform recording firmware not supported."},
    {-47, "DPP-ZLE firmware not supported."},
    {-48, "DPP-DAW firmware not supported."},
    {-49, "DPP-CI firmware not supported."},
    {0, "Success."},
}};

// Library code first, server code second. Library -49 maps to -43, while server -49 has a meaning
// of its own. The zero pair is needed, or success would fall through to -1.
constexpr std::array<std::pair<int, int16_t>, 11> kFromLibrary{{
    {-56, -8},
    {-52, -31},
    {-50, -42},
    {-49, -43},
    {-45, -55},
    {-36, -44},
    {-28, -16},
    {-27, -45},
    {-26, -10},
    {-4, -7},
    {0, 0},
}};

} // namespace

const char *serverResultText(int code) {
    for (const auto &[c, text] : kTexts)
        if (c == code)
            return text;
    return "Unknown Error.";
}

int16_t serverResultFromLibrary(int libraryCode) {
    for (const auto &[library, server] : kFromLibrary)
        if (library == libraryCode)
            return server;
    return -1;
}
