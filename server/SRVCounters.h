// Run counters shared between threads without a lock: readout threads, the
// sorter and the statistics thread add to and read the counters of
// ServerGlobals (and of the board slots) through these, so none of them has
// to take the global-flags mutex on its hot path.
#pragma once

#include <atomic>

template <typename T> T counterLoad(T &counter) {
    return std::atomic_ref<T>(counter).load(std::memory_order_relaxed);
}

template <typename T> void counterStore(T &counter, T value) {
    std::atomic_ref<T>(counter).store(value, std::memory_order_relaxed);
}

// The new value.
template <typename T> T counterAdd(T &counter, T delta) {
    return std::atomic_ref<T>(counter).fetch_add(delta, std::memory_order_relaxed) + delta;
}
