/*
 * Shows PSD against energy for one channel and keeps its cut actions in step with that channel's
 * cuts. A cut can be drawn only while it is not applied, and applied only once it is defined. The
 * state-entry methods run the base class's step first and then set the actions again by this rule,
 * except during cut selection, when drawing is off on both axes.
 */
#include "windows/PSDvsEHistoWindow.h"

#include "widgets/ChannelQComboBox.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"

#include <QAction>
#include <QLabel>

PSDvsEHistoWindow::PSDvsEHistoWindow(QWidget *parent, int idx) : HistoWindow2D(parent, idx) {
    plotType = ENERGY_PSD;
    Initialize();
    InitStartFSM();
}

void PSDvsEHistoWindow::Initialize() {
    channel = chooseChannel();
    HistoWindow2D::Initialize(AXIS_Y);
    buildToolBar();
    histogramChanged();
}

// Being shown in another window does not rule a channel out here, unlike in PSDHistoWindow.
bool PSDvsEHistoWindow::passesCreationTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && c->isActive() && c->enabled && c->hasPSD();
}

// Looser than the creation test: hasPSD() is not asked again.
bool PSDvsEHistoWindow::passesKeepTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && c->enabled && c->isActive();
}

void PSDvsEHistoWindow::histogramChanged() {
    if (!takeSelectorChannel())
        return;
    // The defaults are for a channel without a PSD cut: it may be drawn but not applied. With only
    // an unapplied energy cut defined, the panel edges are shown, both cuts can be drawn and only
    // the X cut can be applied.
    bool yEnable = true;
    bool yApply = false;
    if (defined(channel, CUT_PSD)) {
        showCutPanelEdges(true);
        yEnable = !applied(channel, CUT_PSD);
        yApply = true;
    } else {
        showCutPanelEdges(defined(channel, CUT_ENERGY));
    }
    applyCUTXAct->setChecked(applied(channel, CUT_ENERGY));
    applyCUTYAct->setChecked(applied(channel, CUT_PSD));
    set_CUT2DAct_enablement(!applied(channel, CUT_ENERGY), yEnable);
    set_applyCUT2DAct_enablement(defined(channel, CUT_ENERGY), yApply);
    finishChange();
}

void PSDvsEHistoWindow::set_xy(QPointF xy) {
    xLabel->setText(QStringLiteral("x: %1").arg(axisText(xy.x(), AXIS_X)));
    // Y is printed as a plain number with six significant digits, so 0.1234567 reads 0.123457,
    // while X goes through axisText().
    yLabel->setText(QStringLiteral("y: %1").arg(QString::number(xy.y(), 'g', 6)));
}

void PSDvsEHistoWindow::setAxisEnablement() {
    set_CUT2DAct_enablement(!applied(channel, CUT_ENERGY), !applied(channel, CUT_PSD));
}

void PSDvsEHistoWindow::watch_state_enter() {
    HistoWindow::watch_state_enter();
    setAxisEnablement();
}

void PSDvsEHistoWindow::freeze_state_enter() {
    HistoWindow::freeze_state_enter();
    setAxisEnablement();
    // A cut action that is already checked when the freeze begins raises the signal at once,
    // without another click.
    if (CUTXAct->isChecked() || CUTYAct->isChecked())
        emit cut_signal();
}

void PSDvsEHistoWindow::cutSelection_state_enter() {
    HistoWindow::cutSelection_state_enter();
    set_CUT2DAct_enablement(false, false);
    const int n = comSourceChannel->currentIndex(plotType);
    // No channel is selected. The return must come before the casts below, where -1 would become a
    // huge unsigned channel number.
    if (n < 0)
        return;
    // X wins if both actions are checked, so one entry resets at most one cut.
    if (CUTXAct->isChecked())
        resetCut(CUT_ENERGY, static_cast<unsigned>(n), AXIS_X);
    else if (CUTYAct->isChecked())
        resetCut(CUT_PSD, static_cast<unsigned>(n), AXIS_Y);
}

void PSDvsEHistoWindow::ApplyCUTX_clicked() {
    const bool checked = applyCUTXAct->isChecked();
    applyLine(static_cast<unsigned>(comSourceChannel->currentIndex(plotType)), CUT_ENERGY, checked);
    // Only the X side changes with the check box; the Y side is passed its present state, to leave
    // it as it is. ApplyCUTY_clicked() does the same with the axes swapped.
    set_CUT2DAct_enablement(!checked, CUTYAct->isEnabled());
}

void PSDvsEHistoWindow::ApplyCUTY_clicked() {
    const bool checked = applyCUTYAct->isChecked();
    applyLine(static_cast<unsigned>(comSourceChannel->currentIndex(plotType)), CUT_PSD, checked);
    set_CUT2DAct_enablement(CUTXAct->isEnabled(), !checked);
}
