// What drawing a histogram puts on a pad: statistics texts, the levels with
// their colours, the ROIs and their fits, the rate view and subtraction.
#include "StoreFixture.h"

#include "analysis/Statistics.h"
#include "core/Pad.h"
#include "root/CTHisto.h"

#include <algorithm>

namespace {

using velk::root::Histogram1D;
using velk::root::PaveStats;

// Hands its Statistics object to the code under test through the static initialize_i. The
// destructor body passes nullptr while the member still exists, so no dangling pointer is left for
// the next test.
class HistogramPresentation : public StoreFixture {
protected:
    HistogramPresentation() {
        build();
        statistics.clear();
        Statistics::initialize_i(&statistics);
    }
    ~HistogramPresentation() override { Statistics::initialize_i(nullptr); }

    CTHisto &energy(unsigned ch = 0) { return *store.GetHisto(ch, ENERGY); }
    static std::vector<std::string> lineTexts(const PaveStats &box) {
        std::vector<std::string> texts;
        for (const auto *line : box.lines)
            texts.push_back(line->text);
        return texts;
    }
    // Checks the kind of object too: std::get throws std::bad_variant_access if the primitive at i
    // holds another type, so a box in a histogram's place ends the test.
    template <typename T> static const T *at(const velk::root::Pad &pad, std::size_t i) {
        return std::get<const T *>(pad.primitives().at(i).object);
    }

    Statistics statistics{config};
    velk::root::Pad pad;
};

// 99999 stays plain, while 123456 becomes 1.23456 and rounds to 1.235E5. At 1.5e10 the exponent is
// spelt e+10 instead, so both forms are expected.
TEST_F(HistogramPresentation, StatisticsNumbersSwitchToCompactExponentFrom100000) {
    struct Case {
        double entries;
        const char *text;
    };
    for (const Case &c : {Case{99999, "Entries = 99999"}, Case{123456, "Entries = 1.235E5"},
                          Case{1.5e10, "Entries = 1.500e+10"}, Case{0, "Entries = 0"}}) {
        CTHisto &h = energy();
        h.ResetAll();
        h.SetBinContent(UNFILTERED, 5, c.entries);
        h.updatePaveStats(UNFILTERED);
        EXPECT_EQ(h.statsTexts[0][UNFILTERED].toStdString(), c.text);
    }
}

TEST_F(HistogramPresentation, OneDimensionalBoxListsTitleEntriesUnderflowOverflowOnce) {
    CTHisto &h = energy();
    h.FillData(UNFILTERED, -5.0, 0.0);
    h.FillData(UNFILTERED, 100.0, 0.0);
    h.updatePaveStats(UNFILTERED);
    h.updatePaveStats(UNFILTERED); // a refresh replaces the lines
    const auto texts = lineTexts(h.paveStats[UNFILTERED]);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[1], "Entries = 2");
    EXPECT_EQ(texts[2], "Underflow = 1");
    EXPECT_EQ(texts[3], "Overflow = 0");
    // The grey label box shows the same UNFILTERED lines.
    EXPECT_EQ(lineTexts(h.labelPave), texts);
}

// Rows run from Y overflow at the top to Y underflow at the bottom, columns from X underflow to X
// overflow. The 7 and 5 add up to 12 in the centre, cell (0, 0) lands bottom left and the 2 in row
// ny + 1 lands top middle. Title, entries and three rows make five texts.
TEST_F(HistogramPresentation, TwoDimensionalBoxShowsEntriesAndThreeRowsWithCountsInsideAtCentre) {
    CTHisto &h = *store.GetHisto(8, ENERGY_PSD);
    h.getHisto2D(UNFILTERED)->SetBinContent(3, 4, 7);
    h.getHisto2D(UNFILTERED)->SetBinContent(2, 2, 5);
    h.getHisto2D(UNFILTERED)->SetBinContent(0, 0, 1); // both underflows
    const int ny = h.getHisto2D(UNFILTERED)->GetNbinsY();
    h.getHisto2D(UNFILTERED)->SetBinContent(1, ny + 1, 2); // Y overflow, X in range
    h.updatePaveStats(UNFILTERED);
    const auto texts = lineTexts(h.paveStats[UNFILTERED]);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[2], "0 | 2 | 0");
    EXPECT_EQ(texts[3], "0 | 12 | 0");
    EXPECT_EQ(texts[4], "1 | 0 | 0");
}

