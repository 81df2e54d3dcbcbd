// Shows one panel or dialog with seeded data and photographs the screen
// with ImageMagick's import (or grabs the widget when import fails). Run
// under xvfb-run through widgets-screenshots.sh; not a test.
#include "TestBoards.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "widgets/CalibFitWindow.h"
#include "widgets/CalibrationDialog.h"
#include "widgets/ChannelQComboBox.h"
#include "guiIO/StdOut.h"
#include "root/CTHisto.h"
#include "canvas/RootCanvas.h"
#include "widgets/DataSourceWidget.h"
#include "widgets/ROIWidget.h"
#include "widgets/StatisticsPlotWidget.h"
#include "canvas/HistoWindowView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace {

const QString kFrameStyle = QStringLiteral("border: 4px groove gray; background: white");

// Stands in for the plot window: the panels ask it for channel and type. The type is fixed to
// ENERGY, so data meant to appear must be stored under that type; only the channel can be chosen.
class ShownWindow : public HistoWindowView {
public:
    unsigned getCurrentHistoIndex() const override { return channel; }
    CTHisto *getHistoFreeze() const override { return nullptr; }
    plotType_t getType() const override { return ENERGY; }
    bool is_cutSelection_state() const override { return false; }
    void rootMouseReleased() override {}
    void exit_calib_cut_roi_states() override {}
    unsigned channel = 0;
};

// Two boards: A (8 PHA channels), B (8 PSD channels, neutrons and gammas).
struct Bench {
    // The order matters: the configuration is registered and given its boards before the store
    // sizes its vectors, and the vectors exist before the channels are initialised.
    Bench() {
        // Accepts and discards the program's command output, so nothing is written while a picture
        // is made.
        CommandSTDout::setSink([](const QByteArray &) { return true; });
        Configuration::initialize_i(&config);
        config.AddBoardAndChannels(makeTestBoard({.id = "1201-0-0", .label = "Lab-PHA"}));
        config.AddBoardAndChannels(
            makeTestBoard({.id = "3307-0-1", .label = "Lab-PSD", .firmware = DPP_PSD}));
        config.boards[1]->connected = false;
        DataProcess::initialize_i(&store);
        store.DefineVectorsSize();
        for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch)
            store.InitializeChannel(ch);
        Statistics::initialize_i(&statistics);
        statistics.clear();
        config.runningMode = ONLINE;
    }
    ~Bench() {
        // The vectors are emptied while configuration and store are still registered; the pointers
        // are then cleared in reverse order of registration, before the members are destroyed.
        store.EmptyVectors();
        Statistics::initialize_i(nullptr);
        DataProcess::initialize_i(nullptr);
        Configuration::initialize_i(nullptr);
        CommandSTDout::setSink({});
    }
    // Two lines on a continuum, calibrated E = 0.5 x keV.
    void fillEnergySpectrum(unsigned ch) {
        // The fixed seed makes the spectrum repeat from run to run. The generator is created anew
        // in each call, so two channels would get identical data.
        std::mt19937 rng(11);
        std::normal_distribution<double> first(1324.0, 16.0), second(2664.0, 22.0);
        std::uniform_real_distribution<double> continuum(50.0, 2400.0), unit(0.0, 1.0);
        for (int i = 0; i < 80000; ++i) {
            const double u = unit(rng);
            // Out of 80000 events about 30 % fall in the first line, 15 % in the second and 55 %
            // in the continuum, or roughly 24000, 12000 and 44000. At 0.5 keV per channel the
            // lines lie at 662 and 1332 keV.
            const double e = u < 0.3 ? first(rng) : u < 0.45 ? second(rng) : continuum(rng);
            store.FillHistogram(ch, ENERGY, UNFILTERED, e);
        }
        store.SetCalibrationCoefficients(ch, {0.0, 0.5, 0.0}, "keV");
        store.SetHistoCalibrationCoefficients(ch, ENERGY, AXIS_X);
    }

    // Store and statistics are constructed from config, so it must be declared first; it is then
    // also destroyed last.
    Configuration config;
    DataProcess store{config};
    Statistics statistics{config};
};

