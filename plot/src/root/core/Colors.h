// ROOT's colour indices as RGB: the basic colours 0-10, the greys 920-923 and
// the colour wheel (each named colour with its offsets, e.g. kRed-7 = 625).
#pragma once

#include <cstdint>
#include <optional>

namespace velk::root {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb &) const = default;
};

// Named ROOT colours, the bases of the wheel.
enum ColorIndex : short {
    kWhite = 0,
    kBlack = 1,
    kGray = 920,
    kRed = 632,
    kGreen = 416,
    kBlue = 600,
    kYellow = 400,
    kMagenta = 616,
    kCyan = 432,
    kOrange = 800,
    kSpring = 820,
    kTeal = 840,
    kAzure = 860,
    kViolet = 880,
    kPink = 900,
};

// Empty for an index the table does not know.
std::optional<Rgb> colorToRgb(int index);

} // namespace velk::root
