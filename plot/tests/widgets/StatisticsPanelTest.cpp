/*
 * Checks the text, visibility and greying of the statistics panel for different channels, display
 * modes and data sources. A test writes raw counters into the registered Statistics, selects a
 * channel through the fake window and has the panel refreshed, then reads its labels. Channel 1 is
 * without PSD, channel 8 has it and channel 16 is the virtual one. The running mode and the file
 * suffix decide which figures are shown and which are replaced by dashes.
 */
#include "FakeHistoWindow.h"
#include "StoreFixture.h"

#include "analysis/Statistics.h"
#include "widgets/StatisticsPlotWidget.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>

namespace {

using Row = StatisticsPlotWidget::Row;

class StatisticsPanel : public StoreFixture {
protected:
    StatisticsPanel() {
        addVirtualChannel();
        build();
        Statistics::initialize_i(&statistics);
        statistics.clear();
        config.runningMode = ONLINE;
        config.GetDPPChannel(8)->particleBelowLabel = "n";
        config.GetDPPChannel(8)->particleAboveLabel = "g";
    }
    // Unregisters the statistics before the member is destroyed.
    ~StatisticsPanel() override { Statistics::initialize_i(nullptr); }

    // Input 125 (PHA), dead fraction 0.2, real time 1 h 2 min 3.4567 s.
    void seed(unsigned ch) {
        // Input is the sum of output, rejected and cut events: 80 + 10 + 25 + 10 = 125. The dead
        // fraction 0.2 is the pile-up share, 25 / 125.
        ChannelData &c = statistics.channels[ch];
        c.outEvt.now = 80;
        c.rejEvt[REJ_SATURATION].now = 10;
        c.rejEvt[REJ_PILEUP].now = 25;
        c.cutEvt[CUT_ENERGY].now = 10;
        c.outEvt.rate = 12.0;
        c.outEvt.integral = 7.0;
        c.outEvt.integralError = 0.5;
        // Time tags are in picoseconds: 3723.4567 s = 3600 + 120 + 3.4567.
        c.timetagOut.now = 3723456700000000ull;
    }
    // The panel asks the window for its channel at each refresh, so the channel must be set first.
    void show(unsigned ch) {
        window.channel = ch;
        panel.updateStatisticsLabel();
    }
    QString value(Row r) const { return panel.valueLabel(r)->text(); }
    QString title(Row r) const { return panel.titleLabel(r)->text(); }
    QStringList times() const {
        return {panel.realTimeLabel()->text(), panel.liveTimeLabel()->text(),
                panel.deadTimeLabel()->text()};
    }

