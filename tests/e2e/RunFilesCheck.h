// The check of an online run's files against what the server delivered:
// every event in the RAW list and in the energy spectra, and each channel's
// output count in the run information file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

// What a channel's block of the run information, or its page of the report,
// says: its real time and its output rate.
struct ChannelTimes {
    double realTime = -1;   // seconds
    double outputRate = -1; // counts a second
};

// The channel sections of a text (the run information's blocks, the
// report's pages), cut at `separator`: each names its channel first
// ("<label>@<board>") and holds "Real time = h:mm:ss.zzz" and
// "Output counts = N ... (cps) = R" lines.
inline std::map<std::string, ChannelTimes> channelTimes(const std::string &text,
                                                        const std::string &separator) {
    std::map<std::string, ChannelTimes> channels;
    const std::regex name(R"((\S+@\S+))");
    const std::regex real(R"(Real time = (\d+):(\d+):(\d+(\.\d+)?))");
    const std::regex output(R"(Output counts = \d+.*\(cps\) = ([0-9.eE+-]+))");
    for (size_t from = 0; from < text.size();) {
        const size_t to = std::min(text.find(separator, from), text.size());
        const std::string section = text.substr(from, to - from);
        from = to + separator.size();
        std::smatch n, r, o;
        if (std::regex_search(section, n, name) && std::regex_search(section, r, real) &&
            std::regex_search(section, o, output))
            channels[n[1]] = {std::stod(r[1]) * 3600 + std::stod(r[2]) * 60 + std::stod(r[3]),
                              std::stod(o[1])};
    }
    return channels;
}

inline std::string pdfText(const std::filesystem::path &pdf) {
    std::string text;
    FILE *out = ::popen(("pdftotext -layout '" + pdf.string() + "' -").c_str(), "r");
    if (out == nullptr)
        return text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
        text.append(chunk, n);
    ::pclose(out);
    return text;
}

// Events counted up to the last point of a channel's count-rate file (its
// output rates times their intervals), and that point's time.
inline std::pair<double, double> countRateIntegral(const std::filesystem::path &other,
                                                   const std::string &channel) {
    for (const auto &entry : std::filesystem::directory_iterator(other)) {
        if (entry.path().filename().string().rfind(channel + "_MCSgraph_", 0) != 0)
            continue;
        std::ifstream in(entry.path());
        std::string line;
        std::getline(in, line);
        std::vector<std::string> titles;
        std::istringstream head(line);
        for (std::string title; std::getline(head, title, ';');)
            titles.push_back(title);
        const auto column = std::find(titles.begin(), titles.end(), "Output") - titles.begin();
        double counts = 0, last = 0;
        while (std::getline(in, line)) {
            std::vector<double> values;
            std::istringstream row(line);
            for (std::string value; std::getline(row, value, ';');)
                values.push_back(std::stod(value));
            if (values.size() != titles.size())
                break;
            if (values[0] > last)
                counts += values[size_t(column)] * (values[0] - last);
            last = values[0];
        }
        return {counts, last};
    }
    return {0, 0};
}

// Each channel's real time, in the run information and in the report, lies
// within 0.5 s of how long its boards ran (`ran`: at least, at most); the
// report's output rates are the run information's, and each board's output
// rate agrees with its count-rate files (up to their last point) within 5 %.
inline void expectTimesAndRatesAgree(const std::filesystem::path &run, const std::string &runId,
                                     std::pair<double, double> ran) {
    const auto info = channelTimes(readFile(run / (runId + "_info.txt")), "\n\n");
    const auto report = channelTimes(pdfText(run / (runId + ".pdf")), "\f");
    for (const auto &[label, channels] : kBoards) {
        double rate = 0, fromFiles = 0;
        for (unsigned c = 0; c < channels; ++c) {
            const std::string name = std::string(label) + std::to_string(c) + "@" + label;
            SCOPED_TRACE(runId + " " + name);
            ASSERT_EQ(info.count(name), 1u);
            ASSERT_EQ(report.count(name), 1u);
            const ChannelTimes &i = info.at(name);
            EXPECT_GT(i.realTime, ran.first - 0.5);
            EXPECT_LT(i.realTime, ran.second + 0.5);
            EXPECT_EQ(report.at(name).realTime, i.realTime);
            EXPECT_NEAR(report.at(name).outputRate, i.outputRate, 0.05 * i.outputRate);
            EXPECT_GT(i.outputRate, 0);
            const auto [counts, until] = countRateIntegral(run / "OTHER", name);
            ASSERT_GT(until, 0) << "no count-rate point";
            rate += i.outputRate;
            fromFiles += counts / until;
        }
        // Board sums: a second's counts of one channel are too few for 5 %.
        EXPECT_NEAR(fromFiles, rate, 0.05 * rate) << runId << " " << label;
    }
}

} // namespace e2e
