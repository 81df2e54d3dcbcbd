// The first full online run: the server on the simulated bench, the plot
// program on the demo project, and the test as the controller (velkctl for
// the server, standard input and HTTP for the plot program). Every event the
// server delivered must be in the RAW list and in the energy spectra, and
// each channel's output count in the run information file must match; its
// real time is how long the boards ran, and its rates agree with the report
// and the count-rate files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "RunFilesCheck.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(OnlineRun, EveryDeliveredEventIsInTheRawListTheEnergySpectraAndTheRunInformation) {
    ASSERT_NO_FATAL_FAILURE(startPlotOnline());

    ASSERT_NO_FATAL_FAILURE(runOnceAndQuit(run_ / "run1.pdf"));

    expectRunHoldsDeliveredEvents(run_, "run1", statLines(server_.output()));
    ASSERT_TRUE(fs::exists(run_ / "run1.pdf"));
    expectTimesAndRatesAgree(run_, "run1", boardsRan_);
    const std::string log = readFile(plotLog());
    EXPECT_EQ(log.find("Data of server board"), std::string::npos) << log;
}

// Pile-up on channel 2 of the PHA board, the bench's last.
class OnlineRunUnderSettings : public OnlineRun {
protected:
    std::string extraBench() const override { return "[channel 2]\npileup = 0.3\n"; }
};

// The records of one list file.
std::vector<ListReadBack::Record> records(const fs::path &file) {
    const ListReadBack list = ListReadBack::read({QString::fromStdString(file.string())});
    EXPECT_TRUE(list.ok) << file;
    return list.records;
}

bool anyFileStartsWith(const fs::path &folder, const std::string &prefix) {
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// The controller's lines shape a live run: an energy cut, pile-up rejection,
// COUPLES with a window wide enough to pair most events, add-back, one BIN
// list per channel and a relabelled channel.
TEST_F(OnlineRunUnderSettings, FilteredListsSpectraAndNamesFollowTheControllersLines) {
    // Add-back of the PSD board's channels 0 and 1, with the virtual channel's binning.
    std::string xml = readFile(settings());
    xml.insert(xml.find("<acquisitionMode>"),
               "<evtBldNCh>2</evtBldNCh>\n  <evtBldMajority>1</evtBldMajority>\n"
               "  <evtBldTimeWindow>1000</evtBldTimeWindow>\n  <virtualChannelsMemento>"
               "<evtBldChannels>0@1001-0-0</evtBldChannels>"
               "<evtBldChannels>1@1001-0-0</evtBldChannels></virtualChannelsMemento>\n"
               "  <virtualChannelEbin>1024</virtualChannelEbin>\n"
               "  <virtualChannelPSDbin>100</virtualChannelPSDbin>\n"
               "  <virtualChannelTbin>100</virtualChannelTbin>\n"
               "  <virtualChannelTmax>1000</virtualChannelTmax>\n"
               "  <virtualChannelTOFbin>100</virtualChannelTOFbin>\n"
               "  <virtualChannelTOFmin>-100</virtualChannelTOFmin>\n"
               "  <virtualChannelTOFmax>100</virtualChannelTOFmax>\n"
               "  <virtualChannelE2dbin>256</virtualChannelE2dbin>\n"
               "  <virtualChannelPSD2dbin>100</virtualChannelPSD2dbin>\n  ");
    std::ofstream(settings()) << xml;

    const fs::path run = dir_.file("project/DAQ/run2");
    ASSERT_NO_FATAL_FAILURE(startPlotOnline(run, {"SET:::RUNID:run2", "SET:::OUTPUTDATAFOLDER:" + run.string(),
                    "SET:::SAVEFILTERED:true", "SET:::SAVINGOPTIONLIST:NCHFILES",
                    "SET:::FILEFORMATLIST:BIN", "SET:::SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY:true",
                    "SET:1001-0-0:1:SW_PARAMETER_CH_LABEL:Front",
                    "SET:1002-1-0:3:SW_PARAMETER_CH_ENERGYLOWCUT:200",
                    "SET:1002-1-0:3:SW_PARAMETER_CH_ENERGYHIGHCUT:1500",
                    "SET:1002-1-0:3:SW_PARAMETER_CH_ENERGYCUTENABLE:true",
                    "SET:1002-1-0:2:SW_PARAM_CH_PUR_ENABLE:true", "SET:::COINCIDENCEWINDOW:5000",
                    "SET:::COINCIDENCEMODE:COUPLES", "SET:::EVTBLDMODE:ADDBACK",
                    "SET:::VIRTUALCHANNELEBIN:2048"}));
    ASSERT_NO_FATAL_FAILURE(runOnceAndQuit());

    // The relabelled channel names its files; its old name names none.
    EXPECT_TRUE(fs::exists(run / "FILTERED/DataF_Front@PSD_run2.BIN"));
    EXPECT_FALSE(fs::exists(run / "RAW/DataR_PSD1@PSD_run2.BIN"));
    EXPECT_TRUE(anyFileStartsWith(run / "FILTERED", "Front@PSD_EspectrumF_"));

    // COUPLES: every pair fills both of its channels at FILTERED.
    const auto raw2 = records(run / "RAW/DataR_PHA2@PHA_run2.BIN");
    const auto raw3 = records(run / "RAW/DataR_PHA3@PHA_run2.BIN");
    const auto filtered2 = records(run / "FILTERED/DataF_PHA2@PHA_run2.BIN");
    const auto filtered3 = records(run / "FILTERED/DataF_PHA3@PHA_run2.BIN");
    ASSERT_FALSE(filtered3.empty());
    EXPECT_EQ(filtered2.size(), filtered3.size());
    EXPECT_EQ(records(run / "FILTERED/DataF_PSD0@PSD_run2.BIN").size(),
              records(run / "FILTERED/DataF_Front@PSD_run2.BIN").size());

    // The energy cut of channel 3 keeps FILTERED energies inside its edges.
    auto outsideCut = [](const ListReadBack::Record &r) {
        return r.event.energy < 200 || r.event.energy > 1500;
    };
    EXPECT_TRUE(std::any_of(raw3.begin(), raw3.end(), outsideCut));
    EXPECT_TRUE(std::none_of(filtered3.begin(), filtered3.end(), outsideCut));

    // Pile-up events of channel 2 reach RAW but not FILTERED.
    auto pileUp = [](const ListReadBack::Record &r) { return (r.event.flags & 0x8000u) != 0; };
    EXPECT_TRUE(std::any_of(raw2.begin(), raw2.end(), pileUp));
    EXPECT_TRUE(std::none_of(filtered2.begin(), filtered2.end(), pileUp));

    // Add-back builds the virtual channel's FILTERED spectrum.
    EXPECT_TRUE(anyFileStartsWith(run / "FILTERED", "0@AddBack_EspectrumF_"));
    const std::string log = readFile(plotLog());
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}


} // namespace
} // namespace e2e
