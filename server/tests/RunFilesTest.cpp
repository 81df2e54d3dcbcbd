// Run control over the commands port: handle checks of start, run
// recording (armed once, relative paths kept relative to the server's
// folder) and loading a recorded run as replay boards.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

#include "ServerProcess.h"
#include "TestValues.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The commands carry paths as lists of int8_t, so names are converted before they go into a
// request.
std::vector<int8_t> bytes(const std::string &text) {
    return {text.begin(), text.end()};
}

// The server resolves relative paths against the work folder in its own directory, so "runs/r1"
// ends up at work_ + "/runs/r1.b5d". SetUp adds no board; each test adds those it needs, and the
// first one relies on starting with none.
class ServerRunFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.startReady());
        client_ = server_.connect();
        ASSERT_TRUE(client_.connected());
        work_ = server_.dir().path() + "/work";
        // The runs folder must exist before a recording is armed, as the tests place their run
        // files in it.
        fs::create_directories(work_ + "/runs");
    }
    // The defaults, handle -1 with all = 1, start the added boards together. With all = 0 the
    // handle picks one board and must name one that exists.
    int16_t start(int32_t handle = -1, int8_t all = 1) {
        return call(client_, 9, {handle, uint32_t{0}, all, int8_t{0}}).result;
    }
    int16_t stop() { return call(client_, 10, {int32_t{-1}, uint32_t{0}}).result; }
    // The leading 1 arms a recording for the next start; the server adds the .b5d ending to the
    // path.
    int16_t record(const std::string &path) {
        return call(client_, 21, {int8_t{1}, bytes(path)}).result;
    }
    // A short run of the added boards.
    void run() {
        // An ASSERT in a helper leaves just the helper: after a failed start the calling test
        // still goes on to its next line.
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
    // Only board 1 is started here, yet the stop for handle -1 that follows still answers 0 with
    // board 0 idle.
    EXPECT_EQ(start(1, 0), 0) << "one board of two";
    EXPECT_EQ(stop(), 0);
}

TEST_F(ServerRunFiles, RecordingIsArmedOnceAndKeepsARelativePathInItsFolder) {
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    // No folder, no name, a line end in the name or in the folder.
    for (const std::string &refused : std::vector<std::string>{
             "nofolder", "runs/", work_ + "/runs/", "runs/r\n1", "runs\n/r1"})
        EXPECT_EQ(record(refused), -30) << refused;
    ASSERT_EQ(record("runs/r1"), 0);
    run();
    const std::string runFile = work_ + "/runs/r1.b5d";
    ASSERT_TRUE(fs::exists(runFile)) << "not under the folder it names";
    // A runs/runs folder would mean that the relative path had been applied a second time from
    // inside the folder it names.
    EXPECT_FALSE(fs::exists(work_ + "/runs/runs"));
    std::ifstream in(runFile);
    std::string label, dump;
    in >> label >> dump;
    EXPECT_EQ(label, "SIMT8PSD_1001");
    EXPECT_TRUE(fs::exists(work_ + "/runs/" + dump)) << dump;
    // The file is removed so that its return would give away a recording that was still armed at
    // the second start.
    fs::remove(runFile);
    run();
    EXPECT_FALSE(fs::exists(runFile)) << "a second start without command 21 records nothing";
}

