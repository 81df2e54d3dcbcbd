// Test support: one dispatcher client on loopback. It subscribes on the
// dispatcher port, accepts the server's connect-back on its own data port
// and keeps every byte it reads; it can also stall (read nothing) or
// disconnect in the middle of a run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace e2e {

class TestSubscriber {
public:
    ~TestSubscriber();
    // Subscribes as a new client; false when the server does not answer.
    // A stalling client gets a small receive buffer from the start and never
    // reads until startReading: the server's sends to it block until its
    // send limit drops the client.
    bool subscribe(uint16_t dispatcherPort, bool stalling = false);
    // Reads into bytes() until disconnect() or the server closes.
    void startReading();
    void disconnect();
    std::vector<uint8_t> bytes();
    // True once the server closed its end (a dropped client).
    bool closedByServer() const { return closed_.load(); }
    // Waits until pred(bytes) holds or the timeout passes.
    template <typename Pred> bool waitUntil(Pred pred, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (pred(bytes()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return pred(bytes());
    }

private:
    void read();

    int data_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::vector<uint8_t> bytes_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> stopping_{false};
};

} // namespace e2e
