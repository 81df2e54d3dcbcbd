/*
 * Checks the bench parser on the built-in text and on short texts written here. Accepted texts are
 * compared field by field; refused ones must return false, mostly with a message that names the
 * line at fault. No board is created, so these tests cover only the parsed configuration.
 */
#include "bench.h"

#include <gtest/gtest.h>

using namespace velksim;

TEST(VelkSimBench, DefaultBenchHasPsdAndPhaBoards) {
    Bench bench;
    std::string error;
    ASSERT_TRUE(parseBench(defaultBenchText(), bench, error)) << error;
    // Asserted, not expected, because the indexing below would be out of bounds with fewer boards.
    ASSERT_EQ(bench.boards.size(), 2u);
    const BoardConfig &psd = bench.boards[0];
    EXPECT_EQ(psd.link, 0u);
    EXPECT_EQ(psd.channels, 8u);
    EXPECT_EQ(psd.dppCode, 131u);
    EXPECT_EQ(psd.path, "sim:0");
    EXPECT_DOUBLE_EQ(psd.channel[7].neutronFraction, 0.3);
    EXPECT_EQ(psd.channel[7].polarity, Polarity::Negative);
    const BoardConfig &pha = bench.boards[1];
    EXPECT_EQ(pha.link, 1u);
    EXPECT_EQ(pha.channels, 16u);
    EXPECT_EQ(pha.dppCode, 139u);
    EXPECT_EQ(pha.dppRevision, 140u);
    EXPECT_EQ(pha.channel[15].lines.size(), 3u);
}

// The section for channel 2 comes before the one for all channels, so a parser that simply applied
// sections in text order would end with rate 50 on channel 2.
TEST(VelkSimBench, ChannelSectionsOverrideBoardDefaultsWhateverTheirOrder) {
    Bench bench;
    std::string error;
    ASSERT_TRUE(parseBench("[board]\namc = 128.70\nchannels = 4\n"
                           "[channel 2]\nrate = 10\nlines = 100:1, 200:3\n"
                           "[channel *]\nrate = 50 # all channels\n",
                           bench, error))
        << error;
    const BoardConfig &b = bench.boards.at(0);
    EXPECT_DOUBLE_EQ(b.channel[0].rateHz, 50);
    EXPECT_DOUBLE_EQ(b.channel[2].rateHz, 10);
    ASSERT_EQ(b.channel[2].lines.size(), 2u);
    EXPECT_DOUBLE_EQ(b.channel[2].lines[1].weight, 3);
}

// Lines count from 1. A fault in a single setting names its own line, while one that shows only
// once the board is complete, such as a missing amc, names the line of the section header.
TEST(VelkSimBench, RefusalsNameTheLine) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"[board]\namc = 131.1\ncolour = red\n", "line 3: bad board setting 'colour = red'"},
        {"[board]\namc = 131.1\nchannels = 65\n", "line 3: bad board setting"},
        {"[board]\namc = 150.1\n", "line 2: bad board setting 'amc = 150.1'"},
        {"[board]\namc = 131\n", "line 2"},
        {"[board]\nmodel = SIM\n", "line 1: board without amc firmware release"},
        {"[board]\namc = 135.1\nchannels = 12\n", "line 1: group firmware needs a multiple of 8"},
        {"[board]\nfamily = 4\namc = 0.9\nchannels = 8\n",
         "line 1: no waveform firmware simulated for family 4"},
        {"[board]\namc = 131.1\n[board]\namc = 128.1\n", "line 3: two boards at link 0"},
        {"[board]\namc = 131.1\nchannels = 4\n[channel 5]\nrate = 1\n", "line 5: channel 5 beyond"},
        {"[board]\namc = 131.1\n[channel *]\nrate = -1\n", "line 4: bad channel setting"},
        {"[board]\namc = 131.1\n[channel *]\npileup = 1.5\n", "line 4: bad channel setting"},
        {"[board]\namc = 131.1\n[channel *]\ndc_response = 25:0.2 25:0.7\n", "line 4: bad channel"},
        {"[board]\namc = 131.1\n[channel *]\ndc_response = 25:0.2\n", "line 4: bad channel"},
        {"[board]\namc = 131.1\n[group 1]\n", "line 3: unknown section 'group 1'"},
        {"rate = 5\n", "line 1: expected 'key = value' inside a section"},
        {"[board\n", "line 1: unclosed section"},
        {"[board]\namc = 139.1\nchannels = 16\nhv_channels = 1\n", "no room for HV blocks"},
    };
    for (const Case &c : cases) {
        Bench bench;
        std::string error;
        EXPECT_FALSE(parseBench(c.text, bench, error)) << c.text;
        // The expected text is only a part of the message, so the cases can leave out the rest of
        // the wording.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
        // A refused text must leave no half-read boards behind.
        EXPECT_TRUE(bench.boards.empty());
    }
}

TEST(VelkSimBench, AnalysersTakeTheirOwnKeysAndLimits) {
    // Shared start of every text in this test; each case adds its own lines at the end.
    const std::string analyser =
        "[board]\namc = 142.5\nfamily = 6871\nform_factor = 2\nsampling_ns = 10\n";
    Bench bench;
    std::string error;
    ASSERT_TRUE(parseBench(analyser + "channels = 2\nhv_channels = 2\nhv_polarity = M\n"
                                      "hv_ranges = pmt sd hpge\n[channel 1]\nspecial_every = 9\n",
                           bench, error))
        << error;
    const BoardConfig &b = bench.boards[0];
    EXPECT_TRUE(b.isAnalyser());
    EXPECT_EQ(b.hvPolarity, 'M');
    // The kinds become numbers in the order written: pmt 1, sd 2, hpge 0.
    EXPECT_EQ(b.hvRanges, (std::vector<uint32_t>{1, 2, 0}));
    EXPECT_EQ(b.channel[1].specialEvery, 9u);
    // Channel 0 has no section of its own and keeps the default.
    EXPECT_EQ(b.channel[0].specialEvery, 0u);
    const char *refused[] = {
        "channels = 3\n",          // at most 2 channels
        "family = 3\n",            // not an analyser family
        "form_factor = 3\n",       // 2 or 4
        "hv_polarity = X\n",       // M, N or P
        "hv_ranges = pmt nai\n",   // unknown kind
        "hv_ranges = pmt pmt pmt pmt pmt pmt\n", // at most 5
    };
    // Each line is tried alone, so one refusal cannot hide another.
    for (const char *line : refused) {
        Bench refusedBench;
        EXPECT_FALSE(parseBench(analyser + line, refusedBench, error)) << line;
    }
}
