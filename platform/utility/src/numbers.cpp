// Bit counts and the process-wide random generator.
#include "velk_sys.h"

#include <atomic>
#include <bit>

namespace {

// splitmix64: one atomic step per draw, so any thread may draw without a lock.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
std::atomic<uint64_t> g_state{kGolden};

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

extern "C" {

int c_clz(uint32_t value) {
    return std::countl_zero(value);
}
int c_ctz(uint32_t value) {
    return std::countr_zero(value);
}
int c_popcount(uint32_t value) {
    return std::popcount(value);
}

void c_rand32_seed(uint32_t seed) {
    g_state.store(seed, std::memory_order_relaxed);
}

double c_rand(void) {
    const uint64_t state = g_state.fetch_add(kGolden, std::memory_order_relaxed) + kGolden;
    // 53 random bits make a double in [0, 1).
    return static_cast<double>(mix(state) >> 11) * 0x1.0p-53;
}

} // extern "C"
