// The main window's six plot-window slots: opening, closing and destroying
// windows, the global source selector and the fan-outs to open windows.

#include "windows/MerovixPlot.h"

#include "widgets/ChannelQComboBox.h"
#include "dpp/Channel.h"
#include "dpp/DPPBoard.h"
#include "dpp/DPPChannel.h"
#include "analysis/CTGraph.h"
#include "root/CTWave.h"
#include "windows/EvsEHistoWindow.h"
#include "windows/EHistoWindow.h"
#include "windows/GraphWindow.h"
#include "windows/HistoWindow.h"
#include "windows/PSDHistoWindow.h"
#include "windows/PSDvsEHistoWindow.h"
#include "windows/THistoWindow.h"
#include "windows/StatisticsWindow.h"
#include "windows/TOFHistoWindow.h"
#include "windows/WavesWindow.h"
#include "windows/TOFvsEHistoWindow.h"

#include <QMdiArea>
#include <QMutexLocker>

#include <algorithm>
#include <QMdiSubWindow>

#include <algorithm>

namespace {

// The combo box model's item-flags role: 0 greys an entry out, 33 (selectable
// and enabled) gives it back.
constexpr int kItemFlagsRole = Qt::UserRole - 1;
constexpr int kEntryDisabled = 0;
// 33 is 1 + 32, Qt's ItemIsSelectable and ItemIsEnabled flags.
constexpr int kEntryEnabled = 33;

QString titleOf(plotType_t type) {
    switch (type) {
    case ENERGY:
        return QStringLiteral("Energy Histogram");
    case PSD:
        return QStringLiteral("PSD Histogram");
    case TIME_DISTRIBUTION:
        return QStringLiteral("Time Histogram");
    case DELTA_T:
        return QStringLiteral("TOF Histogram");
    case ENERGY_PSD:
        return QStringLiteral("PSD vs E plot");
    case ENERGY_ENERGY:
        return QStringLiteral("E vs E plot");
    case TOF_ENERGY:
        return QStringLiteral("TOF vs E plot");
    default:
        return QString();
    }
}

// A range test: it relies on the two-dimensional types standing next to each other in the
// enumeration, from ENERGY_PSD to TOF_ENERGY. A type inserted between them would count as
// two-dimensional.
bool isTwoD(plotType_t type) { return type >= ENERGY_PSD && type <= TOF_ENERGY; }

} // namespace

// Gives null for a type outside these seven. The callers here use the result without a test, so
// they must pass one of the seven.
QAction *MerovixPlot::histogramAction(plotType_t type) const {
    switch (type) {
    case ENERGY:
        return new1DEnergyAct;
    case PSD:
        return new1DPsdAct;
    case TIME_DISTRIBUTION:
        return new1DTimeAct;
    case DELTA_T:
        return new1DTofAct;
    case ENERGY_PSD:
        return new2DPsdEneAct;
    case ENERGY_ENERGY:
        return new2DEneEneAct;
    case TOF_ENERGY:
        return new2DTofEneAct;
    default:
        return nullptr;
    }
}

// A slot is free when its window pointer is null; the frame pointer is not looked at. The lowest
// free index wins, and -1 means that all slots are taken.
int MerovixPlot::freeSlot() const {
    for (int i = 0; i < static_cast<int>(plotWindows.size()); ++i) {
        if (plotWindows[i].window.isNull())
            return i;
    }
    return -1;
}

// The selector has one entry more than there are channels, the empty one. With 4 channels, index 4
// is that entry and gives -1, as does a selector with nothing selected.
int MerovixPlot::globalChannelIndex() const {
    const int c = globalChannel->currentIndex();
    return c >= 0 && static_cast<unsigned>(c) < configuration.GetTotalNumberOfChannels() ? c : -1;
}

