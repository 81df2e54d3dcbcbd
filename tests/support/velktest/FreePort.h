// Test support: a loopback TCP port for a server the test starts.
//
// A port that is only looked up and released can be taken by any other
// process before the server binds it (parallel tests pick ports the same
// way, and every outgoing connection takes a local port from the same
// range); the server then fails to listen, or the test talks to another
// test's server. So the port stays bound here, with SO_REUSEADDR and never
// listening, until the test program ends: the kernel gives it to no other
// port-0 bind and no outgoing connection, while a server that binds it with
// SO_REUSEADDR (as the utility library's sockets do) can still listen on it,
// and a connection to it is refused while nothing listens.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velktest {

// A port nothing listens on, reserved for this program; 0 when none is left.
inline uint16_t reservedPort() {
    static std::mutex lock;
    static std::vector<int> held; // open until the program ends
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return 0;
    const int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(sock);
        return 0;
    }
    std::lock_guard<std::mutex> hold(lock);
    held.push_back(sock);
    return ntohs(a.sin_port);
}

} // namespace velktest
