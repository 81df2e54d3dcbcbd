// Two runs from a job file on the simulated bench: the plot program's job
// entry chooses the file in the jobs panel and presses Play; the test plays
// the controller, answering each parameter with "COMMIT_COMPLETE" and each
// start and stop request by starting or stopping the server and confirming.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "RunFilesCheck.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both forms of the set-parameters step, so that both are read from a file.
constexpr const char *kTwoRunsJob = R"(<?xml version="1.0" encoding="UTF-8"?>
<MerovixJobsXML version="0.0">
    <Job name="Two runs">
        <CmdSetParameter name="runId" value="jobA"/>
        <CmdStart/>
        <Sleep msec="2000"/>
        <CmdStop/>
        <CmdSetParameters>
            <Parameter name="runId" value="jobB"/>
        </CmdSetParameters>
        <CmdStart/>
        <Sleep msec="2000"/>
        <CmdStop/>
    </Job>
</MerovixJobsXML>
)";

// The plot program's requests to the controller, in order.
std::vector<std::string> requests(const std::string &output) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("SET:::runId:", 0) == 0 || line == "START_ACQUISITION" ||
            line == "STOP_ACQUISITION")
            found.push_back(line);
    }
    return found;
}

class JobRun : public OnlineRun {
protected:
    // What the plot program wrote and the entry reported, for a failure's message.
    std::string diagnostics() { return plot_.output() + "\n--- report:\n" + readFile(report_); }

    // Answers the requests of the job's n-th run (from 1) as the controller
    // does; `delivered` gets the server's counts of the run.
    void answerRun(const std::string &runId, int n, std::map<ChannelKey, uint64_t> &delivered) {
        ASSERT_TRUE(waitForTimes(plot_, "SET:::runId:" + runId + "\n", 1, 30s)) << diagnostics();
        const fs::path run = makeRunFolder(runId);
        for (const std::string &line :
             {"SET:::RUNID:" + runId, "SET:::OUTPUTDATAFOLDER:" + run.string(),
              std::string("COMMIT_COMPLETE")})
            ASSERT_TRUE(plot_.writeLine(line));
        ASSERT_TRUE(waitForTimes(plot_, "START_ACQUISITION\n", n, 10s)) << diagnostics();
        ASSERT_TRUE(command("9 i32:-1 u32:0 i8:1 i8:0", "9 0", n));
        ASSERT_TRUE(plot_.writeLine("START_ACQUISITION"));
        ASSERT_TRUE(waitForTimes(plot_, "STOP_ACQUISITION\n", n, 20s)) << diagnostics();
        // The server prints a run's counts before it answers the stop.
        const size_t countsFrom = server_.output().size();
        ASSERT_TRUE(command("10 i32:-1 u32:0", "10 0", n));
        delivered = statLines(server_.output().substr(countsFrom));
        ASSERT_TRUE(plot_.writeLine("STOP_ACQUISITION"));
        ASSERT_TRUE(waitForTimes(plot_, "END_ANALYSIS\n", n, 30s)) << diagnostics();
    }

    const fs::path report_ = dir_.file("job-report.txt");
};

TEST_F(JobRun, TwoRunsFromAJobFileRunInJobOrderAndEachStepFinishesOnce) {
    const fs::path jobFile = dir_.file("project/two-runs.mjf");
    std::ofstream(jobFile) << kTwoRunsJob;

    ASSERT_NO_FATAL_FAILURE(
        startPlot(MEROVIXPLOT_JOB_ENTRY_PATH, {{"MEROVIX_TEST_JOB_FILE", jobFile.string()},
                                               {"MEROVIX_TEST_JOB_REPORT", report_.string()}}));
    ASSERT_TRUE(plot_.writeLine("SET:::RUNNINGMODE:ONLINE"));
    ASSERT_TRUE(plot_.waitFor("SETRUNMODE:ONLINE\n", 10s)) << plot_.output();
    ASSERT_TRUE(plot_.writeLine("CONNECTED"));

    std::map<ChannelKey, uint64_t> deliveredA, deliveredB;
    ASSERT_NO_FATAL_FAILURE(answerRun("jobA", 1, deliveredA));
    ASSERT_NO_FATAL_FAILURE(answerRun("jobB", 2, deliveredB));
    for (int i = 0; i < 400 && !fs::exists(report_); ++i)
        std::this_thread::sleep_for(50ms);
    const std::string reported = readFile(report_);
    ASSERT_TRUE(plot_.writeLine("QUIT"));
    EXPECT_EQ(plot_.waitExit(20s), std::optional<int>(0)) << plot_.output();

    EXPECT_EQ(
        requests(plot_.output()),
        (std::vector<std::string>{"SET:::runId:jobA", "START_ACQUISITION", "STOP_ACQUISITION",
                                  "SET:::runId:jobB", "START_ACQUISITION", "STOP_ACQUISITION"}))
        << plot_.output();
    const std::string tick = "\u2713";
    EXPECT_EQ(reported, "loaded " + jobFile.string() + "\nstatus Stopped\nprogress 100\n" +
                            "step Set runId = jobA " + tick + "\nstep Start " + tick +
                            "\nstep Sleep 2 s " + tick + "\nstep Stop " + tick +
                            "\nstep Set runId = jobB " + tick + "\nstep Start " + tick +
                            "\nstep Sleep 2 s " + tick + "\nstep Stop " + tick + "\n");
    EXPECT_EQ(readFile(jobFile), kTwoRunsJob);
    expectRunHoldsDeliveredEvents(dir_.file("project/DAQ/jobA"), "jobA", deliveredA);
    expectRunHoldsDeliveredEvents(dir_.file("project/DAQ/jobB"), "jobB", deliveredB);
    const std::string log = readFile(plotLog());
    EXPECT_EQ(log.find(" error: "), std::string::npos) << log;
}

} // namespace
} // namespace e2e
