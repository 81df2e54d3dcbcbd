// The first full online run: the server on the simulated bench, the plot
// program on the demo project, and the test as the controller (velkctl for
// the server, standard input and HTTP for the plot program). Every event the
// server delivered must be in the RAW list and in the energy spectra, and
// each channel's output count in the run information file must match.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "RunFilesCheck.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(OnlineRun, EveryDeliveredEventIsInTheRawListTheEnergySpectraAndTheRunInformation) {
    ASSERT_NO_FATAL_FAILURE(startPlotOnline());

    // Start over HTTP: refused until the program is online, then asked on
    // the program's output; the controller starts the server and confirms.
    std::unique_ptr<HttpConnection> start;
    ASSERT_NO_FATAL_FAILURE(requestOnceOnline(start, "/merovix/START", "START_ACQUISITION\n"));
    ASSERT_TRUE(command("9 i32:-1 u32:0 i8:1 i8:0", "9 0"));
    ASSERT_TRUE(plot_.writeLine("START_ACQUISITION"));
    EXPECT_EQ(start->statusLine(), "HTTP/1.1 200 OK");

    std::this_thread::sleep_for(1500ms); // the run itself
    HttpConnection stop(httpPort_);
    ASSERT_TRUE(stop.request("/merovix/STOP"));
    ASSERT_TRUE(plot_.waitFor("STOP_ACQUISITION\n", 10s)) << plot_.output();
    ASSERT_TRUE(command("10 i32:-1 u32:0", "10 0"));
    ASSERT_TRUE(plot_.writeLine("STOP_ACQUISITION"));
    ASSERT_TRUE(plot_.waitFor("END_ANALYSIS\n", 30s)) << plot_.output();
    ASSERT_TRUE(plot_.writeLine("QUIT"));
    EXPECT_EQ(plot_.waitExit(20s), std::optional<int>(0)) << plot_.output();
    ASSERT_TRUE(controller_.writeLine("24"));
    EXPECT_TRUE(server_.waitExit(20s).has_value());

    expectRunHoldsDeliveredEvents(run_, "run1", statLines(server_.output()));
    EXPECT_TRUE(fs::exists(run_ / "run1.pdf"));
    const std::string log = readFile(plotLog());
    EXPECT_EQ(log.find("Data of server board"), std::string::npos) << log;
}

} // namespace
} // namespace e2e
