/*
 * Runs Client against a small server on a thread of the same process, over loopback. Each test
 * reserves a port, starts a TinyServer whose handler makes the reply bytes, and connects to it;
 * the timeout test starts no server. The client is declared after the server, so it is destroyed
 * first. That closes the connection, ends the server's receive loop and lets the server's
 * destructor join its thread.
 */
#include "velkcontroller/client.h"

#include "velk_packet.h"
#include "velk_socket.h"
#include "velk_sys.h"
#include "velktest/FreePort.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using velk::controller::Client;
using velk::controller::Reply;
using velk::controller::Text;
using velk::controller::Value;
using Bytes = std::vector<uint8_t>;

uint16_t freePort() {
    return velktest::reservedPort();
}

// A one-connection server on the utility library: it answers each request
// with whatever bytes the handler gives for it (nothing: no reply).
class TinyServer {
public:
    using Handler = std::function<Bytes(const c_packet_t &)>;

    TinyServer(uint16_t port, Handler handler, uint32_t startDelayMs = 0)
        : port_(port), thread_([this, port, handler = std::move(handler), startDelayMs] {
              c_sleep(startDelayMs);
              const int listener = c_socket_server_init(nullptr, port);
              int conn = -1;
              if (listener < 0 || c_socket_server_accept(listener, &conn) != 0) {
                  c_socket_delete(listener);
                  return;
              }
              c_packet_t packet{};
              // Receiving fails once the client has closed its end, which is the normal way out of
              // the loop.
              while (c_recv_packet(conn, C_PACKET_REQUEST_MAX, &packet) != C_PACKET_FAILED) {
                  // Counted before the reply is sent, so a client that has its reply also finds
                  // its request in requests().
                  ++requests_;
                  const Bytes reply = handler(packet);
                  c_send(conn, reply.data(), reply.size());
              }
              c_freepacket(&packet);
              c_socket_delete(conn);
              c_socket_delete(listener);
          }) {}
    // A test that failed before connecting leaves the server in accept:
    // one connection of our own ends it.
    ~TinyServer() {
        // The outcome of this connect does not matter: if the server already has its connection,
        // it accepts no other. The join then waits for that connection to end, so a client still
        // open at this point would block it.
        const int sock = c_tcp_socket();
        c_connect(sock, "127.0.0.1", port_);
        c_socket_delete(sock);
        thread_.join();
    }

    int requests() const { return requests_; }

private:
    const uint16_t port_;
    std::atomic<int> requests_{0};
    // Members are initialised in declaration order, so the thread comes last: it uses requests_ as
    // soon as it runs.
    std::thread thread_;
};

// Reply result 0, then the request's values as they came.
Bytes echo(const c_packet_t &request) {
    // The 3 bytes are the result's tag and its int16. A request with one int32_t has 5 bytes of
    // values, so its reply is the header plus 8.
    Bytes out(C_PACKET_HEADER_SIZE + 3 + static_cast<size_t>(request.end - request.values));
    uint8_t *end = out.data() + out.size();
    // The request's command is sent back, since the client refuses a reply that carries another
    // one.
    uint8_t *c = serialize_int16(c_createheader(out.data(), end, request.command), end, 0);
    std::copy(request.values, request.end, c);
    c_closepacket(out.data(), end);
    return out;
}

TEST(VelkController, CallRoundTripsEveryValueType) {
    const uint16_t port = freePort();
    TinyServer server(port, echo);
    Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", port, std::chrono::seconds(5))) << client.lastError();
    // One value of each alternative, in variant order. The text is far shorter than its size of
    // 249, so the comparison also shows that the padding is dropped and the size kept; the empty
    // vector covers a count of zero.
    const std::vector<Value> values = {
        int8_t{-1},
        uint8_t{200},
        int16_t{-300},
        uint16_t{60000},
        int32_t{-70000},
        uint32_t{4000000000u},
        int64_t{-5},
        uint64_t{UINT64_MAX},
        2.5,
        Text{"kor2://host", 249},
        std::vector<int8_t>{'a', 'b'},
        std::vector<uint8_t>{},
        std::vector<int16_t>{-1, 2},
        std::vector<uint16_t>{7},
        std::vector<int32_t>{-9},
        std::vector<uint32_t>{1, 2, 3},
        std::vector<int64_t>{INT64_MIN},
        std::vector<uint64_t>{5},
        std::vector<double>{0.5, -0.25},
    };
    const auto reply = client.call(12, values);
    ASSERT_TRUE(reply) << client.lastError();
    EXPECT_EQ(reply->result, 0);
    EXPECT_EQ(reply->values, values);
}