TEST_F(ServerRunFiles, LoadingARunAddsItsBoardsUpToTheFirstBadLine) {
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    ASSERT_EQ(record("runs/r1"), 0);
    run();
    ASSERT_EQ(call(client_, 19).result, 0); // also back to the working folder
    // There is no none.b5d, so the load fails with -28. Command 19 is sent after the failure as
    // well, so the next relative path starts from the working folder again.
    EXPECT_EQ(call(client_, 22, {bytes("runs/none")}).result, -28);
    ASSERT_EQ(call(client_, 19).result, 0);

    std::string label, dump;
    std::ifstream(work_ + "/runs/r1.b5d") >> label >> dump;
    // The first line is good, the second names a missing dump and the third is good again. Loading
    // stops at the second with -7, so board 0 exists and board 1 does not: nothing is undone, and
    // the third line is not reached.
    std::ofstream(work_ + "/runs/three.b5d") << label << " " << dump << "\nX_1 missing.dat\n"
                                             << label << " " << dump << "\n";
    const Reply loaded = call(client_, 22, {bytes("runs/three")});
    EXPECT_EQ(loaded.result, -7);
    EXPECT_EQ(call(client_, 6, {int32_t{0}}).result, 0) << "the first board stays added";
    EXPECT_EQ(call(client_, 6, {int32_t{1}}).result, -11);

    ASSERT_EQ(call(client_, 19).result, 0);
    // An absolute path works too, and the reply lists the handles of the boards it added, here
    // just 0.
    const Reply good = call(client_, 22, {bytes(work_ + "/runs/r1")});
    ASSERT_EQ(good.result, 0);
    EXPECT_EQ(as<std::vector<uint16_t>>(good, 0), (std::vector<uint16_t>{0}));
}

// The dump file a run file names on its first line.
std::string firstDump(const std::string &runFile) {
    // If the run file cannot be opened, both reads fail and the result is an empty string, which
    // AFullDiskFailsTheStopAndNamesTheDump checks for.
    std::string label, dump;
    std::ifstream(runFile) >> label >> dump;
    return dump;
}

TEST_F(ServerRunFiles, TwoRunsWithinOneSecondKeepBothRecordings) {
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    ASSERT_EQ(record(work_ + "/runs/a"), 0);
    // A run lasts little more than 200 ms, so both starts usually fall within one second. A dump
    // name told apart by seconds alone would then repeat, and the second run would overwrite the
    // first. Each run needs its own arming.
    run();
    ASSERT_EQ(record(work_ + "/runs/b"), 0);
    run();
    const std::string a = firstDump(work_ + "/runs/a.b5d");
    const std::string b = firstDump(work_ + "/runs/b.b5d");
    EXPECT_NE(a, b) << "each run file names its own dump";
    ASSERT_EQ(call(client_, 19).result, 0);
    // Loading both runs shows that neither dump was damaged by the other. The boards are closed in
    // between, so each load starts without any.
    for (const char *run : {"a", "b"}) {
        const Reply loaded = call(client_, 22, {bytes(work_ + "/runs/" + run)});
        EXPECT_EQ(loaded.result, 0) << run;
        ASSERT_EQ(call(client_, 19).result, 0);
    }
}

TEST_F(ServerRunFiles, DumpNamesOutsideTheRunFolderAreRefused) {
    fs::create_directories(work_ + "/runs/sub");
    // The names climb out at once, are absolute, go down and then climb further, or are a bare
    // parent folder. "sub/../../x.dat" read from runs/sub leads to runs/x.dat, one level too high.
    // The answer is -10, not the -7 of a dump that is merely missing.
    for (const char *name : {"../../etc/passwd", "/etc/passwd", "sub/../../x.dat", ".."}) {
        std::ofstream(work_ + "/runs/sub/bad.b5d") << "X_1 " << name << "\n";
        EXPECT_EQ(call(client_, 22, {bytes(work_ + "/runs/sub/bad")}).result, -10) << name;
        EXPECT_EQ(call(client_, 6, {int32_t{0}}).result, -11) << "no board added";
        ASSERT_EQ(call(client_, 19).result, 0);
    }
}