HistoWindow *MerovixPlot::createHistoWindow(plotType_t type, int slot) {
    HistoWindow *w = nullptr;
    switch (type) {
    case ENERGY:
        w = new EHistoWindow(this, slot);
        break;
    case PSD:
        w = new PSDHistoWindow(this, slot);
        break;
    case TIME_DISTRIBUTION:
        w = new THistoWindow(this, slot);
        break;
    case DELTA_T:
        w = new TOFHistoWindow(this, slot);
        break;
    case ENERGY_PSD:
        w = new PSDvsEHistoWindow(this, slot);
        break;
    case ENERGY_ENERGY:
        w = new EvsEHistoWindow(this, slot);
        break;
    case TOF_ENERGY:
        w = new TOFvsEHistoWindow(this, slot);
        break;
    default:
        // Returns before `frameWindow`, so an unsupported type leaves the slot free.
        return nullptr;
    }
    frameWindow(w, slot);
    return w;
}

// The signals are connected after `show`, so what the window emits while it is built and shown
// does not reach the main window. `openingTail` makes up for it by reporting the channel directly.
void MerovixPlot::showHistoWindow(HistoWindow *w, plotType_t type) {
    w->setWindowTitle(titleOf(type));
    w->show();
    connect(w, &HistoWindow::closed, this, &MerovixPlot::childClosed);
    connect(w, &HistoWindow::saveSpectrum_signal, &stateMachine,
            &MerovixPlotStateMachine::saveSpectrumToFile);
    connect(w, &HistoWindow::SrcChanged_signal, this, &MerovixPlot::childHistogramChanged);
    if (auto *energy = qobject_cast<EHistoWindow *>(w))
        connect(energy, &EHistoWindow::CalibrationApply_signal, this,
                &MerovixPlot::childCalibrationApply);
}

// The frame takes over the window and is deleted when it closes. Writing the pair into
// `plotWindows` is what makes the slot occupied and the window visible to the loops over open
// windows, so it has to happen before any of them run.
void MerovixPlot::frameWindow(QWidget *window, int slot) {
    QMdiSubWindow *frame = mdiArea->addSubWindow(window);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    plotWindows[slot] = {window, frame};
}

// The order matters: `childHistogramChanged` may move the global selector, and only then is its
// index read and passed on, so that the refilled list comes back to the updated choice.
void MerovixPlot::openingTail(unsigned int channel) {
    childHistogramChanged(channel);
    tileWindows();
    upgradeGlobalSource(globalChannel->currentIndex());
}

void MerovixPlot::new1DHistogram(plotType_t type) {
    // Without channels there is nothing a window could show.
    if (dataProcess.channelRecords.empty())
        return;
    const int slot = freeSlot();
    if (slot < 0)
        return;
    HistoWindow *w = createHistoWindow(type, slot);
    if (w == nullptr)
        return;
    showHistoWindow(w, type);

    // The new window takes over the global channel only if it can show it; otherwise it keeps the
    // channel it started with. PSD needs a channel that has PSD, time of flight a board channel
    // that is not the time reference.
    const int c = globalChannelIndex();
    if (c >= 0) {
        const Channel *channel = configuration.GetChannel(static_cast<unsigned>(c));
        bool showable = true;
        if (type == PSD)
            showable = channel->hasPSD();
        else if (type == DELTA_T)
            showable = static_cast<unsigned>(c) < configuration.GetNumberOfDPPChannels() &&
                       !channel->isDTimeReference();
        bool sameTypeOpen = false;
        // The new window is already in its slot, hence the test against `w`. Only the first window
        // of a type follows the global channel, so a second energy window can be opened to look at
        // another channel.
        for (HistoWindow *other : openWindowsOf<HistoWindow>())
            sameTypeOpen = sameTypeOpen || (other != w && other->getType() == type);
        if (showable && !sameTypeOpen)
            w->getComSourceChannel()->setCurrentIndex(c, type);
    }
    openingTail(w->getCurrentHistoIndex());
}

