/*
 * Checks CTWave, which turns a captured event into analog and digital trace histograms and draws
 * them on a pad. setWaveEvent stores the event, updateVisibility derives the visible slots from
 * the selectors, and Draw fills the bins and adds the visible traces. After a selector is changed,
 * updateVisibility has to run before the next Draw. The requested probes, bit counts and record
 * lengths come from the board that the event names, found through the Configuration the fixture
 * installs.
 */
#include "LogCapture.h"
#include "TestBoards.h"

#include "dpp/Configuration.h"
#include "root/CTWave.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A trace selector holding (probe, name) items.
class FakeSelector : public WaveTraceSelector {
public:
    FakeSelector(std::vector<std::pair<int, QString>> items, bool checked = true)
        : items(std::move(items)), checked(checked) {}
    int count() const override { return static_cast<int>(items.size()); }
    int currentIndex() const override { return current; }
    // CTWave calls this itself when replayed data carry another probe than the one selected.
    void setCurrentIndex(int index) override { current = index; }
    int probeAt(int index) const override { return items.at(index).first; }
    QString textAt(int index) const override { return items.at(index).second; }
    bool isChecked() const override { return checked; }
    bool isShown() const override { return shown; }

    // Public, so that a test can change a selector between two draws.
    std::vector<std::pair<int, QString>> items;
    int current = 0;
    bool checked;
    bool shown = true;
};

Waveforms trace(int probe, std::vector<int16_t> samples) {
    Waveforms w(probe, 0);
    for (int16_t s : samples)
        w.samples.append(s);
    return w;
}

class CTWaveTest : public ::testing::Test {
protected:
    void SetUp() override { Configuration::initialize_i(&config); }
    // Runs before the members are destroyed, so the global pointer does not outlive config.
    void TearDown() override { Configuration::initialize_i(nullptr); }

    DPPBoard *addBoard(firmwareType_t firmware) {
        // The id uses the number of boards before the addition and the index the number after it,
        // minus one. The first board is thus B0 with index 0, the number that event() carries.
        DPPBoard *b = makeTestBoard({.id = QStringLiteral("B%1").arg(config.boards.size()),
                                     .channels = 2,
                                     .firmware = firmware});
        config.AddBoardAndChannels(b);
        b->boardIndex = static_cast<int>(config.boards.size()) - 1;
        return b;
    }
    // Every selector checked and shown, showing "None" unless set.
    void selectAll(std::vector<int> probes) {
        // The first two entries are the analog slots and the next four the digital ones. The list
        // holds raw pointers, which stay good while owned grows, because the vector moves the
        // unique_ptrs and not the selectors.
        selectors.clear();
        owned.clear();
        for (int p : probes) {
            owned.push_back(std::make_unique<FakeSelector>(std::vector<std::pair<int, QString>>{
                {0, "None"}, {1, "Input"}, {5, "Baseline"}, {2, "RC-CR"}, {p, "other"}}));
            // Probe 0 picks "None", which hides the slot; another probe picks the fifth item, the
            // one made for it.
            owned.back()->current = p == 0 ? 0 : 4;
            selectors.append(owned.back().get());
        }
    }
    static DPPData event(int board, QVector<Waveforms> analog, QVector<Waveforms> digital) {
        DPPData e(static_cast<uint16_t>(board), 0, 1000, 10, 5, 0, 1, std::move(analog),
                  std::move(digital));
        e.hasWaveforms = true;
        return e;
    }

    LogCapture log;
    Configuration config;
    std::vector<std::unique_ptr<FakeSelector>> owned;
    CTWave::Selectors selectors;
};

} // namespace

