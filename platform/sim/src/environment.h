// Process-wide simulator settings: the board clock and the generator seed.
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

} // namespace velksim

namespace velksim {
bool manualClock();
}
