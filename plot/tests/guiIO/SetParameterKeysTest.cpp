/*
 * Feeds SET command lines to the reader of standard input and checks which Qt signals come out,
 * with which arguments. A line has the form SET:board:channel:key:value, and the key decides the
 * signal, the conversion of the value and whether board and channel are used. The main table holds
 * one row per key; the tests after it cover values out of range, group limits, a missing
 * configuration, logging and the declared order of the signals. Each line gets its own reader, but
 * the configuration is reached through a global pointer that the fixture sets and clears.
 */
#include "LogCapture.h"
#include "StdInHarness.h"

#include "dpp/Configuration.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

using Emitted = QMap<QString, QList<QVariantList>>;

// The board name that the VIRTUALCHANNEL keys emit. Their rows still name B7 and channel 2 in the
// line, which shows that those fields are ignored for such keys.
const QString pb = QStringLiteral("-1--1--1");

// Ties a command line to the one signal it must cause. In the rebin rows the arguments are board,
// channel, spectrum type and two bin counts; a channel of -1 addresses no single channel, and a
// count of 0 marks the axis the key does not set. The type numbers match those of the changeSFF
// rows, such as 0 for energy and 1 for PSD. In the changeECAL rows the third argument is the
// coefficient 0 to 2, or 3 for the unit.
struct KeyCase {
    // Fields a key does not use may be empty, as in "SET:::RUNID:a:b", but their colons must stay
    // so that the key remains the fourth field.
    const char *line;
    const char *signal;
    // One inner list per emission, holding its arguments in order. Truth values and calibration
    // coefficients stay text, so "TRUE" and "1e-6" pass unchanged. Bin counts such as 512.9 are
    // truncated to 512, while EVTBLDMAJORITY accepts whole integers alone and turns 2.5 into 0. A
    // group hold-off is emitted once per channel: group 2 covers the eight channels from 2 * 8 =
    // 16 to 23.
    QList<QVariantList> emissions;
};