TEST_F(HistogramPresentation, FilteredEnergyIsDrawnOverGreyUnfilteredWithItsLabelBox) {
    CTHisto &h = energy();
    h.currentLevel = FILTERED;
    h.Draw(pad, false, false, "");
    // The order matters, because later primitives cover earlier ones: grey histogram, filtered
    // histogram, label box, statistics box.
    ASSERT_EQ(pad.primitives().size(), 4u);
    const Histogram1D *behind = at<Histogram1D>(pad, 0);
    EXPECT_EQ(behind, h.getHisto1D(UNFILTERED));
    EXPECT_EQ(behind->Attributes().fillColor, 920);
    EXPECT_EQ(behind->Attributes().lineColor, 922);
    EXPECT_EQ(at<Histogram1D>(pad, 1), h.getHisto1D(FILTERED));
    EXPECT_EQ(pad.primitives()[1].option, "same][");
    EXPECT_EQ(at<Histogram1D>(pad, 1)->Attributes().fillColor, 592);
    EXPECT_EQ(at<PaveStats>(pad, 2), &h.labelPave);
    EXPECT_EQ(at<PaveStats>(pad, 3), &h.paveStats[FILTERED]);

    // The mode is set before RecreateHisto so that the new histogram is built under it. DELTA_T
    // gets no grey histogram behind it, even at the FILTERED level.
    config.coincidenceMode = COUPLES;
    store.RecreateHisto(1, DELTA_T);
    velk::root::Pad deltaPad;
    CTHisto &delta = *store.GetHisto(1, DELTA_T);
    delta.currentLevel = FILTERED;
    delta.Draw(deltaPad, false, false, "");
    ASSERT_EQ(deltaPad.primitives().size(), 2u);
    EXPECT_EQ(at<Histogram1D>(deltaPad, 0), delta.getHisto1D(FILTERED));
}

TEST_F(HistogramPresentation, EmptyRoiIsLeftOutOnUnfilteredButDrawnOnFiltered) {
    store.roiFitModes[ENERGY] = 2;
    store.AddROI(0, ENERGY, RegionOfInterest(100.0, 120.0));
    CTHisto &h = energy();
    h.Draw(pad, true, false, "");
    EXPECT_EQ(pad.primitives().size(), 2u); // histogram and box only
    velk::root::Pad filtered;
    h.currentLevel = FILTERED;
    h.Draw(filtered, true, false, "");
    // Without ROIs index 3 is the statistics box; here the ROI histogram takes that place although
    // it has no counts.
    EXPECT_EQ(at<Histogram1D>(filtered, 3), &store.channelRecords[0].rois[ENERGY][0].histo);
    EXPECT_EQ(filtered.primitives()[3].option, "same][hist");
}

TEST_F(HistogramPresentation, RoiWithCountsIsDrawnWithItsFitCurves) {
    store.roiFitModes[ENERGY] = 0;
    store.AddROI(0, ENERGY, RegionOfInterest(90.0, 110.0));
    CTHisto &h = energy();
    // i % 7 - 3 runs from -3 to 3, so the fills lie at 97 to 103, well inside the ROI, with a mean
    // close to 100. A unit bin starting at 100 has its centre at 100.5, hence the expected
    // centroid.
    for (int i = 0; i < 2000; ++i)
        h.FillData(UNFILTERED, 100.0 + (i % 7) - 3, 0.0);
    h.Draw(pad, true, false, "");
    const auto &roi = store.channelRecords[0].rois[ENERGY][0];
    ASSERT_EQ(pad.primitives().size(), 5u);
    EXPECT_EQ(at<Histogram1D>(pad, 1), &roi.histo);
    EXPECT_EQ(at<velk::root::Function>(pad, 2), &roi.BkgFcnLinearBkg());
    EXPECT_EQ(at<velk::root::Function>(pad, 3), &roi.FitFcnLinearBkg());
    EXPECT_NEAR(roi.centroid, 100.5, 1.0); // the fit ran on the copied bins
}