void MerovixPlot::new2DHistogram(plotType_t type) {
    QAction *action = histogramAction(type);
    const runningMode_t mode = configuration.runningMode;
    // The action is checkable, and its mark has already changed when this runs. Clicking the entry
    // of an open plot clears the mark, so it is set again and nothing opens.
    if (mode != OFFLINE && mode != IMPORTED_SPECTRA) {
        // One two-dimensional window at a time; its own frame closes it.
        if (!action->isChecked()) {
            action->setChecked(true);
            return;
        }
        // If PSD vs E is open and E vs E is clicked, the mark of PSD vs E is found here, the new
        // mark is taken back and no window opens. The marks stand for the open windows, which is
        // why each failing path below clears its own.
        for (plotType_t other : {ENERGY_PSD, ENERGY_ENERGY, TOF_ENERGY}) {
            if (other != type && histogramAction(other)->isChecked()) {
                action->setChecked(false);
                return;
            }
        }
    }
    const int slot = freeSlot();
    if (slot < 0 || dataProcess.channelRecords.empty()) {
        action->setChecked(false);
        return;
    }
    HistoWindow *w = createHistoWindow(type, slot);
    if (w == nullptr) {
        action->setChecked(false);
        return;
    }
    showHistoWindow(w, type);

    const int c = globalChannelIndex();
    if (c >= 0) {
        const Channel *channel = configuration.GetChannel(static_cast<unsigned>(c));
        const bool dpp = static_cast<unsigned>(c) < configuration.GetNumberOfDPPChannels();
        // PSD vs E asks only for PSD. The other two plots pair a channel with the reference, so
        // they need a board channel that is not the reference itself.
        if ((type == ENERGY_PSD && channel->hasPSD()) ||
            (type != ENERGY_PSD && dpp && !channel->isDTimeReference()))
            w->getComSourceChannel()->setCurrentIndex(c, type);
    }
    openingTail(w->getCurrentHistoIndex());
}

void MerovixPlot::new1DEnergyHistogram() { new1DHistogram(ENERGY); }
void MerovixPlot::new1DPsdHistogram() { new1DHistogram(PSD); }
void MerovixPlot::new1DTimeHistogram() { new1DHistogram(TIME_DISTRIBUTION); }
void MerovixPlot::new1DTofHistogram() { new1DHistogram(DELTA_T); }
void MerovixPlot::new2DPsdEneHistogram() { new2DHistogram(ENERGY_PSD); }
void MerovixPlot::new2DEneEneHistogram() { new2DHistogram(ENERGY_ENERGY); }
void MerovixPlot::new2DTofEneHistogram() { new2DHistogram(TOF_ENERGY); }

// Bookkeeping for a window that reports its own closing. The type is read while the pointer is
// still set; the slot is cleared before the selector is rebuilt, or the closing window would still
// count when entries are greyed out.
void MerovixPlot::childClosed(int slot) {
    if (slot < 0 || slot >= static_cast<int>(plotWindows.size()))
        return;
    PlotWindow &p = plotWindows[slot];
    if (auto *h = qobject_cast<HistoWindow *>(p.window.data()); h && isTwoD(h->getType()))
        histogramAction(h->getType())->setChecked(false);
    if (qobject_cast<WavesWindow *>(p.window.data()))
        newWaveformAct->setChecked(false);
    // The window is still inside its own close handling: it goes once the
    // event loop is back, or with its sub-window, whichever comes first.
    if (p.window)
        p.window->deleteLater();
    p.window.clear();
    p.subWindow.clear();
    upgradeGlobalSource(globalChannel->currentIndex());
    // One call is enough, because `childHistogramChanged` compares the given channel with all open
    // windows. The lowest occupied slot supplies it, and the loop stops there.
    for (const PlotWindow &open : plotWindows) {
        if (auto *h = qobject_cast<HistoWindow *>(open.window.data()))
            childHistogramChanged(h->getCurrentHistoIndex());
        else if (auto *waves = qobject_cast<WavesWindow *>(open.window.data()))
            childHistogramChanged(static_cast<unsigned>(waves->getSourceChannel()));
        else if (auto *graph = qobject_cast<GraphWindow *>(open.window.data()))
            childHistogramChanged(graph->getCurrentGraphIndex());
        if (open.window)
            break;
    }
}

