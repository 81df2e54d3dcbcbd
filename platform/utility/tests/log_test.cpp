/*
 * Checks the logger by writing to files in a temporary folder and reading them back. Covered are
 * the line format, the level mask, references in file names, return codes and writing from several
 * threads. The level mask is shared state, so the fixture saves it before each test and restores
 * it afterwards.
 */
#include "velk_log.h"
#include "velktest/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using velktest::TempDir;

// A file that cannot be opened gives an empty list, so the callers' checks on the line count also
// catch a missing log.
std::vector<std::string> readLines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Tests that don't set a mask themselves rely on the initial one letting C_LOG_ERROR through.
class VelkLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(c_lgetsm(&savedMask_), 0);
        ASSERT_FALSE(dir_.path().empty());
    }
    void TearDown() override { c_lsetsm(savedMask_); }

    TempDir dir_;
    uint32_t savedMask_ = 0;
};

TEST_F(VelkLog, OneLineWithTimeLevelSourceAndLine) {
    const std::string file = dir_.file("a/VELKDPPLayer.log"); // folder made on demand
    const c_logpair_t pair = C_LOGPAIR(file.c_str(), "VELKDPPLayer");
    c_lsetsm(C_LOG_ERROR | C_LOG_WARNING);
    EXPECT_EQ(c_lprintf(&pair, C_LOG_ERROR, 120, "From %s: %s", "c_bdclear", "Generic error"), 0);
    EXPECT_EQ(c_lprintf(&pair, C_LOG_WARNING, 7, "two\r\nlines\n"), 0);
    const auto lines = readLines(file);
    // Fatal on mismatch, because the checks below index both lines.
    ASSERT_EQ(lines.size(), 2u);
    const std::regex first(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ERROR +)"
                           R"(\[VELKDPPLayer:120\] From c_bdclear: Generic error)");
    EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
    // The carriage return and the line feed each become a space, hence the two spaces. The message
    // still takes one line of the file, as the count above shows.
    EXPECT_NE(lines[1].find("WARNING [VELKDPPLayer:7] two  lines"), std::string::npos) << lines[1];
}

TEST_F(VelkLog, MaskedLevelsWriteNothing) {
    const std::string file = dir_.file("masked.txt");
    const c_logpair_t pair = C_LOGPAIR(file.c_str(), "src");
    ASSERT_EQ(c_lsetsm(C_LOG_ERROR | C_LOG_WARNING | C_LOG_INFO), 0);
    uint32_t mask = 0;
    ASSERT_EQ(c_lgetsm(&mask), 0);
    EXPECT_EQ(mask, 7u);
    // A masked message counts as success, not as an error, and does not even create the file.
    EXPECT_EQ(c_lprintf(&pair, C_LOG_DETAIL, 1, "dropped"), 0);
    // Level 0 has no bit in common with any mask.
    EXPECT_EQ(c_lprintf(&pair, 0, 1, "no level"), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    c_lsetsm(C_LOG_DETAIL);
    EXPECT_EQ(c_lprintf(&pair, C_LOG_ERROR, 1, "dropped too"), 0);
    // One level bit shared with the mask is enough, although C_LOG_ERROR is masked out here.
    EXPECT_EQ(c_lprintf(&pair, C_LOG_DETAIL | C_LOG_ERROR, 1, "kept"), 0);
    const auto lines = readLines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

TEST_F(VelkLog, FileNameReferencesAreExpanded) {
    // The value ends in a slash because the file name follows the reference directly.
    setenv("VELK_TEST_LOGPATH", (dir_.path() + "/").c_str(), 1);
    const c_logpair_t pair = C_LOGPAIR("$(VELK_TEST_LOGPATH)VELKDPPServerLog.txt", "VELKDPPServer");
    EXPECT_EQ(c_lprintf(&pair, C_LOG_ERROR, 3, "System Started."), 0);
    EXPECT_EQ(readLines(dir_.file("VELKDPPServerLog.txt")).size(), 1u);
    unsetenv("VELK_TEST_LOGPATH");
}

TEST_F(VelkLog, FailuresAreReported) {
    const c_logpair_t noFile = C_LOGPAIR(nullptr, "src");
    EXPECT_EQ(c_lprintf(nullptr, C_LOG_ERROR, 1, "x"), -1);
    EXPECT_EQ(c_lprintf(&noFile, C_LOG_ERROR, 1, "x"), -1);
    EXPECT_EQ(c_lgetsm(nullptr), -1);
    // The temporary stream is closed at the end of the statement, so the file exists before the
    // logger runs. As "plain" is a regular file, no log can be created beneath it, which gives -2
    // rather than the -1 for bad arguments.
    std::ofstream(dir_.file("plain")) << "not a folder";
    const std::string blocked = dir_.file("plain/log.txt");
    const c_logpair_t pair = C_LOGPAIR(blocked.c_str(), "src");
    EXPECT_EQ(c_lprintf(&pair, C_LOG_ERROR, 1, "x"), -2);
}

TEST_F(VelkLog, LinesOfThreadsNeverInterleave) {
    const std::string file = dir_.file("threads.txt");
    const c_logpair_t pair = C_LOGPAIR(file.c_str(), "T");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // pair is captured by reference, so the threads must be joined before it goes out of
        // scope.
        threads.emplace_back([&pair, t] {
            for (int i = 0; i < 200; ++i) {
                c_lprintf(&pair, C_LOG_ERROR, t, "thread %d line %d %s", t, i,
                          std::string(100, 'a' + t).c_str());
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    const auto lines = readLines(file);
    // 4 threads with 200 lines each; a lost or split line would change the count.
    ASSERT_EQ(lines.size(), 800u);
    // \1 requires the number in the message to equal the one in the source field, and \2{99}
    // requires 100 equal letters. Thread 2 writes only "c", so text mixed in from another thread
    // breaks the match.
    const std::regex shape(R"(.* \[T:(\d)\] thread \1 line \d+ ([a-d])\2{99})");
    for (const auto &line : lines) {
        ASSERT_TRUE(std::regex_match(line, shape)) << line;
    }
}

} // namespace
