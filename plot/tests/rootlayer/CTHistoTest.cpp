/*
 * Checks the basics of CTHisto: which plots exist and how they are named, filled, written and
 * copied. A plot holds one histogram for each of the levels RAW, UNFILTERED and FILTERED, and the
 * constructor decides from the current Configuration whether to make them, so the tests set the
 * mode before they build the object. A plot without histograms accepts the same calls and does
 * nothing. Writing goes through a real ROOT file in a temporary directory, which is read back to
 * compare names and bins.
 */
#include "HistoFixture.h"

#include "RootFileReader.h"
#include "dpp/Configuration.h"
#include "root/CTHisto.h"

#include <velktest/TempDir.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class CTHistoTest : public HistoFixture {
protected:
    // The tests expect 3 for a plot that exists and 0 for one that does not; a number in between
    // would mean that the levels are out of step.
    static int levelCount(const CTHisto &h) {
        int n = 0;
        for (filterLevel_t level : {RAW, UNFILTERED, FILTERED})
            n += h.hasHisto(level) ? 1 : 0;
        return n;
    }
};

} // namespace

TEST_F(CTHistoTest, PlotTypesExistByFirmwareModeAndReference) {
    // Channels 0 to 7 are on the PHA board and 8 to 15 on the PSD board. Channel 99 is on neither
    // and still gets its time distribution.
    const struct {
        int channel;
        plotType_t type;
        coincidenceMode_t mode;
        offlineType_t offline;
        int levels;
    } cases[] = {
        {3, PSD, SINGLES, OFFLINE_NONE, 0},     // PHA board
        {3, PSD, SINGLES, OFFLINE_SPECTRA, 3},  // offline spectra: every type
        {9, PSD, SINGLES, OFFLINE_NONE, 3},     // PSD board
        {4, DELTA_T, COUPLES, OFFLINE_NONE, 0}, // even index: time reference
        {5, DELTA_T, COUPLES, OFFLINE_NONE, 3}, {5, DELTA_T, SINGLES, OFFLINE_NONE, 0},
        {0, ENERGY, SINGLES, OFFLINE_NONE, 3},  {99, TIME_DISTRIBUTION, SINGLES, OFFLINE_NONE, 3},
    };
    for (const auto &c : cases) {
        // Both settings are written for each case, since config is shared and a value left over
        // from the case before would change which plots exist.
        config.coincidenceMode = c.mode;
        config.offlineMode = c.offline;
        CTHisto h(c.channel, c.type, QStringLiteral("h"), 16, 0.0, 16.0);
        EXPECT_EQ(levelCount(h), c.levels) << "channel " << c.channel << " type " << c.type;
    }
    // With ONE2ALL the reference channel 9 has no time-of-flight plot, while channel 10 has one
    // although its index is even.
    config.coincidenceMode = ONE2ALL;
    config.referenceChannel = 9;
    EXPECT_EQ(levelCount(CTHisto(9, TOF_ENERGY, "t", 4, 0, 4, 4, 0, 4)), 0);
    EXPECT_EQ(levelCount(CTHisto(10, TOF_ENERGY, "t", 4, 0, 4, 4, 0, 4)), 3);
    EXPECT_EQ(levelCount(CTHisto(10, ENERGY_PSD, "p", 4, 0, 4, 4, 0, 1)), 3);
    // Channel 1 is on the PHA board and gets no ENERGY_PSD plot. This relies on the last table
    // case having left offlineMode at OFFLINE_NONE.
    EXPECT_EQ(levelCount(CTHisto(1, ENERGY_PSD, "p", 4, 0, 4, 4, 0, 1)), 0);
}

