/*
 * Checks how selector rows map to channel numbers, and how the check-box selectors look and behave
 * when enabled or disabled. The mapping functions are static: they walk the registered
 * Configuration and count the channels that are listed, without looking at a combo. A filled combo
 * and the functions therefore agree only while the configuration and the plot type are the same
 * for both. The second group of tests needs no configuration and compares style sheets, sizes and
 * signals of single widgets.
 */
#include "TestBoards.h"

#include "widgets/CQComboBox.h"
#include "widgets/CellQCheckBox.h"
#include "widgets/ChannelQComboBox.h"
#include "widgets/CheckQComboBox.h"
#include "widgets/McsCheckQComboBox.h"
#include "widgets/WaveCheckQComboBox.h"
#include "dpp/Configuration.h"

#include <QCheckBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Two boards of four channels (0-3 inactive, 4-7 active), virtual channel 8.
class SelectorWalks : public ::testing::Test {
protected:
    // The configuration is registered first, because the combo and its static functions reach it
    // through the global pointer.
    SelectorWalks() {
        Configuration::initialize_i(&config);
        config.AddBoardAndChannels(makeTestBoard(
            {.id = "A", .label = "A", .channels = 4, .firmware = DPP_PSD, .active = false}));
        config.AddBoardAndChannels(
            makeTestBoard({.id = "B", .label = "B", .channels = 4, .firmware = DPP_PSD}));
        addTestVirtualChannel(config);
    }
    // Clears the global pointer before the config member it refers to is destroyed.
    ~SelectorWalks() override { Configuration::initialize_i(nullptr); }

    // Rows of a combo filled the way the windows fill it.
    QList<int> plainRows() {
        ChannelQComboBox combo;
        for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch) {
            const Channel *c = config.GetChannel(ch);
            // The board index follows from four channels per board: 0-3 give 0, 4-7 give 1, and
            // the virtual channel 8 has no board, hence -1.
            combo.insertItem(int(ch), c->GetName(), ch < 8 ? int(ch / 4) : -1);
        }
        QList<int> channels;
        // The row count comes from the combo and the channel from the static walk, so a
        // disagreement between the two shows up as a wrong list.
        for (int row = 0; row < combo.count(); ++row)
            channels << ChannelQComboBox::chidx_from_chidxActive(row);
        return channels;
    }
    // The type goes to both the insertion and the walk. It decides which channels get a row, so
    // differing types would shift the rows against each other.
    QList<int> typedRows(plotType_t type) {
        ChannelQComboBox combo;
        for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch)
            combo.insertItem(int(ch), QString::number(ch), ch < 8 ? int(ch / 4) : -1, type);
        QList<int> channels;
        for (int row = 0; row < combo.count(); ++row)
            channels << ChannelQComboBox::chidx_from_chidxActive(row, type);
        return channels;
    }

    Configuration config;
};

TEST_F(SelectorWalks, PlainWalksSkipTheInactiveBoardBothWays) {
    EXPECT_EQ(plainRows(), (QList<int>{4, 5, 6, 7, 8}));
    EXPECT_EQ(ChannelQComboBox::chidx_from_chidxActive(0), 4);
    // Channels 4 and 5 are listed before 6, so its row is 2. Channel 8 has four listed channels
    // before it and gets row 4.
    EXPECT_EQ(ChannelQComboBox::chidxActive_from_chidx(6), 2);
    EXPECT_EQ(ChannelQComboBox::chidxActive_from_chidx(2), 0); // unlisted: next listed row
    // Channel 0 has no row before it to fall back on and gives -1, unlike the equally unlisted
    // channel 2.
    EXPECT_EQ(ChannelQComboBox::chidxActive_from_chidx(0), -1);
    EXPECT_EQ(ChannelQComboBox::chidxActive_from_chidx(8), 4);
    // Past the last row: the row plus the unlisted channels, no channel.
    EXPECT_EQ(ChannelQComboBox::chidx_from_chidxActive(5), 9);
    // Row -1 means no selection, yet the walk answers 0 here; it gives -1 once channel 0 is
    // listed, as the empty-combo test shows.
    EXPECT_EQ(ChannelQComboBox::chidx_from_chidxActive(-1), 0); // channel 0 unlisted
}