// The frame is taken out of the area first and then closed; being set to delete itself on close,
// it needs no delete here. A window without a frame is closed directly.
void MerovixPlot::destroyWindow(PlotWindow &slot) {
    if (slot.window.isNull())
        return;
    if (QMdiSubWindow *frame = slot.subWindow.data()) {
        mdiArea->removeSubWindow(frame);
        frame->close();
    } else {
        slot.window->close();
    }
    slot.subWindow.clear();
}

// Waveform and MCS windows are not histogram windows and have no histogram type, so they are
// recognised by class. Slots are cleared in place and `plotWindows` keeps its size, so windows may
// close while the loop runs.
void MerovixPlot::destroyWindows(plotType_t type) {
    for (PlotWindow &slot : plotWindows) {
        QWidget *w = slot.window.data();
        const auto *h = qobject_cast<HistoWindow *>(w);
        if ((h != nullptr && h->getType() == type) ||
            (type == WAVEFORM && qobject_cast<WavesWindow *>(w) != nullptr) ||
            (type == MCS && qobject_cast<GraphWindow *>(w) != nullptr))
            destroyWindow(slot);
    }
}

void MerovixPlot::destroyStatisticsWindows() {
    for (PlotWindow &slot : plotWindows) {
        if (qobject_cast<StatisticsWindow *>(slot.window.data()))
            destroyWindow(slot);
    }
}

void MerovixPlot::destroyAllWindows() {
    for (PlotWindow &slot : plotWindows)
        destroyWindow(slot);
}

// Goes by the state of the menu actions, so they must be updated first. One-dimensional windows
// are spared when spectra are viewed offline, even if their actions are disabled; the other kinds
// have no such exception.
void MerovixPlot::destroyAllDisabledWindows() {
    const bool offlineSpectra =
        configuration.runningMode == OFFLINE && configuration.offlineMode == OFFLINE_SPECTRA;
    for (plotType_t type : {ENERGY, PSD, TIME_DISTRIBUTION, DELTA_T}) {
        if (!offlineSpectra && !histogramAction(type)->isEnabled())
            destroyWindows(type);
    }
    for (plotType_t type : {ENERGY_PSD, ENERGY_ENERGY, TOF_ENERGY}) {
        if (!histogramAction(type)->isEnabled())
            destroyWindows(type);
    }
    if (!newWaveformAct->isEnabled())
        destroyWindows(WAVEFORM);
    if (!newMcsGraphAct->isEnabled())
        destroyWindows(MCS);
    if (!newStatisticsAct->isEnabled())
        destroyStatisticsWindows();
}

// Keeps the global selector in step with the windows: it names a channel only while all windows
// with a source show it. Take 4 channels, selector on 2 and two windows showing 2: if one switches
// to 3, they disagree and the selector goes to index 4, the empty entry. Once the other follows to
// 3, the selector shows 3.
void MerovixPlot::childHistogramChanged(unsigned int channel) {
    bool allShowIt = true;
    for (HistoWindow *w : openWindowsOf<HistoWindow>())
        allShowIt = allShowIt && w->getCurrentHistoIndex() == channel;
    for (WavesWindow *w : openWindowsOf<WavesWindow>())
        allShowIt = allShowIt && w->getSourceChannel() == static_cast<int>(channel);
    for (GraphWindow *w : openWindowsOf<GraphWindow>())
        allShowIt = allShowIt && w->getCurrentGraphIndex() == channel;
    const int empty = static_cast<int>(configuration.GetTotalNumberOfChannels());
    if (allShowIt)
        globalChannel->setCurrentIndex(static_cast<int>(channel));
    else if (globalChannel->currentIndex() != static_cast<int>(channel) &&
             globalChannel->currentIndex() != empty)
        globalChannel->setCurrentIndex(empty);
}

