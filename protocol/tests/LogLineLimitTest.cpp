/*
 * Checks the line limiter mostly with invented times passed to admit() and flushEnded(), so a
 * window ends on an exact millisecond without sleeping; the threaded test alone runs on the real
 * clock. Summaries add to two global counters, which the fixture zeroes before each test. The
 * sources are locals, so their destructors take them off the process-wide list before the next
 * test starts.
 */
#include "logging/LogLineLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using velk::logging::LogLineLimit;

// What the summaries of the sources under test reported.
std::atomic<std::uint64_t> g_summarised{0};
std::atomic<int> g_summaries{0};

void countSummary(std::uint64_t heldBack) {
    g_summarised += heldBack;
    ++g_summaries;
}

class LogLineLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_summarised = 0;
        g_summaries = 0;
    }
};

// Lines admitted of `count` offered at `now`.
int admitted(LogLineLimit &limit, int count, std::uint64_t now) {
    int written = 0;
    for (int i = 0; i < count; ++i)
        written += limit.admit(now) ? 1 : 0;
    return written;
}

// More than a window above the initial start of 0, so a source's first line opens its window right
// here.
constexpr std::uint64_t kStart = 1'000'000;
constexpr std::uint64_t kWindow = LogLineLimit::kWindowMs;
constexpr int kLines = static_cast<int>(LogLineLimit::kLinesPerWindow);

TEST_F(LogLineLimitTest, WritesTheFirstLinesOfAWindowAndSummarisesTheRestBeforeTheNextLine) {
    LogLineLimit limit(countSummary);
    EXPECT_EQ(admitted(limit, 1000, kStart), kLines);
    // One millisecond before the end these ten still fall in the first window and join the 995
    // already held.
    EXPECT_EQ(admitted(limit, 10, kStart + kWindow - 1), 0);
    EXPECT_EQ(g_summaries, 0) << "the window has not ended";
    // The next line after the window: first the summary, then the line.
    EXPECT_TRUE(limit.admit(kStart + kWindow));
    EXPECT_EQ(g_summaries, 1);
    EXPECT_EQ(g_summarised, 1000u - kLines + 10u);
    // The line admitted just above took one of the new window's five places, so four are left.
    EXPECT_EQ(admitted(limit, kLines, kStart + kWindow + 1), kLines - 1);
    EXPECT_EQ(g_summaries, 1) << "nothing more was held back";
}

TEST_F(LogLineLimitTest, AQuietSourceWritesEveryLine) {
    LogLineLimit limit(countSummary);
    // Each step is exactly one window long, which is enough to open a new one, so no line is ever
    // held.
    for (std::uint64_t t = 0; t < 20; ++t)
        EXPECT_EQ(admitted(limit, kLines, kStart + t * kWindow), kLines);
    LogLineLimit::flushAll();
    EXPECT_EQ(g_summaries, 0);
}

TEST_F(LogLineLimitTest, AFloodThatStopsIsSummarisedAtTheNextFlushOnceItsWindowEnded) {
    LogLineLimit limit(countSummary);
    LogLineLimit other(countSummary);
    admitted(limit, 50, kStart);
    // A window starts with its source's own line, so this one ends 300 ms after the other. It
    // holds 7 - 5 = 2 lines, the first source 45.
    admitted(other, 7, kStart + 300);
    EXPECT_EQ(LogLineLimit::nextSummaryMs(), kStart + kWindow);
    LogLineLimit::flushEnded(kStart + kWindow - 1);
    EXPECT_EQ(g_summaries, 0);
    LogLineLimit::flushEnded(kStart + kWindow);
    EXPECT_EQ(g_summaries, 1);
    EXPECT_EQ(g_summarised, 45u);
    EXPECT_EQ(LogLineLimit::nextSummaryMs(), kStart + 300 + kWindow);
    LogLineLimit::flushEnded(kStart + 300 + kWindow);
    EXPECT_EQ(g_summarised, 47u);
    EXPECT_EQ(LogLineLimit::nextSummaryMs(), UINT64_MAX);
    LogLineLimit::flushEnded(kStart + 10 * kWindow);
    EXPECT_EQ(g_summaries, 2) << "a count is summarised once";
}

TEST_F(LogLineLimitTest, FlushAllAndDestructionLoseNoCount) {
    {
        LogLineLimit ending(countSummary);
        admitted(ending, 9, kStart);
    }
    EXPECT_EQ(g_summarised, 4u);
    LogLineLimit limit(countSummary);
    admitted(limit, 8, kStart);
    LogLineLimit::flushAll();
    // The 4 from the destroyed source plus 8 - 5 = 3 from this one, taken although its window has
    // not ended.
    EXPECT_EQ(g_summarised, 7u);
    EXPECT_EQ(LogLineLimit::nextSummaryMs(), UINT64_MAX);
}

// A summary that logs again (through a log layer that flushes at every
// line) neither deadlocks nor summarises twice.
LogLineLimit *g_reentered = nullptr;
void summaryThatLogs(std::uint64_t heldBack) {
    countSummary(heldBack);
    // Later than any window's end here, yet not UINT64_MAX, which would also take unended counts.
    // Inside an outer flush the per-thread flag makes this return before it locks the registry
    // mutex, which that flush already holds.
    LogLineLimit::flushEnded(UINT64_MAX - 1);
    if (g_reentered != nullptr)
        g_reentered->admit(kStart + 5 * kWindow);
}

TEST_F(LogLineLimitTest, ASummaryMayLogAgain) {
    LogLineLimit limit(summaryThatLogs);
    LogLineLimit second(countSummary);
    g_reentered = &second;
    admitted(limit, 6, kStart);
    admitted(second, 6, kStart);
    // New sources go to the head of the list, so second is flushed before limit. When limit's
    // summary then logs to second, no count is left there to report twice.
    LogLineLimit::flushEnded(kStart + kWindow);
    // Cleared while second still exists, so no later summary can reach a destroyed source.
    g_reentered = nullptr;
    EXPECT_EQ(g_summarised, 2u);
    EXPECT_EQ(g_summaries, 2);
}

TEST_F(LogLineLimitTest, ThreadsTogetherKeepEveryLineWrittenOrCounted) {
    LogLineLimit limit(countSummary);
    constexpr int kThreads = 8;
    constexpr int kEach = 20000;
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                if (limit.admit())
                    ++written;
                // Makes flushes compete with admissions on other threads, so a count could be lost
                // or taken twice if the locking failed.
                if (i % 1000 == 0)
                    LogLineLimit::flushEnded();
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    // Only after the joins is the last window's count final; written and summarised lines must
    // then add up to 8 * 20000 = 160000.
    LogLineLimit::flushAll();
    EXPECT_EQ(written + g_summarised, std::uint64_t{kThreads} * kEach);
    // A lower bound only, since a slow run spans several windows and writes up to five lines in
    // each.
    EXPECT_GE(written, kLines);
}

} // namespace
