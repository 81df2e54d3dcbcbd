// Test support: the machine's TCP sockets as the kernel lists them in
// /proc/net/tcp and /proc/net/tcp6, to wait for what a peer process did
// with its end of a connection (read what was sent, began a connect).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velktest {

struct TcpSocket {
    std::string localAddress; // hexadecimal, as the kernel writes it
    uint16_t localPort = 0;
    std::string remoteAddress;
    uint16_t remotePort = 0;
    unsigned state = 0;   // 0x01 established, 0x02 SYN sent, 0x0A listening
    uint64_t unread = 0;  // bytes received that the owner has not read yet
};

constexpr unsigned kTcpEstablished = 0x01;
constexpr unsigned kTcpSynSent = 0x02;
constexpr unsigned kTcpListen = 0x0A;

inline std::vector<TcpSocket> tcpSockets() {
    std::vector<TcpSocket> sockets;
    const auto split = [](const std::string &endpoint, std::string &address, uint16_t &port) {
        const size_t colon = endpoint.rfind(':');
        if (colon == std::string::npos)
            return false;
        address = endpoint.substr(0, colon);
        port = static_cast<uint16_t>(std::stoul(endpoint.substr(colon + 1), nullptr, 16));
        return true;
    };
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            TcpSocket s;
            const size_t colon = queues.find(':');
            if (!split(local, s.localAddress, s.localPort) ||
                !split(remote, s.remoteAddress, s.remotePort) || colon == std::string::npos)
                continue;
            s.state = static_cast<unsigned>(std::stoul(state, nullptr, 16));
            s.unread = std::stoull(queues.substr(colon + 1), nullptr, 16);
            sockets.push_back(s);
        }
    }
    return sockets;
}

} // namespace velktest