void MerovixPlot::globalHistogramChanged(int row) {
    // The selector's row is converted to a channel index first, and the range check applies to the
    // result. A value outside the channels leaves the windows as they are.
    const int c = ChannelQComboBox::chidx_from_chidxActive(row);
    if (c < 0 || static_cast<unsigned>(c) >= configuration.GetTotalNumberOfChannels())
        return;
    for (HistoWindow *w : openWindowsOf<HistoWindow>())
        w->getComSourceChannel()->setCurrentIndex(c, w->getType());
    for (WavesWindow *w : openWindowsOf<WavesWindow>())
        w->getComSourceChannel()->setCurrentIndex(c);
    for (GraphWindow *w : openWindowsOf<GraphWindow>())
        w->getComSourceChannel()->setCurrentIndex(c);
}

// Board channels come first, then virtual ones, then the empty entry, so channel indices match the
// insertion order. With 8 board and 2 virtual channels the empty entry has index 10, the channel
// total, which `childHistogramChanged` counts on.
void MerovixPlot::fillGlobalChannel() {
    globalChannel->clear();
    const unsigned dpp = configuration.GetNumberOfDPPChannels();
    for (unsigned i = 0; i < dpp; ++i) {
        const DPPChannel *c = configuration.GetDPPChannel(i);
        globalChannel->insertItem(static_cast<int>(i), c->GetName(),
                                  static_cast<int>(configuration.boards.indexOf(c->board)));
    }
    for (unsigned v = dpp; v < configuration.GetTotalNumberOfChannels(); ++v)
        globalChannel->insertItem(globalChannel->count(), configuration.GetChannel(v)->GetName());
    globalChannel->insertItem(globalChannel->count(), QString());
}

// Rebuilds the selector and then restores choice `d`. The callers read the current index before
// the call, since clearing the list would lose it.
void MerovixPlot::upgradeGlobalSource(int d) {
    bool psdOpen = false;
    bool timeDifferenceOpen = false;
    for (HistoWindow *w : openWindowsOf<HistoWindow>()) {
        const plotType_t t = w->getType();
        psdOpen = psdOpen || t == PSD || t == ENERGY_PSD;
        timeDifferenceOpen = timeDifferenceOpen || t == DELTA_T || t == ENERGY_ENERGY || t == TOF_ENERGY;
    }

    // Clearing and refilling change the current index; with signals blocked, those steps are not
    // announced as a choice by the user. The earlier blocking state is kept and put back below, so
    // a caller's own block survives.
    const bool blocked = globalChannel->blockSignals(true);
    fillGlobalChannel();
    const unsigned dpp = configuration.GetNumberOfDPPChannels();
    for (unsigned i = 0; i < dpp; ++i) {
        const DPPChannel *c = configuration.GetDPPChannel(i);
        // One open window is enough to grey an entry out: a PSD plot rules out boards with other
        // firmware, a time-difference plot rules out the reference channels.
        const bool grey = (psdOpen && c->board->firmwareType != DPP_PSD) ||
                          (timeDifferenceOpen && c->isDTimeReference());
        globalChannel->setItemData(static_cast<int>(i),
                                   static_cast<int>(configuration.boards.indexOf(c->board)),
                                   grey ? kEntryDisabled : kEntryEnabled, kItemFlagsRole);
    }
    // The waveform window shows board channels only.
    const bool greyVirtual = psdOpen || timeDifferenceOpen || !openWindowsOf<WavesWindow>().isEmpty();
    for (unsigned v = dpp; v < configuration.GetTotalNumberOfChannels(); ++v)
        globalChannel->setItemData(static_cast<int>(v), -1,
                                   greyVirtual ? kEntryDisabled : kEntryEnabled, kItemFlagsRole);
    globalChannel->setFixedWidth(globalChannel->sizeHint().width() + 20);
    globalChannel->blockSignals(blocked);

    const unsigned total = configuration.GetTotalNumberOfChannels();
    // A negative index, or one from the total upwards, selects the last entry, the empty one. The
    // qualified call uses the base class's plain row number and not the selector's own version.
    if (d < 0 || static_cast<unsigned>(d) >= total) {
        globalChannel->QComboBox::setCurrentIndex(globalChannel->count() - 1);
    } else {
        const Channel *c = configuration.GetChannel(static_cast<unsigned>(d));
        if (c->enabled && c->isActive())
            globalChannel->setCurrentIndex(d);
        else
            globalChannel->QComboBox::setCurrentIndex(0);
    }

    // In import mode the selector is locked. Offline it is usable only once a run has been chosen,
    // the text "NULL" standing for none, and not while viewing saved spectra.
    switch (configuration.runningMode) {
    case OFFLINE:
        globalChannel->setEnabled(configuration.offlineRunName != QLatin1String("NULL") &&
                                  configuration.offlineMode != OFFLINE_SPECTRA);
        break;
    case IMPORTED_SPECTRA:
        globalChannel->setEnabled(false);
        break;
    default:
        globalChannel->setEnabled(true);
        break;
    }
}

