// Dispatcher: two permanent threads that serve subscribed clients.
//
// The dispatcher server thread owns the dispatcher port: it reads one
// control request per connection (subscribe all, unsubscribe all), keeps the
// client list and connects back to each new client's data port. The
// dispatcher thread waits on the rings' data semaphore (10 s time-out),
// empties the channel rings (or the sorted ring while sorting is on) and the
// statistics rings, and sends their bytes to every client; a client whose
// send fails is removed. What a client's socket does not take waits in its
// backlog; a client whose backlog is full holds the rings (and so the
// boards' readout) until it takes enough: it is named in the log while the
// writers wait for it, and dropped when it takes nothing of its full
// backlog (at once when it never took any of it, else after 250 ms), or
// nothing of any backlog for 3 s.
//
// Locks: the client-list mutex is a leaf. The dispatcher thread never takes
// the global-flags mutex: writers that wait for ring room may hold it, so it
// reads the board count without it (only the commands thread changes it).
//
// Control request, big-endian: u8 0xB5, u8 version 0xDx, u8 client ID (255:
// new client), u32 length (header included), u16 command (3 subscribe all,
// 4 unsubscribe all), u8 parameter count, then per parameter u16 type, u16
// count, count u16 values. Reply on success only: 0xB5 0xD1 ID, u32 16,
// u16 command, u8 1, then type 2, count 1, value 0.
#pragma once

#include <cstdint>
#include <span>

#include "velk_sync.h"

inline constexpr int kMaxDispatcherClients = 10;
inline constexpr uint8_t kNewClientId = 255;

struct DispatcherClient {
    uint8_t id;
    uint16_t dataPort;
    char address[16]; // dotted IPv4 of the subscribing peer
    int dataSocket;   // connection the server opened to the client
};

// 0, or -1 when a thread cannot be started.
int startDispatcherThread(c_thread_t *thread);
int startDispatcherServerThread(c_thread_t *thread);

// Request handlers (the dispatcher server thread). header holds the 10
// header bytes, payload what follows them.
// 0 for a known client (the reply keeps its ID), a negative code, or
// kSubscriptionConnecting for a new client: its data connection is being
// made (*connecting holds it) and completeSubscription ends the request
// once the connection is made (connected) or has failed.
inline constexpr int kSubscriptionConnecting = 1;
int handleSubscribeAllCommand(std::span<const uint8_t> payload, const uint8_t *header,
                              const char *peerAddress, DispatcherClient *connecting);
// 0 with the new client's ID, or -1 when its connection failed.
int completeSubscription(DispatcherClient *connecting, bool connected, uint8_t *clientId);
int handleUnsubscribeAllCommand(uint8_t clientId, const char *peerAddress);
// Clients subscribed now.
int dispatcherClientCount();
