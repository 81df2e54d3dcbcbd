/*
 * Ties the two cut axes of an energy-against-energy plot to two channels: X to the channel picked
 * in the selector, Y to the partner that partnerOf derives from the coincidence mode. The change,
 * state and apply slots read the energy-cut flags of both channels and set the cut and apply
 * actions from them. An axis whose cut is applied cannot be given a new one until that cut is
 * released.
 */
#include "windows/EvsEHistoWindow.h"

#include "analysis/DataProcess.h"
#include "widgets/ChannelQComboBox.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>

EvsEHistoWindow::EvsEHistoWindow(QWidget *parent, int idx) : HistoWindow2D(parent, idx) {
    plotType = ENERGY_ENERGY;
    initializeFilteredOnly();
    InitStartFSM();
}

bool EvsEHistoWindow::partnerMode() {
    const coincidenceMode_t mode = Configuration::i()->coincidenceMode;
    return mode == COUPLES || mode == ONE2ALL;
}

// In COUPLES channel 5 gives 4, and channel 0 gives -1. In ONE2ALL the answer is the reference
// channel whatever n is, even for the reference channel itself. With 16 records a reference of 16
// becomes -1, so a result of 0 or more can index the store.
int EvsEHistoWindow::partnerOf(unsigned n) {
    const Configuration &config = *Configuration::i();
    int partner = -1;
    if (config.coincidenceMode == COUPLES)
        partner = static_cast<int>(n) - 1;
    else if (config.coincidenceMode == ONE2ALL)
        partner = config.referenceChannel;
    const auto records = DataProcess::i()->channelRecords.size();
    return partner >= 0 && static_cast<std::size_t>(partner) < records ? partner : -1;
}

bool EvsEHistoWindow::passesCreationTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && c->isActive() && c->enabled && !c->isDTimeReference();
}

bool EvsEHistoWindow::passesKeepTest(unsigned ch) const {
    return passesCreationTest(ch) && isBoardChannel(ch);
}

void EvsEHistoWindow::histogramChanged() {
    if (!takeSelectorChannel() || !partnerMode())
        return;
    const int partner = partnerOf(channel);
    // A partner of -1 must not reach defined() or applied(), so the Y flags stay false and the Y
    // actions follow from that.
    const bool partnerDefined = partner >= 0 && defined(partner, CUT_ENERGY);
    const bool partnerApplied = partner >= 0 && applied(partner, CUT_ENERGY);
    showCutPanelEdges(partnerDefined || defined(channel, CUT_ENERGY));
    applyCUTXAct->setChecked(applied(channel, CUT_ENERGY));
    applyCUTYAct->setChecked(partnerApplied);
    set_CUT2DAct_enablement(!applied(channel, CUT_ENERGY), !partnerApplied);
    set_applyCUT2DAct_enablement(defined(channel, CUT_ENERGY), partnerDefined);
    finishChange();
}

void EvsEHistoWindow::set_xy(QPointF xy) {
    xLabel->setText(QStringLiteral("x: %1").arg(axisText(xy.x(), AXIS_X)));
    yLabel->setText(QStringLiteral("y: %1").arg(axisText(xy.y(), AXIS_Y)));
}

void EvsEHistoWindow::setAxisEnablement() {
    const int partner = partnerOf(channel);
    set_CUT2DAct_enablement(!applied(channel, CUT_ENERGY),
                            !(partner >= 0 && applied(partner, CUT_ENERGY)));
}

void EvsEHistoWindow::watch_state_enter() {
    HistoWindow::watch_state_enter();
    if (partnerMode())
        setAxisEnablement();
}

void EvsEHistoWindow::freeze_state_enter() {
    HistoWindow::freeze_state_enter();
    if (!partnerMode())
        return;
    setAxisEnablement();
    if (CUTXAct->isChecked() || CUTYAct->isChecked())
        emit cut_signal();
}

void EvsEHistoWindow::cutSelection_state_enter() {
    HistoWindow::cutSelection_state_enter();
    // Neither axis can be started while a selection is under way.
    set_CUT2DAct_enablement(false, false);
    const int n = comSourceChannel->currentIndex(plotType);
    if (n < 0)
        return;
    if (CUTYAct->isChecked()) {
        // The Y cut is stored with the partner. Without a partner mode both axes describe channel
        // n, so its own cut is reset instead.
        const int partner = partnerMode() ? partnerOf(n) : n;
        if (partner >= 0)
            resetCut(CUT_ENERGY, static_cast<unsigned>(partner), AXIS_Y);
    } else {
        resetCut(CUT_ENERGY, static_cast<unsigned>(n), AXIS_X);
    }
}

void EvsEHistoWindow::ApplyCUTX_clicked() {
    const bool checked = applyCUTXAct->isChecked();
    applyLine(static_cast<unsigned>(comSourceChannel->currentIndex(plotType)), CUT_ENERGY, checked);
    // Only the X action follows the click; the Y action is handed back its present state.
    set_CUT2DAct_enablement(!checked, CUTYAct->isEnabled());
}

void EvsEHistoWindow::ApplyCUTY_clicked() {
    if (!partnerMode())
        return;
    const int partner = partnerOf(static_cast<unsigned>(comSourceChannel->currentIndex(plotType)));
    if (partner < 0)
        return;
    const bool checked = applyCUTYAct->isChecked();
    applyLine(static_cast<unsigned>(partner), CUT_ENERGY, checked);
    set_CUT2DAct_enablement(CUTXAct->isEnabled(), !checked);
}
