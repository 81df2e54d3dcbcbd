// The main window with the two-board bench loaded (board 0 "1201-0-0": 8 PSD
// channels, board 1 "3307-0-1": 4 PHA channels, virtual channel 0 at
// absolute index 12, ONE2ALL on reference 10), and open histogram windows
// that record what the command slots ask of them.
#pragma once

#include "PlotWindowFixture.h"

#include "analysis/DataProcess.h"
#include "dpp/DPPBoard.h"
#include "dpp/VirtualChannel.h"
#include "root/CTHisto.h"
#include "canvas/RootCanvas.h"
#include "canvas/HistoWindowView.h"

#include <QAction>
#include <QFile>
#include <QRegularExpression>

#include <memory>

// Every call a command slot makes, in order, as text ("freeze 1").
class RecordingWindow : public QWidget, public HistoWindowView, public HistoWindow2DView {
public:
    RecordingWindow(plotType_t type, unsigned channel) : type(type), channel(channel) {
        for (QAction *action : {&applyCut, &applyX, &applyY, &cutX, &cutY})
            action->setCheckable(true);
    }

    unsigned getCurrentHistoIndex() const override { return channel; }
    CTHisto *getHistoFreeze() const override { return nullptr; }
    plotType_t getType() const override { return type; }
    bool is_cutSelection_state() const override { return false; }
    void rootMouseReleased() override {}
    void exit_calib_cut_roi_states() override {}
    QAction *getCUTYAct() const override { return const_cast<QAction *>(&cutY); }
    QAction *getCUTXAct() const override { return const_cast<QAction *>(&cutX); }
    QAction *getApplyCUTXAct() const override { return const_cast<QAction *>(&applyX); }
    QAction *getApplyCUTYAct() const override { return const_cast<QAction *>(&applyY); }
    QAction *getApplyCUTAct() const override { return const_cast<QAction *>(&applyCut); }

    void freeze(bool on) override { record(QStringLiteral("freeze %1").arg(on)); }
    void handle_update_Histo() override { record(QStringLiteral("redraw")); }
    void upgradeSource(int c) override { record(QStringLiteral("source %1").arg(c)); }
    void updateRoiWidget(bool on) override { record(QStringLiteral("roi %1").arg(on)); }
    RootCanvas *getRootCanvas() const override {
        const_cast<RecordingWindow *>(this)->record(QStringLiteral("canvas"));
        return canvas.get();
    }
    void updateCutDefinitionPanel() override { record(QStringLiteral("cut panel")); }
    void resetCutDefinitionPanel() override { record(QStringLiteral("cut panel reset")); }
    void set_applyCUTAct_enablement(bool on) override { record(QStringLiteral("apply %1").arg(on)); }
    void set_CUTAct_enablement(bool on) override { record(QStringLiteral("define %1").arg(on)); }
    void set_applyCUT2DAct_enablement(bool x, bool y) override {
        record(QStringLiteral("apply2D %1 %2").arg(x).arg(y));
    }
    void set_CUT2DAct_enablement(bool x, bool y) override {
        record(QStringLiteral("define2D %1 %2").arg(x).arg(y));
    }
    void setCalibDialogCoefficients(const CalibrationCoefficient &c) override {
        record(QStringLiteral("dialog %1").arg(c.coefficients[1]));
    }
    void set_applyCalibrationAct_enablement(bool on) override {
        record(QStringLiteral("apply calibration %1").arg(on));
    }

    QStringList takeCalls() {
        QStringList taken = calls;
        calls.clear();
        return taken;
    }

    plotType_t type;
    unsigned channel;
    QStringList calls;
    QAction applyCut, applyX, applyY, cutX, cutY;
    std::unique_ptr<RootCanvas> canvas;

private:
    void record(const QString &call) { calls << call; }
};

class SetCommandsFixture : public PlotWindowFixture {
protected:
    SetCommandsFixture() {
        build();
        EXPECT_TRUE(reaches("Idle"));
        send(projectLine().toStdString());
        EXPECT_TRUE(reaches("Configuration loaded"));
    }
    ~SetCommandsFixture() override {
        CTHisto::allocationSeam = nullptr;
        windows.clear();
    }

    // A window of that type on that channel in the next free slot.
    RecordingWindow &open(plotType_t type, unsigned channel) {
        windows.push_back(std::make_unique<RecordingWindow>(type, channel));
        window->getPlotWindow(static_cast<int>(windows.size() - 1)).window = windows.back().get();
        return *windows.back();
    }
    // Sends the line through the command reader and waits until its slot has
    // run: lines run in order, and the coincidence window line after it
    // marks the point. A rebin rebuilds every channel's plots, which takes
    // seconds on a loaded machine: the deadline only catches a line that
    // never runs.
    void apply(const std::string &line) {
        send(line);
        ++probes;
        send("SET:::COINCIDENCEWINDOW:" + std::to_string(probes));
        EXPECT_TRUE(waitUntil([&] { return config().coincidenceWindow == probes; }, kLineRunsMs))
            << line;
    }
    QString logText() const {
        QFile file(QString::fromStdString(dir.file("log.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    int logCount(const QString &text) const { return logText().count(text); }

    Configuration &config() { return *Configuration::i(); }
    DataProcess &store() { return *DataProcess::i(); }
    DPPBoard &board(int b) { return *config().GetBoard(static_cast<unsigned>(b)); }
    DataProcessCh &record(unsigned a) { return store().channelRecords[a]; }
    CTHisto &histo(unsigned a, plotType_t p) { return *store().GetHisto(a, p); }
    QStringList setLines() { return sent().filter(QRegularExpression("^SET")); }

    static constexpr int kLineRunsMs = 60000;
    static inline const QString psd = QStringLiteral("1201-0-0");
    static inline const QString pha = QStringLiteral("3307-0-1");
    std::vector<std::unique_ptr<RecordingWindow>> windows;
    int probes = 0;
};
