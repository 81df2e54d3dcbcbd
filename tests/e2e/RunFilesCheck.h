// The check of an online run's files against what the server delivered:
// every event in the RAW list and in the energy spectra, and each channel's
// output count in the run information file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "ListReadBack.h"
#include "OnlineRunFixture.h"
#include "ServerStat.h"

namespace e2e {

// The project's boards by server slot: label and channel count.
inline constexpr std::pair<const char *, unsigned> kBoards[] = {{"PSD", 8}, {"PHA", 16}};

// "Output counts = N" of each channel block ("<label>@<board>") of the run
// information file.
inline std::map<std::string, uint64_t> outputCounts(const std::string &info) {
    std::map<std::string, uint64_t> counts;
    const std::regex block(R"(\n(\S+@\S+)\n[^]*?\tOutput counts = (\d+);)");
    for (std::sregex_iterator it(info.begin(), info.end(), block), end; it != end; ++it)
        counts[(*it)[1]] = std::stoull((*it)[2]);
    return counts;
}

// The sum of a TXT spectrum's counts.
inline double spectrumSum(const std::filesystem::path &file) {
    std::ifstream in(file);
    double sum = 0, count = 0;
    while (in >> count)
        sum += count;
    return sum;
}

// The saved RAW energy spectrum of a channel ("<label>@<board>_EspectrumR_...").
inline std::filesystem::path energySpectrum(const std::filesystem::path &rawFolder,
                                            const std::string &channel) {
    for (const auto &entry : std::filesystem::directory_iterator(rawFolder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(channel + "_EspectrumR_", 0) == 0)
            return entry.path();
    }
    return {};
}

// The run `runId` in folder `run` holds each of the server's delivered
// events (its "STAT" counts of that run) once.
inline void expectRunHoldsDeliveredEvents(const std::filesystem::path &run,
                                          const std::string &runId,
                                          const std::map<ChannelKey, uint64_t> &delivered) {
    ASSERT_EQ(delivered.size(), 24u) << runId;
    const ListReadBack raw = ListReadBack::read(
        {QString::fromStdString((run / ("RAW/DataR_" + runId + ".BIN")).string())});
    ASSERT_TRUE(raw.ok) << runId;
    std::map<ChannelKey, uint64_t> listed;
    for (const ListReadBack::Record &r : raw.records)
        ++listed[{r.event.board, r.event.channel}];
    const std::map<std::string, uint64_t> output =
        outputCounts(readFile(run / (runId + "_info.txt")));
    uint64_t total = 0;
    for (unsigned b = 0; b < 2; ++b) {
        for (unsigned c = 0; c < kBoards[b].second; ++c) {
            const ChannelKey key{b, c};
            const std::string name =
                std::string(kBoards[b].first) + std::to_string(c) + "@" + kBoards[b].first;
            const uint64_t n = delivered.at(key);
            EXPECT_GT(n, 0u) << runId << " " << name;
            EXPECT_EQ(listed[key], n) << runId << " " << name;
            EXPECT_EQ(spectrumSum(energySpectrum(run / "RAW", name)), double(n))
                << runId << " " << name;
            EXPECT_EQ(output.count(name) ? output.at(name) : 0, n) << runId << " " << name;
            total += n;
        }
    }
    EXPECT_EQ(raw.records.size(), total) << runId;
}

} // namespace e2e
