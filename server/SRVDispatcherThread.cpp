#include "SRVDispatcherThread.h"

#include "dispatcher/DispatcherControl.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SRVLog.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPServer.h"
#include "velk_socket.h"
#include "velk_sys.h"

#define DLOG(level, ...) SRV_LOG(srv::kLogDispatcher, level, __VA_ARGS__)

namespace {

constexpr int32_t kDataWaitMs = 10000;
constexpr int kRequestWaitMs = 10000;
constexpr int kConnectBackMs = 5000;
// A client that takes no data for this long is dropped instead of stalling
// every producer. The limit holds for one ring's pieces as a whole and stays
// well below the writers' wait for ring room, so a stalled client is gone
// before any packet is lost for the others.
constexpr int kSendTimeoutMs = 3000;
constexpr uint32_t kHeaderSize = 10;
constexpr uint32_t kMaxRequest = 256;
constexpr uint8_t kPrologue = 0xB5;
constexpr uint16_t kSubscribeAll = 3;
constexpr uint16_t kUnsubscribeAll = 4;
constexpr uint16_t kPortParameter = 3;
constexpr int kBacklog = 128;

c_mutex_t g_clientsLock;
DispatcherClient g_clients[kMaxDispatcherClients]; // in subscription order
int g_clientCount = 0;
uint8_t g_nextId = 0;

uint16_t be16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Index of the client with id, or -1; client list locked.
int findClient(uint8_t id) {
    for (int i = 0; i < g_clientCount; ++i)
        if (g_clients[i].id == id)
            return i;
    return -1;
}

// Closes and unlinks client i; client list locked.
void removeClient(int i) {
    c_socket_delete(g_clients[i].dataSocket);
    const uint8_t id = g_clients[i].id;
    for (int k = i; k + 1 < g_clientCount; ++k)
        g_clients[k] = g_clients[k + 1];
    --g_clientCount;
    DLOG(C_LOG_INFO, "Client #%d has been removed", id);
}

// The next free ID: never 255 (it asks for a new client), never one in use.
uint8_t newClientId() {
    for (;;) {
        const uint8_t id = g_nextId++;
        if (id != kNewClientId && findClient(id) < 0)
            return id;
    }
}

int msLeft(uint64_t deadline) {
    const uint64_t now = c_get_time();
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

// Reads exactly size bytes before the deadline, in as many receives as it takes.
bool readWithin(int sock, uint8_t *out, size_t size, uint64_t deadline) {
    size_t got = 0;
    while (got < size) {
        pollfd p{sock, POLLIN, 0};
        const int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::recv(sock, out + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Connects to address:port within the time limit; the socket or -1.
int connectDataSocket(const char *address, uint16_t port) {
    const int sock = c_tcp_socket();
    if (sock < 0) {
        DLOG(C_LOG_ERROR, "c_tcp_socket() failed.");
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    const int converted = ::inet_pton(AF_INET, address, &to.sin_addr);
    if (converted != 1) {
        DLOG(C_LOG_ERROR, "Dispatcher's connectDataSocket() inet_pton() failed with error %d.",
             converted);
        c_socket_delete(sock);
        return -1;
    }
    DLOG(C_LOG_DETAIL, "Will now connect socket to port %d.", port);
    const int flags = ::fcntl(sock, F_GETFL);
    ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(sock, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{sock, POLLOUT, 0};
        int soError = ETIMEDOUT;
        if (::poll(&p, 1, kConnectBackMs) > 0) {
            socklen_t len = sizeof soError;
            ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &soError, &len);
        }
        errno = soError;
        rc = soError == 0 ? 0 : -1;
    }
    if (rc != 0) {
        DLOG(C_LOG_ERROR, "Dispatcher's connect failed with error %d.", errno);
        DLOG(C_LOG_ERROR, "Error %d connecting new client's data socket.", errno);
        c_socket_delete(sock);
        return -1;
    }
    ::fcntl(sock, F_SETFL, flags);
    DLOG(C_LOG_INFO, "Dispatcher's connect succeeded.");
    const int on = 1;
    const timeval sendLimit{kSendTimeoutMs / 1000, 0};
    if (::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
        ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) != 0) {
        DLOG(C_LOG_ERROR, "setsockopt() failed.");
        c_socket_delete(sock);
        return -1;
    }
    return sock;
}

enum class RingRole { Channel, Sorted, Statistics };

void logSendFailure(RingRole role, int index) {
    switch (role) {
    case RingRole::Channel:
        DLOG(C_LOG_ERROR, "Error sending data to client for channel %d. Client will be removed.",
             index);
        break;
    case RingRole::Sorted:
        DLOG(C_LOG_ERROR, "Error sending data to client for sorted data. Client will be removed.");
        break;
    case RingRole::Statistics:
        DLOG(C_LOG_ERROR, "Error sending stats to client for board %d. Client will be removed.",
             index);
        break;
    }
}

// All of size bytes before the deadline (c_get_time), or false.
bool sendWithin(int sock, const uint8_t *data, uint32_t size, uint64_t deadline) {
    while (size > 0) {
        const uint64_t now = c_get_time();
        pollfd p{sock, POLLOUT, 0};
        if (now >= deadline || ::poll(&p, 1, static_cast<int>(deadline - now)) <= 0)
            return false;
        const ssize_t n = ::send(sock, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<uint32_t>(n);
    }
    return true;
}

// Sends one ring's pieces to every client; failed clients are removed.
void sendToClients(const RingPieces &p, RingRole role, int index) {
    c_mutex_lock(&g_clientsLock);
    for (int i = 0; i < g_clientCount;) {
        const int sock = g_clients[i].dataSocket;
        const uint64_t deadline = c_get_time() + kSendTimeoutMs;
        const bool sent = sendWithin(sock, p.first, p.firstLength, deadline) &&
                          (p.second == nullptr ||
                           sendWithin(sock, p.second, p.secondLength, deadline));
        if (sent) {
            ++i;
            continue;
        }
        logSendFailure(role, index);
        removeClient(i);
    }
    c_mutex_unlock(&g_clientsLock);
}

// True when the ring had data. With no client the bytes are released unsent.
bool visitRing(RingBuffer *ring, RingRole role, int index) {
    if (!ringSignalled(ring))
        return false;
    const RingPieces p = ringTake(ring);
    if (p.first != nullptr)
        sendToClients(p, role, index);
    ringRelease(ring, p);
    return true;
}

bool dispatchPass() {
    ServerGlobals *g = serverGlobals();
    const int boards = __atomic_load_n(&g->boardCount, __ATOMIC_ACQUIRE);
    if (boards == 0)
        return false;
    bool found = false;
    if (__atomic_load_n(&g->sortingOn, __ATOMIC_ACQUIRE) != 0) {
        found = visitRing(sortedRing(), RingRole::Sorted, 0);
        if (!found)
            return false;
    } else {
        for (int b = 0; b < boards; ++b)
            for (int c = 0; c < kRingChannels; ++c)
                found |= visitRing(channelRing(b, c), RingRole::Channel, b * kRingChannels + c);
    }
    for (int b = 0; b < boards; ++b)
        found |= visitRing(statisticsRing(b), RingRole::Statistics, b);
    return found;
}

void *dispatcherFcn(void *) {
    for (;;) {
        c_semaphore_wait(ringDataSemaphore(), kDataWaitMs);
        while (dispatchPass()) {
        }
    }
    return nullptr;
}

void sendReply(int sock, uint8_t id, uint16_t command) {
    const auto reply = velk::dispatcher::successReply(id, command);
    if (c_send(sock, reply.data(), reply.size()) != static_cast<int64_t>(reply.size()))
        DLOG(C_LOG_ERROR, "Failed to send the reply");
}

// Parameters must fill the payload exactly as their counts say.
bool parametersMatch(std::span<const uint8_t> payload, uint8_t count) {
    size_t at = 0;
    for (uint8_t i = 0; i < count; ++i) {
        if (payload.size() - at < 4)
            return false;
        at += 4 + 2 * size_t{be16(payload.data() + at + 2)};
        if (at > payload.size())
            return false;
    }
    return at == payload.size();
}

// One request on an accepted connection; a refused request gets no reply.
void serveRequest(int sock, const char *peer) {
    const uint64_t deadline = c_get_time() + kRequestWaitMs;
    uint8_t header[kHeaderSize];
    if (!readWithin(sock, header, sizeof header, deadline)) {
        DLOG(C_LOG_ERROR, "getPacketFromPluginList() failed getting header");
        return;
    }
    if (header[0] != kPrologue || (header[1] & 0xF0) != 0xD0) {
        DLOG(C_LOG_ERROR, "Found header starting with 0x%X 0x%X", header[0], header[1]);
        DLOG(C_LOG_ERROR, "getPacketFromPluginList() failed getting wrong header format");
        return;
    }
    const uint32_t length = be32(header + 3);
    if (length < kHeaderSize || length > kMaxRequest) {
        DLOG(C_LOG_ERROR, "getPacketFromPluginList() refused a request of length %u", length);
        return;
    }
    uint8_t payload[kMaxRequest - kHeaderSize];
    const uint32_t payloadSize = length - kHeaderSize;
    if (!readWithin(sock, payload, payloadSize, deadline)) {
        DLOG(C_LOG_ERROR, "getPacketFromPluginList() failed getting payload");
        return;
    }
    const std::span<const uint8_t> body(payload, payloadSize);
    if (!parametersMatch(body, header[9])) {
        DLOG(C_LOG_ERROR, "getPacketFromPluginList() refused parameters that do not match "
                          "their count");
        return;
    }
    const uint16_t command = be16(header + 7);
    uint8_t id = header[2];
    int rc = 0;
    if (command == kSubscribeAll) {
        rc = handleSubscribeAllCommand(body, header, peer, &id);
        if (rc != 0)
            DLOG(C_LOG_ERROR, "handleSubscribeAllCommand() returned code = %d", rc);
    } else if (command == kUnsubscribeAll) {
        rc = handleUnsubscribeAllCommand(id, peer);
        if (rc != 0)
            DLOG(C_LOG_ERROR, "handleUnsubscribeAllCommand() returned code = %d", rc);
    } else {
        DLOG(C_LOG_WARNING, "Received unknown command request. It will be ignored");
        return;
    }
    if (rc == 0)
        sendReply(sock, id, command);
}

void *dispatcherServerFcn(void *) {
    const char *address = serverListenAddress();
    const int listener = c_tcp_socket();
    if (listener < 0) {
        DLOG(C_LOG_ERROR, "c_tcp_socket() failed.");
        DLOG(C_LOG_ERROR, "Can't init dispatcher connection.");
        return nullptr;
    }
    DLOG(C_LOG_INFO, "Socket created.");
    if (c_bind(listener, address, serverGlobals()->dispatcherPort) != 0) {
        DLOG(C_LOG_ERROR, "bind(ListenSocket, (struct sockaddr*)&hints, sizeof(hints)) failed.");
        DLOG(C_LOG_ERROR, "Can't init dispatcher connection.");
        c_socket_delete(listener);
        return nullptr;
    }
    DLOG(C_LOG_INFO, "Socket bind success.");
    if (c_listen(listener, kBacklog) != 0) {
        DLOG(C_LOG_ERROR, "listen(ListenSocket, SOMAXCONN) failed.");
        DLOG(C_LOG_ERROR, "Can't init dispatcher connection.");
        c_socket_delete(listener);
        return nullptr;
    }
    DLOG(C_LOG_INFO, "Socket listen success.");
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const int sock =
            ::accept4(listener, reinterpret_cast<sockaddr *>(&from), &len, SOCK_CLOEXEC);
        if (sock < 0) {
            DLOG(C_LOG_ERROR, "Dispatcher accept failed.");
            if (errno != EINTR && errno != ECONNABORTED)
                c_sleep(10); // e.g. out of descriptors: do not spin
            continue;
        }
        char peer[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer) == nullptr) {
            DLOG(C_LOG_ERROR, "Failed inet_ntop().");
            c_socket_delete(sock);
            continue;
        }
        DLOG(C_LOG_INFO, "Dispatcher accept succeeded from ip=%s port=%u", peer,
             static_cast<unsigned>(ntohs(from.sin_port)));
        serveRequest(sock, peer);
        c_socket_delete(sock);
    }
    return nullptr;
}

} // namespace

int handleSubscribeAllCommand(std::span<const uint8_t> payload, const uint8_t *header,
                              const char *peerAddress, uint8_t *clientId) {
    if (payload.empty()) {
        DLOG(C_LOG_ERROR, "handleSubscribeAllCommand() fail: recvBuff is NULL.");
        return -10;
    }
    if (header[9] != 1) {
        DLOG(C_LOG_ERROR, "handleSubscribeAllCommand() fail: header->totParams is NULL.");
        return -10;
    }
    if (payload.size() != 6 || be16(payload.data()) != kPortParameter ||
        be16(payload.data() + 2) != 1)
        return -10;
    const uint16_t port = be16(payload.data() + 4);
    const uint8_t id = header[2];
    c_mutex_lock(&g_clientsLock);
    if (id != kNewClientId) {
        const int i = findClient(id);
        int rc = 0;
        if (i < 0) {
            rc = -16;
        } else if (g_clients[i].dataPort != port) {
            DLOG(C_LOG_ERROR, "Existing client port mismatch. Got %u, Exp %u.", port,
                 g_clients[i].dataPort);
            rc = -10;
        } else if (std::strcmp(g_clients[i].address, peerAddress) != 0) {
            DLOG(C_LOG_ERROR, "Existing client IP mismatch. Got %s, Exp %s.", peerAddress,
                 g_clients[i].address);
            rc = -10;
        }
        c_mutex_unlock(&g_clientsLock);
        return rc;
    }
    if (g_clientCount >= kMaxDispatcherClients) {
        c_mutex_unlock(&g_clientsLock);
        DLOG(C_LOG_ERROR, "Maximum client limit has been reached.");
        return -17;
    }
    DLOG(C_LOG_INFO, "Subscribing a new client.");
    DispatcherClient client{};
    client.id = newClientId();
    client.dataPort = port;
    std::strncpy(client.address, peerAddress, sizeof client.address - 1);
    c_mutex_unlock(&g_clientsLock);
    // Only this thread adds clients, so the ID and the free place stay ours
    // while the connection is made without the lock.
    client.dataSocket = connectDataSocket(client.address, port);
    if (client.dataSocket < 0) {
        DLOG(C_LOG_ERROR, "handleSubscribeAllCommand() fail: getNewClientId().");
        return -1;
    }
    c_mutex_lock(&g_clientsLock);
    g_clients[g_clientCount++] = client;
    DLOG(C_LOG_INFO, "New client has ID=%u. Total number of clients=%u over a maximum allowed=%u.",
         client.id, static_cast<unsigned>(g_clientCount),
         static_cast<unsigned>(kMaxDispatcherClients));
    c_mutex_unlock(&g_clientsLock);
    *clientId = client.id;
    return 0;
}

int handleUnsubscribeAllCommand(uint8_t clientId, const char *peerAddress) {
    c_mutex_lock(&g_clientsLock);
    const int i = findClient(clientId);
    int rc = 0;
    if (i < 0) {
        DLOG(C_LOG_ERROR, "Unknown client id: %d", clientId);
        rc = -16;
    } else if (std::strcmp(g_clients[i].address, peerAddress) != 0) {
        // Only the peer that subscribed a client may end its subscription.
        DLOG(C_LOG_ERROR, "Client #%d was subscribed from %s, not from %s: refused.", clientId,
             g_clients[i].address, peerAddress);
        rc = -10;
    } else {
        removeClient(i);
    }
    c_mutex_unlock(&g_clientsLock);
    return rc;
}

int dispatcherClientCount() {
    c_mutex_lock(&g_clientsLock);
    const int n = g_clientCount;
    c_mutex_unlock(&g_clientsLock);
    return n;
}

int startDispatcherThread(c_thread_t *thread) {
    if (c_mutex_init(&g_clientsLock) != 0)
        return -1;
    return c_thread_create(thread, dispatcherFcn, nullptr) == 0 ? 0 : -1;
}

int startDispatcherServerThread(c_thread_t *thread) {
    return c_thread_create(thread, dispatcherServerFcn, nullptr) == 0 ? 0 : -1;
}
