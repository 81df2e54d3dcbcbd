// The waveform window on the shipped demo project, photographed for a person
// into the screenshots folder: the traces the project defines for its PSD
// board, over a capture shaped like the simulated board's.
#include "LogCapture.h"

#include "analysis/DataProcess.h"
#include "dpp/Configuration.h"
#include "dpp/DPPBoard.h"
#include "guiIO/StdOut.h"
#include "root/CTWave.h"
#include "canvas/RootCanvas.h"
#include "windows/SettingsSetup.h"
#include "windows/WavesWindow.h"

#include "velktest/WaitUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include <cmath>
#include <memory>

#ifndef VELK_SCREENSHOT_DIR
#error "VELK_SCREENSHOT_DIR names the folder the screenshots go to"
#endif

namespace {

// The probes the simulated PSD board sends, in its trace order.
enum Probe { kInput = 1, kTrigger = 26, kGate = 24, kExternalTrigger = 19, kShortGate = 25 };

// A negative 12-bit pulse on a baseline near the top of the range (8 ns rise,
// 60 ns decay, as the simulator shapes it), the trigger at a quarter of the
// record, a long and a short gate opening a few samples before it.
DPPData psdCapture(const DPPBoard &board, int samples) {
    const double ns = board.getUm_nanos();
    const int trigger = samples / 4;
    Waveforms input(kInput, samples), trig(kTrigger, samples), gate(kGate, samples);
    Waveforms external(kExternalTrigger, samples), shortGate(kShortGate, samples);
    for (int k = 0; k < samples; ++k) {
        const double t = (k - trigger) * ns;
        const double pulse = t < 0 ? 0.0 : 1500.0 * (std::exp(-t / 60.0) - std::exp(-t / 8.0));
        input.samples[k] = static_cast<int16_t>(3700.0 - pulse + 4.0 * std::sin(k * 0.9));
        trig.samples[k] = k >= trigger && k < trigger + 2 ? 1 : 0;
        gate.samples[k] = t >= -20.0 && t < 280.0 ? 1 : 0;
        shortGate.samples[k] = t >= -20.0 && t < 40.0 ? 1 : 0;
    }
    DPPData event(0, 0, 1000, 1200, 300, 0, 1, {input}, {trig, gate, external, shortGate});
    event.hasWaveforms = true;
    return event;
}

TEST(ScreenshotTest, WaveformWindowOfTheDemoProject) {
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    CommandSTDout::setSink([](const QByteArray &) { return true; });
    auto reporter = std::make_unique<CommandSTDout>();
    LogCapture log;
    Configuration config;
    Configuration::initialize_i(&config);
    ASSERT_TRUE(SetupFromSettingsFile(
        config, QStringLiteral(VELK_DEMO_PROJECT_DIR "/.merovix/settings.xml")));
    config.runningMode = ONLINE;
    DataProcess store(config);
    DataProcess::initialize_i(&store);
    store.DefineVectorsSize();
    for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch)
        store.InitializeChannel(ch);
    store.wavePlot = new CTWave();
    store.acquisitionRunning = 1;
    {
        WavesWindow window(nullptr, 0);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(1100, 560);
        window.show();
        ASSERT_TRUE(velktest::waitUntil([&] { return window.is_run_state(); }));
        const DPPBoard &psd = *config.GetBoard(0);
        store.wavePlot->setWaveEvent(
            psdCapture(psd, psd.recordLength / (psd.sampleTime / 1000)));
        store.wavePlot->restartTimer();
        window.handle_update_Histo();
        window.getCanvas()->repaintNow();
        EXPECT_EQ(log.count(QStringLiteral("Consistency check failed")), 0)
            << log.lines().join('\n').toStdString();
        const QString folder = QStringLiteral(VELK_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        EXPECT_TRUE(window.grab().save(folder + QStringLiteral("/waveform_window.png")));
    }
    delete store.wavePlot;
    store.wavePlot = nullptr;
    store.EmptyVectors();
    DataProcess::initialize_i(nullptr);
    Configuration::initialize_i(nullptr);
    reporter.reset();
    CommandSTDout::setSink({});
}

} // namespace
