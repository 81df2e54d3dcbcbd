// Replay boards: a dump file recorded from a simulated board in this test
// process is added to the server as a board of its own.
#include <string>

#include <gtest/gtest.h>

#include "ServerProcess.h"
#include "TestValues.h"
#include "VELKDPPLayer.h"
#include "VELKROBuffDumper.h"

namespace srvtest {
namespace {

// The dump file (header only) of the simulated board on link, or "".
std::string recordDump(const TempDir &dir, uint32_t link) {
    DigitizerContext ctx{};
    ConnectionParameters conn{};
    conn.LinkNum = link;
    if (c_newDigitizer(&ctx, &conn) != 0)
        return "";
    std::string path;
    if (c_bdopenw(&ctx, &ctx.DumpWriter, dir.file("run").c_str(), DUMP_MODE_NEW, 1) == 0)
        path = ctx.DumpWriter.FileName;
    if (c_bdclose(&ctx.DumpWriter) != 0)
        path.clear();
    c_freeDgtz(&ctx);
    return path;
}

TEST(ServerReplayBoard, DumpFileBecomesABoard) {
    TempDir dumps;
    const std::string path = recordDump(dumps, 1);
    ASSERT_FALSE(path.empty());
    ServerProcess server;
    ASSERT_TRUE(server.startReady());
    auto client = server.connect();
    ASSERT_EQ(call(client, 4, connection(0, 0)).result, 0);
    const Reply replay = call(client, 20, {std::vector<int8_t>(path.begin(), path.end())});
    ASSERT_EQ(replay.result, 0) << server.serverLog();
    EXPECT_EQ(as<uint16_t>(replay, 0), 1);
    EXPECT_EQ(as<uint16_t>(replay, 1), 16);
    EXPECT_EQ(as<uint16_t>(replay, 2), 8);
    const Reply info = call(client, 6, {int32_t{1}});
    ASSERT_EQ(info.result, 0);
    EXPECT_EQ(as<Text>(info, 0).text, "SIMC16PHA");
    EXPECT_EQ(as<uint32_t>(info, 12), 1002u);
    EXPECT_EQ(call(client, 14, {int32_t{1}, int32_t{1000}}).result, 0) << "server parameters built";
    EXPECT_EQ(call(client, 19).result, 0);
    EXPECT_EQ(call(client, 6, {int32_t{1}}).result, -11);
}

} // namespace
} // namespace srvtest
