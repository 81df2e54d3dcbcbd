// A run whose folder is on a full file system: the controller hears it
// once, the log names the files, the remote stop is not answered "Success",
// and the program goes on and ends normally.
#include <gtest/gtest.h>

#include <filesystem>

#include "OnlineRunFixture.h"
#include "velktest/FullFileSystem.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

size_t occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(OnlineRun, AFullRunFolderIsToldOnceAndItsStopIsNoSuccess) {
    const std::filesystem::path run = dir_.file("project/DAQ/full");
    std::filesystem::create_directories(run);
    const velktest::FullFileSystem full(run.string(), {"RAW", "UNFILTERED", "FILTERED", "OTHER"});
    if (!full.mounted())
        GTEST_SKIP() << full.skipReason();
    ASSERT_NO_FATAL_FAILURE(startPlotOnline(
        run, {"SET:::RUNID:full", "SET:::OUTPUTDATAFOLDER:" + run.string(), "SET:::PDFREPORT:true",
              "SET:::SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY:true"}));

    std::unique_ptr<HttpConnection> start;
    ASSERT_NO_FATAL_FAILURE(requestOnceOnline(start, "/merovix/start", "START_ACQUISITION\n"));
    ASSERT_TRUE(command("9 i32:-1 u32:0 i8:1 i8:0", "9 0"));
    ASSERT_TRUE(plot_.writeLine("START_ACQUISITION"));
    EXPECT_EQ(start->statusLine(), "HTTP/1.1 200 OK");

    HttpConnection stop(httpPort_);
    ASSERT_TRUE(stop.request("/merovix/stop"));
    ASSERT_TRUE(plot_.waitFor("STOP_ACQUISITION\n", 10s)) << plot_.output();
    ASSERT_TRUE(command("10 i32:-1 u32:0", "10 0"));
    ASSERT_TRUE(plot_.writeLine("STOP_ACQUISITION"));
    EXPECT_EQ(stop.statusLine(), "HTTP/1.1 500 Internal Server Error");

    const std::string popup =
        "\nPOPUP:ERROR:services.handlers.popupoutputhandler.error.output.write:Cannot write "
        "output file " + run.string() + "/";
    ASSERT_TRUE(plot_.waitFor(popup, 10s)) << plot_.output();
    // The pop-up comes with the first failure; the other files are written after it.
    for (const char *file : {"RAW/DataR_full.BIN", "full_info.txt", "full.pdf"})
        EXPECT_TRUE(fileGets(plotLog(), "Cannot write output file " + run.string() + "/" + file))
            << file << "\n" << readFile(plotLog());

    ASSERT_TRUE(plot_.writeLine("QUIT"));
    EXPECT_EQ(plot_.waitExit(20s), std::optional<int>(0)) << plot_.output();
    EXPECT_EQ(occurrences(plot_.output(), "POPUP:ERROR:services.handlers.popupoutputhandler."
                                          "error.output.write"),
              1u);
    ASSERT_TRUE(controller_.writeLine("24"));
    EXPECT_TRUE(server_.waitExit(20s).has_value());
}

} // namespace
} // namespace e2e