TEST_F(CTHistoTest, InvalidPlotHasNothingToFillOrWrite) {
    CTHisto h(3, PSD, QStringLiteral("psd"), 16, 0.0, 1.0);
    EXPECT_EQ(h.GetNbinsX(), 0);
    h.FillData(UNFILTERED, 0.5, 0.0);
    h.SetBinContent(UNFILTERED, 1, 4.0);
    EXPECT_EQ(h.GetBinContent(UNFILTERED, 1, 0), 0.0);
    // With no histogram to store, Write succeeds without a file. A plot that exists fails on the
    // same empty directory, as WriteStoresCleanedCopies checks.
    EXPECT_TRUE(h.Write(UNFILTERED, RootDirectory{}).ok());
    // A copy has the source's levels, whatever the configuration allows now.
    config.offlineMode = OFFLINE_SPECTRA;
    // A PSD plot newly built for channel 3 would have three levels in this mode, but the copy
    // follows its source.
    CTHisto copy(&h);
    EXPECT_EQ(levelCount(copy), 0);
}

TEST_F(CTHistoTest, ConstructionNamesEdgesAndAxisRecord) {
    CTHisto h(0, ENERGY, QStringLiteral("E 1-B#2"), 4, 0.0, 4.0);
    EXPECT_EQ(h.getHisto1D(RAW)->GetName(), "[R]E 1-B#2");
    EXPECT_EQ(h.getHisto1D(UNFILTERED)->GetName(), "E 1-B#2");
    EXPECT_EQ(h.getHisto1D(FILTERED)->GetName(), "[F]E 1-B#2");
    EXPECT_EQ(h.getHisto1D(UNFILTERED)->GetTitle(), "");
    EXPECT_EQ(edges(h.xEdges), (std::vector<double>{0, 1, 2, 3, 4}));
    // The calibrated edges are allocated along with the raw ones, 5 entries for 4 bins, and are
    // zero before any calibration.
    EXPECT_EQ(edges(h.xCalEdges), (std::vector<double>(5, 0.0)));
    EXPECT_EQ(h.axis->x0, 0.0);
    EXPECT_EQ(h.axis->x1, 4.0);
    EXPECT_EQ(h.axis->y0, 0.0);
    EXPECT_EQ(h.axis->y1, 1.0);
    EXPECT_EQ(h.axis->xTitle, QStringLiteral("ADC channel"));
    EXPECT_EQ(h.axis->yTitle, QStringLiteral("Counts"));
    EXPECT_EQ(h.getHisto1D(RAW)->Attributes().fillColor, 599);
    EXPECT_EQ(h.getHisto1D(FILTERED)->Attributes().lineColor, 601);
    EXPECT_EQ(h.getHisto1D(UNFILTERED)->GetXaxis().GetTitle(), "ADC channel");
    EXPECT_EQ(h.paveStats[RAW].lines.front()->text, "[R]E 1-B#2");
    EXPECT_EQ(h.labelPave.lines.front()->text, "E 1-B#2");
    EXPECT_DOUBLE_EQ(h.paveStats[UNFILTERED].x1, 0.78);

    // A new name has to reach the histograms and the statistics titles, each with its level
    // prefix.
    h.SetName(QStringLiteral("other"));
    EXPECT_EQ(h.getHisto1D(FILTERED)->GetName(), "[F]other");
    EXPECT_EQ(h.statsTitle[RAW].text, "[R]other");
}

TEST_F(CTHistoTest, TimeTitlesFollowTheRunningMode) {
    CTHisto online(0, TIME_DISTRIBUTION, QStringLiteral("t"), 4, 0.0, 4.0);
    EXPECT_EQ(online.axis->xTitle, QStringLiteral("Time (ns)"));
    // The title is chosen in the constructor, so the mode changes before the next objects are
    // built. Imported spectra show no unit for the first two types, while TOF_ENERGY keeps ns.
    config.runningMode = IMPORTED_SPECTRA;
    config.coincidenceMode = COUPLES;
    EXPECT_EQ(CTHisto(1, TIME_DISTRIBUTION, "t", 4, 0, 4).axis->xTitle, QStringLiteral("Time"));
    EXPECT_EQ(CTHisto(1, DELTA_T, "d", 4, 0, 4).axis->xTitle, QStringLiteral("#DeltaT"));
    EXPECT_EQ(CTHisto(1, TOF_ENERGY, "d", 4, 0, 4, 4, 0, 4).axis->yTitle,
              QStringLiteral("#DeltaT (ns)"));
}

