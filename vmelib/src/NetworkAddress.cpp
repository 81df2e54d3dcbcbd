/*
 * Looks up a bridge's host name with getaddrinfo and hands back the first IPv4 entry, leaving the
 * output untouched on failure.
 */
#include "NetworkAddress.h"

#include "Settings.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace velkvme {

bool resolveBridgeHost(const char *host, int32_t *address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(settings().bridgePort);
    if (getaddrinfo(host, service.c_str(), &hints, &found) != 0 || found == nullptr)
        return false;
    // The AF_INET hint makes this cast valid; the four bytes are copied unswapped.
    const auto *in = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    std::memcpy(address, &in->sin_addr.s_addr, sizeof *address);
    freeaddrinfo(found);
    return true;
}

} // namespace velkvme
