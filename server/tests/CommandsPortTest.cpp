// The commands port: unsupported codes, malformed requests, server-wide
// commands, file pieces, disconnection.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ConnectedServer.h"
#include "ServerProcess.h"
#include "TestValues.h"
#include "velk_packet.h"

#include <velktest/WaitFor.h>

namespace srvtest {
namespace {

class ServerCommands : public ConnectedServer {};

// The bytes of all uint8 arrays of a reply, and the array sizes.
std::string filePieces(const Reply &reply, std::vector<size_t> &sizes) {
    std::string bytes;
    for (const auto &v : reply.values) {
        const auto &piece = std::get<std::vector<uint8_t>>(v);
        sizes.push_back(piece.size());
        bytes.append(piece.begin(), piece.end());
    }
    return bytes;
}

TEST_F(ServerCommands, UnsupportedCodesAnswerInvalidCommandAlone) {
    // 0xFFFF is a code like any other, not a failed receive: the boards stay.
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    for (uint16_t code : {0, 3, 5, 11, 17, 23, 26, 35, 1000, 0xFFFF}) {
        const Reply reply = call(client_, code, {int32_t{1}});
        EXPECT_EQ(reply.result, -9) << code;
        EXPECT_TRUE(reply.values.empty()) << code;
        EXPECT_NE(server_.serverLog().find("Unsupported command " + std::to_string(code) + "."),
                  std::string::npos);
    }
    EXPECT_NE(server_.serverLog().find("From cmdLoop: Invalid Command."), std::string::npos);
    EXPECT_EQ(call(client_, 6, {int32_t{0}}).result, 0) << "the connection and its board stay";
}

TEST_F(ServerCommands, ValuesThatCannotBeReadAnswerDeserializeError) {
    const std::vector<std::pair<uint16_t, std::vector<Value>>> requests = {
        {6, {}},                           // no handle
        {6, {int16_t{0}}},                 // wrong type
        {1, {}},                           // no flag
        {12, {int32_t{0}}},                // no parameter code
        {4, {int16_t{0}, int16_t{0}}},     // truncated connection record
        {7, {int32_t{0}, Text{"a", 300}}}, // text over 256
    };
    for (const auto &[code, values] : requests) {
        const Reply reply = call(client_, code, values);
        EXPECT_EQ(reply.result, -6) << code;
        EXPECT_TRUE(reply.values.empty());
    }
}

TEST_F(ServerCommands, AutoTriggerAndTimeSortingFlags) {
    EXPECT_EQ(as<int8_t>(call(client_, 2), 0), 0);
    EXPECT_EQ(call(client_, 1, {int8_t{5}}).result, 0);
    EXPECT_EQ(as<int8_t>(call(client_, 2), 0), 1);
    EXPECT_EQ(call(client_, 29, {int8_t{1}}).result, 0);
    EXPECT_EQ(call(client_, 29, {int8_t{0}}).result, 0);
}

TEST_F(ServerCommands, DefinitionFilesComeInPieces) {
    for (const auto &[code, path] :
         std::vector<std::pair<uint16_t, std::string>>{{25, serverDataDir() + "/ServerDefinitions.xml"},
                                                       {31, libraryDataDir() + "/Definitions.xml"}}) {
        const Reply reply = call(client_, code);
        ASSERT_EQ(reply.result, 0);
        std::vector<size_t> sizes;
        EXPECT_EQ(filePieces(reply, sizes), readFile(path));
        for (size_t i = 0; i + 1 < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], 16383u);
        EXPECT_LT(sizes.back(), 16383u);
    }
}

TEST(ServerCommandsFiles, FileOfExactlyOnePieceEndsWithEmptyArray) {
    TempDir xml;
    std::string doc = "<?xml version=\"1.0\"?>\n<ServerDefinitions><ServerParameters/></ServerDefinitions>\n<!--";
    doc += std::string(16383 - doc.size() - 4, 'x') + "-->\n";
    ASSERT_EQ(doc.size(), 16383u);
    writeFile(xml.file("ServerDefinitions.xml"), doc);
    ServerProcess server(Env{{"DPPSERVER_XMLPATH", xml.path()}});
    ASSERT_TRUE(server.startReady());
    auto client = server.connect();
    const Reply reply = call(client, 25);
    ASSERT_EQ(reply.result, 0);
    std::vector<size_t> sizes;
    EXPECT_EQ(filePieces(reply, sizes), doc);
    EXPECT_EQ(sizes, (std::vector<size_t>{16383, 0}));
}

TEST(ServerCommandsFiles, MissingServerDefinitionsAnswerGenericError) {
    TempDir empty;
    ServerProcess server(Env{{"DPPSERVER_XMLPATH", empty.path()}});
    ASSERT_TRUE(server.startReady());
    auto client = server.connect();
    EXPECT_EQ(call(client, 25).result, -1);
    EXPECT_NE(server.serverLog().find("Can't read server definitions file from"), std::string::npos);
}

TEST_F(ServerCommands, DisconnectClosesBoardsBeforeTheNextController) {
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    EXPECT_EQ(call(client_, 6, {int32_t{0}}).result, 0);
    ASSERT_TRUE(client_.send(27, {}));
    client_ = server_.connect();
    ASSERT_TRUE(client_.connected());
    EXPECT_EQ(call(client_, 6, {int32_t{0}}).result, -11);
    EXPECT_NE(server_.serverLog().find("Client disconnection."), std::string::npos);
    // A controller that vanishes mid-connection is a disconnection too.
    ASSERT_EQ(call(client_, 4, connection(0, 1)).result, 0);
    client_.close();
    client_ = server_.connect();
    EXPECT_EQ(call(client_, 6, {int32_t{0}}).result, -11);
    EXPECT_NE(server_.serverLog().find("Error receiving packet. Assuming Client disconnection."),
              std::string::npos);
}

// A raw connection to the commands port that sends bytes and then stays
// (retried while the listener comes up after "*").
int connectAndSend(uint16_t port, const std::vector<uint8_t> &bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
            return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size())
                       ? fd
                       : (close(fd), -1);
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Connections that never send a whole request, more of them than the
// server keeps waiting: none holds the port, the controller is served at
// once and the others are closed.
TEST(ServerCommandsNewcomers, SilentAndStalledConnectionsDoNotLockOutTheController) {
    ServerProcess server;
    ASSERT_TRUE(server.startReady());
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        int count;
    } cases[] = {
        {"silent", {}, 20},
        {"half a header", {0xB5, 0xC0, 0x00}, 5},
        {"a header without its payload", {0xB5, 0xC0, 0, 0, 0, 2, 0, 0, 0, 5}, 5},
    };
    std::vector<int> waiting;
    for (const auto &c : cases)
        for (int i = 0; i < c.count; ++i) {
            waiting.push_back(connectAndSend(server.port(), c.bytes));
            ASSERT_GE(waiting.back(), 0) << c.what;
        }
    const auto started = std::chrono::steady_clock::now();
    auto client = server.connect();
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(call(client, 2).result, 0);
    // Held up behind a newcomer, the controller would wait for the end of
    // that one's time to complete its request; a loaded machine is far faster.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(C_PACKET_COMPLETE_MS / 2));
    for (int fd : waiting) {
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        EXPECT_EQ(poll(&p, 1, 5000), 1);
        EXPECT_LE(recv(fd, &byte, 1, 0), 0) << "closed (or reset) without a reply";
        close(fd);
    }
}

