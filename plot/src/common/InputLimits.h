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
// Element nesting of the settings and job files.
constexpr int kXmlDepth = 1024;
// Bits of an ADC sample or of an energy.
constexpr int kSampleBits = 16;

// Whether a plot of x by y bins (y = 1: one-dimensional) stays within them.
constexpr bool binsWithinLimits(std::int64_t x, std::int64_t y = 1) {
    return x <= kAxisBins && y <= kAxisBins;
}

// The memory the two-dimensional plots may take together: half of the
// machine's physical memory. A 2-D plot holds a count a bin at each of its
// filter levels, and every channel has up to three: their axes alone would
// let one controller line ask for far more than the machine has.
std::int64_t plotMemoryBytes();
// Tests set another amount; 0 restores the machine's.
void setPlotMemoryBytes(std::int64_t bytes);

} // namespace inputlimits