TEST_F(SelectorWalks, TypedWalksApplyThePsdAndTimeReferenceRules) {
    // The virtual channel has no row for PSD but does have one for ENERGY.
    EXPECT_EQ(typedRows(PSD), (QList<int>{4, 5, 6, 7}));
    EXPECT_EQ(typedRows(ENERGY), (QList<int>{4, 5, 6, 7, 8}));
    config.coincidenceMode = COUPLES;
    // With couples, time differences are listed for the second channel of each pair: 4 and 6 drop
    // out, so channel 7 is in row 1.
    EXPECT_EQ(typedRows(DELTA_T), (QList<int>{5, 7}));
    EXPECT_EQ(ChannelQComboBox::chidxActive_from_chidx(7, DELTA_T), 1);
    config.coincidenceMode = ONE2ALL;
    config.referenceChannel = 5;
    // With one reference for all, the reference channel 5 has no row of its own, and the virtual
    // channel is missing too.
    EXPECT_EQ(typedRows(TOF_ENERGY), (QList<int>{4, 6, 7}));
}

TEST_F(SelectorWalks, ADisabledChannelIsSkippedAndReenablingShiftsLaterRows) {
    config.GetChannel(5)->enabled = false;
    EXPECT_EQ(plainRows(), (QList<int>{4, 6, 7, 8}));
    // Each call reads the current configuration: without channel 5 the row of channel 6 drops from
    // 2 to 1, and it returns as soon as 5 is enabled. A combo filled earlier does not follow such
    // a change.
    EXPECT_EQ(ChannelQComboBox::chidxActive_from_chidx(6), 1);
    config.GetChannel(5)->enabled = true;
    EXPECT_EQ(ChannelQComboBox::chidxActive_from_chidx(6), 2);
}

TEST_F(SelectorWalks, ActiveBoardNumbersOfTheStreamMapToBoardIndices) {
    config.AddBoardAndChannels(makeTestBoard({.id = "C", .label = "C", .channels = 2}));
    // The stream counts active boards only. Board A is inactive, so stream numbers 0 and 1 stand
    // for B and C at indices 1 and 2.
    EXPECT_EQ(ChannelQComboBox::bdidx_from_bdidxActive(0), 1);
    EXPECT_EQ(ChannelQComboBox::bdidx_from_bdidxActive(1), 2);
}

TEST_F(SelectorWalks, EmptyComboSelectionAndCurrentIndex) {
    ChannelQComboBox combo;
    combo.setCurrentIndex(5, ENERGY);
    // The qualified call reads Qt's own row. The class's currentIndex() converts that row to a
    // channel, so -1 becomes 0 while channel 0 is unlisted.
    EXPECT_EQ(combo.QComboBox::currentIndex(), -1);
    EXPECT_EQ(combo.currentIndex(), 0); // channel 0 is not listed
    config.boards[0]->active = true;
    EXPECT_EQ(combo.currentIndex(), -1);
}

TEST_F(SelectorWalks, ItemDataSkipsInactiveBoardsAndWritesVirtualRows) {
    ChannelQComboBox combo;
    for (int ch = 4; ch <= 8; ++ch)
        combo.insertItem(ch, QString::number(ch), ch < 8 ? 1 : -1);
    combo.insertItem(1, "A1", 0); // inactive board: no row
    ASSERT_EQ(combo.count(), 5);
    // Channel 1 sits on the inactive board and has no row, so the data must not land on another
    // channel's row; the loop checks each one.
    combo.setItemData(1, 0, 0, Qt::UserRole - 1);
    for (int row = 0; row < combo.count(); ++row)
        EXPECT_FALSE(combo.itemData(row, Qt::UserRole - 1).isValid()) << row;
    combo.setItemData(8, -1, 33, Qt::UserRole - 1);
    // Channel 8 follows the four listed channels of board B, so its data is in row 4.
    EXPECT_EQ(combo.itemData(4, Qt::UserRole - 1).toInt(), 33);
    // The overload without a board adds a row regardless of the configuration.
    combo.insertItem(5, QString("trailing"));
    EXPECT_EQ(combo.count(), 6);
}