TEST(VelkController, RequestBytesMatchTheFraming) {
    const uint16_t port = freePort();
    // Declared before the server so that it outlives the thread writing to it. The test reads it
    // only after the reply has arrived, when the handler is done with it.
    Bytes seen;
    TinyServer server(port, [&seen](const c_packet_t &request) {
        seen.assign(request.data, request.data + request.size);
        // Ten header bytes and three for the int16 result.
        Bytes out(13);
        uint8_t *end = out.data() + out.size();
        c_closepacket(out.data(), serialize_int16(c_createheader(out.data(), end, 6), end, -11));
        return out;
    });
    Client client;
    ASSERT_TRUE(client.connect("localhost", port, std::chrono::seconds(5)));
    const auto reply = client.call(6, {int32_t{2}});
    ASSERT_TRUE(reply) << client.lastError();
    // The header ends with the payload length, 5; then come the int32 tag 0x05 and the value 2,
    // high byte first.
    EXPECT_EQ(seen, (Bytes{0xB5, 0xC0, 0, 0, 0, 6, 0, 0, 0, 5, 5, 0, 0, 0, 2}));
    EXPECT_EQ(reply->result, -11);
    EXPECT_TRUE(reply->values.empty());
}

TEST(VelkController, ConnectRetriesUntilTheListenerIsUp) {
    const uint16_t port = freePort();
    // The server sleeps 300 ms before it listens, so the early attempts find no listener and
    // connect() has to retry.
    TinyServer server(port, echo, 300);
    Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", port, std::chrono::seconds(10))) << client.lastError();
    ASSERT_TRUE(client.call(2, {}));
    EXPECT_EQ(server.requests(), 1);
}

TEST(VelkController, ConnectGivesUpAfterItsTimeout) {
    const uint16_t port = freePort();
    Client client;
    // connect() measures its deadline with this same clock, so the lower bound of 150 ms needs no
    // tolerance.
    const uint64_t before = c_get_time();
    EXPECT_FALSE(client.connect("127.0.0.1", port, std::chrono::milliseconds(150)));
    EXPECT_GE(c_get_time() - before, 150u);
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.lastError().empty());
    EXPECT_FALSE(client.call(1, {}));
}

TEST(VelkController, BadRepliesFailTheCall) {
    struct Case {
        const char *what;
        Bytes reply;
    };
    // Each reply departs in one point from a good answer to command 9. In "truncated value" an
    // int32 tag is followed by one byte instead of four. In the last case tag 0x84 announces 9
    // elements of two bytes, 18 in all, and a single byte follows. The payload lengths in the
    // headers match the bytes sent, so these cases get as far as the value readers.
    const std::vector<Case> cases = {
        {"bad magic", {0xB5, 0xC1, 0, 0, 0, 9, 0, 0, 0, 3, 3, 0, 0}},
        {"other command", {0xB5, 0xC0, 0, 0, 0, 8, 0, 0, 0, 3, 3, 0, 0}},
        {"result of wrong tag", {0xB5, 0xC0, 0, 0, 0, 9, 0, 0, 0, 5, 5, 0, 0, 0, 0}},
        {"truncated value", {0xB5, 0xC0, 0, 0, 0, 9, 0, 0, 0, 5, 3, 0, 0, 5, 0}},
        {"unknown tag", {0xB5, 0xC0, 0, 0, 0, 9, 0, 0, 0, 4, 3, 0, 0, 0x8A}},
        {"array longer than the message",
         {0xB5, 0xC0, 0, 0, 0, 9, 0, 0, 0, 9, 3, 0, 0, 0x84, 0, 0, 0, 9, 0}},
    };
    for (const auto &tc : cases) {
        // TinyServer accepts a single connection, so each case needs a server of its own.
        const uint16_t port = freePort();
        TinyServer server(port, [&tc](const c_packet_t &) { return tc.reply; });
        Client client;
        ASSERT_TRUE(client.connect("127.0.0.1", port, std::chrono::seconds(5)));
        EXPECT_FALSE(client.call(9, {})) << tc.what;
        EXPECT_FALSE(client.lastError().empty()) << tc.what;
        client.close();
    }
}

TEST(VelkController, MissingReplyTimesOut) {
    const uint16_t port = freePort();
    TinyServer server(port, [](const c_packet_t &) { return Bytes{}; });
    Client client;
    // Set before connecting, so the test also covers connect() applying a stored timeout to its
    // new socket.
    client.setReplyTimeout(std::chrono::milliseconds(100));
    ASSERT_TRUE(client.connect("127.0.0.1", port, std::chrono::seconds(5)));
    EXPECT_TRUE(client.send(27, {})); // no reply expected
    EXPECT_FALSE(client.call(2, {}));
    EXPECT_FALSE(client.connected()); // a late reply must not pass for the next one
}

TEST(VelkController, OversizedRequestIsRefusedBeforeSending) {
    const uint16_t port = freePort();
    TinyServer server(port, echo);
    Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", port, std::chrono::seconds(5)));
    // The elements alone reach the limit, and the array's tag and count put the payload 5 bytes
    // over it.
    const std::vector<Value> big = {std::vector<uint8_t>(C_PACKET_REQUEST_MAX)};
    EXPECT_FALSE(client.send(20, big));
    // No byte has left, so the stream is still in step and the connection stays usable.
    EXPECT_TRUE(client.connected());
    client.close();
    EXPECT_EQ(server.requests(), 0);
}

} // namespace
