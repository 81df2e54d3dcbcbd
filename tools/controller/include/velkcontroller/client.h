// A commands-port client: one connection, one request at a time.
//
//   velk::controller::Client client;
//   if (!client.connect("127.0.0.1", 6100, std::chrono::seconds(5))) ... client.lastError()
//   auto reply = client.call(6, {int32_t{2}});   // reply->result, reply->values
#pragma once

#include "velkcontroller/value.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velk::controller {

struct Reply {
    int16_t result = 0;
    std::vector<Value> values; // after the result
};

class Client {
public:
    Client() = default;
    ~Client();
    Client(Client &&other) noexcept;
    Client &operator=(Client &&other) noexcept;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Connects to host:port, retrying while nothing listens there yet, for
    // at most timeout. Closes an earlier connection first.
    bool connect(const std::string &host, uint16_t port, std::chrono::milliseconds timeout);
    void close();
    bool connected() const { return sock_ >= 0; }

    // Longest wait for a reply (default 30 s); on expiry the connection is
    // closed, since a late reply would be taken for the next one.
    void setReplyTimeout(std::chrono::milliseconds timeout);

    // Sends one request and reads its reply.
    std::optional<Reply> call(uint16_t command, std::span<const Value> values);
    std::optional<Reply> call(uint16_t command, std::initializer_list<Value> values) {
        return call(command, std::span<const Value>(values.begin(), values.size()));
    }
    // Sends one request without waiting for a reply (for commands that have none).
    bool send(uint16_t command, std::span<const Value> values);

    // Why the last failed call failed.
    const std::string &lastError() const { return error_; }

private:
    bool fail(std::string message);
    std::optional<Reply> receiveReply(uint16_t command);

    int sock_ = -1;
    std::chrono::milliseconds replyTimeout_{30000};
    std::string error_;
};

} // namespace velk::controller
