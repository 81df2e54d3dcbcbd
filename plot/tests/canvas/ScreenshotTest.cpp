// Renders the plots a physicist checks by eye into the screenshots folder:
// an energy spectrum with a fitted ROI, the same in log Y, a PSD versus
// energy map, and the PDF report of the same simulated run as PNG pages.
#include "CanvasFixture.h"

#include "analysis/Statistics.h"
#include "dpp/DPPChannel.h"
#include "canvas/CReport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <random>

#ifndef VELK_SCREENSHOT_DIR
#error "VELK_SCREENSHOT_DIR names the folder the screenshots go to"
#endif

namespace {

// Adds a simulated run to the canvas fixture, on channels 0 and 8. The members are ready before
// the constructor's body runs, so the folder name and the statistics can be used there.
class ScreenshotTest : public CanvasFixture {
protected:
    ScreenshotTest() {
        QDir().mkpath(folder);
        Statistics::initialize_i(&statistics);
        // Has to come before simulateRun(), which sets the counters.
        statistics.clear();
        simulateRun();
    }
    // Takes back the pointer to the statistics member, which is about to be destroyed.
    ~ScreenshotTest() override { Statistics::initialize_i(nullptr); }

    // A 662 keV-like line on a Compton continuum, a weaker line, and two
    // PSD populations on the PSD board.
    void simulateRun() {
        // A fixed seed, so repeated runs with one standard library give the same pictures.
        std::mt19937 rng(7);
        std::normal_distribution<double> line(1324.0, 18.0), weak(2500.0, 25.0);
        std::uniform_real_distribution<double> continuum(50.0, 1100.0), unit(0.0, 1.0);
        std::normal_distribution<double> gammas(0.12, 0.02), neutrons(0.28, 0.03);
        for (unsigned ch : {0u, 8u}) {
            for (int i = 0; i < 60000; ++i) {
                const double u = unit(rng);
                // One draw picks the source: below 0.35 the main line, up to 0.45 the weak one,
                // otherwise the continuum. Of 60000 events that is about 21000, 6000 and 33000.
                const double e = u < 0.35 ? line(rng) : u < 0.45 ? weak(rng) : continuum(rng);
                store.FillHistogram(ch, ENERGY, UNFILTERED, e);
                if (ch == 8)
                    store.FillHistogram(ch, ENERGY_PSD, UNFILTERED, e,
                                        unit(rng) < 0.7 ? gammas(rng) : neutrons(rng));
            }
            // The time tag counts picoseconds: 30e12 ps are 30 s, and 60000 events in that time
            // make 2000 per second, the level of the first trace below.
            statistics.channels[ch].timetagOut.now = 30'000'000'000'000; // 30 s
            statistics.channels[ch].outEvt.now = 60000;
            for (int t = 1; t <= 30; ++t) {
                double rates[MCS_TRACE_COUNT], errors[MCS_TRACE_COUNT];
                for (int k = 0; k < MCS_TRACE_COUNT; ++k) {
                    // Each trace is lower than the one before and swings by 40: about 2000 for k =
                    // 0, 1000 for k = 1.
                    rates[k] = 2000.0 / (k + 1) + 40.0 * std::sin(t * 0.4 + k);
                    errors[k] = std::sqrt(rates[k]);
                }
                store.FillGraph(ch, t, rates, errors);
            }
        }
        store.roiFitModes[ENERGY] = 0;
        // Spans the main line at 1324 with its width of 18 by more than four widths on either
        // side: 84 below and 86 above.
        store.AddROI(0, ENERGY, RegionOfInterest(1240.0, 1410.0));
    }
    // A failed assertion leaves only this helper, so the test goes on to the next picture.
    void save(const char *name) {
        canvas->repaintNow();
        const QString path = folder + "/" + name;
        ASSERT_TRUE(canvas->plotWidget()->savePng(path, 800, 600)) << path.toStdString();
    }

    const QString folder = QStringLiteral(VELK_SCREENSHOT_DIR);
    Statistics statistics{config};
};

TEST_F(ScreenshotTest, SpectraMapAndReportPages) {
    show(ENERGY);
    // show() has already drawn the plain histogram; it is cleared so that the version with the
    // fitted ROI does not land on top of it.
    canvas->Clear();
    store.DrawHistogram(0, ENERGY, true, canvas->cd(0));
    canvas->DrawCutLine(300, CUT_LOW);
    canvas->Update(true);
    save("energy_roi_fit.png");

    canvas->SetLogy(true);
    canvas->Clear();
    store.DrawHistogram(0, ENERGY, true, canvas->cd(0));
    canvas->Update(true);
    save("energy_logy.png");

    show(ENERGY_PSD, 8);
    save("psd_energy_map.png");

    QTemporaryDir project;
    QDir(project.path()).mkpath(".merovix");
    statistics.runStartTime = QDateTime(QDate(2026, 12, 26), QTime(10, 0));
    statistics.runStopTime = statistics.runStartTime.addSecs(30);
    config.GetDPPChannel(8)->particleBelowLabel = "gamma";
    config.GetDPPChannel(8)->particleAboveLabel = "neutron";
    config.projectFolder = std::make_unique<QDir>(project.path());
    config.outputPath = QDir(folder);
    config.runId = "screenshot_run";
    config.pdfReport = true;
    // Leaves channels 0 and 8, the two that were simulated.
    for (unsigned b = 0; b < 2; ++b)
        for (unsigned c = 1; c < 8; ++c)
            board(int(b)).getChildChannel(c)->enabled = false;
    CReport report;
    report.write();
    ASSERT_TRUE(QFile::exists(report.fileName()));
    // Pages of an earlier, longer report would otherwise stay among the new ones.
    for (const QString &old : QDir(folder).entryList({"report-*.png"}))
        QFile::remove(folder + "/" + old);
    EXPECT_EQ(QProcess::execute("pdftoppm", {"-png", "-r", "60", report.fileName(), folder + "/report"}),
              0);
}

} // namespace
