// The connection loop of the commands port, run by the main thread: every
// connection starts with all boards closed, requests are served strictly one
// after the other, and every request but command 27 gets one reply.
#include "SRVCommandLoop.h"

#include "SRVCommands.h"
#include "SRVErrors.h"
#include "SRVLog.h"
#include "SRV_Common.h"
#include "velk_packet.h"
#include "velk_socket.h"
#include "velk_sys.h"

#define LLOG(level, ...) SRV_LOG(srv::kLogServer, level, __VA_ARGS__)

namespace {

constexpr uint32_t kAcceptRetryMs = 100;

enum class ConnectionEnd { Disconnected, Quit };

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

ConnectionEnd serveConnection(int client) {
    c_packet_t packet{};
    ConnectionEnd end = ConnectionEnd::Disconnected;
    for (;;) {
        const uint16_t command = c_recv_packet(client, C_PACKET_REQUEST_MAX, &packet);
        // 0xFFFF is also a command code a peer may send (answered -9).
        if (packet.size == 0) {
            LLOG(C_LOG_ERROR, "Error receiving packet. Assuming Client disconnection.");
            break;
        }
        LLOG(C_LOG_DETAIL, "Received command %u.", static_cast<unsigned>(command));
        if (command == CMD_DISCONNECT) {
            LLOG(C_LOG_INFO, "Client disconnection.");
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
    c_freepacket(&packet);
    return end;
}

} // namespace

int cmdLoop(const char *address, uint16_t port) {
    for (;;) {
        closeAllBoards();
        const int listener = c_socket_server_init(address, port);
        if (listener < 0) {
            LLOG(C_LOG_ERROR, "Cannot init connection.");
            return -5;
        }
        int client = -1;
        const int err = c_socket_server_accept(listener, &client);
        if (err != 0) {
            LLOG(C_LOG_WARNING, "c_socket_server_accept() failed (%i).", err);
            c_socket_delete(listener);
            c_sleep(kAcceptRetryMs);
            continue;
        }
        // Served alone: a second controller is refused (and retries) rather
        // than queued on a listener that closes before it is served.
        c_socket_delete(listener);
        LLOG(C_LOG_INFO, "Socket accept success.");
        LLOG(C_LOG_INFO, "System connection ready to receive commands.");
        const ConnectionEnd end = serveConnection(client);
        c_socket_delete(client);
        if (end == ConnectionEnd::Quit)
            return 0;
    }
}