TEST_F(CTWaveTest, AxisRangesByBitsAndFirmware) {
    DPPBoard *pha = addBoard(DPP_PHA);
    DPPBoard *psd = addBoard(DPP_PSD);
    DPPBoard *phaNoBits = addBoard(DPP_PHA);
    phaNoBits->adcBitCount = 0;
    DPPBoard *qdcNoBits = addBoard(DPP_QDC);
    qdcNoBits->adcBitCount = 0;
    pha->recordLength = 2000;
    pha->sampleTime = 2000;
    pha->waveDownsampling = 2;
    CTWave w;
    // There are two axis records per board, so board n starts at axes[2 * n].
    ASSERT_EQ(w.axes.size(), 8u);
    // A PHA range reaches down to minus half its top, while PSD and QDC start at 0. The top is
    // 16384 = 2^14 on the first two boards and 32768 where the bit count is 0.
    EXPECT_EQ(w.axes[0]->y0, -8192.0);
    EXPECT_EQ(w.axes[0]->y1, 16384.0);
    EXPECT_EQ(w.axes[0]->x1, 2000.0);
    EXPECT_EQ(w.axes[0]->xTitle, QStringLiteral("ns"));
    EXPECT_EQ(w.axes[2]->y0, 0.0);
    EXPECT_EQ(w.axes[2]->y1, 16384.0);
    EXPECT_EQ(w.axes[4]->y0, -16384.0);
    EXPECT_EQ(w.axes[4]->y1, 32768.0);
    EXPECT_EQ(w.axes[6]->y0, 0.0);
    EXPECT_EQ(w.axes[6]->y1, 32768.0);
    (void)psd;
    // 2000 ns of 2 ns samples kept one in two: 500 bins.
    EXPECT_EQ(w.getNBins(), 500);
    EXPECT_EQ(w.digitalWaves[3]->GetXaxis().GetXmax(), 2000.0);
    EXPECT_EQ(w.analogWaves[1]->GetName(), "AnalogWaveform_1");
    EXPECT_EQ(w.digitalWaves[2]->Attributes().lineColor, 880);
    EXPECT_EQ(w.analogWaves[0]->Attributes().fillStyle, 3001);
    EXPECT_EQ(w.analogWaves[0]->Attributes().lineWidth, 2);

    pha->recordLength = 4000;
    // Brings the board's new record length into the axes and the bins: 4000 / (2 * 2) = 1000.
    w.updateRecordLength(0);
    EXPECT_EQ(w.axes[1]->x1, 4000.0);
    EXPECT_EQ(w.getNBins(), 1000);
    w.setBoard(1);
    // The slot is rebuilt with the settings of board 1, and its drawing attributes have to be
    // present again afterwards.
    w.recreateAnalogWave(0);
    EXPECT_EQ(w.getNBins(), 500);
    EXPECT_EQ(w.analogWaves[0]->Attributes().lineColor, 1);
    EXPECT_EQ(w.getCurrentchAxisProperties(), w.axes[2].get());

    config.runningMode = IMPORTED_LIST;
    // The title is chosen at construction, so the changed mode needs a new object.
    EXPECT_EQ(CTWave().axes[0]->xTitle, QStringLiteral("samples"));
}

TEST_F(CTWaveTest, AnalogScalingAndVisibility) {
    DPPBoard *b = addBoard(DPP_PHA);
    b->tracesBitCount = 12;
    b->displayedAnalogTraces = {1, 2};
    CTWave w;
    velk::root::Pad pad;
    selectAll({1, 2, 0, 0, 0, 0});
    w.setWaveEvent(event(0, {trace(1, {100, 7}), trace(2, {100})}, {}));
    w.updateVisibility(selectors);
    EXPECT_TRUE(w.analogVisible[0]);
    EXPECT_TRUE(w.analogVisible[1]);
    EXPECT_FALSE(w.digitalVisible[0]);
    w.Draw(selectors, pad);
    // The input trace has 12-bit samples and is raised to the 14-bit scale by a factor of 4: 100
    // becomes 400 and 7 becomes 28. The second trace, probe 2, is taken as it is.
    EXPECT_EQ(w.analogWaves[0]->GetBinContent(1), 400.0);
    EXPECT_EQ(w.analogWaves[0]->GetBinContent(2), 28.0);
    EXPECT_EQ(w.analogWaves[1]->GetBinContent(1), 100.0);
    ASSERT_EQ(pad.primitives().size(), 2u);
    EXPECT_EQ(pad.primitives()[0].option, "][");
    // The first trace opens the pad; the next needs "same", with which ROOT draws into the
    // existing frame.
    EXPECT_EQ(pad.primitives()[1].option, "][same");

    // Traces beyond the two analog slots are ignored.
    w.setWaveEvent(event(0, {trace(1, {100, 7}), trace(2, {100}), trace(3, {100})}, {}));
    pad.Clear();
    w.Draw(selectors, pad);
    EXPECT_EQ(pad.primitives().size(), 2u);

    // Unchecked or hidden selectors hide their slot; nothing visible draws nothing.
    owned[0]->checked = false;
    owned[1]->shown = false;
    w.updateVisibility(selectors);
    pad.Clear();
    w.Draw(selectors, pad);
    EXPECT_TRUE(pad.primitives().empty());
    // Hiding affects the drawing alone; the bins of the hidden trace still hold 100 * 4.
    EXPECT_EQ(w.analogWaves[0]->GetBinContent(1), 400.0);
}