    Statistics statistics{config};
    FakeHistoWindow window;
    StatisticsPlotWidget panel{nullptr, &window};
};

TEST_F(StatisticsPanel, LiveBoardChannelInEachMode) {
    seed(1);
    show(1);
    // Live time is real time less the dead part: 3723.4567 s x 0.8 = 2978.765 s, or 49 min 38.765
    // s.
    EXPECT_EQ(times(), (QStringList{"1:02:03.457", "0:49:38.765", "20.00 %"}));
    EXPECT_EQ(title(Row::Input), "Input counts");
    EXPECT_EQ(title(Row::EnergyCut), "E cut counts");
    EXPECT_EQ(value(Row::Input), "125");
    EXPECT_EQ(value(Row::PileUp), "25");
    EXPECT_TRUE(panel.titleLabel(Row::ParticleBelow)->isHidden()); // no PSD
    EXPECT_TRUE(panel.valueLabel(Row::Singles)->isEnabled());

    QTest::mouseClick(panel.modeButton(1), Qt::LeftButton); // refreshes at once
    EXPECT_EQ(title(Row::Output), "Output rate (cps)");
    EXPECT_EQ(value(Row::Output), "12");
    // Mode 2 shows the integral with its error instead of the rate of 12. Changing the checked
    // button refreshes the panel, without a click or another call of show().
    panel.modeButton(2)->setChecked(true);
    EXPECT_EQ(value(Row::Output), DataProcess::printMeasurementError({7.0, 0.5}, "", false, 0));
    // Singles keep a rate title in this mode.
    EXPECT_EQ(title(Row::Singles), "Singles rate (cps)");
}

TEST_F(StatisticsPanel, ParticleRowsOfAPsdChannelAndGreyedRowsOfTheVirtualChannel) {
    show(8);
    EXPECT_FALSE(panel.titleLabel(Row::ParticleAbove)->isHidden());
    EXPECT_EQ(title(Row::ParticleBelow), "\tn counts");
    panel.modeButton(2)->setChecked(true);
    EXPECT_EQ(title(Row::ParticleAbove), "\tg rate (cps)");

    statistics.channels[16].timetagOut.now = 2000000000000ull; // 2 s
    // A virtual channel takes its input from the trigger count. It has no dead time, so live and
    // real time are equal.
    statistics.channels[16].trgCntEvt.now = 40;
    panel.modeButton(0)->setChecked(true);
    show(16);
    EXPECT_EQ(times(), (QStringList{"0:00:02.000", "0:00:02.000", "0.00 %"}));
    EXPECT_FALSE(panel.titleLabel(Row::Saturation)->isEnabled());
    EXPECT_FALSE(panel.valueLabel(Row::TimeCut)->isEnabled());
    EXPECT_TRUE(panel.valueLabel(Row::Output)->isEnabled());
    EXPECT_TRUE(panel.titleLabel(Row::ParticleBelow)->isHidden());
    // Titles of hidden rows are not rewritten, while their values are reset to a dash.
    EXPECT_EQ(title(Row::ParticleBelow), "\tn counts"); // kept from channel 8
    EXPECT_EQ(value(Row::ParticleBelow), "-");
    EXPECT_EQ(value(Row::Input), "40");
}

TEST_F(StatisticsPanel, MissingDataBySourceAndFileSuffix) {
    seed(1);
    const QString unset = "-:--:--.---";
    struct Case {
        runningMode_t mode;
        QString offlineFile, importFile, sumFirst;
        QStringList times;
        QString input, output;
    };
    // An offline spectrum yields times for the N42 suffix in either case, but no counts. Imported
    // spectra yield times for the iec and tka files, with live equal to real time because no input
    // means no dead time. An imported list yields real time and output, but nothing that depends
    // on the input.
    const QList<Case> cases = {
        {OFFLINE,
         "CH1@A_EspectrumR.N42",
         "",
         "",
         {"1:02:03.457", "0:49:38.765", "20.00 %"},
         "-",
         "-"},
        {OFFLINE,
         "CH1@A_EspectrumR.n42",
         "",
         "",
         {"1:02:03.457", "0:49:38.765", "20.00 %"},
         "-",
         "-"},
        {OFFLINE, "CH1@A_EspectrumR.TXT", "", "", {unset, unset, "-.-- %"}, "-", "-"},
        {OFFLINE, "CH1@A_EspectrumR.json", "", "", {unset, unset, "-.-- %"}, "-", "-"},
        // Imported spectra count their input from the trigger count: none here.
        {IMPORTED_SPECTRA, "", "s.iec", "", {"1:02:03.457", "1:02:03.457", "0.00 %"}, "-", "-"},
        {IMPORTED_SPECTRA, "", "", "a.tka", {"1:02:03.457", "1:02:03.457", "0.00 %"}, "-", "-"},
        {IMPORTED_SPECTRA, "", "s.txt", "", {unset, unset, "-.-- %"}, "-", "-"},
        {IMPORTED_LIST, "", "", "", {"1:02:03.457", unset, "-.-- %"}, "-", "80"},
    };
    for (const Case &c : cases) {
        // Each pass sets all source fields, so nothing carries over from the case before. The
        // first file of the sum list counts when the import path is empty.
        config.runningMode = c.mode;
        config.offlineMode = OFFLINE_SPECTRA;
        config.offlineSpectrumFile = c.offlineFile;
        config.importFilePath = c.importFile;
        config.importSpectraSumFiles =
            c.sumFirst.isEmpty() ? QStringList() : QStringList{c.sumFirst};
        show(1);
        // Joined into one string so that a failure prints all three times together.
        EXPECT_EQ(times().join(" "), c.times.join(" "))
            << c.offlineFile.toStdString() << c.importFile.toStdString();
        EXPECT_EQ(value(Row::Input), c.input);
        EXPECT_EQ(value(Row::Output), c.output);
    }
}

TEST_F(StatisticsPanel, FontIsAppendedToTitlesAndButtonsOnly) {
    // The text is appended as it stands, so its leading space separates it from "border: none;".
    panel.setLabelFont(" font: 11px");
    EXPECT_EQ(panel.titleLabel(Row::Input)->styleSheet(), "border: none; font: 11px");
    EXPECT_EQ(panel.modeButton(1)->styleSheet(), "border: none; font: 11px");
    EXPECT_EQ(panel.valueLabel(Row::Input)->styleSheet(), "border: none");
}

} // namespace
