// What the command slots ask of the open plot windows, the global source,
// the actions and the data-source panel, one function per operation.
#include "windows/GraphWindow.h"
#include "canvas/HistoWindowView.h"
#include "windows/StatisticsWindow.h"
#include "windows/WavesWindow.h"
#include "windows/MerovixPlot.h"

#include "widgets/DataSourceWidget.h"

// Freezes the open histogram windows that the test selects and notes the channel index each one
// shows. The returned list must be given to releaseHistoWindows(), or those windows stay frozen;
// windows not selected are left alone.
QList<MerovixPlot::HeldWindow>
MerovixPlot::holdHistoWindows(const std::function<bool(const HistoWindowView &)> &select) {
    QList<HeldWindow> held;
    for (HistoWindowView *window : openWindowsOf<HistoWindowView>()) {
        if (!select(*window))
            continue;
        window->freeze(true);
        held << HeldWindow{window, window->getCurrentHistoIndex()};
    }
    return held;
}

// The source is set while the window is still frozen, and the redraw comes only after the freeze
// is lifted. With neither flag set the windows are just unfrozen. They must still be open, as the
// pointers are used without a test.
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
    kept.global = globalChannelIndex();
    // A slot that is free or holds another kind of window keeps -1.
    kept.bySlot.fill(-1);
    for (std::size_t slot = 0; slot < plotWindows.size(); ++slot) {
        if (auto *window = dynamic_cast<HistoWindowView *>(plotWindows[slot].window.data()))
            kept.bySlot[slot] = static_cast<int>(window->getCurrentHistoIndex());
    }
    return kept;
}

// The global source goes first, so that each histogram window's own source has the last word.
// Sources are matched by slot, so the windows must keep their places between rememberSources() and
// this call. Graph windows are not in the remembered set: they are given the index they show at
// that moment.
void MerovixPlot::restoreSources(const Sources &kept, bool statisticsToo) {
    upgradeGlobalSource(kept.global);
    for (std::size_t slot = 0; slot < plotWindows.size(); ++slot) {
        QWidget *open = plotWindows[slot].window.data();
        if (auto *window = dynamic_cast<HistoWindowView *>(open))
            window->upgradeSource(kept.bySlot[slot]);
        else if (auto *graph = qobject_cast<GraphWindow *>(open))
            graph->upgradeSource(static_cast<int>(graph->getCurrentGraphIndex()));
        else if (auto *statistics = qobject_cast<StatisticsWindow *>(open); statistics && statisticsToo)
            statistics->upgradeSource();
    }
}

// Sets the sources that are already in force, so that the windows, statistics included, go through
// their source update again.
void MerovixPlot::refreshNamesAndSources() {
    Sources now = rememberSources();
    restoreSources(now, true);
}

void MerovixPlot::updateOnlineBoardTree() { dataSourceWidget->updateOnlineTreeWidget(); }

void MerovixPlot::updateBoardStatusInTree(const QString &code, bool connected) {
    dataSourceWidget->updateBoardStatusOnlineTreeWidget(code, connected);
}

void MerovixPlot::redrawEmptyWave(int) {
    for (const PlotWindow &slot : plotWindows) {
        // The cast gives null for a free slot as well as for another kind of window, so both are
        // skipped.
        if (auto *waves = qobject_cast<WavesWindow *>(slot.window.data()))
            waves->DrawEmptyWave();
    }
}
