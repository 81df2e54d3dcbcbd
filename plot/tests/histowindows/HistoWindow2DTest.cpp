/*
 * Checks the windows that plot one quantity against another, where x and y each have their own cut
 * actions. The tests follow a cut action to the SET line it writes, which names the board and
 * channel the cut belongs to, and watch how state changes enable or lock the actions. Several
 * tests send real mouse events, so the windows are shown at a fixed size and the canvas is
 * repainted before a position is used.
 */
#include "HistoWindowFixture.h"

#include "widgets/ChannelQComboBox.h"
#include "windows/EvsEHistoWindow.h"
#include "windows/PSDHistoWindow.h"
#include "windows/PSDvsEHistoWindow.h"
#include "windows/TOFvsEHistoWindow.h"

#include <qcustomplot.h>

#include <QAction>
#include <QTest>

namespace {

class TwoDWindowTest : public HistoWindowFixture {
protected:
    // Showing and resizing gives the canvas a real geometry; the mouse tests derive their click
    // positions from its width and height.
    template <typename W> std::unique_ptr<W> open() {
        auto w = std::make_unique<W>(nullptr, 1);
        w->resize(900, 700);
        w->show();
        settle();
        return w;
    }
};

TEST_F(TwoDWindowTest, PlainDefineCutTogglesTheYCutAndWalksIntoCutSelection) {
    defineCut(8, CUT_PSD, 0.1, 0.4, false);
    auto w = open<PSDvsEHistoWindow>();
    ASSERT_EQ(w->getCurrentHistoIndex(), 8u);
    ASSERT_TRUE(w->is_watch_state());
    reports.clear();
    // The plain define action stands for the y cut, which is PSD in this window, so the PSD edges
    // of channel 8 are the ones reset. The x action is locked until the selection ends, and then
    // both are unchecked.
    w->getCUTAct()->trigger();
    settle();
    EXPECT_TRUE(w->getCUTYAct()->isChecked());
    EXPECT_TRUE(w->is_cutSelection_state());
    EXPECT_EQ(takeLines(), QStringList({"SET:B:0:SW_PARAMETER_CH_PSDLOWCUT:0",
                                        "SET:B:0:SW_PARAMETER_CH_PSDHIGHCUT:0"}));
    EXPECT_FALSE(w->getCUTXAct()->isEnabled());
    emit w->getRootCanvas()->cutSelectionDone();
    settle();
    EXPECT_TRUE(w->is_watch_state());
    EXPECT_FALSE(w->getCUTXAct()->isChecked());
    EXPECT_FALSE(w->getCUTYAct()->isChecked());
}

TEST_F(TwoDWindowTest, SwitchingToAChannelWithoutAppliedEnergyCutWritesItsDisableLine) {
    defineCut(8, CUT_ENERGY, 100, 200, true);
    auto w = open<PSDvsEHistoWindow>();
    EXPECT_TRUE(w->getApplyCUTXAct()->isChecked());
    reports.clear();
    // Channel 8 has an applied energy cut and channel 9 has none, so the x apply box changes from
    // checked to unchecked. The line that follows addresses the new channel, 9 - 8 = 1 on board B,
    // and leaves channel 8 alone.
    w->getComSourceChannel()->setCurrentIndex(9, ENERGY_PSD);
    settle();
    EXPECT_EQ(w->getCurrentHistoIndex(), 9u);
    EXPECT_EQ(takeLines(), QStringList({"SET:B:1:SW_PARAMETER_CH_ENERGYCUTENABLE:false"}));
}

TEST_F(TwoDWindowTest, EnergyVersusEnergyAppliesTheYCutOfThePartner) {
    config.coincidenceMode = COUPLES;
    // The window opens on channel 1 and its y axis belongs to the partner one below, channel 0.
    // The cut is therefore defined on channel 0, and the line must name A:0 rather than A:1.
    defineCut(0, CUT_ENERGY, 100, 200, false);
    auto w = open<EvsEHistoWindow>();
    ASSERT_EQ(w->getCurrentHistoIndex(), 1u);
    EXPECT_EQ(w->getHistoReal()->currentLevel, FILTERED);
    reports.clear();
    w->getApplyCUTYAct()->setChecked(true);
    EXPECT_EQ(takeLines(), QStringList({"SET:A:0:SW_PARAMETER_CH_ENERGYCUTENABLE:true"}));
}

TEST_F(TwoDWindowTest, EnergyVersusEnergyWithoutPartnerWritesNoYLine) {
    config.coincidenceMode = SINGLES;
    auto w = open<EvsEHistoWindow>();
    // -1 means no partner. The y box can still be checked then, but there is no channel to write
    // to.
    EXPECT_EQ(EvsEHistoWindow::partnerOf(w->getCurrentHistoIndex()), -1);
    reports.clear();
    w->getApplyCUTYAct()->setChecked(true);
    EXPECT_TRUE(lines().isEmpty());
    // COUPLES on channel 0 has no channel below it.
    config.coincidenceMode = COUPLES;
    EXPECT_EQ(EvsEHistoWindow::partnerOf(0), -1);
}

TEST_F(TwoDWindowTest, TimeOfFlightVersusEnergyKeepsTheYCutDisabledInEveryState) {
    auto w = open<TOFvsEHistoWindow>();
    EXPECT_FALSE(w->getCUTYAct()->isEnabled());
    EXPECT_FALSE(w->getApplyCUTYAct()->isEnabled());
    // A state change sets the enabled flags again, so the y action is checked once more after
    // freezing. The x action shows that the lock concerns y only.
    w->getFreezeAct()->trigger();
    settle();
    ASSERT_TRUE(w->is_freeze_state());
    EXPECT_FALSE(w->getCUTYAct()->isEnabled());
    EXPECT_TRUE(w->getCUTXAct()->isEnabled());
    w->TimeScaleClicked(TIME_US);
    EXPECT_EQ(w->getHistoReal()->timeUnit, TIME_US);
}

TEST_F(TwoDWindowTest, MapIsDrawnAsAColourMapAndTheReadOutFollowsCalibration) {
    // Filled before the window opens, so the first drawing already has a count in it.
    store.FillHistogram(8, ENERGY_PSD, UNFILTERED, 300, 0.3);
    auto w = open<PSDvsEHistoWindow>();
    EXPECT_TRUE(hasPrimitive(*w->getRootCanvas(), [](const velk::root::Primitive &p) {
        return std::holds_alternative<const velk::root::Histogram2I *>(p.object) && p.option == "COLZ";
    }));
    w->set_xy(QPointF(12.3456, 0.25));
    // The x value 12.3456 is shown as a padded whole number, while y keeps its decimals.
    EXPECT_EQ(w->xReadout(), "x:     12");
    EXPECT_EQ(w->yReadout(), "y: 0.25");
}

TEST_F(TwoDWindowTest, APressOnTheColourScaleTakesNoCutEdge) {
    auto w = open<PSDvsEHistoWindow>();
    w->getCUTXAct()->trigger();
    settle();
    ASSERT_TRUE(w->is_cutSelection_state());
    RootCanvas &canvas = *w->getRootCanvas();
    // The layout has to be drawn once before the colour scale has a rectangle to click on.
    canvas.repaintNow();
    QCPColorScale *scale = nullptr;
    QCPLayoutGrid *layout = canvas.plotWidget()->plotLayout();
    // The scale is looked up by type, not by a fixed position in the layout. An empty grid cell
    // gives a null pointer, which the cast passes through.
    for (int i = 0; i < layout->elementCount() && scale == nullptr; ++i)
        scale = qobject_cast<QCPColorScale *>(layout->elementAt(i));
    ASSERT_NE(scale, nullptr);
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, scale->rect().center());
    // No low edge may exist after the click, and the window must go on waiting for one.
    EXPECT_EQ(canvas.cutLine(CUT_LOW), nullptr);
    EXPECT_TRUE(w->is_cutSelection_state());
}

