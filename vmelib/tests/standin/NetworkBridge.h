// Test stand-in: a network VME bridge on a loopback (or namespace-local)
// TCP port. Every connection gets a thread; requests run on one shared
// bridge model and crate, replies go out in the padded wire layout and the
// bridge's frames; requests of register writes alone get no reply. Faults a
// test sets apply to the next request.
#pragma once

#include "BridgeModel.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmetest {

enum class NetFault { None, BadMagic, ShortLength, Oversize, CloseMidFrame, CloseOnRequest, Silence };

class NetworkBridge {
public:
    // Listens on address:port (IPv4 or IPv6 text) with SO_REUSEADDR.
    NetworkBridge(const std::string &address, uint16_t port, Device &device, VmeBusState &bus);
    ~NetworkBridge();
    NetworkBridge(const NetworkBridge &) = delete;
    NetworkBridge &operator=(const NetworkBridge &) = delete;

    bool listening() const { return listener_ >= 0; }
    std::atomic<NetFault> fault{NetFault::None};
    std::atomic<int> overlaps{0};
    // The raw bytes of every request frame received.
    std::vector<uint8_t> requests();

private:
    void acceptLoop();
    void serve(int connection);

    Device &device_;
    VmeBus bus_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> busy_{false};
    std::mutex lock_;
    std::vector<uint8_t> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// The reply in the network bridges' padded layout, status last.
std::vector<uint8_t> padReply(const uint8_t *command, size_t length, const Reply &reply);

} // namespace vmetest
