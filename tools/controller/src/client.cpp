/*
 * Exchanges framed messages over one TCP connection, a request and then its reply. call() is
 * send() followed by receiveReply(), and both work on the socket that connect() stored in sock_,
 * which is -1 while there is none. A failure leaves its text in error_. One that may leave the
 * byte stream out of step also closes the connection; one found before sending, or in the values
 * of a complete reply, leaves it open.
 */
#include "velkcontroller/client.h"

#include "velk_packet.h"
#include "velk_socket.h"
#include "velk_sys.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <utility>

namespace velk::controller {

namespace {

constexpr uint32_t kRetryMilliseconds = 50;

} // namespace

Client::~Client() {
    close();
}

// The source is left with -1, so its destructor does not close the descriptor taken over here.
Client::Client(Client &&other) noexcept
    : sock_(std::exchange(other.sock_, -1)), replyTimeout_(other.replyTimeout_),
      error_(std::move(other.error_)) {}

Client &Client::operator=(Client &&other) noexcept {
    if (this != &other) {
        close();
        sock_ = std::exchange(other.sock_, -1);
        replyTimeout_ = other.replyTimeout_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool Client::fail(std::string message) {
    error_ = std::move(message);
    return false;
}

bool Client::connect(const std::string &host, uint16_t port, std::chrono::milliseconds timeout) {
    close();
    // The deadline is tested only after a failed attempt, so a timeout of zero still tries once.
    const uint64_t deadline = c_get_time() + static_cast<uint64_t>(timeout.count());
    for (;;) {
        // Each attempt takes a new socket, since POSIX leaves a socket's state unspecified after a
        // failed connect.
        const int sock = c_tcp_socket();
        if (sock < 0) {
            return fail("cannot create a socket");
        }
        if (c_connect(sock, host.c_str(), port) == 0) {
            sock_ = sock;
            // A timeout set before there was a socket has only been stored; this applies it to the
            // new one.
            setReplyTimeout(replyTimeout_);
            return true;
        }
        c_socket_delete(sock);
        // The server may not listen yet: try again until the deadline.
        if (c_get_time() >= deadline) {
            return fail("cannot connect to " + host + ":" + std::to_string(port));
        }
        c_sleep(kRetryMilliseconds);
    }
}

void Client::close() {
    c_socket_delete(sock_);
    sock_ = -1;
}

void Client::setReplyTimeout(std::chrono::milliseconds timeout) {
    replyTimeout_ = timeout;
    if (sock_ < 0) {
        return;
    }
    // 1500 ms become 1 s and 500000 us. To SO_RCVTIMEO a zero timeval means no limit.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool Client::send(uint16_t command, std::span<const Value> values) {
    if (sock_ < 0) {
        return fail("not connected");
    }
    size_t payload = 0;
    for (const Value &v : values) {
        payload += encodedSize(v);
    }
    if (payload > C_PACKET_REQUEST_MAX) {
        return fail("request of " + std::to_string(payload) + " bytes is over the limit");
    }
    // The buffer has room for exactly the header and encodedSize() of the values, so a closed
    // length other than message.size() shows that sizes and writers disagree.
    std::vector<uint8_t> message(C_PACKET_HEADER_SIZE + payload);
    uint8_t *end = message.data() + message.size();
    uint8_t *cursor = c_createheader(message.data(), end, command);
    for (const Value &v : values) {
        cursor = writeValue(cursor, end, v);
    }
    if (c_closepacket(message.data(), cursor) != static_cast<int64_t>(message.size())) {
        return fail("cannot encode the request");
    }
    if (c_send(sock_, message.data(), message.size()) != static_cast<int64_t>(message.size())) {
        // Part of the message may have gone out, and a further request would then land in the
        // middle of it.
        close();
        return fail("connection lost while sending");
    }
    return true;
}

std::optional<Reply> Client::call(uint16_t command, std::span<const Value> values) {
    if (!send(command, values)) {
        return std::nullopt;
    }
    return receiveReply(command);
}

std::optional<Reply> Client::receiveReply(uint16_t command) {
    c_packet_t packet{};
    const uint16_t got = c_recv_packet(sock_, C_PACKET_REPLY_MAX, &packet);
    std::optional<Reply> reply;
    if (packet.size == 0) {
        close();
        fail("no reply (connection closed, timed out or the message is malformed)");
    } else if (got != command) {
        close();
        fail("reply to command " + std::to_string(got) + " instead of " + std::to_string(command));
    } else {
        Reply r;
        // The result comes first, then values until the cursor meets packet.end exactly; a null
        // cursor drops the values already collected.
        const uint8_t *cursor = deserialize_int16(packet.values, packet.end, &r.result);
        while (cursor != nullptr && cursor != packet.end) {
            Value v;
            cursor = readValue(cursor, packet.end, v);
            if (cursor != nullptr) {
                r.values.push_back(std::move(v));
            }
        }
        if (cursor == nullptr) {
            fail("malformed reply values");
        } else {
            reply = std::move(r);
        }
    }
    c_freepacket(&packet);
    return reply;
}

} // namespace velk::controller