TEST_F(HistogramPresentation, TouchingRoisEachGetAllTheirBins) {
    store.AddROI(0, ENERGY, RegionOfInterest(10.0, 20.0));
    store.AddROI(0, ENERGY, RegionOfInterest(20.0, 30.0));
    CTHisto &h = energy();
    h.updateROIobjects();
    const auto &rois = store.channelRecords[0].rois[ENERGY];
    // The expected boundary comes from the histogram's own binning, so it can be compared exactly.
    // The bin holding 20.0 opens the second ROI; 10 + 10 bins show that none is lost or shared.
    const double firstOfSecond = h.GetBinLowEdge(UNFILTERED, h.getHisto1D(UNFILTERED)->FindBin(20.0));
    EXPECT_EQ(rois[0].histo.GetXaxis().GetXmax(), firstOfSecond);
    EXPECT_EQ(rois[1].histo.GetXaxis().GetXmin(), firstOfSecond);
    EXPECT_EQ(rois[0].histo.GetNbinsX() + rois[1].histo.GetNbinsX(), 20);
}

// 40 counts in 4 s give 10 cps; taking off 2.5 cps leaves 7.5 cps, and 7.5 * 4 puts 30 counts back
// into the histogram. The background is therefore in cps, and the rate view has to be drawn before
// applySubtraction has any effect.
TEST_F(HistogramPresentation, RateViewAndSubtractionWorkOnCountsPerSecond) {
    CTHisto &h = energy();
    for (int i = 0; i < 40; ++i)
        h.FillData(UNFILTERED, 50.0, 0.0);
    Histogram1D background(*h.getHisto1D(UNFILTERED));
    background.Reset();
    background.SetBinContent(h.getHisto1D(UNFILTERED)->FindBin(50.0), 2.5);
    h.applySubtraction(background); // no rate copy yet: nothing happens
    EXPECT_EQ(h.getHisto1D(UNFILTERED)->GetEntries(), 40);

    statistics.channels[0].timetagOut.now = 4'000'000'000'000; // 4 s
    h.Draw(pad, false, true, "");
    ASSERT_TRUE(h.rateHisto);
    EXPECT_EQ(at<Histogram1D>(pad, 0), h.rateHisto.get());
    EXPECT_EQ(pad.primitives()[0].option, "HIST ");
    EXPECT_EQ(h.rateHisto->GetYaxis().GetTitle(), "cps #upoint bin^{ -1}");
    const int bin = h.rateHisto->FindBin(50.0);
    EXPECT_DOUBLE_EQ(h.rateHisto->GetBinContent(bin), 10.0);
    h.applySubtraction(background);
    EXPECT_EQ(h.getHisto1D(UNFILTERED)->GetBinContent(bin), 30.0);
    EXPECT_EQ(h.getHisto1D(UNFILTERED)->GetEntries(), 30.0);
}

TEST_F(HistogramPresentation, RateViewWithoutRealTimeShowsZeroNotInfinity) {
    CTHisto &h = energy();
    // No time tag is set after statistics.clear(), so one count would be divided by 0 s; the rate
    // has to come out as 0.
    h.FillData(UNFILTERED, 50.0, 0.0);
    h.Draw(pad, false, true, "");
    ASSERT_TRUE(h.rateHisto);
    EXPECT_EQ(h.rateHisto->GetBinContent(h.rateHisto->FindBin(50.0)), 0.0);
}

TEST_F(HistogramPresentation, StoreDrawsItsLiveHistogram) {
    store.DrawHistogram(0, ENERGY, false, pad);
    ASSERT_EQ(pad.primitives().size(), 2u);
    // The pad must receive the address of the store's own histogram, not that of a copy.
    EXPECT_EQ(at<Histogram1D>(pad, 0), energy().getHisto1D(UNFILTERED));
}

} // namespace
