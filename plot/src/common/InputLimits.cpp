/*
 * Decides how much memory the 2-D plots may take. A positive amount stored at run time wins;
 * otherwise half of physical memory counts, measured on the first call and kept for the life of
 * the process.
 */
#include "common/InputLimits.h"

#include <unistd.h>

#include <atomic>

namespace inputlimits {

namespace {

std::int64_t machinePlotMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // Unknown: as little as a small machine has.
    if (pages <= 0 || pageSize <= 0)
        return std::int64_t{1} << 30;
    // Widening one factor first makes the whole product 64-bit even where long has 32 bits.
    return std::int64_t{pages} * pageSize / 2;
}

std::atomic<std::int64_t> g_setBytes{0};

} // namespace

std::int64_t plotMemoryBytes() {
    static const std::int64_t machine = machinePlotMemory();
    const std::int64_t set = g_setBytes.load(std::memory_order_relaxed);
    return set > 0 ? set : machine;
}

void setPlotMemoryBytes(std::int64_t bytes) {
    g_setBytes.store(bytes, std::memory_order_relaxed);
}

} // namespace inputlimits
