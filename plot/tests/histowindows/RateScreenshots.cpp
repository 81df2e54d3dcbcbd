// The screenshot tool's photographs of the energy window while calibrating,
// the waveform window, the count-rate graph window and the statistics
// window, each over seeded simulated data.

#include "RateScreenshots.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "widgets/CalibrationDialog.h"
#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"
#include "root/CTWave.h"
#include "canvas/RootCanvas.h"
#include "windows/EHistoWindow.h"
#include "windows/GraphWindow.h"
#include "windows/StatisticsWindow.h"
#include "windows/WavesWindow.h"

#include <QAction>
#include <QProcess>
#include <QTest>

#include <cmath>
#include <random>

namespace {

// The waits run the event loop, so pending show and paint events are handled before and after the
// modified canvases are repainted. ImageMagick's import then captures the whole screen, so windows
// have to be placed and visible beforehand. QProcess::execute blocks until import ends and gives a
// negative code if it cannot start, so a missing tool also returns false.
bool photograph(const QString &file) {
    QTest::qWait(300);
    RootCanvas::repaintModified();
    QTest::qWait(200);
    return QProcess::execute(QStringLiteral("import"),
                             {QStringLiteral("-window"), QStringLiteral("root"), file}) == 0;
}

// A PHA spectrum with the 662 and 1173/1332 keV lines at ADC 331, 586 and
// 666 (keV = 2 ADC + 0), over a falling continuum.
void seedEnergy(DataProcess &store, unsigned ch) {
    // The fixed seed gives the same spectrum on each run, while adding ch keeps the channels from
    // being identical.
    std::mt19937 random(20240131u + ch);
    std::exponential_distribution<double> continuum(1.0 / 180.0);
    std::uniform_real_distribution<double> pick(0.0, 1.0);
    const double lines[3] = {331.0, 586.0, 666.0};
    for (int i = 0; i < 80000; ++i) {
        // About 30 % of the events, some 24,000 of 80,000, replace their continuum value with one
        // from a line. i % 3 shares them almost evenly among the three lines.
        const double u = pick(random);
        double e = continuum(random);
        if (u < 0.3) {
            const double centre = lines[i % 3];
            // The width grows with the position: sigma is about 6.6 channels at 331 and 9.3 at
            // 666.
            e = std::normal_distribution<double>(centre, 4.0 + centre * 0.008)(random);
        }
        store.FillHistogram(ch, ENERGY, UNFILTERED, e);
    }
}

// Ten minutes of count-rate points of a PSD channel: input near 5 kcps
// with a slow swell, output below it, the two particle classes.
void seedGraph(DataProcess &store, unsigned ch) {
    std::mt19937 random(7u + ch);
    for (int t = 1; t <= 600; ++t) {
        // The swell moves the input between 4200 and 5800, with a period of about 377 points (2 pi
        // times 60).
        const double input = 5000.0 + 800.0 * std::sin(t / 60.0);
        const double noise = std::normal_distribution<double>(0.0, 60.0)(random);
        // The order of the ten entries is the one FillGraph receives. Input and output carry the
        // same noise and so jitter together, and the last two shares, 0.6 and 0.22, add up to the
        // 0.82 of the output.
        const double rates[10] = {input + noise, 0.04 * input, 0.01 * input, 0.05 * input,
                                  0.02 * input, 0.0, 0.0, 0.82 * input + noise, 0.6 * input,
                                  0.22 * input};
        double errors[10];
        // The error is the square root of the rate; the clamp at zero keeps a negative rate from
        // giving NaN.
        for (int k = 0; k < 10; ++k)
            errors[k] = std::sqrt(std::max(rates[k], 0.0));
        store.FillGraph(ch, t, rates, errors);
    }
}

// Every count is a fixed share of the channel's input rate, which is 1200 for channel 0 and 350
// more for each further one. The shares are chosen to fit together: throughput 0.97 and pile-up
// 0.03 make up the whole input.
void seedStatistics(Statistics &stats, const Configuration &config) {
    for (unsigned ch = 0; ch < config.GetNumberOfDPPChannels(); ++ch) {
        ChannelData &c = stats.channels[ch];
        const double input = 1200.0 + 350.0 * ch;
        // Derives all five fields from one rate. At 1200 over 125 s, now becomes 150,000 and
        // integral 1176, so the momentary and integral rates differ.
        auto set = [](EvtAndRate &e, double rate, double seconds) {
            e.now = static_cast<uint64_t>(rate * seconds);
            e.rate = rate;
            e.rateError = std::sqrt(rate);
            e.integral = rate * 0.98;
            e.integralError = std::sqrt(rate * 0.98);
        };
        set(c.nEvtIcr, input, 125.0);
        set(c.throughput, 0.97 * input, 125.0);
        set(c.rejEvt[REJ_PILEUP], 0.03 * input, 125.0);
        set(c.rejEvt[REJ_SATURATION], 0.004 * input, 125.0);
        set(c.cutEvt[CUT_ENERGY], 0.08 * input, 125.0);
        set(c.cutEvt[CUT_TIME], 0.01 * input, 125.0);
        set(c.singlesEvt, 0.1 * input, 125.0);
        set(c.outEvt, 0.78 * input, 125.0);
        // Only PSD channels get particle classes. Their shares, 0.55 and 0.23, add up to the 0.78
        // given to outEvt.
        if (config.GetDPPChannel(ch)->hasPSD()) {
            set(c.cutEvt[CUT_PSD], 0.02 * input, 125.0);
            set(c.particleEvt[PARTICLE_BELOW], 0.55 * input, 125.0);
            set(c.particleEvt[PARTICLE_ABOVE], 0.23 * input, 125.0);
        }
    }
    for (std::size_t b = 0; b < stats.boards.size(); ++b) {
        EvtAndRate &bytes = stats.boards[b].dataThroughput;
        bytes.now = 48u * 1024 * 1024 + b * 9000000;
        bytes.rate = 420000.0 + 100000.0 * b;
        bytes.rateError = std::sqrt(bytes.rate);
        bytes.integral = 400000.0;
        bytes.integralError = std::sqrt(bytes.integral);
    }
    // The run ends now and lasts 125 s, the same time the channel counts were computed with.
    // Changing one without the other makes counts and rates disagree.
    stats.runStartTime = QDateTime::currentDateTime().addSecs(-125);
    stats.runStopTime = stats.runStartTime.addSecs(125);
}

// One PHA board's trace of a pulse: input, trapezoid, and two gates.
void captureWaveform(CTWave &wave, const DPPBoard &board) {
    // The sample time is brought to the unit of the record length first, so that n is a number of
    // samples.
    const int n = board.recordLength / (board.sampleTime / 1000);
    // The first arguments 1, 4, 10 and 11 are the same probe numbers that waveform() selects for
    // display; a trace with another number would not match that selection.
    Waveforms input(1, n);
    Waveforms trapezoid(4, n);
    Waveforms armed(10, n);
    Waveforms peak(11, n);
    for (int k = 0; k < n; ++k) {
        // t counts samples from the start of the pulse, which lies at 30 % of the record, leaving
        // a flat stretch before it.
        const double t = k - n * 0.3;
        // A fast rise (4 samples) and a slow decay (60 samples) give a peak near 2000 about 12
        // samples in, well within int16_t.
        const double pulse = t < 0 ? 0.0 : 2600.0 * (std::exp(-t / 60.0) - std::exp(-t / 4.0));
        input.samples[k] = static_cast<int16_t>(pulse + 20.0 * std::sin(k * 0.7));
        // The difference of the two ramps climbs from t = 10 to 50, stays at 3000 until 160 and is
        // back at zero at 200.
        const double rise = std::clamp((t - 10.0) / 40.0, 0.0, 1.0);
        const double fall = std::clamp((t - 160.0) / 40.0, 0.0, 1.0);
        trapezoid.samples[k] = static_cast<int16_t>(3000.0 * (rise - fall));
        armed.samples[k] = (t > 0 && t < 120) ? 1 : 0;
        peak.samples[k] = (t > 60 && t < 150) ? 1 : 0;
    }
    DPPData event(0, 0, 1000, 10, 5, 0, 1, {input, trapezoid}, {armed, peak});
    event.hasWaveforms = true;
    wave.setWaveEvent(event);
    wave.restartTimer();
}

// One window calibrated and shown in keV (red axis title), another in its
// calibration state with the dialog and the lines of its points.
int energyCalibration(const QString &output) {
    DataProcess &store = *DataProcess::i();
    seedEnergy(store, 0);
    seedEnergy(store, 1);
    // With an offset of 0 and a slope of 2, the peak at ADC 331 appears at 662 keV. Channel 1 gets
    // points but no coefficients here.
    store.SetCalibrationCoefficients(0, {0.0, 2.0, 0.0}, QStringLiteral("keV"));
    EHistoWindow calibrated(nullptr, 0);
    calibrated.resize(900, 460);
    calibrated.move(0, 0);
    calibrated.show();
    QTest::qWait(200);
    calibrated.getApplyCalibrationAct()->trigger();

    // These are the line centres used in seedEnergy, so the calibration lines fall on the peaks;
    // the two arrays have to change together.
    const double adc[3] = {331.0, 586.0, 666.0};
    const double kev[3] = {662.0, 1173.2, 1332.5};
    for (int i = 0; i < 3; ++i) {
        CalibrationPoint p;
        p.SetPoint(adc[i], kev[i]);
        store.AddCalibrationPoint(1, p);
    }
    EHistoWindow calibrating(nullptr, 1);
    calibrating.resize(900, 460);
    // Placed below the first window, which is 460 high, so that neither hides the other in the one
    // photograph. Both are locals and stay open until it is taken.
    calibrating.move(0, 490);
    calibrating.show();
    QTest::qWait(200);
    calibrating.getCalibrationAct()->trigger();
    QTest::qWait(300);
    for (int i = 0; i < 3; ++i)
        calibrating.getRootCanvas()->drawCalibrationLine(i, adc[i]);
    // The dialog goes just right of the 900 wide windows, where it covers neither spectrum.
    calibrating.calibrationDialog().move(910, 300);
    calibrating.getRootCanvas()->repaintNow();
    calibrated.getRootCanvas()->repaintNow();
    return photograph(output) ? 0 : 1;
}

int waveform(const QString &output) {
    Configuration &config = *Configuration::i();
    config.runningMode = ONLINE; // every probe slot is offered live
    DPPBoard &board = *config.boards[0];
    board.availableAnalogTraces = {DPPBoard::ProbeList{1, 2}, DPPBoard::ProbeList{4, 5}};
    for (auto &list : board.availableDigitalTraces)
        list = {0, 10, 11, 12};
    board.displayedAnalogTraces = {1, 4};
    board.displayedDigitalTraces = {10, 11, 0, 0};
    DataProcess &store = *DataProcess::i();
    // The plot is created before the window and freed only after the inner block has destroyed it,
    // so the window does not outlive the plot it draws.
    store.wavePlot = new CTWave();
    store.acquisitionRunning = 1;
    int result = 1;
    {
        WavesWindow w(nullptr, 0);
        // The window lives on the stack, so Qt must not delete it when it closes.
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.resize(1300, 700);
        w.show();
        QTest::qWait(300);
        captureWaveform(*store.wavePlot, board);
        w.handle_update_Histo();
        w.getCanvas()->repaintNow();
        // Sets the trace again after the draw, so the plot holds a fresh event while the waits in
        // photograph run the event loop.
        captureWaveform(*store.wavePlot, board);
        result = photograph(output) ? 0 : 1;
    }
    delete store.wavePlot;
    // The store outlives this function and would otherwise keep a dangling pointer.
    store.wavePlot = nullptr;
    return result;
}

int mcsGraph(const QString &output) {
    Configuration::i()->runningMode = ONLINE; // the channel can be chosen live
    DataProcess &store = *DataProcess::i();
    for (unsigned ch = 0; ch < 8; ++ch)
        store.IncreaseShown(ch, MCS); // the window takes the first PSD channel
    seedGraph(store, 8);
    // Both labels are in place before the plot name is updated and the window is built.
    Configuration::i()->GetDPPChannel(8)->particleBelowLabel = QStringLiteral("gamma");
    Configuration::i()->GetDPPChannel(8)->particleAboveLabel = QStringLiteral("neutron");
    store.UpdatePlotName(8, MCS);
    GraphWindow w(nullptr, 0);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.resize(1700, 700);
    w.show();
    QTest::qWait(200);
    w.getSettingsAct()->trigger();
    w.UnZoom_clicked();
    w.forcedDraw();
    w.getCanvas()->repaintNow();
    const int result = photograph(output) ? 0 : 1;
    // Takes back the eight increments made above, so the shown counts end as they began.
    for (unsigned ch = 0; ch < 8; ++ch)
        store.DecreaseShown(ch, MCS);
    return result;
}

int statistics(const QString &output) {
    Configuration &config = *Configuration::i();
    // The figures are seeded before the window exists, and updateStatistics is called by hand
    // below, so the picture does not depend on a refresh happening in time.
    seedStatistics(*Statistics::i(), config);
    StatisticsWindow w(nullptr, 0);
    // Half of a 1920-wide screen.
    w.resize(960, 640);
    w.show();
    QTest::qWait(200);
    w.updateStatistics();
    return photograph(output) ? 0 : 1;
}

} // namespace

// Has to name the same modes as rateWindowShot; a mode added to only one of the two is either
// never announced or answered with 2.
bool isRateWindowShot(const QString &mode) {
    return mode == QLatin1String("energy-calibration") || mode == QLatin1String("waveform") ||
           mode == QLatin1String("mcs-graph") || mode == QLatin1String("statistics");
}

// Returns 0 when the picture was taken, 1 when import failed and 2 for a mode it does not know.
int rateWindowShot(const QString &mode, const QString &output) {
    if (mode == QLatin1String("energy-calibration"))
        return energyCalibration(output);
    if (mode == QLatin1String("waveform"))
        return waveform(output);
    if (mode == QLatin1String("mcs-graph"))
        return mcsGraph(output);
    if (mode == QLatin1String("statistics"))
        return statistics(output);
    return 2;
}
