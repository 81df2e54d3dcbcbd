// Process-wide simulator settings: the board clock, the generator seed and
// where the time tags start.
#pragma once

#include <cstdint>

namespace velksim {

// Nanoseconds of the board clock: the steady clock, or the manual clock
// when a test switched it on.
uint64_t clockNs();
void useManualClock(bool on);
void advanceManualClock(uint64_t ns);

uint64_t seed();
void setSeed(uint64_t value);

// The sample count a board's time tag starts from when its run starts: 0, as
// on a real board, or 1 ms below the wrap of a `timeTagBits` counter once a
// test asked for early roll-overs.
uint64_t timeTagStart(unsigned timeTagBits, double samplingNs);
void startTimeTagsNearWrap(bool on);

} // namespace velksim

namespace velksim {
bool manualClock();
}
