// What the command slots ask of the open plot windows, the global source,
// the actions and the data-source panel, one function per operation.
#include "windows/HistoWindow.h"
#include "windows/MerovixPlot.h"

#include "widgets/DataSourceWidget.h"

QList<HistoWindow *> MerovixPlot::histoWindows() const {
    QList<HistoWindow *> open;
    for (const PlotWindow &slot : plotWindows) {
        if (auto *window = dynamic_cast<HistoWindow *>(slot.window.data()))
            open << window;
    }
    return open;
}

QList<MerovixPlot::HeldWindow>
MerovixPlot::holdHistoWindows(const std::function<bool(const HistoWindow &)> &select) {
    QList<HeldWindow> held;
    for (HistoWindow *window : histoWindows()) {
        if (!select(*window))
            continue;
        window->freeze(true);
        held << HeldWindow{window, window->getCurrentHistoIndex()};
    }
    return held;
}

void MerovixPlot::releaseHistoWindows(const QList<HeldWindow> &held, Release how) {
    const bool sources = how == Release::Sources || how == Release::SourcesAndRedraw;
    const bool redraw = how == Release::Redraw || how == Release::SourcesAndRedraw;
    for (const HeldWindow &kept : held) {
        if (sources)
            kept.window->upgradeSource(static_cast<int>(kept.source));
        kept.window->freeze(false);
        if (redraw)
            kept.window->handle_update_Histo();
    }
}

MerovixPlot::Sources MerovixPlot::rememberSources() const {
    Sources kept;
    kept.global = globalSource();
    kept.bySlot.fill(-1);
    for (std::size_t slot = 0; slot < plotWindows.size(); ++slot) {
        if (auto *window = dynamic_cast<HistoWindow *>(plotWindows[slot].window.data()))
            kept.bySlot[slot] = static_cast<int>(window->getCurrentHistoIndex());
    }
    return kept;
}

void MerovixPlot::restoreSources(const Sources &kept, bool statisticsToo) {
    // The waveform, count-rate and statistics windows join here once they exist.
    Q_UNUSED(statisticsToo);
    upgradeGlobalSource(kept.global);
    for (std::size_t slot = 0; slot < plotWindows.size(); ++slot) {
        if (auto *window = dynamic_cast<HistoWindow *>(plotWindows[slot].window.data()))
            window->upgradeSource(kept.bySlot[slot]);
    }
}

void MerovixPlot::refreshNamesAndSources() {
    Sources now = rememberSources();
    restoreSources(now, true);
}

void MerovixPlot::updateOnlineBoardTree() { dataSourceWidget->updateOnlineTreeWidget(); }

void MerovixPlot::updateBoardStatusInTree(const QString &code, bool connected) {
    dataSourceWidget->updateBoardStatusOnlineTreeWidget(code, connected);
}

// The global selector, the window management and the actions are the
// plot-window management's; until they stand there is nothing to update.
int MerovixPlot::globalSource() const { return -1; }
void MerovixPlot::upgradeGlobalSource(int) {}
void MerovixPlot::destroyAllDisabledWindows() {}
void MerovixPlot::updateActions() {}
void MerovixPlot::updateCurrentGraphTraces() {}
void MerovixPlot::redrawEmptyWave(int) {}
