#include "SRVDispatcherThread.h"

#include "dispatcher/DispatcherControl.h"

#include <algorithm>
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

#include "SRVBacklogBuffer.h"
#include "SRVLog.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPServer.h"
#include "velk_socket.h"
#include "velk_sys.h"

#define DLOG(level, ...) SRV_LOG(srv::kLogDispatcher, level, __VA_ARGS__)
// A line each control connection can cause: a few a second, the rest summarised.
#define DLOG_LIMITED(level, summary, ...)                                                          \
    SRV_LOG_LIMITED(srv::kLogDispatcher, level, summary, __VA_ARGS__)

namespace {

constexpr int32_t kDataWaitMs = 10000;
constexpr int kRequestWaitMs = 10000;
constexpr int kConnectBackMs = 5000;
// Clients that have taken nothing of what they were sent within this time
// are dropped. It stays well below the writers' wait for ring room, so
// stalled clients are gone before any packet is lost for the others.
constexpr int kSendTimeoutMs = 3000;
// What a client's socket does not take at once waits in the client's own
// backlog (BacklogBuffer, a few seconds of a busy stream), so that the
// rings are released for the producers and the other clients: a client that
// stalls holds nobody back until its backlog is full (the dispatcher then
// waits for it, within the time-out).
// While some client has a backlog, the dispatcher waits for a backlogged
// socket to take bytes, and looks for new data at least this often.
constexpr int kBacklogPollMs = 1;
// The storage of a backlog that was taken is kept this long for the next one.
constexpr uint64_t kBacklogKeepMs = 1000;
// A client whose backlog is full holds every ring visit, and through the
// rings the boards' readout. That is how a slow subscriber that reads is
// served (dead time at the boards, no gap in its stream); one that takes
// nothing while it holds is dropped after this long, and one that has never
// taken anything of its backlog at once, without the send time-out.
constexpr uint64_t kHeldStallMs = 250;
// While clients hold a ring visit, the dispatcher looks at least this often
// whether one of them stalled.
constexpr int kHoldCheckMs = 50;
// A client that holds the producers back is named at most this often; it
// has let go once it has not held a visit for kLetGoMs.
constexpr uint64_t kHoldWarnMs = 1000;
constexpr uint64_t kLetGoMs = 1000;
// A client without a backlog gets this long to take a ring's pieces before
// their rest is copied into its backlog: a reading client takes them in
// that time, and a copy would only cost.
constexpr int kBacklogGraceMs = 2;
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
int g_connectingClients = 0; // new clients whose data connection is being made

enum class RingRole { Channel, Sorted, Statistics };

// Bytes sent to a client's data connection that it has not taken yet; the
// storage is released once it has stayed empty for kBacklogKeepMs, or when
// the client is removed. One per client, in step with g_clients.
struct Backlog {
    BacklogBuffer bytes;
    uint64_t lastProgressMs = 0; // the client last took bytes (or its backlog began)
    uint64_t emptySinceMs = 0;   // the backlog was last taken
    uint64_t takenBytes = 0;     // of its backlogs, since it subscribed
    RingRole role = RingRole::Channel; // of the bytes queued last, for the log line
    int index = 0;
    // The client holds ring visits (its backlog is full) since holdSinceMs,
    // last at lastHeldMs; starved: writers waited for ring room meanwhile.
    uint64_t holdSinceMs = 0;
    uint64_t lastHeldMs = 0;
    uint64_t warnedAtMs = 0;
    uint64_t takenAtWarn = 0;
    bool starved = false;
};
Backlog g_backlogs[kMaxDispatcherClients];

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
    g_backlogs[i].bytes.release();
    const uint8_t id = g_clients[i].id;
    for (int k = i; k + 1 < g_clientCount; ++k) {
        g_clients[k] = g_clients[k + 1];
        g_backlogs[k] = g_backlogs[k + 1];
    }
    --g_clientCount;
    g_backlogs[g_clientCount] = Backlog{};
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

// Starts the connection back to address:port without waiting for it; the
// socket (connecting) or -1.
int startDataConnection(const char *address, uint16_t port) {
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
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    if (::connect(sock, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
        DLOG(C_LOG_ERROR, "Dispatcher's connect failed with error %d.", errno);
        DLOG(C_LOG_ERROR, "Error %d connecting new client's data socket.", errno);
        c_socket_delete(sock);
        return -1;
    }
    return sock;
}

// Completes a connection started by startDataConnection once its socket
// became writable (or its time ran out: timedOut); false when it failed.
bool finishDataConnection(int sock, bool timedOut) {
    int soError = ETIMEDOUT;
    socklen_t len = sizeof soError;
    if (!timedOut && ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
        soError = errno;
    if (soError != 0) {
        DLOG(C_LOG_ERROR, "Dispatcher's connect failed with error %d.", soError);
        DLOG(C_LOG_ERROR, "Error %d connecting new client's data socket.", soError);
        return false;
    }
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) & ~O_NONBLOCK);
    DLOG(C_LOG_INFO, "Dispatcher's connect succeeded.");
    const int on = 1;
    if (::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        DLOG(C_LOG_ERROR, "setsockopt() failed.");
        return false;
    }
    return true;
}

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

// Sends what the socket takes now of the pieces from offset sent on; false
// when the connection failed.
bool sendAvailable(int sock, const RingPieces &p, uint32_t &sent) {
    while (sent < p.total()) {
        const bool inFirst = sent < p.firstLength;
        const uint8_t *from = inFirst ? p.first + sent : p.second + (sent - p.firstLength);
        const uint32_t size = inFirst ? p.firstLength - sent : p.total() - sent;
        const ssize_t n = ::send(sock, from, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
            return false;
        sent += static_cast<uint32_t>(n);
    }
    return true;
}

// Sends what the client's socket takes now of its backlog; false when the
// connection failed.
bool sendBacklog(int sock, Backlog &b) {
    uint32_t sent = 0;
    if (!sendAvailable(sock, b.bytes.pieces(), sent))
        return false;
    if (sent == 0)
        return true;
    b.bytes.take(sent);
    b.takenBytes += sent;
    b.lastProgressMs = c_get_time();
    if (b.bytes.size() == 0)
        b.emptySinceMs = b.lastProgressMs;
    return true;
}

// Queues the pieces from offset sent on behind the backlog; false when the
// backlog has no room for them (or no storage can be had).
bool queueBacklog(Backlog &b, const RingPieces &p, uint32_t sent, RingRole role, int index) {
    const bool began = b.bytes.size() == 0;
    if (!b.bytes.append(p, sent))
        return false;
    if (began)
        b.lastProgressMs = c_get_time();
    b.role = role;
    b.index = index;
    return true;
}

// A client that has taken nothing of its backlog for the send time-out.
bool backlogStalled(const Backlog &b) {
    return b.bytes.size() > 0 && c_get_time() >= b.lastProgressMs + kSendTimeoutMs;
}

double megabytes(uint64_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

// Client i holds this ring visit, its backlog being full: names it once a
// second while the producers wait for ring room because of it.
void noteHolding(int i, uint64_t now) {
    Backlog &b = g_backlogs[i];
    if (b.holdSinceMs == 0) {
        b.holdSinceMs = now;
        b.warnedAtMs = 0;
        b.takenAtWarn = b.takenBytes;
        b.starved = false;
    }
    b.lastHeldMs = now;
    b.starved = b.starved || ringWritersWaiting() > 0;
    if (!b.starved || (b.warnedAtMs != 0 && now < b.warnedAtMs + kHoldWarnMs))
        return;
    const uint64_t since = b.warnedAtMs != 0 ? b.warnedAtMs : b.holdSinceMs;
    const double rate = now > since ? megabytes(b.takenBytes - b.takenAtWarn) * 1000.0 /
                                          static_cast<double>(now - since)
                                    : 0.0;
    DLOG(C_LOG_WARNING,
         "Client #%u (%s) holds the data stream back for %.1f s: %.1f MB behind, taking %.1f "
         "MB/s; the boards' readout waits for it.",
         g_clients[i].id, g_clients[i].address,
         static_cast<double>(now - b.holdSinceMs) / 1000.0, megabytes(b.bytes.size()), rate);
    b.warnedAtMs = now;
    b.takenAtWarn = b.takenBytes;
}

// A client that has let go of the stream for kLetGoMs ends its hold.
void noteLetGo(int i, uint64_t now) {
    Backlog &b = g_backlogs[i];
    if (b.holdSinceMs == 0 || now < b.lastHeldMs + kLetGoMs)
        return;
    if (b.warnedAtMs != 0)
        DLOG(C_LOG_WARNING, "Client #%u (%s) no longer holds the data stream back (held %.1f s).",
             g_clients[i].id, g_clients[i].address,
             static_cast<double>(b.lastHeldMs - b.holdSinceMs) / 1000.0);
    b.holdSinceMs = 0;
}

// A client whose backlog is full and that has taken none of it, or nothing
// for kHeldStallMs: it would hold the stream without keeping up. (What a
// client never reads still fills its socket's buffers first: only bytes
// taken from its backlog show that it reads.)
bool holdsWithoutReading(int i, uint64_t now) {
    const Backlog &b = g_backlogs[i];
    if (b.takenBytes != 0 && now < b.lastProgressMs + kHeldStallMs)
        return false;
    DLOG(C_LOG_WARNING,
         "Client #%u (%s) took nothing of its full backlog (%.1f MB) for %lu ms: dropped, so "
         "that it does not hold the data stream back.",
         g_clients[i].id, g_clients[i].address, megabytes(b.bytes.size()),
         static_cast<unsigned long>(now - b.lastProgressMs));
    return true;
}

// Sends the pieces, after its backlog, to client i as far as its socket
// takes them now, and queues the rest in the backlog while it has room
// (when the client has a backlog already, or mayQueue). True when the
// client holds nothing of the pieces back any more (or failed).
bool offerToClient(int i, const RingPieces &p, uint32_t &sent, bool &failed, bool mayQueue,
                   RingRole role, int index) {
    Backlog &b = g_backlogs[i];
    const int sock = g_clients[i].dataSocket;
    if (b.bytes.size() > 0 && (!sendBacklog(sock, b) || backlogStalled(b))) {
        failed = true;
        return true;
    }
    if (b.bytes.size() == 0 && !sendAvailable(sock, p, sent)) {
        failed = true;
        return true;
    }
    if (sent == p.total())
        return true;
    if ((b.bytes.size() > 0 || mayQueue) && queueBacklog(b, p, sent, role, index)) {
        sent = p.total();
        return true;
    }
    if (b.bytes.size() == 0)
        return false; // within its grace, or no backlog storage to be had
    const uint64_t now = c_get_time();
    if (holdsWithoutReading(i, now)) {
        failed = true;
        return true;
    }
    noteHolding(i, now);
    return false;
}

// Sends one ring's pieces to every client. What a client does not take at
// once goes into its backlog; only a client whose backlog is full holds the
// ring, and all such clients are served together under one deadline, each
// taking bytes as its socket drains, so stalled clients cost the healthy
// ones at most one deadline in all. A client that failed or did not take
// everything in time is removed; the data is never dropped for the others.
void sendToClients(const RingPieces &p, RingRole role, int index) {
    c_mutex_lock(&g_clientsLock);
    uint32_t sent[kMaxDispatcherClients] = {};
    bool failed[kMaxDispatcherClients] = {};
    bool done[kMaxDispatcherClients] = {};
    const uint64_t start = c_get_time();
    const uint64_t grace = start + kBacklogGraceMs, deadline = start + kSendTimeoutMs;
    for (;;) {
        pollfd sockets[kMaxDispatcherClients];
        int waiters[kMaxDispatcherClients];
        nfds_t polled = 0;
        int count = 0;
        const bool mayQueue = c_get_time() >= grace;
        for (int i = 0; i < g_clientCount; ++i) {
            if (failed[i])
                continue;
            if (done[i]) {
                // A client that took the pieces drains its backlog at its own
                // pace meanwhile, so that it never falls behind with the
                // holder.
                Backlog &b = g_backlogs[i];
                if (b.bytes.size() > 0 &&
                    (!sendBacklog(g_clients[i].dataSocket, b) || backlogStalled(b)))
                    failed[i] = true;
                else if (b.bytes.size() > 0)
                    sockets[polled++] = pollfd{g_clients[i].dataSocket, POLLOUT, 0};
                continue;
            }
            done[i] = offerToClient(i, p, sent[i], failed[i], mayQueue, role, index);
            if (!done[i]) {
                sockets[polled++] = pollfd{g_clients[i].dataSocket, POLLOUT, 0};
                waiters[count++] = i;
            }
        }
        if (count == 0)
            break;
        const int left = c_ms_left(deadline);
        if (left == 0) {
            for (int w = 0; w < count; ++w)
                failed[waiters[w]] = true;
            break;
        }
        const int wait = mayQueue ? std::min(left, kHoldCheckMs)
                                  : std::min(left, std::max(c_ms_left(grace), 1));
        if (::poll(sockets, polled, wait) < 0 && errno != EINTR) {
            for (int w = 0; w < count; ++w)
                failed[waiters[w]] = true;
            break;
        }
    }
    for (int i = g_clientCount - 1; i >= 0; --i)
        if (failed[i]) {
            logSendFailure(role, index);
            removeClient(i);
        }
    c_mutex_unlock(&g_clientsLock);
}

struct BacklogState {
    bool pending = false; // some client has a backlog
    bool held = false;    // some empty backlog keeps its storage, or a hold is not over
};

// Offers every backlog to its client again; a client that failed, or took
// nothing of its backlog for the time-out, is removed. Storage that has
// stayed empty long enough is released.
BacklogState serviceBacklogs() {
    c_mutex_lock(&g_clientsLock);
    BacklogState state;
    const uint64_t now = c_get_time();
    for (int i = g_clientCount - 1; i >= 0; --i) {
        Backlog &b = g_backlogs[i];
        noteLetGo(i, now);
        state.held = state.held || b.holdSinceMs != 0;
        if (b.bytes.size() == 0) {
            if (b.bytes.holdsStorage() && now >= b.emptySinceMs + kBacklogKeepMs)
                b.bytes.release();
            state.held = state.held || b.bytes.holdsStorage();
            continue;
        }
        if (!sendBacklog(g_clients[i].dataSocket, b) || backlogStalled(b)) {
            logSendFailure(b.role, b.index);
            removeClient(i);
            continue;
        }
        state.pending = state.pending || b.bytes.size() > 0;
        state.held = state.held || (b.bytes.size() == 0 && b.bytes.holdsStorage());
    }
    c_mutex_unlock(&g_clientsLock);
    return state;
}

// Waits until a backlogged socket takes bytes again, or at most ms: the
// data semaphore cannot be polled, so new data waits at most that long.
// The client list is not held while waiting, so that subscriptions are not
// starved; a socket closed meanwhile only ends the wait.
void waitForBacklogRoom(int ms) {
    pollfd waiting[kMaxDispatcherClients];
    nfds_t count = 0;
    c_mutex_lock(&g_clientsLock);
    for (int i = 0; i < g_clientCount; ++i)
        if (g_backlogs[i].bytes.size() > 0)
            waiting[count++] = pollfd{g_clients[i].dataSocket, POLLOUT, 0};
    c_mutex_unlock(&g_clientsLock);
    // A failed poll only ends the wait: the next sends find a broken socket.
    if (count > 0 && ::poll(waiting, count, ms) < 0 && errno != EINTR)
        DLOG(C_LOG_ERROR, "Dispatcher poll for backlogged clients failed (errno %d).", errno);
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
    for (BacklogState backlog;;) {
        if (backlog.pending) {
            waitForBacklogRoom(kBacklogPollMs);
            c_semaphore_wait(ringDataSemaphore(), 0);
        } else {
            c_semaphore_wait(ringDataSemaphore(),
                             backlog.held ? static_cast<int32_t>(kBacklogKeepMs) : kDataWaitMs);
        }
        while (dispatchPass()) {
        }
        backlog = serviceBacklogs();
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

// A control connection whose request is still arriving, or whose new
// client's data connection is being made. Every pending request has its own
// deadline, so neither idle connections nor slow connect-backs delay anybody
// else.
struct PendingRequest {
    int sock = -1;
    char peer[INET_ADDRSTRLEN] = {};
    uint64_t deadline = 0;
    uint64_t acceptedAt = 0;
    uint32_t got = 0;
    uint8_t bytes[kMaxRequest] = {};
    DispatcherClient client{.id = 0, .dataPort = 0, .address = {}, .dataSocket = -1};

    bool connecting() const { return client.dataSocket >= 0; }
};

constexpr int kMaxPendingRequests = 64;

enum class Progress { Waiting, Done };

// A whole request; a refused one gets no reply.
Progress serveRequest(PendingRequest &r) {
    const uint8_t *header = r.bytes;
    const std::span<const uint8_t> body(r.bytes + kHeaderSize, r.got - kHeaderSize);
    const uint16_t command = be16(header + 7);
    // An unsubscription is the header alone, whatever parameter count it
    // declares (the plot program declares one); a payload must still match.
    const bool headerOnly = command == kUnsubscribeAll && body.empty();
    if (!headerOnly && !parametersMatch(body, header[9])) {
        DLOG(C_LOG_ERROR, "getPacketFromPluginList() refused parameters that do not match "
                          "their count");
        return Progress::Done;
    }
    const uint8_t id = header[2];
    int rc = 0;
    if (command == kSubscribeAll) {
        rc = handleSubscribeAllCommand(body, header, r.peer, &r.client);
        if (rc == kSubscriptionConnecting) {
            r.deadline = c_get_time() + kConnectBackMs;
            return Progress::Waiting;
        }
        if (rc != 0)
            DLOG(C_LOG_ERROR, "handleSubscribeAllCommand() returned code = %d", rc);
    } else if (command == kUnsubscribeAll) {
        rc = handleUnsubscribeAllCommand(id, r.peer);
        if (rc != 0)
            DLOG(C_LOG_ERROR, "handleUnsubscribeAllCommand() returned code = %d", rc);
    } else {
        DLOG(C_LOG_WARNING, "Received unknown command request. It will be ignored");
        return Progress::Done;
    }
    if (rc == 0)
        sendReply(r.sock, id, command);
    return Progress::Done;
}

// The new client's data connection is made (or failed, or timed out).
void completeConnecting(PendingRequest &r, bool timedOut) {
    uint8_t id = 0;
    const int rc =
        completeSubscription(&r.client, finishDataConnection(r.client.dataSocket, timedOut), &id);
    if (rc != 0)
        DLOG(C_LOG_ERROR, "handleSubscribeAllCommand() returned code = %d", rc);
    else
        sendReply(r.sock, id, kSubscribeAll);
}

// A request that ended (or timed out) before it was whole.
void logUnfinished(const PendingRequest &r) {
    if (r.got < kHeaderSize)
        DLOG_LIMITED(C_LOG_ERROR,
                     "getPacketFromPluginList() failed getting header: %llu more connections "
                     "within one second",
                     "getPacketFromPluginList() failed getting header");
    else
        DLOG_LIMITED(C_LOG_ERROR,
                     "getPacketFromPluginList() failed getting payload: %llu more connections "
                     "within one second",
                     "getPacketFromPluginList() failed getting payload");
}

// Bytes the request needs in all: the header until it has come, then its length.
uint32_t wanted(const PendingRequest &r) {
    return r.got < kHeaderSize ? kHeaderSize : be32(r.bytes + 3);
}

// Reads what has arrived; Done when the request was served or refused.
Progress readPending(PendingRequest &r) {
    const ssize_t n = ::recv(r.sock, r.bytes + r.got, wanted(r) - r.got, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Progress::Waiting;
    if (n <= 0) {
        logUnfinished(r);
        return Progress::Done;
    }
    const bool hadHeader = r.got >= kHeaderSize;
    r.got += static_cast<uint32_t>(n);
    if (!hadHeader && r.got == kHeaderSize) {
        if (r.bytes[0] != kPrologue || (r.bytes[1] & 0xF0) != 0xD0) {
            if (SRV_LINE_LIMIT(srv::kLogDispatcher, C_LOG_ERROR,
                               "getPacketFromPluginList() failed getting wrong header format: "
                               "%llu more connections within one second")
                    .admit()) {
                DLOG(C_LOG_ERROR, "Found header starting with 0x%X 0x%X", r.bytes[0], r.bytes[1]);
                DLOG(C_LOG_ERROR, "getPacketFromPluginList() failed getting wrong header format");
            }
            return Progress::Done;
        }
        const uint32_t length = be32(r.bytes + 3);
        if (length < kHeaderSize || length > kMaxRequest) {
            DLOG_LIMITED(C_LOG_ERROR,
                         "getPacketFromPluginList() refused a request for its length: %llu "
                         "more connections within one second",
                         "getPacketFromPluginList() refused a request of length %u", length);
            return Progress::Done;
        }
    }
    if (r.got < wanted(r))
        return Progress::Waiting;
    return serveRequest(r);
}

bool acceptRequest(int listener, PendingRequest &slot) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int sock = ::accept4(listener, reinterpret_cast<sockaddr *>(&from), &len,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (sock < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return false;
        DLOG_LIMITED(C_LOG_ERROR, "Dispatcher accept failed: %llu more times within one second",
                     "Dispatcher accept failed.");
        if (errno != ECONNABORTED)
            c_sleep(10); // e.g. out of descriptors: do not spin
        return false;
    }
    if (::inet_ntop(AF_INET, &from.sin_addr, slot.peer, sizeof slot.peer) == nullptr) {
        DLOG(C_LOG_ERROR, "Failed inet_ntop().");
        c_socket_delete(sock);
        return false;
    }
    // The reply and the handlers use the connection as a blocking one.
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) & ~O_NONBLOCK);
    DLOG_LIMITED(C_LOG_INFO, "Dispatcher accept succeeded: %llu more connections within one second",
                 "Dispatcher accept succeeded from ip=%s port=%u", slot.peer,
                 static_cast<unsigned>(ntohs(from.sin_port)));
    slot.sock = sock;
    slot.got = 0;
    slot.acceptedAt = c_get_time();
    slot.deadline = slot.acceptedAt + kRequestWaitMs;
    return true;
}

void closePending(PendingRequest &r) {
    c_socket_delete(r.sock);
    r.sock = -1;
}

// A request's deadline passed: what it was waiting for ends it.
void expirePending(PendingRequest &r) {
    if (r.connecting())
        completeConnecting(r, true);
    else
        logUnfinished(r);
    closePending(r);
}

// Serves every pending request together: the listener and each connection
// in one poll; a request that is not whole by its deadline is dropped.
void serveControlConnections(int listener) {
    static PendingRequest pending[kMaxPendingRequests];
    for (;;) {
        pollfd fds[kMaxPendingRequests + 1];
        int owner[kMaxPendingRequests + 1];
        nfds_t count = 0;
        int freeSlot = -1;
        int oldestReading = -1;
        uint64_t nextDeadline = UINT64_MAX;
        for (int i = 0; i < kMaxPendingRequests; ++i) {
            if (pending[i].sock < 0) {
                freeSlot = freeSlot < 0 ? i : freeSlot;
                continue;
            }
            fds[count] = pending[i].connecting() ? pollfd{pending[i].client.dataSocket, POLLOUT, 0}
                                                 : pollfd{pending[i].sock, POLLIN, 0};
            owner[count++] = i;
            nextDeadline = std::min(nextDeadline, pending[i].deadline);
            if (!pending[i].connecting() &&
                (oldestReading < 0 || pending[i].acceptedAt < pending[oldestReading].acceptedAt))
                oldestReading = i;
        }
        // With every place taken, a new connection takes the place of the
        // one that has waited longest for its request: idle connections
        // cannot lock a client out (a sound client sends its request at once).
        const int newSlot = freeSlot >= 0 ? freeSlot : oldestReading;
        if (newSlot >= 0) {
            fds[count] = pollfd{listener, POLLIN, 0};
            owner[count++] = -1;
        }
        const int timeout = srv::pollTimeoutForHeldLines(
            nextDeadline == UINT64_MAX ? -1 : c_ms_left(nextDeadline));
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) {
            DLOG(C_LOG_ERROR, "Dispatcher poll failed.");
            c_sleep(10);
            continue;
        }
        velk::logging::LogLineLimit::flushEnded();
        for (nfds_t f = 0; f < count; ++f) {
            if (owner[f] < 0) {
                PendingRequest incoming;
                if ((fds[f].revents & POLLIN) != 0 && acceptRequest(listener, incoming)) {
                    if (pending[newSlot].sock >= 0)
                        expirePending(pending[newSlot]);
                    pending[newSlot] = incoming;
                }
                continue;
            }
            PendingRequest &r = pending[owner[f]];
            if (fds[f].revents != 0 && r.connecting()) {
                completeConnecting(r, false);
                closePending(r);
            } else if (fds[f].revents != 0 && readPending(r) == Progress::Done) {
                closePending(r);
            } else if (c_ms_left(r.deadline) == 0) {
                expirePending(r);
            }
        }
    }
}

// The failed step's line, then why, so that a taken port reads as such.
void logListenFailure(const char *step, int reason) {
    DLOG(C_LOG_ERROR, "%s", step);
    DLOG(C_LOG_ERROR, "Can't init dispatcher connection.");
    DLOG(C_LOG_ERROR, "Dispatcher port %u: %s.",
         static_cast<unsigned>(serverGlobals()->dispatcherPort), std::strerror(reason));
}

void *dispatcherServerFcn(void *) {
    const char *address = serverListenAddress();
    const int listener = c_tcp_socket();
    if (listener < 0) {
        logListenFailure("c_tcp_socket() failed.", errno);
        return nullptr;
    }
    DLOG(C_LOG_INFO, "Socket created.");
    if (c_bind(listener, address, serverGlobals()->dispatcherPort) != 0) {
        logListenFailure("bind(ListenSocket, (struct sockaddr*)&hints, sizeof(hints)) failed.", errno);
        c_socket_delete(listener);
        return nullptr;
    }
    DLOG(C_LOG_INFO, "Socket bind success.");
    if (c_listen(listener, kBacklog) != 0) {
        logListenFailure("listen(ListenSocket, SOMAXCONN) failed.", errno);
        c_socket_delete(listener);
        return nullptr;
    }
    DLOG(C_LOG_INFO, "Socket listen success.");
    serveControlConnections(listener);
    return nullptr;
}

} // namespace

int handleSubscribeAllCommand(std::span<const uint8_t> payload, const uint8_t *header,
                              const char *peerAddress, DispatcherClient *connecting) {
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
    // Connecting back to the server's own ports would feed the stream into
    // its commands port and lock the controller out.
    const ServerGlobals *g = serverGlobals();
    if (port == 0 || port == g->commandsPort || port == g->dispatcherPort) {
        DLOG(C_LOG_ERROR, "handleSubscribeAllCommand() fail: data port %u refused.",
             static_cast<unsigned>(port));
        return -10;
    }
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
    // New clients whose data connection is still being made hold a place.
    if (g_clientCount + g_connectingClients >= kMaxDispatcherClients) {
        c_mutex_unlock(&g_clientsLock);
        DLOG(C_LOG_ERROR, "Maximum client limit has been reached.");
        return -17;
    }
    DLOG(C_LOG_INFO, "Subscribing a new client.");
    DispatcherClient client{};
    client.dataPort = port;
    std::strncpy(client.address, peerAddress, sizeof client.address - 1);
    client.dataSocket = startDataConnection(client.address, port);
    if (client.dataSocket < 0) {
        c_mutex_unlock(&g_clientsLock);
        DLOG(C_LOG_ERROR, "handleSubscribeAllCommand() fail: getNewClientId().");
        return -1;
    }
    ++g_connectingClients;
    c_mutex_unlock(&g_clientsLock);
    *connecting = client;
    return kSubscriptionConnecting;
}

int completeSubscription(DispatcherClient *connecting, bool connected, uint8_t *clientId) {
    c_mutex_lock(&g_clientsLock);
    --g_connectingClients;
    if (!connected) {
        c_mutex_unlock(&g_clientsLock);
        c_socket_delete(connecting->dataSocket);
        connecting->dataSocket = -1;
        DLOG(C_LOG_ERROR, "handleSubscribeAllCommand() fail: getNewClientId().");
        return -1;
    }
    connecting->id = newClientId();
    const DispatcherClient &client = g_clients[g_clientCount++] = *connecting;
    connecting->dataSocket = -1;
    DLOG(C_LOG_INFO, "New client has ID=%u. Total number of clients=%u over a maximum allowed=%u.",
         client.id, static_cast<unsigned>(g_clientCount),
         static_cast<unsigned>(kMaxDispatcherClients));
    *clientId = client.id;
    c_mutex_unlock(&g_clientsLock);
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