// From watch, freeze(true) leads to the paused state and freeze(false) back. Once the user has
// frozen the window, neither call may change its state.
TEST_F(TwoDWindowTest, PausingTheRefreshOnlyActsInWatch) {
    auto w = open<PSDvsEHistoWindow>();
    w->freeze(true);
    settle();
    EXPECT_TRUE(w->is_notrefresh_state());
    w->freeze(false);
    settle();
    EXPECT_TRUE(w->is_watch_state());
    w->getFreezeAct()->trigger();
    settle();
    w->freeze(true);
    settle();
    EXPECT_TRUE(w->is_freeze_state());
    w->freeze(false);
    settle();
    EXPECT_TRUE(w->is_freeze_state());
}

TEST_F(TwoDWindowTest, CutEdgesOnTheCanvasAreRedLinesWithAHatchedBand) {
    // A one-dimensional window, tested here because this fixture shows its windows and the test
    // needs real clicks.
    auto w = open<PSDHistoWindow>();
    w->getCUTAct()->trigger();
    settle();
    ASSERT_TRUE(w->is_cutSelection_state());
    RootCanvas &canvas = *w->getRootCanvas();
    canvas.repaintNow();
    const QPoint inside(canvas.width() / 3, canvas.height() / 2);
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, inside);
    ASSERT_NE(canvas.cutLine(CUT_LOW), nullptr);
    EXPECT_EQ(canvas.cutLine(CUT_LOW)->lineColor, 632);
    // The first click has fixed the low edge. Moving the pointer must already draw the band,
    // before a second click sets the high edge.
    QTest::mouseMove(&canvas, QPoint(canvas.width() / 2, canvas.height() / 2));
    ASSERT_NE(canvas.cutBand(), nullptr);
    EXPECT_EQ(canvas.cutBand()->fillStyle, 3004);
}

} // namespace
