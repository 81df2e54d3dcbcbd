// Client side of the dispatcher control protocol: one request per control
// connection (subscribe all, unsubscribe all), a 16-byte reply on success,
// and the data connection the server opens back to the client's data port.
#pragma once

#include "dispatcher/DispatcherControl.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::sub {

using dispatcher::kNewClient;
using dispatcher::kSubscribeAll;
using dispatcher::kUnsubscribeAll;
using dispatcher::subscribeRequest;
using dispatcher::unsubscribeRequest;

// The client ID of a well-formed success reply to command, or nothing
// (error says why).
std::optional<uint8_t> checkReply(const uint8_t (&reply)[16], uint16_t command, std::string &error);

class Subscriber {
public:
    Subscriber() = default;
    ~Subscriber();
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    // Listens on dataPort (0: any free port) at the address this host
    // reaches the server from, subscribes, and accepts the server's data
    // connection, refusing any other peer. Every wait is bounded by timeout.
    bool subscribe(const std::string &server, uint16_t dispatcherPort, uint16_t dataPort,
                   std::chrono::milliseconds timeout);
    bool unsubscribe(std::chrono::milliseconds timeout);

    int dataSocket() const { return data_; }
    uint8_t clientId() const { return id_; }
    uint16_t dataPort() const { return port_; }
    const std::string &error() const { return error_; }

private:
    // Sends request on the control connection and checks the reply.
    std::optional<uint8_t> exchange(int control, const std::vector<uint8_t> &request,
                                    uint16_t command,
                                    std::chrono::steady_clock::time_point deadline);
    bool listenBeside(int control, uint16_t dataPort);
    bool fail(std::string why);

    std::string server_;
    uint16_t dispatcherPort_ = 0;
    int listener_ = -1;
    int data_ = -1;
    uint8_t id_ = kNewClient;
    uint16_t port_ = 0;
    std::string error_;
};

} // namespace velk::sub
