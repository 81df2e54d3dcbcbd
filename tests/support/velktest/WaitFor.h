// Test support: waits for a condition another thread or process brings
// about, with a deadline; for tests without a Qt event loop.
#pragma once

#include <chrono>
#include <thread>

namespace velktest {

// Polls `done` until it holds (true) or the deadline passes (false).
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace velktest
