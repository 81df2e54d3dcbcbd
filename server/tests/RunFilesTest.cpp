// Run control over the commands port: handle checks of start, run
// recording (armed once, relative paths kept relative to the server's
// folder) and loading a recorded run as replay boards.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ServerProcess.h"
#include "TestValues.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<int8_t> bytes(const std::string &text) {
    return {text.begin(), text.end()};
}

class ServerRunFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.startReady());
        client_ = server_.connect();
        ASSERT_TRUE(client_.connected());
        work_ = server_.dir().path() + "/work";
        fs::create_directories(work_ + "/runs");
    }
    int16_t start(int32_t handle = -1, int8_t all = 1) {
        return call(client_, 9, {handle, uint32_t{0}, all, int8_t{0}}).result;
    }
    int16_t stop() { return call(client_, 10, {int32_t{-1}, uint32_t{0}}).result; }
    int16_t record(const std::string &path) {
        return call(client_, 21, {int8_t{1}, bytes(path)}).result;
    }
    // A short run of the added boards.
    void run() {
        ASSERT_EQ(start(), 0);
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(stop(), 0);
    }

    ServerProcess server_;
    velk::controller::Client client_;
    std::string work_;
};

TEST_F(ServerRunFiles, StartChecksItsBoardsBeforeTouchingAnything) {
    EXPECT_EQ(start(), 0) << "no board: nothing to start";
    EXPECT_EQ(stop(), 0);
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    ASSERT_EQ(call(client_, 4, connection(0, 1)).result, 0);
    EXPECT_EQ(start(5, 0), -11);
    EXPECT_EQ(start(1, 0), 0) << "one board of two";
    EXPECT_EQ(stop(), 0);
}

TEST_F(ServerRunFiles, RecordingIsArmedOnceAndKeepsARelativePathInItsFolder) {
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    EXPECT_EQ(record("nofolder"), -30);
    ASSERT_EQ(record("runs/r1"), 0);
    run();
    const std::string runFile = work_ + "/runs/r1.b5d";
    ASSERT_TRUE(fs::exists(runFile)) << "not under the folder it names";
    EXPECT_FALSE(fs::exists(work_ + "/runs/runs"));
    std::ifstream in(runFile);
    std::string label, dump;
    in >> label >> dump;
    EXPECT_EQ(label, "SIMT8PSD_1001");
    EXPECT_TRUE(fs::exists(work_ + "/runs/" + dump)) << dump;
    fs::remove(runFile);
    run();
    EXPECT_FALSE(fs::exists(runFile)) << "a second start without command 21 records nothing";
}

TEST_F(ServerRunFiles, LoadingARunAddsItsBoardsUpToTheFirstBadLine) {
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    ASSERT_EQ(record("runs/r1"), 0);
    run();
    ASSERT_EQ(call(client_, 19).result, 0); // also back to the working folder
    EXPECT_EQ(call(client_, 22, {bytes("runs/none")}).result, -28);
    ASSERT_EQ(call(client_, 19).result, 0);

    std::string label, dump;
    std::ifstream(work_ + "/runs/r1.b5d") >> label >> dump;
    std::ofstream(work_ + "/runs/three.b5d") << label << " " << dump << "\nX_1 missing.dat\n"
                                             << label << " " << dump << "\n";
    const Reply loaded = call(client_, 22, {bytes("runs/three")});
    EXPECT_EQ(loaded.result, -7);
    EXPECT_EQ(call(client_, 6, {int32_t{0}}).result, 0) << "the first board stays added";
    EXPECT_EQ(call(client_, 6, {int32_t{1}}).result, -11);

    ASSERT_EQ(call(client_, 19).result, 0);
    const Reply good = call(client_, 22, {bytes(work_ + "/runs/r1")});
    ASSERT_EQ(good.result, 0);
    EXPECT_EQ(as<std::vector<uint16_t>>(good, 0), (std::vector<uint16_t>{0}));
}

} // namespace
} // namespace srvtest
