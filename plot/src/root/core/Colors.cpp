/*
 * Computes the RGB value of a colour index from small shade tables instead of one entry per index.
 * colorToRgb tries the basic colours, the greys, then the circle and rectangle families in turn. A
 * family is a base index plus a rule that spreads a shade over the channels, so one shade table
 * serves six families. The index ranges do not overlap, so the order of the tests does not affect
 * the result.
 */
#include "core/Colors.h"

#include <array>

namespace velk::root {

namespace {

// The position is the colour index itself, so entries must not be reordered.
constexpr std::array<Rgb, 11> kBasic{{{255, 255, 255},
                                      {0, 0, 0},
                                      {255, 0, 0},
                                      {0, 255, 0},
                                      {0, 0, 255},
                                      {255, 255, 0},
                                      {255, 0, 255},
                                      {0, 255, 255},
                                      {89, 212, 84},
                                      {89, 84, 217},
                                      {254, 254, 254}}};

// Equal channel values for kGray (204) to kGray+3 (51).
constexpr std::array<std::uint8_t, 4> kGrays{204, 153, 102, 51};

// Primary and mixed colours, offsets -10 to +4: (lit channels, dark channels).
struct CircleShade {
    // Goes to the channels that the family marks as lit; the remaining ones get the dark value.
    std::uint8_t lit;
    std::uint8_t dark;
};
// Position is offset + 10, so the eleventh entry, {255, 0}, is the pure base colour.
constexpr std::array<CircleShade, 15> kCircle{{{255, 204},
                                               {255, 153},
                                               {204, 153},
                                               {255, 102},
                                               {204, 102},
                                               {153, 102},
                                               {255, 51},
                                               {204, 51},
                                               {153, 51},
                                               {102, 51},
                                               {255, 0},
                                               {204, 0},
                                               {153, 0},
                                               {102, 0},
                                               {51, 0}}};

// Colours between two primaries, offsets -9 to +10, as (high, middle, low)
// channel values; each family puts them on its own channels.
struct RectangleShade {
    // High, middle and low name the channel's role, not its order in Rgb; the family decides which
    // channel gets which.
    std::uint8_t high;
    std::uint8_t middle;
    std::uint8_t low;
};
// Position is offset + 9, so the tenth entry, {255, 204, 0}, is the base colour.
constexpr std::array<RectangleShade, 20> kRectangle{
    {{255, 204, 153}, {204, 153, 102}, {153, 102, 51}, {153, 102, 0},  {204, 153, 51},
     {255, 204, 102}, {255, 153, 0},   {255, 204, 51}, {204, 153, 0},  {255, 204, 0},
     {255, 153, 51},  {204, 102, 0},   {102, 51, 0},   {153, 51, 0},   {204, 51, 0},
     {255, 102, 0},   {255, 51, 0},    {255, 51, 51},  {204, 102, 51}, {255, 102, 51}}};

enum Channel { R, G, B };

// One lit channel makes a primary colour, two make a mixed one such as yellow.
struct CircleFamily {
    short base;
    bool r, g, b; // lit channels
};
constexpr std::array<CircleFamily, 6> kCircleFamilies{{{kRed, true, false, false},
                                                       {kGreen, false, true, false},
                                                       {kBlue, false, false, true},
                                                       {kYellow, true, true, false},
                                                       {kMagenta, true, false, true},
                                                       {kCyan, false, true, true}}};

struct RectangleFamily {
    short base;
    // Each family must name all three channels once; a repeated one would overwrite a value and
    // leave another channel at 0.
    Channel high, middle, low;
};
constexpr std::array<RectangleFamily, 6> kRectangleFamilies{{{kOrange, R, G, B},
                                                             {kSpring, G, R, B},
                                                             {kTeal, G, B, R},
                                                             {kAzure, B, G, R},
                                                             {kViolet, B, R, G},
                                                             {kPink, R, B, G}}};

// The conditional yields a reference to the chosen member, which is why it can be assigned to. It
// needs all three members to have the same type.
void setChannel(Rgb &rgb, Channel channel, std::uint8_t value) {
    (channel == R ? rgb.r : channel == G ? rgb.g : rgb.b) = value;
}

} // namespace

// For example 625 is kRed-7: offset -7 picks circle entry 3, {255, 102}, and red alone is lit,
// giving (255, 102, 102). Negative indices and gaps between the tables give an empty result.
std::optional<Rgb> colorToRgb(int index) {
    if (index >= 0 && index < static_cast<int>(kBasic.size()))
        return kBasic[index];
    if (index >= kGray && index < kGray + static_cast<int>(kGrays.size())) {
        const std::uint8_t v = kGrays[index - kGray];
        return Rgb{v, v, v};
    }
    for (const CircleFamily &family : kCircleFamilies) {
        const int offset = index - family.base;
        if (offset < -10 || offset > 4)
            continue;
        const CircleShade shade = kCircle[offset + 10];
        return Rgb{family.r ? shade.lit : shade.dark, family.g ? shade.lit : shade.dark,
                   family.b ? shade.lit : shade.dark};
    }
    for (const RectangleFamily &family : kRectangleFamilies) {
        const int offset = index - family.base;
        // Twenty offsets on bases 20 apart cover 791 to 910 without gap or overlap; a wider range
        // would let one family take its neighbour's colours.
        if (offset < -9 || offset > 10)
            continue;
        const RectangleShade shade = kRectangle[offset + 9];
        Rgb rgb;
        // kAzure (860) puts 255 on blue, 204 on green and 0 on red, giving (0, 204, 255).
        setChannel(rgb, family.high, shade.high);
        setChannel(rgb, family.middle, shade.middle);
        setChannel(rgb, family.low, shade.low);
        return rgb;
    }
    return std::nullopt;
}

} // namespace velk::root
