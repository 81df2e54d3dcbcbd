// Shows histogram windows over seeded simulated spectra in the state a
// person should look at, then photographs the screen with ImageMagick's
// import. Run under xvfb-run through histo-screenshots.sh.

#include "RateScreenshots.h"
#include "../canvas/CanvasDrag.h"
#include "TestBoards.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "analysis/RegionOfInterest.h"
#include "common/Logger.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "root/CTHisto.h"
#include "canvas/FitPanelDialog.h"
#include "canvas/RootCanvas.h"
#include "windows/EHistoWindow.h"
#include "windows/MerovixPlot.h"
#include "windows/PSDHistoWindow.h"
#include "windows/PSDvsEHistoWindow.h"

#include "velktest/FakeDispatcher.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <random>

namespace {

bool photograph(const QString &file) {
    QTest::qWait(200);
    // The program's repaint tick is not running here.
    RootCanvas::repaintModified();
    QTest::qWait(200);
    return QProcess::execute(QStringLiteral("import"),
                             {QStringLiteral("-window"), QStringLiteral("root"), file}) == 0;
}

// Two particle populations of a PSD board: gammas near PSD 0.15 and
// neutrons near 0.35, over a continuum with two full-energy lines.
void seed(DataProcess &store, unsigned ch) {
    std::mt19937 random(20240131u + ch);
    std::exponential_distribution<double> continuum(1.0 / 250.0);
    std::normal_distribution<double> line1(662.0, 18.0);
    std::normal_distribution<double> line2(1173.0, 25.0);
    std::uniform_real_distribution<double> pick(0.0, 1.0);
    for (int i = 0; i < 60000; ++i) {
        const double u = pick(random);
        const double e = u < 0.15 ? line1(random) : u < 0.22 ? line2(random) : continuum(random);
        const bool neutron = pick(random) < 0.35;
        std::normal_distribution<double> psd(neutron ? 0.35 : 0.15, 0.025 + 4.0 / (e + 80.0));
        const double p = psd(random);
        store.FillHistogram(ch, ENERGY, UNFILTERED, e);
        store.FillHistogram(ch, PSD, UNFILTERED, p);
        store.FillHistogram(ch, ENERGY_PSD, UNFILTERED, e, p);
        store.FillHistogram(ch, TIME_DISTRIBUTION, UNFILTERED, 2000.0 * pick(random) * pick(random));
    }
}

void addBoards(Configuration &config) {
    config.AddBoardAndChannels(makeTestBoard({.id = "A", .label = "A"}));
    config.AddBoardAndChannels(makeTestBoard({.id = "B", .label = "B", .firmware = DPP_PSD}));
    config.coincidenceMode = ONE2ALL;
}

// The energy spectrum of a PSD channel frozen, zoomed with the mouse onto
// the 662 line and fitted with gaus in the fit state, the panel beside it.
int spectrumFit(const QString &output) {
    DataProcess &store = *DataProcess::i();
    // The window takes the first channel no other window shows: 8.
    for (unsigned ch = 0; ch < 8; ++ch)
        store.IncreaseShown(ch, ENERGY);
    EHistoWindow w(nullptr, 0);
    for (unsigned ch = 0; ch < 8; ++ch)
        store.DecreaseShown(ch, ENERGY);
    w.resize(1000, 640);
    w.show();
    QTest::qWait(200);
    w.getFreezeAct()->trigger();
    QTest::qWait(100);
    RootCanvas &canvas = *w.getRootCanvas();
    canvas.repaintNow();
    dragOnXAxis(canvas, 560.0, 770.0);
    w.getFitAct()->trigger();
    QTest::qWait(100);
    if (auto *panel = qobject_cast<FitPanelDialog *>(w.fitPanel())) {
        panel->functionChoice()->setCurrentText(QStringLiteral("gaus"));
        panel->fit();
        panel->move(1010, 0);
    }
    return photograph(output) ? 0 : 1;
}

// The same spectrum with the ROI panel and a fitted ROI on the neutron peak
// while a cut band is being drawn: the first edge taken, the pointer on its
// way to the second.
int spectrumCut(const QString &output) {
    DataProcess::i()->AddROI(8, PSD, RegionOfInterest(0.27, 0.45));
    PSDHistoWindow w(nullptr, 0);
    w.resize(1000, 800);
    w.show();
    QTest::qWait(200);
    w.analysisItems()[1]->setChecked(true);
    w.getAnalysisAct()->setChecked(true);
    w.updateRoiWidget(false);
    QTest::qWait(200);
    RootCanvas &canvas = *w.getRootCanvas();
    w.getCUTAct()->trigger();
    QTest::qWait(100);
    canvas.repaintNow();
    const int y = canvas.height() / 2;
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(canvas.width() * 45 / 100, y));
    QTest::mouseMove(&canvas, QPoint(canvas.width() * 62 / 100, y));
    canvas.repaintNow();
    return photograph(output) ? 0 : 1;
}

int psdMap(const QString &output) {
    PSDvsEHistoWindow w(nullptr, 0);
    w.resize(1000, 700);
    w.show();
    QTest::qWait(300);
    return photograph(output) ? 0 : 1;
}

int mainWindow(const QString &output) {
    velktest::FakeDispatcher dispatcher;
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0)
        return 1;
    MerovixPlot main(nullptr, QStringLiteral("127.0.0.1"), dispatcher.port(), fds[0]);
    addBoards(*Configuration::i());
    main.CreateHistoGraph();
    seed(*DataProcess::i(), 8);
    seed(*DataProcess::i(), 9);
    main.updateActions();
    main.upgradeGlobalSource(-1);
    main.resize(1280, 900);
    main.show();
    main.new1DPsdHistogram();
    main.new1DTimeHistogram();
    main.histogramAction(ENERGY_PSD)->trigger();
    main.new1DPsdHistogram();
    main.tileWindows();
    QTest::qWait(300);
    const bool ok = photograph(output);
    main.destroyAllWindows();
    ::close(fds[1]);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s spectrum-cut|spectrum-fit|psd-map|main-window|"
                     "energy-calibration|waveform|mcs-graph|statistics OUTPUT.png\n",
                     argv[0]);
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir logs;
    Logger logger(logs.filePath(QStringLiteral("log.txt")));
    CommandSTDout reporter;
    if (mode == QLatin1String("main-window"))
        return mainWindow(output);

    Configuration config;
    Configuration::initialize_i(&config);
    addBoards(config);
    DataProcess store(config);
    DataProcess::initialize_i(&store);
    Statistics statistics(config);
    Statistics::initialize_i(&statistics);
    store.DefineVectorsSize();
    for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch)
        store.InitializeChannel(ch);
    statistics.clear();
    if (isRateWindowShot(mode)) {
        const int result = rateWindowShot(mode, output);
        store.EmptyVectors();
        return result;
    }
    seed(store, 8);
    const int result = mode == QLatin1String("spectrum-cut")   ? spectrumCut(output)
                       : mode == QLatin1String("spectrum-fit") ? spectrumFit(output)
                       : mode == QLatin1String("psd-map")      ? psdMap(output)
                                                               : 2;
    store.EmptyVectors();
    return result;
}
