#include "environment.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace velksim {

namespace {
std::atomic<bool> manual{false};
std::atomic<uint64_t> manualNs{0};

uint64_t initialSeed() {
    const char *text = std::getenv("VELKSIM_SEED");
    if (text == nullptr || *text == '\0')
        return 1;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    return end != nullptr && *end == '\0' ? v : 1;
}
std::atomic<uint64_t> currentSeed{initialSeed()};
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

uint64_t seed() {
    return currentSeed.load();
}
void setSeed(uint64_t value) {
    currentSeed.store(value);
}

uint64_t timeTagStart(unsigned timeTagBits, double samplingNs) {
    if (!nearWrap.load())
        return 0;
    const uint64_t wrap = uint64_t{1} << timeTagBits;
    const uint64_t margin = static_cast<uint64_t>(std::ceil(1e6 / samplingNs));
    return wrap > margin ? wrap - margin : 0;
}
void startTimeTagsNearWrap(bool on) {
    nearWrap.store(on);
}

} // namespace velksim
