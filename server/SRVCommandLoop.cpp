// The connection loop of the commands port, run by the main thread: every
// connection starts with all boards closed, requests are served strictly one
// after the other, and every request but command 27 gets one reply.
#include "SRVCommandLoop.h"

#include "SRVBoardClose.h"
#include "SRVCommands.h"
#include "SRVErrors.h"
#include "SRVLog.h"
#include "velk_packet.h"
#include "velk_socket.h"
#include "velk_sys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <utility>

#define LLOG(level, ...) SRV_LOG(srv::kLogServer, level, __VA_ARGS__)
// A line each connection can cause: a few a second, the rest summarised.
#define LLOG_LIMITED(level, summary, ...) SRV_LOG_LIMITED(srv::kLogServer, level, summary, __VA_ARGS__)

namespace {

constexpr uint32_t kAcceptRetryMs = 100;

enum class ConnectionEnd { Disconnected, Quit };

// A connection that closed, or broke its request, before or while it was served.
void logDisconnection() {
    LLOG_LIMITED(C_LOG_ERROR,
                 "Error receiving packet. Assuming Client disconnection: %llu more connections "
                 "within one second.",
                 "Error receiving packet. Assuming Client disconnection.");
}

void logResult(int16_t result) {
    if (result != 0)
        LLOG(C_LOG_ERROR, "From %s: %s", "cmdLoop", serverResultText(result));
}

void sendReply(int client, const std::vector<uint8_t> &message) {
    if (c_send(client, message.data(), message.size()) != static_cast<int64_t>(message.size()))
        LLOG(C_LOG_ERROR, "c_send() failed.");
}

// Runs one request; the reply it sends, if any.
void serveRequest(int client, uint16_t command, const c_packet_t &packet) {
    RequestReader request(packet.values, packet.end);
    ReplyWriter reply;
    int16_t result = SRV_INVALID_COMMAND;
    bool withValues = false;
    if (const CommandEntry *entry = findCommand(command); entry != nullptr) {
        result = entry->handler(request, reply);
        withValues = result == 0 || entry->valuesOnFailure;
    } else {
        LLOG(C_LOG_WARNING, "Unsupported command %u.", static_cast<unsigned>(command));
    }
    logResult(result);
    sendReply(client, reply.finish(command, result, withValues));
}

// Serves the connection's requests; packet holds the first when it was
// received already (size 0: not yet).
ConnectionEnd serveConnection(int client, c_packet_t &packet) {
    ConnectionEnd end = ConnectionEnd::Disconnected;
    for (bool received = packet.size != 0;; received = false) {
        const uint16_t command =
            received ? packet.command : c_recv_packet(client, C_PACKET_REQUEST_MAX, &packet);
        // 0xFFFF is also a command code a peer may send (answered -9).
        if (packet.size == 0) {
            logDisconnection();
            break;
        }
        LLOG(C_LOG_DETAIL, "Received command %u.", static_cast<unsigned>(command));
        if (command == CMD_DISCONNECT) {
            LLOG_LIMITED(C_LOG_INFO, "Client disconnection: %llu more within one second.",
                         "Client disconnection.");
            break;
        }
        if (command == CMD_QUIT) {
            const int16_t result = static_cast<int16_t>(closeAllBoards());
            logResult(result);
            ReplyWriter reply;
            sendReply(client, reply.finish(command, result, false));
            end = ConnectionEnd::Quit;
            break;
        }
        serveRequest(client, command, packet);
    }
    return end;
}

// A connection whose first request is still arriving.
struct Newcomer {
    int sock = -1;
    uint64_t acceptedAt = 0;
    c_packet_t packet{};
};

constexpr int kMaxNewcomers = 16;

void drop(Newcomer &n) {
    c_socket_delete(n.sock);
    c_freepacket(&n.packet);
    n = Newcomer{};
}

// Accepts connections until one has sent its first request whole: that one
// becomes the controller (its socket, its request in first); the others are
// closed. A connection may wait as long as it likes before its first request
// (a controller alone may take its time), yet connections that stay silent
// or stall hold nobody up: each is read as its bytes come, and with every
// place taken a newcomer replaces the one accepted longest ago. -1 when
// accepting failed.
int acceptController(int listener, c_packet_t &first) {
    Newcomer waiting[kMaxNewcomers];
    int controller = -1;
    while (controller < 0) {
        pollfd fds[kMaxNewcomers + 1];
        int owner[kMaxNewcomers + 1];
        nfds_t count = 0;
        int freePlace = -1;
        int oldest = -1;
        for (int i = 0; i < kMaxNewcomers; ++i) {
            if (waiting[i].sock < 0) {
                freePlace = freePlace < 0 ? i : freePlace;
                continue;
            }
            if (oldest < 0 || waiting[i].acceptedAt < waiting[oldest].acceptedAt)
                oldest = i;
            fds[count] = pollfd{waiting[i].sock, POLLIN, 0};
            owner[count++] = i;
        }
        const int place = freePlace >= 0 ? freePlace : oldest;
        fds[count] = pollfd{listener, POLLIN, 0};
        owner[count++] = -1;
        if (::poll(fds, count, srv::pollTimeoutForHeldLines(-1)) < 0 && errno != EINTR)
            break;
        velk::logging::LogLineLimit::flushEnded();
        for (nfds_t f = 0; f < count && controller < 0; ++f) {
            if (owner[f] < 0) {
                if ((fds[f].revents & POLLIN) == 0)
                    continue;
                int client = -1;
                const int err = c_socket_server_accept(listener, &client);
                if (err == -EAGAIN || err == -EWOULDBLOCK || err == -EINTR || err == -ECONNABORTED)
                    continue;
                if (err != 0) {
                    LLOG(C_LOG_WARNING, "c_socket_server_accept() failed (%i).", err);
                    for (Newcomer &n : waiting)
                        if (n.sock >= 0)
                            drop(n);
                    return -1;
                }
                if (waiting[place].sock >= 0) {
                    logDisconnection();
                    drop(waiting[place]);
                }
                waiting[place].sock = client;
                waiting[place].acceptedAt = c_get_time();
                continue;
            }
            Newcomer &n = waiting[owner[f]];
            const int step = fds[f].revents != 0
                                 ? c_recv_packet_step(n.sock, C_PACKET_REQUEST_MAX, &n.packet)
                                 : C_PACKET_INCOMPLETE;
            if (step == C_PACKET_WHOLE) {
                controller = n.sock;
                std::swap(first, n.packet);
                n.sock = -1;
            } else if (step == C_PACKET_BROKEN) {
                logDisconnection();
                drop(n);
            }
        }
    }
    for (Newcomer &n : waiting)
        if (n.sock >= 0)
            drop(n);
    return controller;
}

} // namespace