TEST_F(CTWaveTest, DigitalTracesStackAboveOrBelowTheBaseline) {
    DPPBoard *b = addBoard(DPP_PSD);
    b->displayedAnalogTraces = {1, 5};
    b->displayedDigitalTraces = {11, 12, 13, 14};
    CTWave w;
    velk::root::Pad pad;
    selectAll({1, 5, 0, 0, 11, 0});
    // Both analog slots are hidden, yet the trace of probe 5, the baseline, still decides where
    // the digital traces go.
    owned[0]->checked = false;
    owned[1]->checked = false;
    w.updateVisibility(selectors);
    const QVector<Waveforms> digital = {trace(11, {0, 1}), trace(12, {0, 1}), trace(13, {0, 1}),
                                        trace(14, {0, 1})};
    const struct {
        int16_t baseline;
        std::vector<double> offsets;
    } cases[] = {{15000, {13976, 12952, 11928, 10904}}, {1000, {2024, 3048, 4072, 5096}}};
    // Slot k lies 1024 * (k + 1) away from the baseline: below it for 15000 (15000 - 1024 = 13976)
    // and above it for 1000 (1000 + 1024 = 2024). Either way the stack stays between 0 and 16384.
    // A sample of 1 adds 2048.
    for (const auto &c : cases) {
        w.setWaveEvent(event(0, {trace(1, {300}), trace(5, {c.baseline})}, digital));
        pad.Clear();
        w.Draw(selectors, pad);
        // All four slots are filled, although one alone is visible.
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(w.digitalWaves[k]->GetBinContent(1), c.offsets[k]) << c.baseline;
            EXPECT_EQ(w.digitalWaves[k]->GetBinContent(2), c.offsets[k] + 2048) << c.baseline;
        }
        // Only digital slot 2 is visible: it opens the pad.
        ASSERT_EQ(pad.primitives().size(), 1u);
        EXPECT_EQ(std::get<const velk::root::Histogram1I *>(pad.primitives()[0].object),
                  w.digitalWaves[2].get());
        EXPECT_EQ(pad.primitives()[0].option, "][");
    }
}

TEST_F(CTWaveTest, ProbeMismatchDrawsNothing) {
    DPPBoard *b = addBoard(DPP_PHA);
    // The board asks for probe 2, while the event below carries probe 1.
    b->displayedAnalogTraces = {2, 0};
    CTWave w;
    velk::root::Pad pad;
    selectAll({2, 0, 0, 0, 0, 0});
    w.updateVisibility(selectors);
    // Before any capture no board is named.
    w.Draw(selectors, pad);
    EXPECT_TRUE(pad.primitives().empty());

    w.setWaveEvent(event(0, {trace(1, {50})}, {}));
    w.Draw(selectors, pad);
    EXPECT_TRUE(pad.primitives().empty());
    // The mismatch is found before the bins are filled, so they stay empty.
    EXPECT_EQ(w.analogWaves[0]->GetBinContent(1), 0.0);
    EXPECT_EQ(log.count(QStringLiteral("Consistency check failed for analog trace #0: waveform "
                                       "probe 'Input' differs from requested probe 'RC-CR'. "
                                       "Skipping waveforms drawing")),
              1);

    // Replayed data bring the selector and the board's probe along.
    config.runningMode = OFFLINE;
    w.Draw(selectors, pad);
    // Index 1 is the "Input" item, the probe of the trace. In OFFLINE mode the recorded data win
    // over the request, so the event refused above is now drawn.
    EXPECT_EQ(owned[0]->current, 1);
    EXPECT_EQ(b->displayedAnalogTraces[0], 1);
    EXPECT_EQ(pad.primitives().size(), 1u);
    EXPECT_EQ(w.analogWaves[0]->GetBinContent(1), 50.0);
}

TEST_F(CTWaveTest, CaptureTimerAndEmptyPlot) {
    addBoard(DPP_PHA);
    CTWave w;
    w.restartTimer();
    EXPECT_LT(w.getElapsedTime(), 150);
    w.setWaveEvent(event(0, {trace(1, {5})}, {}));
    EXPECT_EQ(w.waveEvent.analogTraces.size(), 1);
    w.resetWaves();
    velk::root::Pad pad;
    // Draws one slot without selectors or visibility flags, even when its bins are empty, and with
    // a plain option.
    w.singleAnalogDraw(0, pad);
    ASSERT_EQ(pad.primitives().size(), 1u);
    EXPECT_EQ(pad.primitives()[0].option, "");
    w.axes[0]->setRanges(10, 20, -5, 5);
    // The record of the current board drives analog and digital histograms alike, with 10 to 20 on
    // X and -5 to 5 on Y.
    w.setXaxisRange();
    w.setYaxisRange();
    EXPECT_TRUE(w.analogWaves[0]->GetXaxis().HasRange());
    EXPECT_EQ(w.digitalWaves[1]->GetMaximumStored(), 5.0);
    // setRanges has overwritten the record, so unzooming must restore the full limits there as
    // well as clear the range on the histograms.
    w.unzoomXaxis();
    w.unzoomYaxis();
    EXPECT_EQ(w.axes[0]->x0, 0.0);
    EXPECT_EQ(w.axes[0]->x1, 1000.0);
    EXPECT_EQ(w.axes[0]->y0, -8192.0);
    EXPECT_FALSE(w.analogWaves[0]->GetXaxis().HasRange());
}
