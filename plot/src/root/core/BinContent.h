// Arithmetic on one bin cell. Integer histograms saturate at +-INT_MAX instead
// of wrapping, and a weight or a stored value is truncated toward zero.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

namespace velk::root::bin {

inline void add(double &cell, double w) {
    cell += w;
}

inline std::int32_t saturate(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= INT_MAX)
        return INT_MAX;
    if (v <= -INT_MAX)
        return -INT_MAX;
    return static_cast<std::int32_t>(v);
}

inline void add(std::int32_t &cell, double w) {
    if (std::isnan(w))
        return;
    cell = saturate(static_cast<double>(cell) + std::trunc(w));
}

inline void increment(double &cell) {
    cell += 1.0;
}
// Without a branch: fills stay independent of the cell's value.
inline void increment(std::int32_t &cell) {
    cell += cell != INT_MAX;
}

inline void store(double &cell, double v) {
    cell = v;
}
inline void store(std::int32_t &cell, double v) {
    cell = saturate(v);
}

} // namespace velk::root::bin