bool serveControllerConnection(int client) {
    c_packet_t packet{};
    const ConnectionEnd end = serveConnection(client, packet);
    c_freepacket(&packet);
    return end == ConnectionEnd::Quit;
}

int cmdLoop(const char *address, uint16_t port) {
    for (;;) {
        closeAllBoards();
        const int listener = c_socket_server_init(address, port);
        if (listener < 0) {
            const int reason = errno;
            LLOG(C_LOG_ERROR, "Cannot init connection.");
            LLOG(C_LOG_ERROR, "Commands port %u: %s.", static_cast<unsigned>(port),
                 std::strerror(reason));
            return -5;
        }
        ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
        c_packet_t packet{};
        const int client = acceptController(listener, packet);
        // Served alone: a second controller is refused (and retries) rather
        // than queued on a listener that closes before it is served.
        c_socket_delete(listener);
        if (client < 0) {
            c_freepacket(&packet);
            c_sleep(kAcceptRetryMs);
            continue;
        }
        if (SRV_LINE_LIMIT(srv::kLogServer, C_LOG_INFO,
                           "Socket accept success: %llu more connections within one second.")
                .admit()) {
            LLOG(C_LOG_INFO, "Socket accept success.");
            LLOG(C_LOG_INFO, "System connection ready to receive commands.");
        }
        const ConnectionEnd end = serveConnection(client, packet);
        c_freepacket(&packet);
        c_socket_delete(client);
        if (end == ConnectionEnd::Quit)
            return 0;
    }
}