// One row per key, in the order of parameter_t: board "B7", channel 2 and a
// value chosen so that each conversion shows.
const KeyCase keyCases[] = {
    {"SET:B7:2:ACTIVE:true", "changeBA", {{"B7", "true"}}},
    {"SET:B7:2:CONNECTED:false", "changeBC", {{"B7", "false"}}},
    {"SET:B7:2:LABEL:Det A", "changeLABEL", {{"B7", "Det A"}}},
    {"SET:B7:2:SW_PARAMETER_CH_LABEL:LaBr", "changeCHLABEL", {{"B7", 2, "LaBr"}}},
    {"SET:B7:2:SRV_PARAM_CH_SPECTRUM_NBINS:BINS_4096", "rebin", {{"B7", 2, 0, 4096, 0}}},
    {"SET:B7:2:VIRTUALCHANNELEBIN:2048", "rebin", {{pb, -1, 0, 2048, 0}}},
    {"SET:B7:2:SW_PARAMETER_PSDBINCOUNT:512.9", "rebin", {{"B7", -1, 1, 512, 0}}},
    {"SET:B7:2:VIRTUALCHANNELPSDBIN:256", "rebin", {{pb, -1, 1, 256, 0}}},
    {"SET:B7:2:SW_PARAMETER_DISTRIBUTION_BINCOUNT:1e3", "rebin", {{"B7", -1, 2, 1000, 0}}},
    {"SET:B7:2:VIRTUALCHANNELTBIN:300", "rebin", {{pb, -1, 2, 300, 0}}},
    {"SET:B7:2:SW_PARAMETER_DIFFERENCE_BINCOUNT:400", "rebin", {{"B7", -1, 3, 400, 0}}},
    {"SET:B7:2:VIRTUALCHANNELTOFBIN:500", "rebin", {{pb, -1, 3, 500, 0}}},
    {"SET:B7:2:SW_PARAMETER_E2D_BINCOUNT:128", "rebin", {{"B7", -1, 5, 128, 0}}},
    {"SET:B7:2:VIRTUALCHANNELE2DBIN:64", "rebin", {{pb, -1, 4, 64, 0}}},
    {"SET:B7:2:SW_PARAMETER_PSD2D_BINCOUNT:32", "rebin", {{"B7", -1, 4, 0, 32}}},
    {"SET:B7:2:VIRTUALCHANNELPSD2DBIN:16", "rebin", {{pb, -1, 4, 0, 16}}},
    {"SET:B7:2:SW_PARAMETER_TOF2D_BINCOUNT:8", "rebin", {{"B7", -1, 6, 0, 8}}},
    {"SET:B7:2:SW_PARAMETER_ENERGYIMPORTBINCOUNT:8192.5", "rebin", {{"B7", 2, 0, 8192, 0}}},
    {"SET:B7:2:SRV_PARAM_RECLEN:1000.7", "changeRL", {{"B7", 1000}}},
    {"SET:B7:2:SRV_PARAM_WAVEFORM_DOWNSAMPLING:WAVE_DOWNSAMPLING_X4",
     "changeWD",
     {{"B7", "WAVE_DOWNSAMPLING_X4"}}},
    {"SET:B7:2:SRV_PARAM_ANALOGTR_FINERES_ENABLE:TRUE", "changeATFR", {{"B7", "TRUE"}}},
    {"SET:B7:2:SRV_PARAM_CH_DISCR_MODE:DISCR_MODE_CFD", "changeDM", {{"B7", 2, "DISCR_MODE_CFD"}}},
    {"SET:B7:2:SRV_PARAM_TRG_HOLDOFF:1e3", "changeTHO", {{"B7", -1, 1000u}}},
    {"SET:B7:2:SRV_PARAM_GR_TRG_HOLDOFF:40",
     "changeTHO",
     {{"B7", 16, 40u},
      {"B7", 17, 40u},
      {"B7", 18, 40u},
      {"B7", 19, 40u},
      {"B7", 20, 40u},
      {"B7", 21, 40u},
      {"B7", 22, 40u},
      {"B7", 23, 40u}}},
    {"SET:B7:2:SRV_PARAM_CH_TRG_HOLDOFF:96.9", "changeTHO", {{"B7", 2, 96u}}},
    {"SET:B7:2:SRV_PARAM_CH_TRAP_POLEZERO:12.25", "changeTPZ", {{"B7", 2, 12.25}}},
    {"SET:B7:2:SRV_PARAM_CH_ENABLED:true", "changeCE", {{"B7", 2, "true"}}},
    {"SET:B7:2:SW_PARAMETER_CH_TIMECUTENABLE:true", "changeCTE", {{"B7", 2, "true"}}},
    {"SET:B7:2:SW_PARAMETER_CH_TIMELOWCUT:-5.5", "changeCTL", {{"B7", 2, -5.5}}},
    {"SET:B7:2:SW_PARAMETER_CH_TIMEHIGHCUT:55", "changeCTH", {{"B7", 2, 55.0}}},
    {"SET:B7:2:SW_PARAMETER_CH_ENERGYCUTENABLE:false", "changeCEE", {{"B7", 2, "false"}}},
    {"SET:B7:2:SW_PARAMETER_CH_ENERGYLOWCUT:120.5", "changeCEL", {{"B7", 2, 120.5}}},
    {"SET:B7:2:SW_PARAMETER_CH_ENERGYHIGHCUT:1.5e3", "changeCEH", {{"B7", 2, 1500.0}}},
    {"SET:B7:2:SW_PARAMETER_CH_PSDCUTENABLE:true", "changeCPE", {{"B7", 2, "true"}}},
    {"SET:B7:2:SW_PARAMETER_CH_PSDLOWCUT:0.1", "changeCPL", {{"B7", 2, 0.1}}},
    {"SET:B7:2:SW_PARAMETER_CH_PSDHIGHCUT:0.9", "changeCPH", {{"B7", 2, 0.9}}},
    {"SET:B7:2:SW_PARAM_CH_PUR_ENABLE:true", "changeRPUR", {{"B7", 2, "true"}}},
    {"SET:B7:2:SW_PARAM_CH_SATURATION_REJECTION_ENABLE:false", "changeRSAT", {{"B7", 2, "false"}}},
    {"SET:B7:2:SW_PARAMETER_TIME_DISTRIBUTION_CH_T0:10", "changeTL", {{"B7", -1, 2, 10.0}}},
    {"SET:B7:2:VIRTUALCHANNELTMIN:11", "changeTL", {{pb, -1, 2, 11.0}}},
    {"SET:B7:2:SW_PARAMETER_TIME_DISTRIBUTION_CH_T1:20", "changeTH", {{"B7", -1, 2, 20.0}}},
    {"SET:B7:2:VIRTUALCHANNELTMAX:21", "changeTH", {{pb, -1, 2, 21.0}}},
    {"SET:B7:2:SW_PARAMETER_TIME_DIFFERENCE_CH_T0:-30", "changeTL", {{"B7", -1, 3, -30.0}}},
    {"SET:B7:2:VIRTUALCHANNELTOFMIN:-31", "changeTL", {{pb, -1, 3, -31.0}}},
    {"SET:B7:2:SW_PARAMETER_TIME_DIFFERENCE_CH_T1:40", "changeTH", {{"B7", -1, 3, 40.0}}},
    {"SET:B7:2:VIRTUALCHANNELTOFMAX:41", "changeTH", {{pb, -1, 3, 41.0}}},
    {"SET:B7:2:VIRTUALCHANNELCOARSEGAIN:2.5", "changeECG", {{pb, -1, 2.5}}},
    {"SET:B7:2:SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:0.5", "changeECAL", {{"B7", 2, 0, "0.5"}}},
    {"SET:B7:2:VIRTUALCHANNELCALIBRATIONC0:0.6", "changeECAL", {{pb, 0, 0, "0.6"}}},
    {"SET:B7:2:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:1.5", "changeECAL", {{"B7", 2, 1, "1.5"}}},
    {"SET:B7:2:VIRTUALCHANNELCALIBRATIONC1:1.6", "changeECAL", {{pb, 0, 1, "1.6"}}},
    {"SET:B7:2:SW_PARAMETER_CH_ENERGY_CALIBRATION_P2:1e-6", "changeECAL", {{"B7", 2, 2, "1e-6"}}},
    {"SET:B7:2:VIRTUALCHANNELCALIBRATIONC2:2e-6", "changeECAL", {{pb, 0, 2, "2e-6"}}},
    {"SET:B7:2:SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:keV", "changeECAL", {{"B7", 2, 3, "keV"}}},
    {"SET:::VIRTUALCHANNELCALIBRATIONUNIT:MeV", "changeECAL", {{pb, 0, 3, "MeV"}}},
    {"SET:::PROJECTFOLDER:C:/data/proj", "projectFOLDER", {{"C:/data/proj"}}},
    {"SET:::OUTPUTDATAFOLDER:C:/runs/out", "outputPATH", {{"C:/runs/out"}}},
    {"SET::x:COINCIDENCEMODE:ONE2ALL", "changeCM", {{"ONE2ALL"}}},
    {"SET:::COINCIDENCEWINDOW:0.25", "changeCW", {{0.25}}},
    {"SET:::REFERENCECHANNEL:3@B7", "changeRC", {{"3@B7"}}},
    {"SET:::REFERENCEBOARD:B7", "changeRB", {{"B7"}}},
    {"SET:::EVTBLDMODE:ADDBACK", "changeEBM", {{"ADDBACK"}}},
    {"SET:::EVTBLDNCH:4", "changeEBNC", {{4}}},
    {"SET:::EVTBLDCHANNELS0:0@B7", "changeEBC", {{0, "0@B7"}}},
    {"SET:::EVTBLDCHANNELS1:1@B7", "changeEBC", {{1, "1@B7"}}},
    {"SET:::EVTBLDCHANNELS2:2@B7", "changeEBC", {{2, "2@B7"}}},
    {"SET:::EVTBLDCHANNELS3:3@B7", "changeEBC", {{3, "3@B7"}}},
    {"SET:::EVTBLDCHANNELS4:4@B7", "changeEBC", {{4, "4@B7"}}},
    {"SET:::EVTBLDCHANNELS5:5@B7", "changeEBC", {{5, "5@B7"}}},
    {"SET:::EVTBLDCHANNELS6:6@B7", "changeEBC", {{6, "6@B7"}}},
    {"SET:::EVTBLDCHANNELS7:7@B7", "changeEBC", {{7, "7@B7"}}},
    {"SET:::EVTBLDMAJORITY:2.5", "changeEBMAJ", {{0}}},
    {"SET:::EVTBLDTIMEWINDOW:100.5", "changeEBTW", {{100.5}}},
    {"SET:::ACQUISITIONMODE:WAVES", "enableWV", {{"WAVES"}}},
    {"SET:::RUNID:a:b", "changeRUNID", {{"a"}}},
    {"SET:::AUTOINCREMENTRUNID:true", "changeAIRUNID", {{"true"}}},
    {"SET:::SAVERAW:true", "saveDATA", {{0, "true"}}},
    {"SET:::SAVEUNFILTERED:false", "saveDATA", {{1, "false"}}},
    {"SET:::SAVEFILTERED:true", "saveDATA", {{2, "true"}}},
    {"SET:::DATASOCKET:true", "sendDS", {{"true"}}},
    {"SET:::ENERGYFORMATLIST:BOTH", "changeSCD", {{"BOTH"}}},
    {"SET:::FILEFORMATLIST:ROOT", "changeLFF", {{"ROOT"}}},
    {"SET:::LIMITEDFILESIZE:true", "changeLFS", {{"true"}}},
    {"SET:::FILESIZE:512.5", "changeFS", {{512.5}}},
    {"SET:::SAVINGOPTIONLIST:NCHFILES", "changeSOL", {{"NCHFILES"}}},
    {"SET:::LISTTIMESORTING:true", "changeLTS", {{"true"}}},
    {"SET:::SAVESPECTRAONSTOP:true", "changeSSE", {{"true"}}},
    {"SET:::PERIODICSPECTRASAVING:false", "changeSPE", {{"false"}}},
    {"SET:::SPECTRAAUTOMATICSAVEPERIOD:60", "changeSP", {{60.0}}},
    {"SET:::ROOTSAVINGENABLED:true", "changeRSE", {{"true"}}},
    {"SET:::FILEFORMATSPECTRUM_ENERGY:N42", "changeSFF", {{0, "N42"}}},
    {"SET:::FILEFORMATSPECTRUM_PSD:TXT", "changeSFF", {{1, "TXT"}}},
    {"SET:::FILEFORMATSPECTRUM_TIME_DISTRIBUTION:TKA", "changeSFF", {{2, "TKA"}}},
    {"SET:::FILEFORMATSPECTRUM_DELTA_T:IEC", "changeSFF", {{3, "IEC"}}},
    {"SET:::FILEFORMATSPECTRUM_ENERGY_PSD:SPE", "changeSFF", {{4, "SPE"}}},
    {"SET:::FILEFORMATSPECTRUM_ENERGY_ENERGY:CSV", "changeSFF", {{5, "CSV"}}},
    {"SET:::FILEFORMATSPECTRUM_TOF_ENERGY:JSON", "changeSFF", {{6, "JSON"}}},
    {"SET:::FILEFORMATSPECTRUM_MCS:CSV", "changeSFF", {{9, "CSV"}}},
    {"SET:::SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY:true", "changeSST", {{0, "true"}}},
    {"SET:::SPECTRUMTYPEEVENTSAVINGENABLED_PSD:true", "changeSST", {{1, "true"}}},
    {"SET:::SPECTRUMTYPEEVENTSAVINGENABLED_TIME_DISTRIBUTION:true", "changeSST", {{2, "true"}}},
    {"SET:::SPECTRUMTYPEEVENTSAVINGENABLED_DELTA_T:true", "changeSST", {{3, "true"}}},
    {"SET:::SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY_PSD:true", "changeSST", {{4, "true"}}},
    {"SET:::SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY_ENERGY:true", "changeSST", {{5, "true"}}},
    {"SET:::SPECTRUMTYPEEVENTSAVINGENABLED_TOF_ENERGY:true", "changeSST", {{6, "true"}}},
    {"SET:::SPECTRUMTYPEEVENTSAVINGENABLED_MCS:false", "changeSST", {{9, "false"}}},
    {"SET:B7:2:SW_PARAMETER_PARTICLE_DISC:0.35", "changePIDDISC", {{"B7", 2, 0.35}}},
    {"SET:B7:2:SW_PARAMETER_PARTICLE_BELOW_DISC_LABEL:gamma", "changePIDLB", {{"B7", 2, "gamma"}}},
    {"SET:B7:2:SW_PARAMETER_PARTICLE_ABOVE_DISC_LABEL:neutron",
     "changePIDLA",
     {{"B7", 2, "neutron"}}},
    {"SET:::RUNREPORTFILENAME:true", "changeRSFNDT", {{"true"}}},
    {"SET:::PDFREPORT:false", "changePDFR", {{"false"}}},
    {"SET:::COPYREPORTTOFOLDER:true", "changeCRF", {{"true"}}},
    {"SET:::GLOBALDATAFOLDER:D:/global:data", "changeGDF", {{"D:/global:data"}}},
    {"SET:::RUNNINGMODE:ONLINE", "changeRUNMODE", {{"ONLINE"}}},
};