// The only connection may take its time before its first command: nothing
// else wants its place (the port once dropped it after 10 s).
TEST(ServerCommandsNewcomers, ALoneControllerMayWaitBeforeItsFirstCommand) {
    ServerProcess server;
    ASSERT_TRUE(server.startReady());
    auto client = server.connect();
    ASSERT_TRUE(client.connected());
    // The fault was a deadline: only waiting past it shows it is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(C_PACKET_COMPLETE_MS + 1000));
    EXPECT_EQ(call(client, 2).result, 0);
}

// A peer that connects and closes at will grows the log by a few lines a
// second, and every connection is still counted.
TEST(ServerCommandsNewcomers, AFloodOfConnectionsIsSummarisedNotLoggedOneByOne) {
    ServerProcess server;
    ASSERT_TRUE(server.startReady());
    constexpr int kConnections = 500; // each leaves a local port in TIME_WAIT
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kConnections; ++i) {
        const int fd = connectAndSend(server.port(), {});
        ASSERT_GE(fd, 0);
        close(fd);
    }
    LineCount n;
    EXPECT_TRUE(velktest::waitFor([&] {
        n = countLines(server.serverLog(), "Error receiving packet. Assuming Client disconnection.\n",
                       "Error receiving packet. Assuming Client disconnection: ");
        return n.all() == kConnections;
    })) << n.written << " written, " << n.summarised << " summarised";
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LE(n.written, 5u * (static_cast<size_t>(seconds.count()) + 2));
    auto client = server.connect();
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(call(client, 2).result, 0) << "the port still serves";
}

TEST_F(ServerCommands, CalibrationCommandsCheckTheirValuesAndHandles) {
    // Refused before any work: the DC-offset arrays do not follow.
    EXPECT_EQ(call(client_, 28, {int32_t{0}}).result, -6);
    const Reply refused = call(client_, 28, {int32_t{0}, int8_t{0}});
    EXPECT_EQ(refused.result, -11);
    EXPECT_TRUE(refused.values.empty());
    EXPECT_EQ(call(client_, 30, {int32_t{0}}).result, -11);
    EXPECT_EQ(call(client_, 32).result, 0) << "no board to lock";
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    EXPECT_EQ(call(client_, 30, {int32_t{0}}).result, 0) << "the library's calibration";
    EXPECT_EQ(call(client_, 32).result, 0);
}

} // namespace
} // namespace srvtest