// Redraws the windows whose axes depend on the channel's new calibration. The reference's energy
// also lies on its partners' E vs E plots: in COUPLES, reference 2 refreshes the window showing 3;
// in ONE2ALL, each window showing another channel. For a channel that is not the reference, all E
// vs E windows are refreshed.
void MerovixPlot::childCalibrationApply(unsigned int c) {
    const Channel *channel = configuration.GetChannel(c);
    if (channel == nullptr)
        return;
    const bool reference = channel->isDTimeReference();
    for (HistoWindow *w : openWindowsOf<HistoWindow>()) {
        const plotType_t t = w->getType();
        const unsigned shown = w->getCurrentHistoIndex();
        bool chosen = false;
        if (t == ENERGY_ENERGY) {
            if (!reference)
                chosen = true;
            else if (configuration.coincidenceMode == COUPLES)
                chosen = shown == c + 1;
            else if (configuration.coincidenceMode == ONE2ALL)
                chosen = shown != c;
        } else if (t == ENERGY || t == ENERGY_PSD || t == TOF_ENERGY) {
            chosen = shown == c;
        }
        if (chosen) {
            w->updateCutDefinitionPanel();
            w->handle_update_Histo();
        }
    }
}

// The store is cleared first, for all channels, and the windows are redrawn afterwards from the
// emptied data. The inner loop steps through the enumeration by number and so depends on the order
// from ENERGY to TOF_ENERGY.
void MerovixPlot::ClearAll_clicked() {
    const unsigned total = static_cast<unsigned>(dataProcess.channelRecords.size());
    for (unsigned ch = 0; ch < total; ++ch) {
        for (int p = ENERGY; p <= TOF_ENERGY; ++p)
            dataProcess.ClearHistogram(ch, static_cast<plotType_t>(p));
    }
    for (HistoWindow *w : openWindowsOf<HistoWindow>()) {
        if (w->is_watch_state())
            w->handle_update_Histo();
    }
}

// The main window's size is put back afterwards, so arranging the plots cannot leave it resized.
void MerovixPlot::tileWindows() {
    const QSize kept = size();
    mdiArea->tileSubWindows();
    resize(kept);
}

void MerovixPlot::cascadeWindows() {
    const QSize kept = size();
    mdiArea->cascadeSubWindows();
    resize(kept);
}

