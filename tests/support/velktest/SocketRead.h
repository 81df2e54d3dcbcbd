// Test support: reads exactly size bytes from a socket, each wait for more
// bounded by timeoutMs; false on time-out, error or a closed peer.
#pragma once

#include <cstddef>
#include <cstdint>

#include <poll.h>
#include <sys/socket.h>

namespace velktest {

inline bool readAll(int sock, uint8_t *to, size_t size, int timeoutMs) {
    for (size_t got = 0; got < size;) {
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::recv(sock, to + got, size - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace velktest
