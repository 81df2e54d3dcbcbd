/*
 * Holds the one settings object, created on first use, and applies it to system paths and protocol
 * waits.
 */
#include "Settings.h"

#include <chrono>
#include <thread>

namespace velkvme {

Settings &settings() {
    static Settings s;
    return s;
}

std::string systemPath(const std::string &absolute) { return settings().rootPrefix + absolute; }

void waitMoreThan(unsigned micros, unsigned stepMicros) {
    using clock = std::chrono::steady_clock;
    // Whole-number division: 3000 with divisor 7 waits 428; the divisor must not be zero.
    const auto wait = std::chrono::microseconds(micros / settings().waitDivisor);
    const auto start = clock::now();
    while (clock::now() - start <= wait)
        std::this_thread::sleep_for(std::chrono::microseconds(stepMicros));
}

} // namespace velkvme