// 1 starts the refresh and other values stop it. Windows not in the watch state are left alone.
void MerovixPlot::startstopPlotRefresh(int start) {
    for (HistoWindow *w : openWindowsOf<HistoWindow>()) {
        if (!w->is_watch_state())
            continue;
        auto *energy = qobject_cast<EHistoWindow *>(w);
        if (start == 1) {
            w->updateHistogram(true);
            if (energy != nullptr)
                energy->set_subtractionAct_enablement(false);
        } else {
            // Refreshing stops before the freeze copy is taken. Subtraction in the energy window
            // is available only while the refresh is stopped.
            w->updateHistogram(false);
            w->captureFreezeHisto();
            if (energy != nullptr)
                energy->set_subtractionAct_enablement(true);
        }
    }
    for (GraphWindow *w : openWindowsOf<GraphWindow>()) {
        if (!w->is_watch_state())
            continue;
        if (start == 1) {
            w->updateGraph(true);
        } else {
            w->updateGraph(false);
            w->forcedDraw();
        }
    }
}

// Fits the axes of the MCS graphs to their data, with 20 percent of room: a largest rate of 500
// gives an upper Y limit of 600.
void MerovixPlot::updateZoomOnExit() {
    const QList<GraphWindow *> graphs = openWindowsOf<GraphWindow>();
    // The lowest slot's graph keeps the zoom its window shows.
    const int shown = graphs.isEmpty() ? -1 : static_cast<int>(graphs.first()->getCurrentGraphIndex());
    for (unsigned ch = 0; ch < dataProcess.channelRecords.size(); ++ch) {
        if (static_cast<int>(ch) == shown)
            continue;
        // Held until the end of this pass, `continue` included, so the graph is both read and
        // rescaled under its lock.
        QMutexLocker lock = dataProcess.LockerPlot(ch, MCS);
        CTGraph &graph = *dataProcess.channelRecords[ch].mcsGraph;
        double xMax = 0.0;
        double yMax = 0.0;
        for (int i = 0; i < graph.time.size(); ++i) {
            xMax = std::max(xMax, graph.time[i]);
            // `value` gives 0 for an index past the end, so a trace shorter than the time list
            // does no harm.
            for (const QVector<double> &trace : graph.rates)
                yMax = std::max(yMax, trace.value(i));
        }
        // Without points the largest value is undefined: keep the ranges.
        if (!(xMax > 0.0) || !(yMax > 0.0))
            continue;
        CAxis &axis = *graph.getAxisProperties();
        axis.y1 = 1.2 * yMax;
        axis.x1 = 1.2 * xMax;
        graph.SetYRangeUser();
        graph.SetXRangeUser();
    }
}

void MerovixPlot::updateCurrentGraphTraces() {
    for (GraphWindow *w : openWindowsOf<GraphWindow>())
        w->updateTraceLabels();
}

WavesWindow *MerovixPlot::createWaveWindow(int slot) {
    auto *w = new WavesWindow(this, slot);
    frameWindow(w, slot);
    return w;
}

GraphWindow *MerovixPlot::createGraphWindow(int slot) {
    auto *w = new GraphWindow(this, slot);
    frameWindow(w, slot);
    return w;
}

StatisticsWindow *MerovixPlot::createStatisticsWindow(int slot) {
    auto *w = new StatisticsWindow(this, slot);
    frameWindow(w, slot);
    return w;
}