TEST_F(CTHistoTest, WriteStoresCleanedCopies) {
    velktest::TempDir dir;
    const std::string path = dir.path() + "/w.root";
    CTHisto h(0, ENERGY, QStringLiteral("E 1-B#2"), 4, 0.0, 4.0);
    // The levels get 1, 0 and 2 events, so a mix-up between them would show in the file.
    h.FillData(RAW, 1.5, 0.0);
    h.FillData(FILTERED, 2.5, 0.0);
    h.FillData(FILTERED, 2.5, 0.0);
    {
        std::unique_ptr<rootfile::RootFileWriter> w;
        ASSERT_TRUE(rootfile::RootFileWriter::create(path, "t", {}, w).ok());
        for (filterLevel_t level : {RAW, UNFILTERED, FILTERED})
            ASSERT_TRUE(h.Write(level, {w.get(), rootfile::RootFileWriter::kTop}).ok());
        // The file is closed before the reader opens it, and the block ends the writer's life as
        // well.
        ASSERT_TRUE(w->close().ok());
    }
    // Cleaning applies to the stored copy; the histogram in memory keeps its name.
    EXPECT_EQ(h.getHisto1D(RAW)->GetName(), "[R]E 1-B#2");
    std::unique_ptr<rootfile::RootFileReader> r;
    ASSERT_TRUE(rootfile::RootFileReader::open(path, r).ok());
    // Brackets become underscores, while blank, dash and hash are dropped: "[R]E 1-B#2" is stored
    // as "_R_E1B2".
    const struct {
        const char *name;
        int bin;
        double content;
    } stored[] = {{"_R_E1B2", 2, 1.0}, {"E1B2", 2, 0.0}, {"_F_E1B2", 3, 2.0}};
    for (const auto &s : stored) {
        rootfile::RootKey key;
        ASSERT_TRUE(r->findKey(s.name, key).ok()) << s.name;
        rootfile::Th1dRecord rec;
        ASSERT_TRUE(r->readTh1(key, rec).ok());
        EXPECT_EQ(rec.name, s.name);
        // The underflow bin is at index 0, so the index equals the bin number: 1.5 is counted at 2
        // and 2.5 at 3.
        EXPECT_EQ(rec.contents.at(s.bin), s.content);
        EXPECT_EQ(rec.x.title, "ADC channel");
    }
    EXPECT_FALSE(h.Write(UNFILTERED, RootDirectory{}).ok());
}

TEST_F(CTHistoTest, SetBinContentCountsTheContentAsEntries) {
    CTHisto h(0, ENERGY, QStringLiteral("e"), 8, 0.0, 8.0);
    h.SetBinContent(UNFILTERED, 2, 5.0);
    EXPECT_EQ(h.GetBinContent(UNFILTERED, 2, 0), 5.0);
    EXPECT_EQ(h.getHisto1D(UNFILTERED)->GetEntries(), 5.0);
    h.SetBinContent(UNFILTERED, 2, 3.0);
    EXPECT_EQ(h.GetBinContent(UNFILTERED, 2, 0), 3.0);
    // The content is replaced, but the entries grow by the new value: 5 + 3 = 8.
    EXPECT_EQ(h.getHisto1D(UNFILTERED)->GetEntries(), 8.0);
    // The two-dimensional form does nothing on a one-dimensional wrapper.
    h.SetBinContent(UNFILTERED, 2, 1, 7.0);
    // A one-dimensional plot does not use the second index, so this reads bin 2 and finds the 3
    // unchanged.
    EXPECT_EQ(h.GetBinContent(UNFILTERED, 2, 1), 3.0);

    config.coincidenceMode = COUPLES;
    CTHisto e2(1, ENERGY_ENERGY, QStringLiteral("ee"), 4, 0, 4, 4, 0, 4);
    e2.SetBinContent(RAW, 1, 2, 6.0);
    EXPECT_EQ(e2.GetBinContent(RAW, 1, 2), 6.0);
    EXPECT_EQ(e2.getHisto2D(RAW)->GetEntries(), 6.0);
    e2.ResetAll();
    EXPECT_EQ(e2.GetBinContent(RAW, 1, 2), 0.0);
}