class SetParameterKeys : public ::testing::Test {
protected:
    // The pointer is global, so the configuration must be registered before a command runs.
    // Without it the names of bin counts cannot be looked up.
    SetParameterKeys() { Configuration::initialize_i(&configuration); }
    // This body runs before the members are destroyed, so the global pointer is cleared while the
    // configuration still exists and never dangles between tests.
    ~SetParameterKeys() override { Configuration::initialize_i(nullptr); }

    // Runs one command line and returns what it emitted, as a map from signal name to the list of
    // emissions. An empty map means that the line had no effect on listeners.
    static Emitted change(const QString &line) {
        // A new reader for each line keeps one command from influencing the next. The thread is
        // not started here; the command is called directly.
        StdInThread reader;
        // Must be attached before the command runs, because Qt does not repeat earlier signals for
        // a late listener.
        SignalRecorder recorder(reader);
        reader.cmdChange(line);
        return recorder.emitted();
    }

    Configuration configuration;
};

TEST_F(SetParameterKeys, EveryKeyEmitsItsSignalWithConvertedArguments) {
    // Being a set, it counts a key once however many rows use it, so a copied row cannot hide a
    // missing key from the size check.
    QSet<QString> keys;
    for (const KeyCase &c : keyCases) {
        const QString line = QString::fromUtf8(c.line);
        // Takes the fourth field. Empty fields count as well, so "SET:::FILESIZE:512.5" still
        // yields FILESIZE.
        keys.insert(line.section(':', 3, 3));
        // Compares the whole map, so an additional signal or a second emission fails as well as a
        // wrong argument.
        EXPECT_EQ(change(line), Emitted({{c.signal, c.emissions}})) << c.line;
    }
    // The 113 keys, then the running mode a controller sets without the panel.
    EXPECT_EQ(keys.size(), 114);
    // The enumeration starts at 0, which gives the last of the 113 keys the value 112. A key
    // inserted before it would shift the values and fail here.
    EXPECT_EQ(static_cast<int>(parameter_t::GLOBALDATAFOLDER), 112);
    EXPECT_EQ(static_cast<int>(parameter_t::RUNNINGMODE), 113);
}

