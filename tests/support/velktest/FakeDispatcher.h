// Test support: a stand-in for the server's dispatcher on a loopback port.
// It serves control requests one connection at a time, as the server does:
// on a subscription it connects back to the client's data port (from
// connectBackFrom) before it answers; what it answers is the reply set for
// the request. Requests are recorded.
#pragma once

#include "dispatcher/DispatcherControl.h"
#include "velktest/SocketRead.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velktest {

// One thread accepts and answers connections, while the test sets the answers and reads the
// records from its own. lock_ guards the settings, the recorded requests and the held data
// sockets; the stop flag and the data port are atomics.
class FakeDispatcher {
public:
    enum class Answer {
        Confirm,  // the server's success reply
        Refuse,   // close without a reply
        Silent,   // keep the connection open, answer nothing
        Custom,   // the bytes of customReply
    };

    // Binds to port 0 so that the system picks a free port. The socket already listens when the
    // constructor returns, so a client can connect at once. If the setup fails, port() stays 0 and
    // no thread is started.
    FakeDispatcher() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the listener and the data sockets are closed, since it may still
    // be using them.
    ~FakeDispatcher() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
        std::lock_guard<std::mutex> hold(lock_);
        for (int fd : held_)
            ::close(fd);
    }
    FakeDispatcher(const FakeDispatcher &) = delete;
    FakeDispatcher &operator=(const FakeDispatcher &) = delete;

    uint16_t port() const { return port_; }

    // Set before the request comes.
    void answerSubscribe(Answer answer, std::vector<uint8_t> bytes = {}) {
        std::lock_guard<std::mutex> hold(lock_);
        subscribeAnswer_ = answer;
        subscribeBytes_ = std::move(bytes);
    }
    void answerUnsubscribe(Answer answer, std::vector<uint8_t> bytes = {}) {
        std::lock_guard<std::mutex> hold(lock_);
        unsubscribeAnswer_ = answer;
        unsubscribeBytes_ = std::move(bytes);
    }
    // The source address of the data connection (a foreign peer test).
    void connectBackFrom(const std::string &address) {
        std::lock_guard<std::mutex> hold(lock_);
        backFrom_ = address;
    }
    void setClientId(uint8_t id) {
        std::lock_guard<std::mutex> hold(lock_);
        clientId_ = id;
    }

    // Returns a copy, as the serving thread may append at any time.
    std::vector<std::vector<uint8_t>> requests() const {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    // The data port of the last subscription, 0 before one.
    uint16_t dataPort() const { return dataPort_; }

private:
    void connectBack(uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The source port stays 0 for the system to choose; the address comes from
        // connectBackFrom().
        sockaddr_in from{};
        from.sin_family = AF_INET;
        {
            // The lock covers reading the address and is released before the network calls.
            std::lock_guard<std::mutex> hold(lock_);
            ::inet_pton(AF_INET, backFrom_.c_str(), &from.sin_addr);
        }
        ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        std::lock_guard<std::mutex> hold(lock_);
        // The data connection stays open until the destructor, so the client doesn't see it end.
        // Nothing is sent on it.
        held_.push_back(fd);
    }

    // Reads one request, records it, and picks the answer by its command; subscriptions have their
    // own answer and other commands share the unsubscribe one. A request that doesn't arrive in
    // time is dropped unrecorded.
    void serveOne(int fd) {
        uint8_t header[velk::dispatcher::kHeaderSize];
        if (!velktest::readAll(fd, header, sizeof header, 2000))
            return;
        const auto h = velk::dispatcher::decodeHeader(header);
        std::vector<uint8_t> request(header, header + sizeof header);
        // A length above 64 is not followed, which bounds the read; then just the header is
        // recorded.
        if (h.length > sizeof header && h.length <= 64) {
            std::vector<uint8_t> rest(h.length - sizeof header);
            if (!velktest::readAll(fd, rest.data(), rest.size(), 2000))
                return;
            request.insert(request.end(), rest.begin(), rest.end());
        }
        Answer answer;
        std::vector<uint8_t> bytes;
        uint8_t id;
        {
            // Copies the settings under the lock, so that the slow sends and waits below run
            // without it and the test can still call the setters.
            std::lock_guard<std::mutex> hold(lock_);
            requests_.push_back(request);
            const bool subscribe = h.command == velk::dispatcher::kSubscribeAll;
            answer = subscribe ? subscribeAnswer_ : unsubscribeAnswer_;
            bytes = subscribe ? subscribeBytes_ : unsubscribeBytes_;
            // A new client is given the configured id, and a known one gets its own back.
            id = h.clientId == velk::dispatcher::kNewClient ? clientId_ : h.clientId;
        }
        // The size check makes bytes 14 and 15 readable. They hold the port high byte first: 0x9C,
        // 0x40 gives 40000. The connection back is made before the reply goes out.
        if (h.command == velk::dispatcher::kSubscribeAll && request.size() == 16 &&
            answer != Answer::Refuse) {
            dataPort_ = static_cast<uint16_t>(request[14] << 8 | request[15]);
            connectBack(dataPort_);
        }
        if (answer == Answer::Confirm) {
            const auto reply = velk::dispatcher::successReply(id, h.command);
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        } else if (answer == Answer::Custom) {
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        } else if (answer == Answer::Silent) {
            // Holds the connection until the client closes it or the destructor sets the flag,
            // discarding what arrives. No other client is served meanwhile, because this runs on
            // the one serving thread.
            while (!stop_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    uint8_t scratch[64];
                    if (::recv(fd, scratch, sizeof scratch, 0) <= 0)
                        break;
                }
            }
        }
    }

    void serve() {
        while (!stop_) {
            // The 50 ms limit lets the loop notice the stop flag when no client comes.
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            serveOne(fd);
            ::close(fd);
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint16_t> dataPort_{0};
    mutable std::mutex lock_;
    Answer subscribeAnswer_ = Answer::Confirm;
    Answer unsubscribeAnswer_ = Answer::Confirm;
    std::vector<uint8_t> subscribeBytes_;
    std::vector<uint8_t> unsubscribeBytes_;
    std::string backFrom_ = "127.0.0.1";
    uint8_t clientId_ = 7;
    std::vector<std::vector<uint8_t>> requests_;
    // Open data connections, one per connectBack() call, owned here and closed by the destructor.
    std::vector<int> held_;
};

} // namespace velktest