void MerovixPlot::newWaveform() {
    const int slot = freeSlot();
    if (slot < 0 || dataProcess.channelRecords.empty() || dataProcess.wavePlot == nullptr) {
        // The click has already changed the mark; inverting it again restores the state before the
        // click.
        newWaveformAct->setChecked(!newWaveformAct->isChecked());
        return;
    }
    // At most one: a click while it is open keeps the check mark.
    if (!newWaveformAct->isChecked()) {
        newWaveformAct->setChecked(true);
        return;
    }
    WavesWindow *w = createWaveWindow(slot);
    w->setWindowTitle(QStringLiteral("Waveforms inspector"));
    w->show();
    connect(w, &WavesWindow::closed, this, &MerovixPlot::childClosed);
    connect(w, &WavesWindow::SrcChanged_signal, this, &MerovixPlot::childHistogramChanged);
    connect(this, &MerovixPlot::changedDiscrMode, w, &WavesWindow::discModeChanged);
    connect(this, &MerovixPlot::changedAnalogTracesFineRes, w,
            &WavesWindow::analogTracesFineResEnableChanged);
    // Bound to the window: they go away with it.
    connect(this, &MerovixPlot::goInAcquisition, w, [w] { w->acquisitionStatusChanged(1); });
    connect(&stateMachine, &MerovixPlotStateMachine::endAnalysis, w,
            [w] { w->acquisitionStatusChanged(0); });
    connect(&stateMachine, &MerovixPlotStateMachine::endProcessing, w,
            [w] { w->acquisitionStatusChanged(0); });
    // Only a board channel is taken over from the selector; on a virtual channel or the empty
    // entry the window keeps its starting channel.
    const int c = globalChannelIndex();
    if (c >= 0 && static_cast<unsigned>(c) < configuration.GetNumberOfDPPChannels())
        w->getComSourceChannel()->setCurrentIndex(c);
    openingTail(static_cast<unsigned>(w->getSourceChannel()));
}

void MerovixPlot::newMcsGraph() {
    const int slot = freeSlot();
    if (slot < 0 || dataProcess.channelRecords.empty())
        return;
    // Asked before the window is created, which would otherwise count itself. Only the first graph
    // follows the global channel; later ones keep their own.
    const bool alone = openWindowsOf<GraphWindow>().isEmpty();
    GraphWindow *w = createGraphWindow(slot);
    w->setWindowTitle(QStringLiteral("MCS Graph"));
    w->show();
    w->updateColorVisibility();
    connect(w, &GraphWindow::closed, this, &MerovixPlot::childClosed);
    connect(w, &GraphWindow::saveGraph_signal, &stateMachine, &MerovixPlotStateMachine::saveSpectrumToFile);
    connect(w, &GraphWindow::SrcChanged_signal, this, &MerovixPlot::childHistogramChanged);
    const int c = globalChannelIndex();
    if (c >= 0 && alone)
        w->getComSourceChannel()->setCurrentIndex(c);
    openingTail(w->getCurrentGraphIndex());
}

// This window has no source channel to report, so the last two steps of `openingTail` are done
// here without the first.
void MerovixPlot::newStatisticssWindow() {
    const int slot = freeSlot();
    if (slot < 0)
        return;
    StatisticsWindow *w = createStatisticsWindow(slot);
    w->setWindowTitle(QStringLiteral("Statistics"));
    w->show();
    connect(w, &StatisticsWindow::closed, this, &MerovixPlot::childClosed);
    tileWindows();
    upgradeGlobalSource(globalChannel->currentIndex());
}

void MerovixPlot::updateOpenedRoiWidgets() {
    for (HistoWindow *w : openWindowsOf<HistoWindow>())
        w->updateRoiWidget(false);
}

void MerovixPlot::setRoiWidgetReadonlyMode() {
    for (HistoWindow *w : openWindowsOf<HistoWindow>())
        w->setRoiWidgetReadonlyMode(true);
}

// The vectors must have their size before the channels are initialised. The single waveform plot
// is shared by all channels and made only if there is none, so a repeated call keeps the existing
// one.
void MerovixPlot::CreateHistoGraph() {
    dataProcess.DefineVectorsSize();
    for (unsigned ch = 0; ch < configuration.GetTotalNumberOfChannels(); ++ch)
        dataProcess.InitializeChannel(ch);
    if (configuration.GetTotalNumberOfChannels() > 0 && dataProcess.wavePlot == nullptr)
        dataProcess.wavePlot = new CTWave();
}

void MerovixPlot::DeleteHistoGraph() {
    dataProcess.EmptyVectors();
    delete dataProcess.wavePlot;
    // Reset after the delete because null is what `CreateHistoGraph` takes as the sign to make a
    // new plot, and what `newWaveform` tests before opening a window.
    dataProcess.wavePlot = nullptr;
}