TEST_F(SetParameterKeys, ConversionEdgeCases) {
    // Most bad values are still emitted, as 0: -40 and 5e9 do not fit an unsigned integer, 1e12
    // does not fit an int, and "inf" and "nan" are not finite. The channel "x" becomes channel 0
    // in the same way. A line without a value, a key in lower case or an impossible group emits
    // nothing.
    const struct {
        const char *line;
        // An empty map stands for a line that must emit no signal.
        Emitted expected;
    } cases[] = {
        // A bin count given as a number, not as a name of the table, gives 0.
        {"SET:AB12:5:SRV_PARAM_CH_SPECTRUM_NBINS:4096", {{"rebin", {{"AB12", 5, 0, 0, 0}}}}},
        {"SET:AB12:0:SRV_PARAM_TRG_HOLDOFF:-40", {{"changeTHO", {{"AB12", -1, 0u}}}}},
        {"SET:AB12:0:SRV_PARAM_CH_TRG_HOLDOFF:5e9", {{"changeTHO", {{"AB12", 0, 0u}}}}},
        {"SET:AB12:x:SW_PARAMETER_CH_ENERGYLOWCUT:inf", {{"changeCEL", {{"AB12", 0, 0.0}}}}},
        {"SET:AB12:1:SW_PARAMETER_CH_ENERGYHIGHCUT:nan", {{"changeCEH", {{"AB12", 1, 0.0}}}}},
        {"SET:AB12:1:SRV_PARAM_RECLEN:1e12", {{"changeRL", {{"AB12", 0}}}}},
        // Fields after the value belong to it only for the three folder keys.
        {"SET:AB12:1:SW_PARAMETER_CH_LABEL:a:b", {{"changeCHLABEL", {{"AB12", 1, "a"}}}}},
        // A negative or too large group has no channels: nothing is emitted.
        {"SET:AB12:-1:SRV_PARAM_GR_TRG_HOLDOFF:40", {}},
        {"SET:AB12:268435456:SRV_PARAM_GR_TRG_HOLDOFF:40", {}},
        {"SET:B1:1:ACTIVE", {}},
        {"SET:B1:1:active:true", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(change(QString::fromUtf8(c.line)), c.expected) << c.line;
}

TEST_F(SetParameterKeys, GroupHoldOffAcceptsTheLastGroupThatFits) {
    // 268435455 * 8 = 2147483640, so the eight channels end at 2147483647, the largest int. The
    // next group would start at 2147483648. The number one past the last channel does not fit an
    // int here, which matters to any loop over the group.
    const Emitted emitted = change(QStringLiteral("SET:B:268435455:SRV_PARAM_GR_TRG_HOLDOFF:1"));
    // Stops the test when the list is not complete, because last() below must not be called on an
    // empty one.
    ASSERT_EQ(emitted.value(QStringLiteral("changeTHO")).size(), 8);
    EXPECT_EQ(emitted[QStringLiteral("changeTHO")].last(), QVariantList({"B", 2147483647, 1u}));
}

// Covers a command that arrives while no configuration is registered. The signal is still emitted,
// with a bin count of 0 instead of the 1024 in the name.
TEST_F(SetParameterKeys, WithoutConfigurationBinCountNamesGiveZero) {
    // Takes back what the fixture's constructor registered, for this test alone; the next test
    // builds its own fixture.
    Configuration::initialize_i(nullptr);
    EXPECT_EQ(change(QStringLiteral("SET:B:1:SRV_PARAM_CH_SPECTRUM_NBINS:BINS_1024")),
              Emitted({{"rebin", {{"B", 1, 0, 0, 0}}}}));
}

TEST_F(SetParameterKeys, UnknownKeyAndShortLineAreLogged) {
    // Has to exist before the commands, since it opens the log they write to.
    LogCapture log;
    change(QStringLiteral("SET:B1:1:NOSUCHKEY:1"));
    // ACTIVE is a known key, but the line ends after four fields and has no value. It is refused
    // for its length, not for its key.
    change(QStringLiteral("SET:B1:1:ACTIVE"));
    EXPECT_TRUE(log.text().contains("[WARN]"));
    EXPECT_TRUE(log.text().contains("Ignoring unknown parameter 'NOSUCHKEY' for SET command."));
    // The log quotes the whole line, which lets a reader find the faulty command.
    EXPECT_TRUE(log.text().contains("'SET:B1:1:ACTIVE'"));
}

TEST(StdInThreadSignals, SeventySixSignalsInTheirDeclaredOrder) {
    // The compiler joins these pieces into one text, so each piece but the last needs its trailing
    // blank. Without it two names would run together and the split would yield one wrong name in
    // their place.
    const QStringList expected =
        QStringLiteral(
            "ioQuit show rebin changeBA changeBC changeLABEL changeCHLABEL changeRL changeWD "
            "changeATFR changeDM changeTHO changeTPZ changeCE changeCTE changeCTL changeCTH "
            "changeCEE "
            "changeCEL changeCEH changeCPE changeCPL changeCPH changeRPUR changeRSAT changeTL "
            "changeTH "
            "changeECG changeECAL saveDATA sendDS changeSCD projectFOLDER outputPATH changeLFS "
            "changeFS "
            "changeSOL changeLTS changeCM changeCW changeRC changeRB changeEBM changeEBNC "
            "changeEBC "
            "changeEBMAJ changeEBTW changePIDDISC changePIDLB changePIDLA enableWV changeRUNID "
            "changeAIRUNID changeRSFNDT changePDFR changeCRF changeGDF changeLFF changeRSE "
            "changeSFF "
            "changeSSE changeSPE changeSP changeSST startedAcq stoppedAcq pausedAcq restartedAcq "
            "systemConnected commitComplete startAbort loadConfigFileAbort applicationEvent "
            "importSpectrum importSpectraSum importList changeRUNMODE")
            .split(' ');
    QStringList declared;
    const QMetaObject &meta = StdInThread::staticMetaObject;
    // Starting at the method count of QThread skips everything inherited, so the loop sees the
    // methods that StdInThread itself adds. The filter inside then drops those that are not
    // signals.
    for (int i = QThread::staticMetaObject.methodCount(); i < meta.methodCount(); ++i)
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            declared << QString::fromLatin1(meta.method(i).name());
    EXPECT_EQ(expected.size(), 77);
    // The comparison depends on order: a signal that is added, removed, renamed or moved in the
    // class must be changed in the list above too.
    EXPECT_EQ(declared, expected);
}

} // namespace