TEST_F(CTHistoTest, FillingScalesTimesToTheShownUnit) {
    CTHisto t(0, TIME_DISTRIBUTION, QStringLiteral("t"), 1000, 0.0, 1000.0);
    t.timeAxisRescale(TIME_US, AXIS_X);
    EXPECT_EQ(t.timeScale, 0.001);
    // Times are passed in nanoseconds and scaled on the way in: 250 * 0.001 = 0.25 us.
    t.FillData(UNFILTERED, 250.0, 0.0);
    EXPECT_DOUBLE_EQ(t.getHisto1D(UNFILTERED)->GetMean(), 0.25);
    EXPECT_EQ(t.getHisto1D(UNFILTERED)->GetXaxis().GetXmax(), 1.0);

    config.coincidenceMode = COUPLES;
    CTHisto tof(1, TOF_ENERGY, QStringLiteral("tof"), 10, 0, 10, 10, 0, 1000);
    tof.timeAxisRescale(TIME_US, AXIS_Y);
    // Only Y is a time here. 450 ns becomes 0.45 us, in bin 5 (0.4 to 0.5), and the energy 3.5
    // goes unscaled into bin 4.
    tof.FillData(UNFILTERED, 3.5, 450.0);
    EXPECT_EQ(tof.GetBinContent(UNFILTERED, 4, 5), 1.0);
}

TEST_F(CTHistoTest, ShownLevelDoesNotChangeTheBinCount) {
    CTHisto h(0, ENERGY, QStringLiteral("e"), 64, 0.0, 64.0);
    h.currentLevel = RAW;
    EXPECT_EQ(h.GetNbinsX(), 64);
    EXPECT_EQ(h.GetNbinsY(), 0);
    EXPECT_EQ(h.GetCurrentHisto1D(), h.getHisto1D(RAW));
}

TEST_F(CTHistoTest, CopyIsDeepAndKeepsState) {
    CTHisto h(0, ENERGY, QStringLiteral("e"), 4, 0.0, 4.0);
    h.setCalibrationCoefficients(coefficients(1, 2, 0), AXIS_X);
    h.FillData(UNFILTERED, 1.5, 0.0);
    ASSERT_TRUE(h.enableCalibration(true, AXIS_X));
    h.axis->xTitleColor = 5;
    CTHisto copy(&h);
    // With calibration on, 1.5 becomes 4, still in bin 2 (3 to 5). Only the source may count this
    // event.
    h.FillData(UNFILTERED, 1.5, 0.0);
    EXPECT_EQ(copy.GetBinContent(UNFILTERED, 2, 0), 1.0);
    EXPECT_EQ(h.GetBinContent(UNFILTERED, 2, 0), 2.0);
    EXPECT_TRUE(copy.isCalibrated(AXIS_X));
    EXPECT_EQ(copy.axis->xTitleColor, 5);
    EXPECT_NE(copy.axis.get(), h.axis.get());
    EXPECT_EQ(copy.getHisto1D(RAW)->GetName(), "[R]e");
    // The box lines are pointers to text members, so a copy has to point at its own. Pointers to
    // the source's members would dangle once the source is gone.
    EXPECT_EQ(copy.paveStats[RAW].lines.front(), &copy.statsTitle[RAW]);
}
