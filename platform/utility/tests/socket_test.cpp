/*
 * Runs the TCP helpers against the real loopback stack. One test follows a connection from
 * listening through accept, one packet and the peer's close to a failing send, then binds the port
 * again; the other collects the error results. Listeners are opened on port 0, where the system
 * picks a free port, and boundPort asks which one it was.
 */
#include "velk_packet.h"
#include "velk_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

namespace {

// Returns the port in host byte order and, if asked, the address as dotted text.
uint16_t boundPort(int sock, std::string *address = nullptr) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len);
    if (address != nullptr) {
        char text[INET_ADDRSTRLEN];
        *address = inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    }
    return ntohs(addr.sin_port);
}

TEST(VelkSocket, ListenerBindsLoopbackWithAddressReuse) {
    const int listener = c_socket_server_init(nullptr, 0);
    ASSERT_GE(listener, 0);
    std::string address;
    const uint16_t port = boundPort(listener, &address);
    EXPECT_EQ(address, "127.0.0.1");
    int reuse = 0;
    socklen_t len = sizeof reuse;
    ASSERT_EQ(getsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
    EXPECT_NE(reuse, 0);

    // A message goes through the real stack; a closed connection fails the next receive.
    std::thread client([port] {
        const int sock = c_tcp_socket();
        ASSERT_EQ(c_connect(sock, "localhost", port), 0);
        uint8_t buffer[64];
        uint8_t *end = buffer + sizeof buffer;
        uint8_t *c = c_createheader(buffer, end, 24);
        const int64_t size = c_closepacket(buffer, serialize_int8(c, end, 1));
        EXPECT_EQ(c_send(sock, buffer, static_cast<size_t>(size)), size);
        c_socket_delete(sock);
    });
    int conn = -1;
    ASSERT_EQ(c_socket_server_accept(listener, &conn), 0);
    c_packet_t packet{};
    EXPECT_EQ(c_recv_packet(conn, C_PACKET_REQUEST_MAX, &packet), 24);
    // Joining first makes sure that the client has closed its socket, so the next receive meets
    // the end of the stream.
    client.join();
    EXPECT_EQ(c_recv_packet(conn, C_PACKET_REQUEST_MAX, &packet), C_PACKET_FAILED);
    c_freepacket(&packet);
    // Sending to a vanished peer is an error, not a SIGPIPE.
    const char data[65536] = {};
    // Starts at the full size so that the loop is entered. A first send after the peer's close can
    // still succeed, because the kernel only buffers it; the peer's reset makes a later one fail.
    int64_t sent = sizeof data;
    for (int i = 0; i < 100 && sent == static_cast<int64_t>(sizeof data); ++i) {
        sent = c_send(conn, data, sizeof data);
    }
    EXPECT_LT(sent, static_cast<int64_t>(sizeof data));
    c_socket_delete(conn);
    c_socket_delete(listener);

    // The port can be bound again at once.
    const int again = c_socket_server_init("127.0.0.1", port);
    EXPECT_GE(again, 0);
    c_socket_delete(again);
}

TEST(VelkSocket, FailuresAreReported) {
    EXPECT_EQ(c_socket_server_init("not an address", 0), -1);
    const int listener = c_socket_server_init(nullptr, 0);
    ASSERT_GE(listener, 0);
    const uint16_t port = boundPort(listener);
    EXPECT_EQ(c_socket_server_init(nullptr, port), -1); // in use
    const int sock = c_tcp_socket();
    // Closing the listener leaves a port that was just in use and now has no listener, so the
    // connect is refused.
    c_socket_delete(listener);
    EXPECT_EQ(c_connect(sock, "127.0.0.1", port), -1); // nobody listens
    EXPECT_EQ(c_connect(sock, nullptr, 1), -1);
    c_socket_delete(sock);
    // Starts at a value other than -1, which shows that the failing accept itself writes -1.
    int client = 0;
    EXPECT_LT(c_socket_server_accept(-1, &client), 0);
    EXPECT_EQ(client, -1);
    EXPECT_EQ(c_recv(-1, nullptr, 4), -1);
    c_socket_delete(-1); // ignored
}

} // namespace
