/*
 * Subscribes to a dispatcher over loopback by sending the number of a listening port in a 16-byte
 * request, then accepting the connection that comes back to it. A reader thread appends what
 * arrives there to bytes_ under lock_, and bytes() hands out copies. The order is subscribe,
 * startReading, disconnect; the destructor disconnects too.
 */
#include "TestSubscriber.h"

#include "velktest/SocketRead.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

namespace {

// receiveBuffer: bytes for the accepted connection (0: the system's).
int loopbackListener(uint16_t *port, int receiveBuffer) {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before listen, because an accepted TCP socket takes its buffer size from the listener.
    if (sock >= 0 && receiveBuffer > 0)
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The port stays 0, so bind picks a free one and getsockname reports it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(sock, 4) != 0 || ::getsockname(sock, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
        if (sock >= 0)
            ::close(sock);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return sock;
}

bool connectLoopback(int sock, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return ::connect(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

using velktest::readAll;

} // namespace

TestSubscriber::~TestSubscriber() {
    disconnect();
}

bool TestSubscriber::subscribe(uint16_t dispatcherPort, bool stalling) {
    uint16_t port = 0;
    const int listener = loopbackListener(&port, stalling ? 4096 : 0);
    if (listener < 0)
        return false;
    // The last two bytes carry the port high byte first: 40000 is 0x9C40, sent as 0x9C, 0x40.
    const uint8_t request[16] = {0xB5,
                                 0xD0,
                                 0xFF,
                                 0,
                                 0,
                                 0,
                                 16,
                                 0,
                                 3,
                                 1,
                                 0,
                                 3,
                                 0,
                                 1,
                                 static_cast<uint8_t>(port >> 8),
                                 static_cast<uint8_t>(port)};
    bool ok = false;
    // The dispatcher port may start listening a moment after "*".
    for (int attempt = 0; attempt < 100 && !ok; ++attempt) {
        // Each attempt needs a new socket, since one whose connect failed can't portably be
        // reused.
        const int control = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connectLoopback(control, dispatcherPort) &&
            ::send(control, request, sizeof request, MSG_NOSIGNAL) == sizeof request) {
            // The bounded wait keeps accept4 from blocking forever; without a connection data_
            // stays -1 and ok false.
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 5000) > 0)
                data_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            uint8_t reply[16];
            ok = data_ >= 0 && readAll(control, reply, sizeof reply, 5000) && reply[0] == 0xB5;
            ::close(control);
            // Once a request was sent there is no retry, whatever the outcome.
            break;
        }
        ::close(control);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(listener);
    return ok;
}

void TestSubscriber::startReading() {
    reader_ = std::thread([this] { read(); });
}

void TestSubscriber::read() {
    std::vector<uint8_t> buffer(1 << 16);
    while (!stopping_.load()) {
        pollfd p{data_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(data_, buffer.data(), buffer.size(), 0);
        // End of stream and a receive error both count as closed by the server.
        if (n <= 0) {
            closed_.store(true);
            return;
        }
        std::lock_guard<std::mutex> hold(lock_);
        bytes_.insert(bytes_.end(), buffer.begin(), buffer.begin() + n);
    }
}

void TestSubscriber::disconnect() {
    // The reader sees the flag within about one 50 ms poll. Joining before the close keeps it from
    // polling a closed descriptor.
    stopping_.store(true);
    if (reader_.joinable())
        reader_.join();
    if (data_ >= 0)
        ::close(data_);
    data_ = -1;
}

std::vector<uint8_t> TestSubscriber::bytes() {
    std::lock_guard<std::mutex> hold(lock_);
    return bytes_;
}

} // namespace e2e
