// The real MerovixPlot against a fake dispatcher, importing a foreign list
// as the controller does: the probe's line, the project folder, the commit
// with the calibration lines, then replays started by the controller's
// pause and start lines, and QUIT in the middle of a replay.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ChildProcess.h"
#include "velktest/FakeDispatcher.h"
#include "velktest/TempDir.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::size_t count(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class ListImport : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.file("project/.merovix"));
        fs::copy_file(VELK_PLOT_SETTINGS, dir_.file("project/.merovix/settings.xml"));
        for (const char *level : {"RAW", "UNFILTERED", "FILTERED"})
            fs::create_directories(dir_.file(level));
        ChildProcess::Options o;
        o.args = {MEROVIXPLOT_PATH, dir_.path(), "127.0.0.1", std::to_string(dispatcher_.port())};
        o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
        o.cwd = dir_.path(); // the run's files go there
        ASSERT_TRUE(plot_.start(o));
        ASSERT_TRUE(plot_.waitFor("*", 10s)) << plot_.output();
    }

    // Board 0, channels 0 to 2, with raw and calibrated energies: each
    // channel calibrated at (channel + 1) * 0.25 keV per ADC channel.
    std::string writeBinList(int events) {
        const std::string path = dir_.file("foreign.BIN");
        std::ofstream out(path, std::ios::binary);
        out.write("\xD3\xB5", 2);
        for (int i = 0; i < events; ++i) {
            char r[26] = {};
            const uint16_t channel = static_cast<uint16_t>(i % 3);
            const uint64_t ts = 1000ULL * static_cast<uint64_t>(i + 1);
            const uint16_t energy = static_cast<uint16_t>(50 + i % 4000);
            const double calibrated = (channel + 1) * 0.25 * energy;
            std::memcpy(r + 2, &channel, 2);
            std::memcpy(r + 4, &ts, 8);
            std::memcpy(r + 12, &energy, 2);
            std::memcpy(r + 14, &calibrated, 8);
            out.write(r, sizeof r);
        }
        return path;
    }

    // The RAW list files of the run folder by channel (the name up to its run id).
    std::map<std::string, std::string> rawLists() const {
        std::map<std::string, std::string> lists;
        for (const auto &entry : fs::directory_iterator(dir_.file("RAW"))) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Data", 0) != 0 || name.size() < 4 ||
                name.compare(name.size() - 4, 4, ".BIN") != 0)
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            lists[name.substr(0, name.find("_run_"))] = bytes.str();
        }
        return lists;
    }
    // Records in the RAW lists: (size - header) / record.
    std::size_t rawRecords() const {
        std::size_t records = 0;
        for (const auto &[channel, bytes] : rawLists())
            if (bytes.size() >= 2)
                records += (bytes.size() - 2) / 33; // E, C, S and the trace part
        return records;
    }

    // The run's files are written after END_ANALYSIS: until the RAW lists
    // hold n records.
    bool waitForRawRecords(std::size_t n, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (rawRecords() != n) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            plot_.waitFor("\n\n\n", 20ms); // reads on while the files close
        }
        return true;
    }

    // Until the output holds text n times.
    bool waitForCount(const std::string &text, std::size_t n, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (count(plot_.output(), text) < n) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            plot_.waitFor("\n\n\n", 50ms); // reads on while nothing of the kind comes
        }
        return true;
    }

    void importAndCommit(const std::string &file) {
        ASSERT_TRUE(plot_.writeLine("IMPORT_LIST:" + file));
        ASSERT_TRUE(plot_.waitFor("IMPORTED_LIST_INFO:", 60s)) << plot_.output();
        ASSERT_TRUE(plot_.writeLine("SET:::PROJECTFOLDER:" + dir_.file("project")));
        ASSERT_TRUE(plot_.waitFor("IMPORTED_LIST:TRUE", 20s)) << plot_.output();
        ASSERT_TRUE(plot_.writeLine("COMMIT_COMPLETE"));
    }

    velktest::TempDir dir_;
    velktest::FakeDispatcher dispatcher_;
    ChildProcess plot_;
};

} // namespace

TEST_F(ListImport, ImportProbeCommitAndTwoReplaysOfTheSameEvents) {
    importAndCommit(writeBinList(300));
    ASSERT_TRUE(plot_.waitFor("SET:1201-0-0:2:SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:keV", 20s))
        << plot_.output();
    const std::string probed = plot_.output();
    EXPECT_NE(probed.find("IMPORTED_LIST_INFO:1:3:FALSE:FALSE:FALSE:1:9\n"), std::string::npos)
        << probed;
    EXPECT_NE(probed.find("SET:1201-0-0:1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:0.5\n"),
              std::string::npos)
        << probed;
    std::map<std::string, std::string> firstLists;
    for (std::size_t replay = 1; replay <= 2; ++replay) {
        for (const auto &entry : fs::directory_iterator(dir_.file("RAW")))
            fs::remove(entry.path());
        // No line presses Start: the controller's pause starts the reprocess.
        ASSERT_TRUE(plot_.writeLine("PAUSE_ACQUISITION"));
        ASSERT_TRUE(plot_.writeLine("START_ACQUISITION"));
        ASSERT_TRUE(waitForCount("END_ANALYSIS\n", replay, 60s)) << plot_.output();
        const std::string out = plot_.output();
        EXPECT_EQ(count(out, "END_OF_RUN\n"), replay);
        EXPECT_LT(out.rfind("END_OF_RUN\n"), out.rfind("END_ANALYSIS\n"));
        EXPECT_TRUE(waitForRawRecords(300, 20s)) << replay << ": " << rawRecords();
        if (replay == 1)
            firstLists = rawLists();
        else
            EXPECT_EQ(rawLists(), firstLists);
    }
    ASSERT_TRUE(plot_.writeLine("QUIT"));
    EXPECT_EQ(plot_.waitExit(20s), std::optional<int>(0)) << plot_.output();
}

TEST_F(ListImport, QuitInTheMiddleOfAReplayEndsItAndExits) {
    importAndCommit(writeBinList(400000));
    ASSERT_TRUE(plot_.waitFor("SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM", 20s)) << plot_.output();
    ASSERT_TRUE(plot_.writeLine("PAUSE_ACQUISITION"));
    ASSERT_TRUE(plot_.writeLine("START_ACQUISITION"));
    ASSERT_TRUE(plot_.writeLine("QUIT"));
    EXPECT_EQ(plot_.waitExit(60s), std::optional<int>(0)) << plot_.output();
    const std::string out = plot_.output();
    EXPECT_EQ(count(out, "END_OF_RUN\n"), 1u) << out;
    EXPECT_EQ(count(out, "END_ANALYSIS\n"), 1u) << out;
    EXPECT_LT(rawRecords(), 400000u);
}

} // namespace e2e
