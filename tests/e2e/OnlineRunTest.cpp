// The first full online run: the server on the simulated bench, the plot
// program on the demo project, and the test as the controller (velkctl for
// the server, standard input and HTTP for the plot program). Every event the
// server delivered must be in the RAW list and in the energy spectra, and
// each channel's output count in the run information file must match.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "ListReadBack.h"
#include "OnlineRunFixture.h"
#include "ServerStat.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The project's boards by server slot: label and channel count.
const std::pair<const char *, unsigned> kBoards[] = {{"PSD", 8}, {"PHA", 16}};

// "Output counts = N" of each channel block ("<label>@<board>") of the run
// information file.
std::map<std::string, uint64_t> outputCounts(const std::string &info) {
    std::map<std::string, uint64_t> counts;
    const std::regex block(R"(\n(\S+@\S+)\n[^]*?\tOutput counts = (\d+);)");
    for (std::sregex_iterator it(info.begin(), info.end(), block), end; it != end; ++it)
        counts[(*it)[1]] = std::stoull((*it)[2]);
    return counts;
}

// The sum of a TXT spectrum's counts.
double spectrumSum(const fs::path &file) {
    std::ifstream in(file);
    double sum = 0, count = 0;
    while (in >> count)
        sum += count;
    return sum;
}

// The saved RAW energy spectrum of a channel ("<label>@<board>_EspectrumR_...").
fs::path energySpectrum(const fs::path &rawFolder, const std::string &channel) {
    for (const auto &entry : fs::directory_iterator(rawFolder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(channel + "_EspectrumR_", 0) == 0)
            return entry.path();
    }
    return {};
}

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

    const std::map<ChannelKey, uint64_t> delivered = statLines(server_.output());
    ASSERT_EQ(delivered.size(), 24u) << server_.output();
    const ListReadBack raw =
        ListReadBack::read({QString::fromStdString((run_ / "RAW/DataR_run1.BIN").string())});
    ASSERT_TRUE(raw.ok);
    std::map<ChannelKey, uint64_t> listed;
    for (const ListReadBack::Record &r : raw.records)
        ++listed[{r.event.board, r.event.channel}];
    const std::map<std::string, uint64_t> output = outputCounts(readFile(run_ / "run1_info.txt"));
    uint64_t total = 0;
    for (unsigned b = 0; b < 2; ++b) {
        for (unsigned c = 0; c < kBoards[b].second; ++c) {
            const ChannelKey key{b, c};
            const std::string name =
                std::string(kBoards[b].first) + std::to_string(c) + "@" + kBoards[b].first;
            const uint64_t n = delivered.at(key);
            EXPECT_GT(n, 0u) << name;
            EXPECT_EQ(listed[key], n) << name;
            EXPECT_EQ(spectrumSum(energySpectrum(run_ / "RAW", name)), double(n)) << name;
            EXPECT_EQ(output.count(name) ? output.at(name) : 0, n) << name;
            total += n;
        }
    }
    EXPECT_EQ(raw.records.size(), total);
    EXPECT_TRUE(fs::exists(run_ / "run1.pdf"));
    const std::string log = readFile(plotLog());
    EXPECT_EQ(log.find("Data of server board"), std::string::npos) << log;
}

} // namespace
} // namespace e2e
