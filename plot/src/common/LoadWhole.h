#pragma once

#include <atomic>

// A counter or rate another thread writes meanwhile, loaded in one piece.
template <typename T> T loadWhole(const T &value) {
    return std::atomic_ref<T>(const_cast<T &>(value)).load(std::memory_order_relaxed);
}
