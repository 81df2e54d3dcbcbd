/*
 * Computes integer energy divisors, with both public functions passing their ratio through one
 * check that replaces unusable results by 1.
 */
#include "EnergyDivisor.h"

#include "common/Logger.h"

#include <cstdint>
#include <limits>

namespace {

constexpr int MAX_ENERGY_BITS = 30; // 1 << 30 still fits an int

// Works in 64 bits and rounds down: 16384 / 4096 gives 4, while 1024 / 4096 gives 0 and so falls
// back to 1.
int clampedDivisor(int64_t numerator, int64_t denominator, const QString &what) {
    const int64_t ratio = denominator > 0 ? numerator / denominator : 0;
    if (ratio >= 1 && ratio <= std::numeric_limits<int>::max())
        return static_cast<int>(ratio);
    Logger::LogString(LoggerSeverity::WARN, __LINE__, QStringLiteral(__FILE__),
                      QStringLiteral("Energy divisor %1 = %2 / %3 is not usable. Using 1")
                          .arg(what)
                          .arg(numerator)
                          .arg(denominator));
    return 1;
}

} // namespace

int energyDivisor(int energyMaxBits, int energyBins) {
    if (energyBins == 0)
        return 1;
    // An impossible bit count becomes range 0, which clampedDivisor() then reports and turns into
    // 1.
    const int64_t range = (energyMaxBits >= 0 && energyMaxBits <= MAX_ENERGY_BITS)
                              ? (int64_t{1} << energyMaxBits)
                              : 0;
    return clampedDivisor(
        range, energyBins,
        QStringLiteral("(1 << energyMaxBits %1) / energyBins").arg(energyMaxBits));
}

// Unlike energyDivisor(), zero bins are logged here too.
int replayEnergyDivisor(int recordedEnergyBins, int energyBins) {
    return clampedDivisor(recordedEnergyBins, energyBins,
                          QStringLiteral("recordedEnergyBins / energyBins"));
}
