/*
 * Holds the process-wide state that makes simulated runs repeatable: a clock that can be driven by
 * hand, a seed, and a switch for early time-tag roll-over. The clock and the switch are atomics,
 * while the seed and its generation number change together under one mutex. Each board's RunSeeds
 * compares its own generation with the global one to notice that a new seed was set.
 */
#include "environment.h"
#include "random.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace velksim {

namespace {
std::atomic<bool> manual{false};
std::atomic<uint64_t> manualNs{0};

// Base 0 accepts decimal, 0x-prefixed and octal text. An unset or empty variable, or trailing
// characters as in "12x", gives 1.
uint64_t initialSeed() {
    const char *text = std::getenv("VELKSIM_SEED");
    if (text == nullptr || *text == '\0')
        return 1;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    return end != nullptr && *end == '\0' ? v : 1;
}
std::mutex seedMutex;
uint64_t currentSeed = initialSeed();
uint64_t seedGeneration = 1; // a board's RunSeeds starts at 0: counted afresh
std::atomic<bool> nearWrap{false};
} // namespace

uint64_t clockNs() {
    if (manual.load())
        return manualNs.load();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void useManualClock(bool on) {
    manual.store(on);
}
bool manualClock() {
    return manual.load();
}
void advanceManualClock(uint64_t ns) {
    manualNs.fetch_add(ns);
}

void setSeed(uint64_t value) {
    std::lock_guard lock(seedMutex);
    currentSeed = value;
    ++seedGeneration;
}

uint64_t RunSeeds::next(uint32_t serial, uint32_t link) {
    uint64_t seed = 0;
    {
        std::lock_guard lock(seedMutex);
        seed = currentSeed;
        if (seedGeneration_ != seedGeneration) {
            seedGeneration_ = seedGeneration;
            runs_ = 0;
        }
    }
    // Run 0 uses the seed unchanged; later runs mix in their number, so they differ yet repeat
    // after the same seed. Serial and link then separate the boards.
    if (runs_ > 0) {
        uint64_t state = seed ^ (runs_ * 0xD6E8FEB86659FD93ull);
        seed = splitmix64(state);
    }
    ++runs_;
    return seed ^ (uint64_t{serial} << 32) ^ link;
}

uint64_t timeTagStart(unsigned timeTagBits, double samplingNs) {
    if (!nearWrap.load())
        return 0;
    const uint64_t wrap = uint64_t{1} << timeTagBits;
    // At 2 ns per sample the margin is 500000 samples, so a 48-bit tag starts at 2^48 - 500000. A
    // counter too short for the margin starts at 0.
    const uint64_t margin = static_cast<uint64_t>(std::ceil(1e6 / samplingNs));
    return wrap > margin ? wrap - margin : 0;
}
void startTimeTagsNearWrap(bool on) {
    nearWrap.store(on);
}

} // namespace velksim
