/*
 * Drives a TOF_ENERGY plot on which only the X axis takes a cut. CUT_ENERGY decides the buttons:
 * the cut can be drawn while it is not applied, and applied once it is defined. histogramChanged
 * sets this for a new channel, and the state handlers set it again after calling their HistoWindow
 * versions. The second argument of the enablement calls is false throughout, which leaves Y
 * without a cut.
 */
#include "windows/TOFvsEHistoWindow.h"

#include "analysis/DataProcess.h"
#include "widgets/ChannelQComboBox.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"
#include "root/CTHisto.h"
#include "canvas/RootCanvas.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>

TOFvsEHistoWindow::TOFvsEHistoWindow(QWidget *parent, int idx) : HistoWindow2D(parent, idx) {
    plotType = TOF_ENERGY;
    initializeFilteredOnly();
    InitStartFSM();
}

bool TOFvsEHistoWindow::passesCreationTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && c->isActive() && c->enabled && !c->isDTimeReference();
}

bool TOFvsEHistoWindow::passesKeepTest(unsigned ch) const {
    return passesCreationTest(ch) && isBoardChannel(ch);
}

void TOFvsEHistoWindow::histogramChanged() {
    if (!takeSelectorChannel())
        return;
    const bool energyDefined = defined(channel, CUT_ENERGY);
    showCutPanelEdges(energyDefined);
    applyCUTXAct->setChecked(energyDefined && cutOf(channel, CUT_ENERGY).apply);
    // An undefined cut may be drawn, a defined one only while it is not applied.
    set_CUT2DAct_enablement(energyDefined ? !cutOf(channel, CUT_ENERGY).apply : true, false);
    set_applyCUT2DAct_enablement(energyDefined, false);
    applyCUTYAct->setChecked(false);
    finishChange();
}

void TOFvsEHistoWindow::set_xy(QPointF p) {
    xLabel->setText(QStringLiteral("x: %1").arg(axisText(p.x(), AXIS_X)));
    yLabel->setText(QStringLiteral("y: %1").arg(QString::number(p.y(), 'g', 6)));
}

void TOFvsEHistoWindow::TimeScaleClicked(int unit) {
    {
        // The braces end the lock before DrawHistogram is called; it covers only the rescaling.
        auto lock = DataProcess::i()->LockerPlot(channel, plotType);
        getHistoReal()->timeAxisRescale(static_cast<timeUnit_t>(unit), AXIS_Y);
    }
    DataProcess::i()->DrawHistogram(channel, TOF_ENERGY, false, clearedPad());
}

void TOFvsEHistoWindow::watch_state_enter() {
    HistoWindow::watch_state_enter();
    set_CUT2DAct_enablement(!applied(channel, CUT_ENERGY), false);
}

void TOFvsEHistoWindow::freeze_state_enter() {
    HistoWindow::freeze_state_enter();
    set_CUT2DAct_enablement(!applied(channel, CUT_ENERGY), false);
    // Freezing with CUTXAct already checked emits cut_signal at once, without another click.
    if (CUTXAct->isChecked())
        emit cut_signal();
}

void TOFvsEHistoWindow::cutSelection_state_enter() {
    HistoWindow::cutSelection_state_enter();
    set_CUT2DAct_enablement(false, false);
    const int n = comSourceChannel->currentIndex(plotType);
    // No selected channel gives -1, which as unsigned would name a huge channel, so nothing is
    // reset.
    if (n >= 0)
        resetCut(CUT_ENERGY, static_cast<unsigned>(n), AXIS_X);
}

void TOFvsEHistoWindow::ApplyCUTX_clicked() {
    const bool checked = applyCUTXAct->isChecked();
    applyLine(static_cast<unsigned>(comSourceChannel->currentIndex(plotType)), CUT_ENERGY, checked);
    set_CUT2DAct_enablement(!checked, false);
}

void TOFvsEHistoWindow::ApplyCUTY_clicked() {}
