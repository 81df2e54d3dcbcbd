/*
 * Exercises Configuration as the holder of boards, real channels and virtual channels, and as the
 * place where settings and name tables live. Absolute channel numbers run through the boards in
 * the order they were added and continue into the virtual channels, and most lookups here are
 * checked against that numbering. The fixture publishes its instance before a test builds boards
 * and withdraws it afterwards. Failed lookups are told apart by their fallback value and by the
 * warnings in the captured log.
 */
#include "LogCapture.h"
#include "TestBoards.h"

#include "dpp/VirtualChannel.h"
#include "dpp/Configuration.h"

#include <gtest/gtest.h>

namespace {

// Two boards of 8 and 4 channels, as the loader builds them: each board is
// built after the ones before it were added.
class PlotConfiguration : public ::testing::Test {
protected:
    void SetUp() override { Configuration::initialize_i(&config); }
    // Withdraws the global pointer while config is still alive, since the members are destroyed
    // only after this call.
    void TearDown() override { Configuration::initialize_i(nullptr); }

    // Board A gets absolute channels 0 to 7 and board B gets 8 to 11, which the expected numbers
    // in the tests rely on. Board B is inactive and has the PSD firmware, which matters for the
    // counting test.
    void addTwoBoards() {
        config.AddBoardAndChannels(makeTestBoard({.id = QStringLiteral("A-0-0"),
                                                  .label = QStringLiteral("LabA"),
                                                  .channels = 8,
                                                  .firmware = DPP_PHA}));
        config.AddBoardAndChannels(makeTestBoard({.id = QStringLiteral("B-0-1"),
                                                  .label = QStringLiteral("LabB"),
                                                  .channels = 4,
                                                  .firmware = DPP_PSD,
                                                  .active = false}));
    }

    // Declared first so that it is destroyed last, after config.
    LogCapture log;
    Configuration config;
};

} // namespace

TEST_F(PlotConfiguration, FreshInstanceIsEmptyAndUnset) {
    EXPECT_EQ(Configuration::i(), &config);
    EXPECT_EQ(config.runningMode, RUNNING_MODE_UNSET);
    EXPECT_EQ(config.offlineMode, OFFLINE_NONE);
    EXPECT_EQ(config.GetNumberOfBoards(), 0u);
    EXPECT_EQ(config.GetChannel(0), nullptr);
    // The cast turns -1 into the largest unsigned value. The bounds check has to reject it as it
    // stands, and adding one to it before comparing would wrap to 0.
    EXPECT_EQ(config.GetBoard(static_cast<unsigned>(-1)), nullptr);
    EXPECT_EQ(config.projectFolder, nullptr);
    EXPECT_FALSE(config.saveRaw);
    EXPECT_EQ(config.spectrumFileFormat[MCS], SPECTRUM_TXT);
    EXPECT_FALSE(config.spectrumTypeSavingEnabled[ENERGY]);
}

// Board B starts at 8 because board A has eight channels, so its channel 2 has the absolute number
// 8 + 2 = 10.
TEST_F(PlotConfiguration, AbsoluteNumberingOverBoardsAndVirtualChannels) {
    addTwoBoards();
    EXPECT_EQ(config.GetNumberOfDPPChannels(), 12u);
    EXPECT_EQ(config.boards[1]->firstAbsoluteChannel, 8);
    EXPECT_EQ(config.boards[1]->getChildChannel(2)->absoluteIndex, 10);
    EXPECT_EQ(config.GetChannel(10), config.boards[1]->getChildChannel(2));
    // Number 12 is one past the last board channel. The lookup for board channels refuses it, and
    // below the same number belongs to the first virtual channel in the general lookup.
    EXPECT_EQ(config.GetDPPChannel(12), nullptr);

    // Handed over to config as a raw pointer; the test does not delete it.
    auto *virtualChannel = new VirtualChannel(0);
    config.AddVirtualChannel(virtualChannel);
    EXPECT_EQ(virtualChannel->absoluteIndex, 12);
    EXPECT_EQ(config.GetTotalNumberOfChannels(), 13u);
    EXPECT_EQ(config.GetChannel(12), virtualChannel);
    EXPECT_EQ(config.GetVirtualChannel(0), virtualChannel);
    EXPECT_EQ(config.GetChannel(13), nullptr);
    EXPECT_EQ(config.GetVirtualChannel(1), nullptr);
}

// Both boards are built while config is still empty, so the second cannot know its offset at
// construction. Adding it has to set the offset, here 8 after the eight channels of the first
// board.
TEST_F(PlotConfiguration, BoardBuiltEarlyStillGetsItsFirstIndexWhenAdded) {
    DPPBoard *first = makeTestBoard({.id = QStringLiteral("A"), .label = QStringLiteral("A")});
    DPPBoard *second = makeTestBoard({.id = QStringLiteral("B"), .label = QStringLiteral("B")});
    config.AddBoardAndChannels(first);
    config.AddBoardAndChannels(second);
    EXPECT_EQ(second->firstAbsoluteChannel, 8);
}

