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

// Seed of every event generator from the next acquisition start on.
void setSeed(uint64_t value);

// The seeds of one board's runs, counted from the bench load (a board of its
// own) or the last setSeed: the first run takes the seed, every later one a
// seed drawn from it and the run's number. Runs differ, and the same sequence
// comes again after the same seed.
class RunSeeds {
public:
    // Seed of the run that starts now on the board with this serial and link.
    uint64_t next(uint32_t serial, uint32_t link);

private:
    uint64_t seedGeneration_ = 0; // of the setSeed the runs are counted from
    uint64_t runs_ = 0;
};

// The sample count a board's time tag starts from when its run starts: 0, as
// on a real board, or 1 ms below the wrap of a `timeTagBits` counter once a
// test asked for early roll-overs.
uint64_t timeTagStart(unsigned timeTagBits, double samplingNs);
void startTimeTagsNearWrap(bool on);

} // namespace velksim

namespace velksim {
bool manualClock();
}
