#pragma once

// Divisors that turn raw or recorded energies into bins of a channel's
// energy spectrum. Both are at least 1: a ratio that would be 0 (more bins
// than the energy range, or bit count missing) or an impossible bit count
// gives 1 and a WARN line. Compute them once per channel when a run or a
// replay opens, not per event.

// Live data: (1 << energyMaxBits) / energyBins; 1 without a WARN when the
// channel has no bins.
int energyDivisor(int energyMaxBits, int energyBins);

// Replayed lists: recordedEnergyBins / energyBins.
int replayEnergyDivisor(int recordedEnergyBins, int energyBins);