// An identifier is a list of channel number and board id, in that order. The result is the board's
// first absolute channel plus the number, so "3" on B-0-1 gives 8 + 3 = 11.
TEST_F(PlotConfiguration, IdentifierToAbsoluteIndex) {
    addTwoBoards();
    const auto index = [&](QStringList parts) {
        return config.GetAbsoluteChIdxFromStringIdentifier(parts);
    };
    EXPECT_EQ(index({QStringLiteral("3"), QStringLiteral("B-0-1")}), 11);
    EXPECT_EQ(index({QStringLiteral("7"), QStringLiteral("A-0-0")}), 7);
    EXPECT_EQ(log.count(QStringLiteral("[WARN]")), 0);

    // The second column is the identifier as the warning prints it: two parts are joined with "@",
    // while a list of another length is run together without a separator. Board B has channels 0
    // to 3, so 4 is the first number refused there.
    const struct {
        QStringList parts;
        const char *shown;
    } refused[] = {
        {{QStringLiteral("1"), QStringLiteral("nope")}, "1@nope"},
        {{QStringLiteral("1"), QStringLiteral("B-0-1"), QStringLiteral("x")}, "1B-0-1x"},
        // Channel numbers must lie on the board.
        {{QStringLiteral("4"), QStringLiteral("B-0-1")}, "4@B-0-1"},
        {{QStringLiteral("x"), QStringLiteral("B-0-1")}, "x@B-0-1"},
        {{QStringLiteral("-1"), QStringLiteral("A-0-0")}, "-1@A-0-0"},
    };
    for (const auto &c : refused) {
        // Warnings from earlier rows stay in the log, so the total is compared with its value
        // before this call. Each refusal must add exactly one.
        const int before = log.count(QStringLiteral("[WARN]"));
        // The fallback 0 is also the number of board A's first channel, so a caller can't detect
        // the failure from the result.
        EXPECT_EQ(index(c.parts), 0) << c.shown;
        EXPECT_EQ(log.count(QStringLiteral("Unable to find absolute channel ID for identifier '") +
                            QString::fromLatin1(c.shown) +
                            QStringLiteral("'. Using default chidx = 0")),
                  1)
            << c.shown;
        EXPECT_EQ(log.count(QStringLiteral("[WARN]")), before + 1);
    }
}