bool photograph(QWidget &shown, const QString &file) {
    // Runs the event loop for 400 ms so that the windows are laid out and painted before the
    // picture is taken.
    QTest::qWait(400);
    // Captures the whole screen, including a second window such as the fit window. A missing
    // program gives a negative result and a failed one a non-zero result; both lead to the
    // fallback, which contains just the given widget.
    if (QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"), file}) == 0)
        return true;
    return shown.grab().save(file);
}

// The dialog and its fit window over the given points, linear or quadratic.
int calibration(Bench &bench, const QString &output,
                const std::vector<std::pair<double, double>> &adcAndEnergy, bool quadratic) {
    // Declared before the dialog, which gets a pointer to it, so that it outlives the dialog.
    ChannelQComboBox selector;
    for (unsigned ch = 0; ch < 8; ++ch)
        selector.insertItem(int(ch), bench.config.GetChannel(ch)->GetName(), 0);
    // Row 1 is channel 1 here because all eight channels are listed. It must match the channel
    // given to setCurrentCh() and the record that receives the points.
    selector.setCurrentIndex(1);
    CalibrationDialog dialog;
    dialog.createFitCanvas(&selector);
    QVector<CalibrationPoint> points;
    for (const auto &[adc, energy] : adcAndEnergy) {
        CalibrationPoint p;
        p.SetPoint(adc, energy);
        points.append(p);
    }
    // The points go into the channel's record as well as into the dialog, so both hold the same
    // set.
    bench.store.channelRecords[1].calibrationPoints = points;
    dialog.setCurrentCh(1);
    dialog.setTitle(selector.currentText());
    dialog.resetButtonEnablements();
    dialog.move(0, 0);
    dialog.show();
    dialog.setCoefficients(bench.store.channelRecords[1].energyCalibration);
    dialog.setPoints(points);
    dialog.form().comboBox_Type->setCurrentIndex(quadratic ? 1 : 0);
    // Placed after show(), when the frame size is known, and 10 pixels to the right of the dialog
    // so that the windows do not overlap in the screen picture.
    dialog.fitWindow()->move(dialog.frameGeometry().right() + 10, 0);
    dialog.form().checkBox_viewfit->setChecked(true);
    // Draws the canvas at once rather than leaving it to a later paint event.
    dialog.fitCanvas()->repaintNow();
    return photograph(dialog, output) ? 0 : 1;
}

// A quadratic through three points: no degrees of freedom left.
int calibrationFit(Bench &bench, const QString &output) {
    // Three coefficients pass exactly through three points. The slopes between them, about 0.4999
    // and 0.5006, differ little, so the curve is nearly straight.
    return calibration(bench, output, {{244.0, 121.78}, {1324.0, 661.66}, {2664.0, 1332.5}}, true);
}

// One point: the straight line through it and the origin, C0 exactly 0.
int calibrationOnePoint(Bench &bench, const QString &output) {
    // The slope is 661.66 / 1324 = 0.49974.
    return calibration(bench, output, {{1324.0, 661.66}}, false);
}

int roiPanel(Bench &bench, const QString &output) {
    // The spectrum must be filled before the ROIs are fitted.
    bench.fillEnergySpectrum(0);
    // Spans about four sigma on either side of the line at 1324, whose sigma is 16. The second ROI
    // does nearly the same around 2664 with sigma 22.
    RegionOfInterest first(1260.0, 1390.0);
    first.energy = 661.66;
    RegionOfInterest second(2580.0, 2750.0);
    second.energy = 1332.5;
    // Lies above the continuum, which ends at 2400, and more than 15 sigma above the second line,
    // so it holds practically no counts.
    RegionOfInterest unfitted(3000.0, 3100.0);
    for (const RegionOfInterest &roi : {first, second, unfitted})
        bench.store.AddROI(0, ENERGY, roi);
    bench.store.roiFitModes[ENERGY] = 0;
    {
        // The plot stays locked while its histogram is updated and fitted. The braces release the
        // lock before any panel code runs.
        const QMutexLocker lock = bench.store.LockerPlot(0, ENERGY);
        CTHisto *histo = bench.store.GetHisto(0, ENERGY);
        // Brings the histogram's ROI objects into line with the stored list; the fit works on
        // those objects and so comes second.
        histo->updateROIobjects();
        histo->fitROIobjects();
    }
    // The last ROI holds no peak: its results stay "---".
    bench.store.channelRecords[0].rois[ENERGY][2].resetResults();
    ShownWindow window;
    ROIWidget panel(nullptr, &window);
    panel.setStyle(kFrameStyle, QStringLiteral(" font: 10px \"Titillium Web\" "));
    panel.updateHeader();
    // Rows must exist before fillROIResults(), which skips ROIs without one. Passing false leaves
    // the ROIs as they are instead of running the edit rules on them.
    panel.updateCells(false);
    panel.fillROIResults();
    panel.setDeleteAllButtonEnablement(true);
    panel.resize(1560, 190);
    panel.move(0, 0);
    panel.show();
    return photograph(panel, output) ? 0 : 1;
}

int dataSource(Bench &bench, const QString &output) {
    // Deleted with all its files when the function returns; declared before the panel, so it
    // outlasts it.
    QTemporaryDir project;
    // Creates an empty file with its folders; the trees are built from the names. The file is
    // closed when the local object goes out of scope, and false means it could not be created.
    auto touch = [&](const QString &name) {
        const QString path = project.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };
    for (const char *name :
         {"DAQ/run_001/OFFLINE/run.b5d", "DAQ/run_001/FILTERED/ch0@Lab-PHA_EspectrumF_run_001.n42",
          "DAQ/run_001/FILTERED/ch0@Lab-PHA_TspectrumF_run_001.txt",
          "DAQ/run_001/UNFILTERED/ch0@Lab-PHA_Espectrum_run_001.n42",
          "DAQ/run_002/FILTERED/ch3@Lab-PSD_PSDspectrumF_run_002.txt",
          "DAQ/run_002/FILTERED/ch3@Lab-PSD_PSD_EspectrumF_run_002.txt",
          "DAQ/run_002/OTHER/ch3@Lab-PSD_MCSgraph_run_002.csv", "DAQ/run_003/RAW/Data_run_003.BIN"})
        if (!touch(QString::fromLatin1(name)))
            return 1;
    // Set before the panel fills its trees, which are read from the project folder.
    bench.config.projectFolder = std::make_unique<QDir>(project.path());
    DataSourceWidget panel;
    panel.setFont(QStringLiteral(" font: 11px \"Titillium Web\" "));
    panel.updateOnlineTreeWidget();
    panel.updateOfflineTreeWidget();
    panel.setEnablements();
    // click() is used rather than setChecked() so that handlers of the clicked signal run as for a
    // user.
    panel.offlineButton()->click();
    panel.spectraButton()->click();
    // Searches all levels of the tree for the exact name. value(0) yields a null pointer when
    // nothing matches, so an absent file leaves the tree without a current item.
    panel.offlineTree()->setCurrentItem(
        panel.offlineTree()
            ->findItems("ch0@Lab-PHA_EspectrumF_run_001.n42", Qt::MatchExactly | Qt::MatchRecursive)
            .value(0));
    // Acts on the tree's current item, so the selection must come first.
    panel.loadFile_clicked();
    panel.resize(640, 640);
    panel.move(0, 0);
    panel.show();
    return photograph(panel, output) ? 0 : 1;
}

int statisticsPanel(Bench &bench, const QString &output) {
    // Board A has channels 0-7, so 9 is the second channel of board B.
    const unsigned ch = 9; // a PSD channel
    DPPChannel *channel = bench.config.GetDPPChannel(ch);
    channel->particleBelowLabel = QStringLiteral("gamma");
    channel->particleAboveLabel = QStringLiteral("neutron");
    ChannelData &c = bench.statistics.channels[ch];
    c.outEvt.now = 182340;
    c.rejEvt[REJ_PILEUP].now = 4210;
    c.rejEvt[REJ_SATURATION].now = 312;
    c.cutEvt[CUT_ENERGY].now = 20877;
    c.cutEvt[CUT_PSD].now = 1530;
    c.singlesEvt.now = 0;
    // The two particle counts add up to the output: 131020 + 51320 = 182340.
    c.particleEvt[PARTICLE_BELOW].now = 131020;
    c.particleEvt[PARTICLE_ABOVE].now = 51320;
    c.timetagOut.now = 125'432'100'000'000; // 2 min 5.4321 s
    ShownWindow window;
    window.channel = ch;
    StatisticsPlotWidget panel(nullptr, &window);
    panel.setStyleSheet(kFrameStyle);
    panel.setLabelFont(QStringLiteral(" font: 11px \"Titillium Web\" "));
    panel.resize(300, 700);
    panel.move(0, 0);
    panel.show();
    // Nothing refreshes the panel periodically here, so this call puts the counters on the labels
    // before the picture.
    panel.updateStatisticsLabel();
    return photograph(panel, output) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    // Created before any widget or font. It also removes Qt's own options from argc, so
    // "-platform" and its value do not disturb the count checked next.
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(
            stderr, "usage: %s calibration-fit|calibration-one-point|roi-panel|data-source|"
            "statistics-panel OUTPUT.png\n",
            argv[0]);
        // Exit code 2 stands for wrong arguments, 1 for a picture that could not be made, 0 for
        // success.
        return 2;
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels does not depend on the screen's resolution setting, which keeps the layouts
    // comparable.
    font.setPixelSize(12);
    QApplication::setFont(font);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    // Created after the application object and therefore destroyed before it.
    Bench bench;
    const QHash<QString, std::function<int(Bench &, const QString &)>> modes = {
        {"calibration-fit", calibrationFit},
        {"calibration-one-point", calibrationOnePoint},
        {"roi-panel", roiPanel},
        {"data-source", dataSource},
        {"statistics-panel", statisticsPanel}};
    // Checked first because value() would return an empty function for an unknown name, and
    // calling that throws an exception.
    if (!modes.contains(mode)) {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    return modes.value(mode)(bench, output);
}
