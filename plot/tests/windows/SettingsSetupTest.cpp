/*
 * Checks how a settings file becomes boards, channels and run settings in a Configuration, and
 * which files are refused. Most tests take the text of a stored fixture, rewrite parts of it by
 * pattern, save it to a temporary folder and hand that path to SetupFromSettingsFile. The return
 * value, the contents of `config` and the captured log are then compared with what the edit should
 * cause. Loops that load repeatedly empty the config between loads, while the log is not reset.
 */
#include "LogCapture.h"

#include "analysis/PlotMemory.h"
#include "common/InputLimits.h"
#include "dpp/DPPBoard.h"
#include "dpp/VirtualChannel.h"
#include "dpp/Configuration.h"
#include "windows/SettingsSetup.h"

#include <gtest/gtest.h>

#include <array>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// EXPECT_TRUE is used because an ASSERT needs a void function. If the file cannot be opened, the
// test is marked failed and the text comes back empty.
QString fixtureText() {
    QFile file(QStringLiteral(VELK_PLOT_FIXTURES_DIR "/settings.xml"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

class SettingsSetup : public ::testing::Test {
protected:
    // The config is registered as the global instance before a load and unregistered in TearDown,
    // because it is a member that dies with the test object.
    void SetUp() override { Configuration::initialize_i(&config); }
    void TearDown() override {
        Configuration::initialize_i(nullptr);
        // The plot memory limit outlives a single test, so a value set by one test is put back to
        // 0 here.
        inputlimits::setPlotMemoryBytes(0);
    }

    // Loads the fixture with `from` replaced by `to` (a pattern).
    bool load(const QString &from = QString(), const QString &to = QString()) {
        QString text = fixtureText();
        // `from` is a regular expression whose dot also matches newlines, which lets one `.*` take
        // out a block of many lines. Each match is replaced, not just the first, and `to` may
        // refer to captured groups. An empty `from` leaves the fixture as it is.
        if (!from.isEmpty())
            text.replace(QRegularExpression(from, QRegularExpression::DotMatchesEverythingOption), to);
        const QString path = folder.filePath(QStringLiteral("settings.xml"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        // Closing flushes the buffered text to disk before the loader opens the same path.
        file.close();
        return SetupFromSettingsFile(config, path);
    }

    LogCapture log;
    QTemporaryDir folder;
    Configuration config;
};

TEST_F(SettingsSetup, BuildsBoardsChannelsAndTheVirtualChannelWithTheRunSettings) {
    ASSERT_TRUE(load());
    ASSERT_EQ(config.GetNumberOfBoards(), 2u);
    // The fixture's first board has 8 channels and the second adds 4, which makes 12. The virtual
    // channel is counted separately.
    EXPECT_EQ(config.GetNumberOfDPPChannels(), 12u);
    EXPECT_EQ(config.GetNumberOfVirtualChannels(), 1u);

    const DPPBoard *psd = config.GetBoard(0);
    EXPECT_EQ(psd->label, "Lab-PSD");
    EXPECT_EQ(psd->firmwareType, DPP_PSD);
    EXPECT_EQ(psd->psdBins, 1024); // written 1024.000000
    EXPECT_EQ(psd->tDiffX0, -500.0);
    EXPECT_EQ(std::make_tuple(psd->rocFirmwareMajor, psd->rocFirmwareMinor, psd->rocFirmwareBuild),
              std::make_tuple(4u, 22u, 1u));
    EXPECT_EQ(std::make_tuple(psd->amcFirmwareMajor, psd->amcFirmwareMinor, psd->amcFirmwareBuild),
              std::make_tuple(136u, 9u, 0u));
    EXPECT_EQ(psd->displayedAnalogTraces[1], 5);
    EXPECT_EQ(psd->displayedDigitalTraces[0], 20);
    EXPECT_EQ(psd->displayedDigitalTraces[1], 24);
    EXPECT_EQ(psd->availableAnalogTraces[0].size(), 3);
    EXPECT_EQ(config.GetDPPChannel(2)->label, "NaI");

    const DPPBoard *pha = config.GetBoard(1);
    EXPECT_EQ(pha->firmwareType, DPP_PHA);
    EXPECT_EQ(pha->firstAbsoluteChannel, 8);
    EXPECT_FALSE(pha->active);

    EXPECT_EQ(config.coincidenceMode, ONE2ALL);
    EXPECT_EQ(config.referenceChannel, 10); // 2 after the first board's 8
    EXPECT_EQ(config.referenceBoard, 1);
    EXPECT_EQ(config.evtBldChannels, (QVector<unsigned>{0, 10}));
    EXPECT_EQ(config.virtualChannelEbin, 8192);
    EXPECT_TRUE(config.acquisitionMode);
    EXPECT_TRUE(config.saveRaw); // "TRUE"
    EXPECT_TRUE(config.saveCalibratedEnergy && config.saveAdcEnergy);
    EXPECT_EQ(config.fileFormatList, LIST_BIN);
    EXPECT_EQ(config.spectrumFileFormat[TIME_DISTRIBUTION], SPECTRUM_CSV);
    EXPECT_TRUE(config.spectrumTypeSavingEnabled[ENERGY_PSD]);
    EXPECT_FALSE(config.spectrumTypeSavingEnabled[PSD]);
    EXPECT_TRUE(config.saveSpectraOnStop);
}

// With the boards block cut out, the load fails before the run settings are stored, so runId stays
// empty as well. A path that does not exist gives the same false result.
TEST_F(SettingsSetup, FileWithoutBoardsStoresNothing) {
    EXPECT_FALSE(load(QStringLiteral("<boards>.*</boards>"), QString()));
    EXPECT_EQ(config.GetNumberOfBoards(), 0u);
    EXPECT_EQ(config.runId, QString());
    EXPECT_FALSE(SetupFromSettingsFile(config, QStringLiteral("/nonexistent/settings.xml")));
}

TEST_F(SettingsSetup, BrokenRulesFailWithTheirErrorAndKeepWhatWasStored) {
    struct Case {
        const char *from;
        const char *to;
        const char *error;
        // Boards left in the config after the failed load: 0 where a trace rule breaks, 2 where
        // both boards were already built when the broken run setting was met.
        unsigned boards;
    };
    // Replacing code 0 with 1 collides with the analog trace that already has code 1, while 9 and
    // 6 fall outside their ranges. An empty replacement removes a whole element.
    const Case cases[] = {
        {"<traceCode>0</traceCode>", "<traceCode>9</traceCode>",
         "Analog trace must have positive 'traceCode' below 2", 0},
        {"<traceCode>0</traceCode>", "<traceCode>1</traceCode>",
         "Found analog trace with already used traceCode", 0},
        {"<traceCode>3</traceCode>", "<traceCode>6</traceCode>",
         "Digital trace must have 'traceCode' between 2 and 5", 0},
        {"<referenceBoard>3307-0-1</referenceBoard>", "<referenceBoard>-1--1--1</referenceBoard>",
         "Unable to find reference board for coincidence mode", 2},
        {"<fileFormatSpectrumMap>.*</fileFormatSpectrumMap>", "",
         "Unable to find 'fileFormatSpectrumMap' parameter in configuration.xml file", 2},
        {"<spectrumTypeSavingEnabled>.*</spectrumTypeSavingEnabled>", "",
         "Unable to find 'spectrumTypeSavingEnabled' parameter in configuration.xml file", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        // The config is shared by the loop, so boards stored by the previous case would otherwise
        // be counted in this one.
        config.DeleteAllBoardAndChannels();
        config.ClearEvtBld_Channels();
        EXPECT_FALSE(load(QLatin1String(c.from), QLatin1String(c.to)));
        // The log is kept across cases, so a count of 1 relies on each case having its own
        // message.
        EXPECT_EQ(log.count(QLatin1String(c.error)), 1);
        EXPECT_EQ(config.GetNumberOfBoards(), c.boards);
    }
}

// A number no board produces fails the load before the model walks, shifts or
// allocates by it.
TEST_F(SettingsSetup, NumbersBeyondWhatABoardHasFailTheLoad) {
    // 2147483647 and -2147483648 are the ends of the 32-bit int range, so they still fit an int
    // and are refused by the range check that quotes them. 65 and 65537 are the first values past
    // their limits.
    const struct {
        const char *from;
        const char *to;
        const char *error;
    } cases[] = {
        {"<channelCount>8</channelCount>", "<channelCount>2147483647</channelCount>",
         "channelCount of board 0 is 2147483647: 0 to 64 is valid"},
        {"<channelCount>8</channelCount>", "<channelCount>65</channelCount>",
         "channelCount of board 0 is 65: 0 to 64 is valid"},
        {"<adcBitCount>16</adcBitCount>", "<adcBitCount>2147483647</adcBitCount>",
         "adcBitCount of board 1 is 2147483647: 0 to 16 is valid"},
        {"<value>1024.000000</value>", "<value>100000000</value>",
         "SW_PARAMETER_PSDBINCOUNT of board 0 is 100000000: 0 to 65536 is valid"},
        {"<virtualChannelEbin>8192</virtualChannelEbin>", "<virtualChannelEbin>65537</virtualChannelEbin>",
         "virtualChannelEbin of the virtual channel is 65537: 0 to 65536 is valid"},
        {"<value>512</value>", "<value>-2147483648</value>",
         "SW_PARAMETER_E2D_BINCOUNT of board 0 is -2147483648: 0 to 65536 is valid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        config.DeleteAllBoardAndChannels();
        config.ClearEvtBld_Channels();
        EXPECT_FALSE(load(QLatin1String(c.from), QLatin1String(c.to)));
        EXPECT_EQ(log.count(QLatin1String(c.error)), 1);
    }
    config.DeleteAllBoardAndChannels();
    config.ClearEvtBld_Channels();
    // The limit includes its end: 64 channels load, where 65 failed above.
    EXPECT_TRUE(load("<channelCount>8</channelCount>", "<channelCount>64</channelCount>"));
}

// Two-dimensional bin counts are bounded by the memory their plots need
// together, not by a count of bins: past it the file fails to load, and a
// 4,096 by 4,096 energy matrix loads where the memory allows it.
TEST_F(SettingsSetup, TwoDimensionalBinCountsAreBoundedByTheMemoryTheirPlotsNeed) {
    // Both boards' energy axes at 4,096 bins: the matrices of the channels
    // paired with the reference channel are 4,096 by 4,096.
    const QString e2d = QStringLiteral("(?<=<key>SW_PARAMETER_E2D_BINCOUNT</key><value><value>)\\d+");
    const QString wide = QStringLiteral("4097");
    // A limit of 2 to the power of 50 bytes lets the first load through, so that the real need can
    // be measured.
    inputlimits::setPlotMemoryBytes(std::int64_t{1} << 50);
    ASSERT_TRUE(load(e2d, wide));
    EXPECT_EQ(config.GetBoard(1)->e2dBins, 4097);
    const std::int64_t needed = plotmemory::bytes(config);
    // The right side is 2,015,232,480 bytes; starting from an int64_t keeps the whole product in
    // 64 bits.
    EXPECT_GT(needed, std::int64_t{3} * 4098 * 4098 * 4 * 10) << "ten matrices at three levels";

    // One byte too little has to fail and the exact need has to load, which pins the limit as
    // inclusive.
    for (const std::int64_t allowed : {needed - 1, needed}) {
        inputlimits::setPlotMemoryBytes(allowed);
        config.DeleteAllBoardAndChannels();
        config.ClearEvtBld_Channels();
        EXPECT_EQ(load(e2d, wide), allowed == needed);
    }
    // Just the pass with one byte too little logs this. Shifting right by 20 rounds down to whole
    // MiB, so both numbers can print alike: 3,000,000 and 2,999,999 bytes are both 2 MiB.
    EXPECT_EQ(log.count(QStringLiteral("SW_PARAMETER_TOF2D_BINCOUNT need %1 MiB: up to %2 MiB is valid")
                            .arg(needed >> 20)
                            .arg((needed - 1) >> 20)),
              1);
}

// The full fixture sets saveSpectraOnStop to true, so false here shows that reading stopped at the
// absent map.
TEST_F(SettingsSetup, MissingSpectrumFormatsLeaveTheSavingKeysUnread) {
    EXPECT_FALSE(load(QStringLiteral("<fileFormatSpectrumMap>.*</fileFormatSpectrumMap>"), QString()));
    EXPECT_FALSE(config.saveSpectraOnStop);
}

TEST_F(SettingsSetup, NamesOutsideTheirTablesTakeTheDefaultWithTheirError) {
    // The two captured groups carry the text between the edits, so one replacement changes three
    // elements.
    ASSERT_TRUE(load(QStringLiteral("<fileFormatList>BIN</fileFormatList>(.*)<savingOptionList>NCHFILES"
                                    "</savingOptionList>(.*)<key>PSD</key><value>TXT</value>"),
                     QStringLiteral("<fileFormatList>root</fileFormatList>\\1<savingOptionList>one"
                                    "</savingOptionList>\\2<key>PSD</key><value>XYZ</value>")));
    EXPECT_EQ(config.fileFormatList, LIST_ROOT);
    EXPECT_EQ(log.count(QStringLiteral("Unknown value 'root' for listOutputType. Using default 'ROOT'.")), 1);
    // NCHFILES was also the value before the edit, as TXT was for PSD below, so the log line is
    // what proves that the default was taken.
    EXPECT_EQ(config.savingOptionList, NCHFILES);
    EXPECT_EQ(log.count(QStringLiteral("Unknown value 'onefor listOutputOption. Using default 'NCHFILES'.")), 1);
    EXPECT_EQ(config.spectrumFileFormat[PSD], SPECTRUM_TXT);
    EXPECT_EQ(log.count(QStringLiteral("Unknown value 'XYZ' for spectrumOutputType. Using default 'TXT'.")), 1);
}

// The shipped demo project: complete, so that a start logs no warning, and
// with the traces the simulated boards send (the PSD board's input; trigger,
// gate, external trigger, short gate; the PHA board's input; trigger, armed,
// peak run, peaking), so that the waveform window draws them.
TEST_F(SettingsSetup, TheDemoProjectLoadsWithoutWarningsAndWithTheSimulatorsTraces) {
    ASSERT_TRUE(SetupFromSettingsFile(
        config, QStringLiteral(VELK_DEMO_PROJECT_DIR "/.merovix/settings.xml")));
    EXPECT_EQ(log.count(QStringLiteral("[WARN]")) + log.count(QStringLiteral("[ERROR]")), 0)
        << log.lines().join('\n').toStdString();
    ASSERT_EQ(config.GetNumberOfBoards(), 2u);
    // Indexed by board, then by digital slot; board 0 is the PSD board and board 1 the PHA board.
    const std::array<DPPBoard::DigitalProbes, 2> digital = {
        DPPBoard::DigitalProbes{26, 24, 19, 25}, DPPBoard::DigitalProbes{26, 10, 11, 12}};
    for (unsigned b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        const DPPBoard &board = *config.GetBoard(b);
        EXPECT_EQ(board.displayedAnalogTraces, (DPPBoard::AnalogProbes{1, 0}));
        EXPECT_EQ(board.availableAnalogTraces[0], DPPBoard::ProbeList{1});
        EXPECT_TRUE(board.availableAnalogTraces[1].isEmpty());
        EXPECT_EQ(board.displayedDigitalTraces, digital[b]);
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ(board.availableDigitalTraces[slot], DPPBoard::ProbeList{digital[b][slot]});
    }
}

} // namespace