TEST_F(ServerRunFiles, FifosAreRefusedWithoutBlockingTheCommandsPort) {
    const std::string fifo = work_ + "/runs/fifo";
    // Opening a FIFO for reading or writing normally waits for the other end. Nobody opens it
    // here, so a server that waited would leave the command unanswered and the test hanging.
    ASSERT_EQ(mkfifo((fifo + ".b5d").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((fifo + ".dat").c_str(), 0600), 0);
    EXPECT_EQ(call(client_, 22, {bytes(fifo)}).result, -17) << "a FIFO as run file";
    EXPECT_EQ(call(client_, 20, {bytes(fifo + ".dat")}).result, -7) << "a FIFO as dump file";
    ASSERT_EQ(call(client_, 4, connection(0, 0)).result, 0);
    // Arming accepts the path; it is the start, which has to create the run file, that meets the
    // FIFO and answers -17.
    ASSERT_EQ(record(fifo), 0);
    EXPECT_EQ(start(), -17) << "a FIFO where the run file goes";
    EXPECT_EQ(stop(), 0);
}

// A board whose model name holds a blank and a slash.
constexpr const char *kOddModelBench = R"([board]
link = 0
model = A B/C
model_number = 5708
serial = 77
family = 3
amc = 131.12
)";

TEST(ServerRunFilesOddModel, ARunOfABoardWithABlankInItsModelLoadsAgain) {
    TempDir bench;
    writeFile(bench.file("bench.txt"), kOddModelBench);
    ServerProcess server(Env{{"VELKSIM_BENCH", bench.file("bench.txt")}});
    ASSERT_TRUE(server.startReady());
    auto client = server.connect();
    ASSERT_EQ(call(client, 4, connection(0, 0)).result, 0);
    const std::string run = bench.file("odd");
    ASSERT_EQ(call(client, 21, {int8_t{1}, bytes(run)}).result, 0);
    ASSERT_EQ(call(client, 9, {int32_t{-1}, uint32_t{0}, int8_t{1}, int8_t{0}}).result, 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(call(client, 10, {int32_t{-1}, uint32_t{0}}).result, 0);
    std::string label, dump;
    std::ifstream(run + ".b5d") >> label >> dump;
    // Blank and slash both become underscores, so "A B/C" with serial 77 gives "A_B_C_77". A blank
    // left in would end the label early, since label and dump name are separated by one, and a
    // slash in the dump name would point into another folder.
    EXPECT_EQ(label, "A_B_C_77");
    EXPECT_EQ(dump.find('/'), std::string::npos) << dump;
    ASSERT_EQ(call(client, 19).result, 0);
    const Reply loaded = call(client, 22, {bytes(run)});
    EXPECT_EQ(loaded.result, 0);
    EXPECT_EQ(as<std::vector<uint16_t>>(loaded, 0).size(), 1u);
}

// A disk that fills during the run: the stop says so, and the log names
// the incomplete dump. The file-size limit and the ignored SIGXFSZ pass to
// the server process.
TEST(ServerRunFilesDisk, AFullDiskFailsTheStopAndNamesTheDump) {
    ServerProcess server;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // The soft limit alone is lowered, to 48 * 1024 = 49152 bytes per file, so the process may
    // raise it again afterwards.
    small.rlim_cur = 48 * 1024;
    // By default SIGXFSZ ends a process that writes past the limit. When it is ignored the write
    // fails with an error instead, as it would on a full disk. The child inherits both settings,
    // so they must be in place before startReady.
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool started = server.startReady();
    // The limit and the signal are restored before started is checked, so a failed start cannot
    // leave the test process limited. The running server keeps what it inherited.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(started);
    auto client = server.connect();
    ASSERT_EQ(call(client, 4, connection(0, 0)).result, 0);
    const std::string run = server.dir().file("full");
    ASSERT_EQ(call(client, 21, {int8_t{1}, bytes(run)}).result, 0);
    ASSERT_EQ(call(client, 9, {int32_t{-1}, uint32_t{0}, int8_t{1}, int8_t{0}}).result, 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(call(client, 10, {int32_t{-1}, uint32_t{0}}).result, -27);
    const std::string dump = firstDump(run + ".b5d");
    // Needed before the search below: find with an empty string succeeds on any log.
    ASSERT_FALSE(dump.empty());
    EXPECT_NE(server.log("SRVBoardThreadLog.txt").find(dump), std::string::npos);
}

} // namespace
} // namespace srvtest
