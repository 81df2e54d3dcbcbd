/*
 * Checks the low and high edge texts and the cut title that CCutDefinitionPanel shows for a plot
 * type and a channel. Tests write cuts straight into the store's channel records, ask the panel
 * again through setCutxLxH() or setCutText(), and compare whole strings, units and separators
 * included. Cuts stay in the store for the rest of a test, so later cases build on earlier ones.
 */
#include "StoreFixture.h"

#include "root/CTHisto.h"
#include "widgets/CCutDefinitionPanel.h"

namespace {

const QString kRedKeV = "<font color = \"red\">keV</font>";

class CutPanel : public StoreFixture {
protected:
    // The panel member is already constructed when build() runs, because member initializers come
    // before the constructor body.
    CutPanel() { build(); }

    // With both = false the high value is stored but not marked as defined, which gives a
    // half-defined cut.
    void defineCut(unsigned ch, cutVariable_t v, double low, double high, bool both = true) {
        Cut &cut = store.channelRecords[ch].cuts[v];
        cut.low = low;
        cut.high = high;
        cut.lowDefined = true;
        cut.highDefined = both;
    }
    // Energy axis shown in keV with E = 2 x.
    void calibrate(unsigned ch) {
        // The coefficients must be in the store before they are handed to the histogram, and
        // calibration is switched on last. A failed ASSERT leaves only this helper; the calling
        // test goes on.
        store.SetCalibrationCoefficients(ch, {0.0, 2.0, 0.0}, "keV");
        store.SetHistoCalibrationCoefficients(ch, ENERGY, AXIS_X);
        ASSERT_TRUE(store.GetHisto(ch, ENERGY)->enableCalibration(true, AXIS_X));
    }
    QStringList edges() { return {panel.lowText(), panel.highText()}; }

    CCutDefinitionPanel panel{nullptr, " font: 10px"};
};

TEST_F(CutPanel, EnergyEdgesInAdcChannelsOrRedCalibratedUnits) {
    defineCut(1, CUT_ENERGY, 350, 3800);
    panel.setCutxLxH(ENERGY, 1);
    EXPECT_EQ(edges(), (QStringList{"Low: 350 ADC channel", "High: 3800 ADC channel"}));
    // With E = 2 x the edges 50 and 750.25 become 100 and 1500.5.
    defineCut(2, CUT_ENERGY, 50, 750.25);
    calibrate(2);
    panel.setCutxLxH(ENERGY, 2);
    EXPECT_EQ(edges(), (QStringList{"Low: 100 " + kRedKeV, "High: 1500.5 " + kRedKeV}));
    panel.setCutxLxH(TOF_ENERGY, 2); // energy only, long form
    EXPECT_EQ(panel.lowText(), "Low: 100 " + kRedKeV);
}

TEST_F(CutPanel, UnitsByPlotTypeAndHalfDefinedCuts) {
    defineCut(9, CUT_PSD, 0.1, 0.25);
    store.SetCutApply(CUT_PSD, 9, false); // shown like an applied cut
    defineCut(9, CUT_TIME, 10, 20);
    defineCut(9, CUT_TOF, -5, 5);
    panel.setCutxLxH(PSD, 9);
    EXPECT_EQ(edges(), (QStringList{"Low: 0.1 ", "High: 0.25 "}));
    panel.setCutxLxH(TIME_DISTRIBUTION, 9);
    EXPECT_EQ(edges(), (QStringList{"Low: 10 ns", "High: 20 ns"}));
    panel.setCutxLxH(DELTA_T, 9);
    EXPECT_EQ(edges(), (QStringList{"Low: -5 ns", "High: 5 ns"}));
    // Replaces the energy cut by one with only its low edge defined; both values must vanish, not
    // just the high one.
    defineCut(9, CUT_ENERGY, 1, 2, false);
    panel.setCutxLxH(ENERGY, 9);
    EXPECT_EQ(edges(), (QStringList{"Low: ", "High: "}));
}

TEST_F(CutPanel, TwoPartTextsJoinWithTheSeparatorOnlyWhenBothAreShown) {
    defineCut(9, CUT_PSD, 0.2, 0.4);
    panel.setCutxLxH(ENERGY_PSD, 9);
    EXPECT_EQ(edges(), (QStringList{"Low: 0.2 ", "High: 0.4 "}));
    defineCut(9, CUT_ENERGY, 100, 200);
    panel.setCutxLxH(ENERGY_PSD, 9);
    EXPECT_EQ(edges(), (QStringList{"Low: 100 ADC Ch  /  0.2 ", "High: 200 ADC Ch  /  0.4 "}));
}

TEST_F(CutPanel, EnergyPairTakesThePartnerOfTheCoincidenceMode) {
    defineCut(3, CUT_ENERGY, 10, 20);
    defineCut(4, CUT_ENERGY, 30, 40);
    calibrate(4);
    panel.setCutxLxH(ENERGY, 3);
    const QStringList before = edges();
    config.coincidenceMode = SINGLES;
    panel.setCutxLxH(ENERGY_ENERGY, 5);
    EXPECT_EQ(edges(), before); // no partner: untouched
    config.coincidenceMode = COUPLES;
    // The channel's own cut comes first, calibrated: 2 * 30 = 60 and 2 * 40 = 80. The partner part
    // carries the raw 10 and 20 of channel 3, which has no calibration.
    panel.setCutxLxH(ENERGY_ENERGY, 4);
    EXPECT_EQ(edges(), (QStringList{"Low: 60.000 " + kRedKeV + "  /  10.000 ADC Ch",
                                    "High: 80.000 " + kRedKeV + "  /  20.000 ADC Ch"}));
    config.coincidenceMode = ONE2ALL;
    config.referenceChannel = 99; // outside the store: left out
    panel.setCutxLxH(ENERGY_ENERGY, 4);
    EXPECT_EQ(edges(), (QStringList{"Low: 60.000 " + kRedKeV, "High: 80.000 " + kRedKeV}));
    panel.setCutxLxH(ENERGY, 500);
    EXPECT_EQ(edges(), (QStringList{"Low: ", "High: "}));
}

TEST_F(CutPanel, CutTextsResetAndPlotTypesWithoutCuts) {
    panel.setCutText(ENERGY_ENERGY);
    EXPECT_EQ(panel.cutText(), "CUTS->");
    panel.setCutText(TOF_ENERGY);
    EXPECT_EQ(panel.cutText(), "CUT->");
    panel.setCutxLxH(ENERGY, 0);
    panel.resetCutxLxH();
    panel.setCutText(ENERGY_PSD);
    EXPECT_EQ(panel.cutText(), "CUTS->");
    EXPECT_EQ(edges(), (QStringList{"", ""}));
    // Puts the labels back first, so the empty texts after WAVEFORM come from that call and not
    // from the reset above.
    panel.setCutxLxH(ENERGY, 0);
    panel.setCutxLxH(WAVEFORM, 0);
    EXPECT_EQ(edges(), (QStringList{"", ""}));
}

} // namespace