TEST(TraceSelectors, BaseStyleSheetsAndSizes) {
    CheckQComboBox selector(nullptr, 0);
    const QString base =
        "CheckQComboBox{ background: white; border-radius: 4px; border: 1px solid rgb(96,96,96) }";
    EXPECT_EQ(selector.styleSheet(), base);
    EXPECT_TRUE(selector.getCombo()->styleSheet().contains(
        "font: 10px \"Titillium Web\" }     \t\t\t\t\tCQComboBox::drop-down{ border: 0px }"));
    EXPECT_TRUE(selector.getCheck()->isChecked());
    selector.insertItem(0, "Input", 1);
    selector.insertItem(1, "input", 2);
    // The search is case-sensitive and needs the whole text: "input" skips "Input" in row 0, and
    // the fragment "Inp" finds nothing.
    EXPECT_EQ(selector.find("input"), 1);
    EXPECT_EQ(selector.find("Inp"), -1);
    selector.setHeight();
    // The selector's width derives from its children after the combo is resized. Widths of 20 and
    // 100, for example, give int(1.05 x 120) = 126.
    selector.setWidth();
    EXPECT_EQ(selector.getCombo()->width(), selector.getCombo()->sizeHint().width() + 18);
    EXPECT_EQ(selector.width(),
              int(1.05 * (selector.getCheck()->width() + selector.getCombo()->width())));
    EXPECT_EQ(selector.height(), int(1.1 * selector.getCombo()->height()));
    selector.setEnabled(false);
    // The dim rule is appended to the base style; in Qt style sheets the later of two equally
    // specific rules wins.
    EXPECT_EQ(selector.styleSheet(), base + "CheckQComboBox{ background: dimgray }");
    EXPECT_FALSE(selector.isEnabled());
}

TEST(TraceSelectors, CountRateVariantColoursAndDisables) {
    McsCheckQComboBox selector(nullptr, 8);
    const QString hover = "CheckQComboBox:hover{ background: khaki }";
    EXPECT_TRUE(selector.styleSheet().startsWith(hover));
    EXPECT_TRUE(selector.getCombo()->styleSheet().endsWith("CQComboBox{ color: gold }"));
    selector.setEnabled(false);
    EXPECT_TRUE(selector.styleSheet().endsWith("CheckQComboBox{ background: dimgray }"));
    EXPECT_FALSE(selector.getCheck()->isEnabled());
    selector.getCombo()->hidePopup(); // closing while disabled keeps the dim style
    EXPECT_TRUE(selector.styleSheet().endsWith("CheckQComboBox{ background: dimgray }"));
    selector.setEnabled(true);
    // A throwaway style that shows whether closing the popup rewrites the sheet. It does when
    // enabled, but not when disabled.
    selector.setStyleSheet("x{}");
    selector.getCombo()->hidePopup();
    EXPECT_TRUE(selector.styleSheet().startsWith(hover));
}

TEST(TraceSelectors, DisabledWaveformSelectorKeepsItsCheckBox) {
    WaveCheckQComboBox selector(nullptr, 5);
    EXPECT_TRUE(selector.getCombo()->styleSheet().endsWith("CQComboBox{ color: #ff6400 }"));
    selector.insertItem(0, "Trapezoid", 3);
    EXPECT_EQ(selector.probeAt(0), 3);
    EXPECT_EQ(selector.textAt(0), "Trapezoid");
    selector.setEnabled(false);
    EXPECT_TRUE(selector.styleSheet().endsWith("CheckQComboBox{ background: dimgray }"));
    EXPECT_FALSE(selector.getCombo()->isEnabled());
    // Unlike the count-rate variant, disabling greys out only the combo, so a trace can still be
    // switched on or off.
    EXPECT_TRUE(selector.getCheck()->isEnabled());
    selector.getCheck()->setChecked(false);
    EXPECT_FALSE(selector.isChecked());
    const QString before = selector.styleSheet();
    // Resetting the style while disabled must not bring back the enabled look.
    selector.resetStyle();
    EXPECT_EQ(selector.styleSheet(), before);
}

TEST(TraceSelectors, CellCheckBoxReportsItsCellAndFollowsRenumbering) {
    CellQCheckBox box(true, 3, 2);
    QSignalSpy spy(&box, &CellQCheckBox::stateChanged);
    box.checkBox()->setChecked(false);
    box.checkBox()->setChecked(true);
    ASSERT_EQ(spy.count(), 2);
    // The signal carries row, column and Qt's check state, where 0 is unchecked and 2 is checked.
    EXPECT_EQ(spy[0], (QList<QVariant>{3, 2, 0}));
    EXPECT_EQ(spy[1], (QList<QVariant>{3, 2, 2}));
    // Renumbering emits nothing itself; it changes the row reported by the next toggle.
    box.setRow(1);
    box.checkBox()->setChecked(false);
    EXPECT_EQ(spy[2], (QList<QVariant>{1, 2, 0}));
}

} // namespace