TEST_F(PlotConfiguration, NameToAbsoluteIndex) {
    addTwoBoards();
    // The mode supplies the "AddBack" part of the virtual channel's name, so it must be set before
    // that name is looked up.
    config.evtBldMode = ADDBACK;
    config.AddVirtualChannel(new VirtualChannel(0));
    EXPECT_EQ(config.GetAbsoluteChIdxFromName(QStringLiteral("ch1@LabB")), 9);
    EXPECT_EQ(config.GetAbsoluteChIdxFromName(QStringLiteral("0@AddBack")), 12);
    // Board A ends at channel 7. A name that is not found gives -1, unlike the identifier lookup,
    // which falls back to 0.
    EXPECT_EQ(config.GetAbsoluteChIdxFromName(QStringLiteral("ch9@LabA")), -1);
    EXPECT_EQ(log.count(QStringLiteral("[WARN]")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Unable to find absolute channel ID for name 'ch9@LabA'")),
              1);
}

TEST_F(PlotConfiguration, ActiveEnabledCountAndPsdPresence) {
    addTwoBoards();
    // Leaves seven of board A's eight channels enabled. The virtual channel adds one more through
    // its own enabled flag, without belonging to a board.
    config.boards[0]->getChildChannel(3)->enabled = false;
    auto *virtualChannel = new VirtualChannel(0);
    config.AddVirtualChannel(virtualChannel);
    // Board B is not active: its enabled channels do not count.
    EXPECT_EQ(config.GetNoOfChActiveEnabled(), 7u + 1u);
    virtualChannel->enabled = false;
    EXPECT_EQ(config.GetNoOfChActiveEnabled(), 7u);

    EXPECT_FALSE(config.isPSDpresent()); // the PSD board is inactive
    // Changing the flag directly is enough: the PSD check looks at the boards on each call and
    // needs no refresh.
    config.boards[1]->active = true;
    EXPECT_TRUE(config.isPSDpresent());
}

TEST_F(PlotConfiguration, SettersAndListOperations) {
    // The board comes first in the call but last in the stored text, which has the form
    // channel@board.
    config.SetOfflineChannel(QStringLiteral("A"), QStringLiteral("B"));
    EXPECT_EQ(config.offlineChannel, QStringLiteral("B@A"));

    // BOTH comes first so that the next two calls have something to clear. Each call must set both
    // flags, because a flag left over from the previous choice would make the result wrong.
    config.setEnergyListSaving(BOTH);
    EXPECT_TRUE(config.saveCalibratedEnergy && config.saveAdcEnergy);
    config.setEnergyListSaving(ADCCH);
    EXPECT_TRUE(!config.saveCalibratedEnergy && config.saveAdcEnergy);
    config.setEnergyListSaving(CALIB);
    EXPECT_TRUE(config.saveCalibratedEnergy && !config.saveAdcEnergy);

    config.SetOutputPath(QStringLiteral("/tmp/out"));
    EXPECT_EQ(config.outputPath.path(), QStringLiteral("/tmp/out"));

    addTwoBoards();
    config.AddEvtBld_Channel(3);
    config.AddEvtBld_Channel(9);
    // The first argument is a position in the list, not a channel number: position 1 holds 9 and
    // now gets 10. Position 2 is one past the end of the two entries.
    config.ReplaceEvtBld_Channel(1, 10);
    config.ReplaceEvtBld_Channel(2, 11); // outside the list: ignored
    EXPECT_EQ(config.evtBldChannels, (QVector<unsigned>{3, 10}));
    config.AddVirtualChannel(new VirtualChannel(0));
    config.AddVirtualChannel(new VirtualChannel(1));
    config.RemoveVirtualChannel(5); // ignored
    // Removal does not renumber the rest. The second virtual channel moves to position 0 but keeps
    // absolute number 13, so position and absolute number no longer correspond.
    config.RemoveVirtualChannel(0);
    // An assertion that stops the test, because the next line dereferences the channel.
    ASSERT_EQ(config.GetNumberOfVirtualChannels(), 1u);
    EXPECT_EQ(config.GetVirtualChannel(0)->absoluteIndex, 13);

    config.DeleteAllBoardAndChannels();
    EXPECT_EQ(config.GetTotalNumberOfChannels(), 0u);
    EXPECT_EQ(config.GetNumberOfBoards(), 0u);
    // Deleting boards and channels leaves the event building list alone. It still holds 3 and 10,
    // which now refer to no channel, until it is cleared separately.
    EXPECT_EQ(config.evtBldChannels.size(), 2);
    config.ClearEvtBld_Channels();
    EXPECT_TRUE(config.evtBldChannels.isEmpty());
}

// Uses a bare Configuration without publishing it, as the tables are filled by construction alone.
TEST(PlotNameTables, EveryTableReadsBothWays) {
    const Configuration config;
    // A missing name yields the zero value of the type, so for an entry such as LIST, which is
    // false, the first check would pass even without the entry. The reverse lookup by value
    // catches that case.
    const auto expectBothWays = [](const auto &table, const QString &name, auto value) {
        EXPECT_EQ(table.value(name, decltype(value){}), value) << name.toStdString();
        EXPECT_EQ(Configuration::nameOf(table, value), name) << name.toStdString();
    };
    expectBothWays(config.runningModeNames, QStringLiteral("OFFLINE"), OFFLINE);
    expectBothWays(config.offlineTypeNames, QStringLiteral("SPECTRA"), OFFLINE_SPECTRA);
    expectBothWays(config.coincidenceModeNames, QStringLiteral("ONEBRDVETO"), ONEBRDVETO);
    expectBothWays(config.trigTypeNames, QStringLiteral("DISCR_MODE_CFD"),
                   DPPChannel::DISCR_MODE_CFD);
    expectBothWays(config.waveDownsamplingNames, QStringLiteral("WAVE_DOWNSAMPLING_X8"), 8u);
    expectBothWays(config.acquisitionModeNames, QStringLiteral("WAVES"), true);
    expectBothWays(config.acquisitionModeNames, QStringLiteral("LIST"), false);
    expectBothWays(config.eventBuildingModeNames, QStringLiteral("ADDBACK"), ADDBACK);
    expectBothWays(config.filterLevelNames, QStringLiteral("UNFILTERED"), UNFILTERED);
    expectBothWays(config.filterLevelLetters, QStringLiteral("F"), FILTERED);
    expectBothWays(config.filterLevelLetters, QString(), UNFILTERED);
    expectBothWays(config.listOutputTypeNames, QStringLiteral("ROOT"), LIST_ROOT);
    expectBothWays(config.listOutputOptionNames, QStringLiteral("NCHFILES"), NCHFILES);
    expectBothWays(config.energyListSavingNames, QStringLiteral("BOTH"), BOTH);
    expectBothWays(config.spectrumOutputTypeNames, QStringLiteral("JSON"), SPECTRUM_JSON);
    expectBothWays(config.firmwareTypeNames, QStringLiteral("DPP_QDC"), DPP_QDC);
    expectBothWays(config.plotTypeNames, QStringLiteral("TOF_ENERGY"), TOF_ENERGY);
    expectBothWays(config.plotTypeShortNames, QStringLiteral("TOF"), DELTA_T);
    expectBothWays(config.binCountNames, QStringLiteral("BINS_65536"), 65536);
    expectBothWays(config.mcsTraceNames, QStringLiteral("Pile up"), MCS_PILEUP);

    // The fixed sizes make the test fail when an entry is added or lost, which the sampled names
    // above would not notice.
    EXPECT_EQ(config.spectrumOutputTypeNames.size(), 8);
    EXPECT_EQ(config.mcsTraceNames.size(), 10);
    EXPECT_EQ(config.binCountNames.size(), 9);
    // Exact, case-sensitive matching; a value without a name has none.
    EXPECT_FALSE(config.listOutputTypeNames.contains(QStringLiteral("root")));
    EXPECT_TRUE(Configuration::nameOf(config.plotTypeNames, WAVEFORM).isEmpty());
}
