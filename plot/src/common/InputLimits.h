#pragma once

// What the boards can produce, and so the most that a controller line, a
// settings file, a job file or a spectrum file may ask of this program. Every
// size and count from outside is checked against these before anything is
// allocated for it: a huge allocation succeeds on Linux and is then touched
// until the kernel ends the program.

#include <cstdint>

namespace inputlimits {

// Boards one server serves, and channels of one board.
constexpr int kBoards = 20;
constexpr int kBoardChannels = 64;
// Bins of one histogram axis: a 16-bit energy.
constexpr int kAxisBins = 65536;
// Bins of a two-dimensional plot as a whole (2,048 by 2,048, 4,096 by 1,024):
// each of its three filter levels holds one 32-bit count a bin, and every
// channel has up to three such plots.
constexpr std::int64_t kPlotBins2D = std::int64_t{1} << 22;
// Element nesting of the settings and job files.
constexpr int kXmlDepth = 1024;
// Bits of an ADC sample or of an energy.
constexpr int kSampleBits = 16;

// Whether a plot of x by y bins (y = 1: one-dimensional) stays within them.
constexpr bool binsWithinLimits(std::int64_t x, std::int64_t y = 1) {
    return x <= kAxisBins && y <= kAxisBins && x * y <= kPlotBins2D;
}

} // namespace inputlimits
