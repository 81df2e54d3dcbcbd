#include "LoopbackExchange.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkfuzz {
namespace {

// A connect cut short by a signal (the fuzzer's timer) goes on: waits for its outcome.
int finishConnect(int sock) {
    pollfd p{sock, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR)
            return -1;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    errno = error;
    return error == 0 ? 0 : -1;
}

int connectWithin(uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (;;) {
        const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0)
            return -1;
        int connected = ::connect(sock, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (connected != 0 && errno == EINTR)
            connected = finishConnect(sock);
        if (connected == 0)
            return sock;
        const int error = errno;
        ::close(sock);
        // Refused while the server sets up its listener again after the last connection.
        if (error != ECONNREFUSED || std::chrono::steady_clock::now() > deadline) {
            errno = error;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

void converse(int sock, const uint8_t *data, size_t size) {
    size_t sent = 0;
    bool halfClosed = false;
    for (;;) {
        if (sent == size && !halfClosed) {
            ::shutdown(sock, SHUT_WR);
            halfClosed = true;
        }
        pollfd p{sock, static_cast<short>(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char discard[65536];
            const ssize_t n = ::recv(sock, discard, sizeof discard, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                break; // the server closed the connection
        }
        if (!halfClosed && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(sock, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                sent = size; // the server closed its reading side: nothing more can go
        }
    }
}

void exchange(uint16_t port, const uint8_t *data, size_t size) {
    const int sock = connectWithin(port, std::chrono::seconds(5));
    if (sock < 0) {
        std::fprintf(stderr, "fuzz: no connection to port %u: %s\n", static_cast<unsigned>(port),
                     std::strerror(errno));
        std::exit(1);
    }
    converse(sock, data, size);
    // Reset rather than closed: thousands of exchanges a second would otherwise leave
    // their ports waiting out TIME_WAIT until no local port is left to connect from.
    const linger reset{1, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(sock);
}

} // namespace velkfuzz
