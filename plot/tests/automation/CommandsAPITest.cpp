/*
 * Exercises the hub's remote commands for setting parameters, starting and stopping. A set is
 * checked as a whole, then sent to the controller one line at a time; each SetNextParam() stands
 * for a completed commit and either sends the next key or reports success. The fixture records
 * sent lines in reports, answers in outcomes, and triggered actions in starts and stops. An
 * accepted start or stop is answered later, through OnStartConfirmed(), OnStartAborted() or
 * OnRunClosed(). The last test checks the adapter that forwards to window and machine.
 */
#include "HubFixture.h"

namespace {

using Set = QHash<QString, QString>;

// One set of parameters and the controller line it must produce. The cases hold a single key each,
// since a larger set would go out in parts.
struct SetCase {
    const char *name;
    Set parameters;
    QString line; // empty: refused
};

// GoogleTest finds PrintTo by argument lookup and uses it to show a case by name instead of
// dumping its bytes.
void PrintTo(const SetCase &c, std::ostream *os) {
    *os << c.name;
}

class HubParameterRules : public HubFixture, public ::testing::WithParamInterface<SetCase> {};

TEST_P(HubParameterRules, SendsTheLineOrRefusesTheSet) {
    // The project holds only x.xml and the folder setups, which decides the loadConfigFile cases.
    openProject({QStringLiteral("x.xml"), QStringLiteral("setups/")});
    hub.CmdSetParameters(GetParam().parameters);
    if (GetParam().line.isEmpty()) {
        EXPECT_EQ(outcomes, QStringList{QStringLiteral("Forbidden")});
        EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('|')).toStdString();
    } else {
        EXPECT_TRUE(outcomes.isEmpty()) << outcomes.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(reports, QStringList{GetParam().line});
    }
}

const QString s(const char *text) {
    return QString::fromUtf8(text);
}

// Keys match in any case, but keys and values are sent as typed. A run ID may hold a colon, as in
// a:b, but no control characters: a line feed would split 7 and START_ACQUISITION into two
// controller lines. 2147483648 is one more than a signed 32-bit integer holds. loadConfigFile has
// a line of its own without SET, and its value must name an existing entry directly, without a
// folder part.
INSTANTIATE_TEST_SUITE_P(
    Pairs, HubParameterRules,
    ::testing::Values(
        SetCase{"KeyInAnyCase", {{s("RUNID"), s("7")}}, s("SET:::RUNID:7")},
        SetCase{"ValueUnaltered", {{s("runId"), s("a:b")}}, s("SET:::runId:a:b")},
        SetCase{"EmptyRunId", {{s("runId"), s("")}}, s("SET:::runId:")},
        SetCase{"RunIdWithSlash", {{s("runId"), s("../x")}}, {}},
        SetCase{"RunIdWithBackslash", {{s("runId"), s("a\\b")}}, {}},
        SetCase{"LineFeedInValue", {{s("runId"), s("7\nSTART_ACQUISITION")}}, {}},
        SetCase{"CarriageReturnInValue", {{s("runId"), s("7\r")}}, {}},
        SetCase{"DeleteInValue", {{s("runId"), s("7\x7f")}}, {}},
        SetCase{"ControlInKey", {{s("runId\t"), s("7")}}, {}},
        SetCase{"UnknownKey", {{s("outputPath"), s("/tmp")}}, {}},
        SetCase{"TruthInAnyCase",
                {{s("autoIncrementRunId"), s("true")}},
                s("SET:::autoIncrementRunId:true")},
        SetCase{
            "TruthFalse", {{s("TIMEDRUNENABLED"), s("False")}}, s("SET:::TIMEDRUNENABLED:False")},
        SetCase{"TruthAsNumber", {{s("autoIncrementRunId"), s("1")}}, {}},
        SetCase{
            "NegativeDuration", {{s("timedRunDuration"), s("-3")}}, s("SET:::timedRunDuration:-3")},
        SetCase{"RealDuration", {{s("timedRunDuration"), s("12.5")}}, {}},
        SetCase{"DurationOutOfRange", {{s("timedRunDuration"), s("2147483648")}}, {}},
        SetCase{"ConfigFile", {{s("LoadConfigFile"), s("x.xml")}}, s("LOADCONFIGFILE:x.xml")},
        SetCase{"ConfigFolder", {{s("loadConfigFile"), s("setups")}}, s("LOADCONFIGFILE:setups")},
        SetCase{"MissingConfigFile", {{s("loadConfigFile"), s("y.xml")}}, {}},
        SetCase{"ConfigWithFolderPart", {{s("loadConfigFile"), s("../CONFIG/x.xml")}}, {}},
        SetCase{"ConfigWithBackslash", {{s("loadConfigFile"), s("setups\\x.xml")}}, {}},
        SetCase{"ConfigDot", {{s("loadConfigFile"), s(".")}}, {}},
        SetCase{"ConfigDotDot", {{s("loadConfigFile"), s("..")}}, {}},
        SetCase{"ConfigEmpty", {{s("loadConfigFile"), s("")}}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HubFixture, ConfigFileNeedsAProjectWithAConfigFolder) {
    hub.CmdSetParameters({{s("loadConfigFile"), s("x.xml")}});
    // The request above came before a project was open; the next one meets a project that lacks
    // the config folder.
    openProject({}, false);
    hub.CmdSetParameters({{s("loadConfigFile"), s("x.xml")}});
    EXPECT_EQ(outcomes, (QStringList{s("Forbidden"), s("Forbidden")}));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(HubFixture, RefusesEverySetWhileNotOnline) {
    control.online = false;
    hub.CmdSetParameters({{s("runId"), s("7")}});
    // Even the empty set, which succeeds at once when online, is refused here.
    hub.CmdSetParameters({});
    EXPECT_EQ(outcomes, (QStringList{s("Forbidden"), s("Forbidden")}));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(HubFixture, OneBadPairRefusesTheWholeSet) {
    // runId alone would be accepted, yet nothing is sent: the pairs are checked before the first
    // line goes out.
    hub.CmdSetParameters({{s("runId"), s("7")}, {s("timedRunDuration"), s("x")}});
    EXPECT_EQ(outcomes, QStringList{s("Forbidden")});
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(HubFixture, EmptySetSucceedsAtOnce) {
    hub.CmdSetParameters({});
    EXPECT_EQ(outcomes, (QStringList{s("Success"), s("ParametersApplied")}));
    EXPECT_TRUE(reports.isEmpty());
    hub.SetNextParam(); // nothing pending any more
    EXPECT_EQ(outcomes.size(), 2);
}

TEST_F(HubFixture, SendsOneKeyPerCommitComplete) {
    hub.CmdSetParameters({{s("runId"), s("7")}, {s("timedRunEnabled"), s("TRUE")}});
    ASSERT_EQ(reports.size(), 1);
    hub.SetNextParam();
    ASSERT_EQ(reports.size(), 2);
    // Both lines are out, but the second is not committed yet, so no success is reported.
    EXPECT_TRUE(outcomes.isEmpty());
    // Compared as sets because QHash gives no fixed order of keys.
    EXPECT_EQ(QSet<QString>(reports.begin(), reports.end()),
              (QSet<QString>{s("SET:::runId:7"), s("SET:::timedRunEnabled:TRUE")}));
    hub.SetNextParam();
    EXPECT_EQ(outcomes, (QStringList{s("Success"), s("ParametersApplied")}));
    hub.SetNextParam();
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(outcomes.size(), 2);
}

TEST_F(HubFixture, CommitCompleteWithNothingPendingDoesNothing) {
    hub.SetNextParam();
    EXPECT_TRUE(outcomes.isEmpty());
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(HubFixture, NewSetReplacesThePendingOne) {
    hub.CmdSetParameters({{s("runId"), s("1")}, {s("timedRunDuration"), s("5")}});
    hub.CmdSetParameters({{s("autoIncrementRunId"), s("TRUE")}});
    // The first set had one line out and one waiting. Replacing it reports the abort, drops the
    // waiting key and sends the new set's line at once, hence two reports.
    EXPECT_EQ(outcomes, QStringList{s("ParametersAborted")});
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports.at(1), s("SET:::autoIncrementRunId:TRUE"));
    // The answer to the old set's key advances the new set: it is done.
    hub.SetNextParam();
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(outcomes,
              (QStringList{s("ParametersAborted"), s("Success"), s("ParametersApplied")}));
}

TEST_F(HubFixture, RefusedSetLeavesThePendingOne) {
    hub.CmdSetParameters({{s("runId"), s("1")}, {s("timedRunDuration"), s("5")}});
    hub.CmdSetParameters({{s("runId"), s("a/b")}});
    // The refused set caused no abort, so this commit sends the second key of the earlier one.
    hub.SetNextParam();
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(outcomes, QStringList{s("Forbidden")});
}

TEST_F(HubFixture, LoadConfigAbortKeepsThePendingSet) {
    openProject({s("x.xml")});
    hub.CmdSetParameters({{s("loadConfigFile"), s("x.xml")}, {s("runId"), s("2")}});
    // The abort is reported but the queue stays: the first commit below sends the remaining key,
    // the second finishes the set with its usual success.
    hub.OnLoadConfigAborted();
    EXPECT_EQ(outcomes, (QStringList{s("Abort"), s("ParametersAborted")}));
    hub.SetNextParam();
    hub.SetNextParam();
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(outcomes.mid(2), (QStringList{s("Success"), s("ParametersApplied")}));
    hub.OnLoadConfigAborted(); // nothing pending: the plain abort only
    EXPECT_EQ(outcomes.mid(4), QStringList{s("Abort")});
}

struct StartCase {
    const char *name;
    bool visible, enabled, online, outputExists, autoIncrement;
    const char *outcome; // empty: the Start action is triggered
};

void PrintTo(const StartCase &c, std::ostream *os) {
    *os << c.name;
}

class HubRemoteStart : public HubFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(HubRemoteStart, TriggersStartOrRefuses) {
    const StartCase &c = GetParam();
    control.start->setVisible(c.visible);
    control.start->setEnabled(c.enabled);
    control.online = c.online;
    control.config.autoIncrementRunId = c.autoIncrement;
    // The scratch folder exists, so the start is refused as an overwrite unless autoIncrementRunId
    // is set.
    if (c.outputExists)
        control.config.SetOutputPath(scratch.path());
    hub.CmdStart();
    const QString expected = s(c.outcome);
    EXPECT_EQ(outcomes, expected.isEmpty() ? QStringList() : QStringList{expected});
    // An allowed start triggers the action once and reports nothing yet; a refused one leaves it
    // untouched.
    EXPECT_EQ(starts, expected.isEmpty() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubRemoteStart,
    ::testing::Values(StartCase{"Allowed", true, true, true, false, false, ""},
                      StartCase{"Hidden", false, true, true, false, false, "Forbidden"},
                      StartCase{"Disabled", true, false, true, false, false, "Forbidden"},
                      StartCase{"NotOnline", true, true, false, false, false, "Forbidden"},
                      StartCase{"WouldOverwrite", true, true, true, true, false, "CannotOverwrite"},
                      StartCase{"AutoIncrement", true, true, true, true, true, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HubFixture, RemoteStopNeedsAnAcquiringMachine) {
    // Three situations in turn: not acquiring, acquiring with the action disabled, and both
    // conditions met. Only the last triggers the action, and it adds no outcome.
    hub.CmdStop(); // online, not acquiring
    EXPECT_EQ(outcomes, QStringList{s("Forbidden")});
    control.acquiring = true;
    control.stop->setEnabled(false);
    hub.CmdStop();
    control.stop->setEnabled(true);
    hub.CmdStop();
    EXPECT_EQ(outcomes, (QStringList{s("Forbidden"), s("Forbidden")}));
    EXPECT_EQ(stops, 1);
}

TEST_F(HubFixture, RunOutcomesKeepTheirOrder) {
    hub.OnStartConfirmed();
    hub.OnStartAborted();
    hub.OnRunClosed(true);
    hub.OnRunClosed(false); // outputs that failed end the run as an abort
    // OnRunClosed() gives three outcomes: the general answer, then EndOfRun, then completion or
    // failure. The start notifications give two each.
    EXPECT_EQ(outcomes,
              (QStringList{s("Success"), s("StartConfirmed"), s("Abort"), s("StartAborted"),
                           s("Success"), s("EndOfRun"), s("StopCompleted"), s("Abort"),
                           s("EndOfRun"), s("StopFailed")}));
}

} // namespace

namespace {

// The window and machine seen through the names they carry.
struct NamedWindow {
    // RemoteRunControlOf takes the window and machine types as template parameters and calls their
    // members by name, so these names must match the ones it uses.
    QAction *getAcqStartAct() const { return start; }
    QAction *getAcqStopAct() const { return stop; }
    QAction *start;
    QAction *stop;
};

struct NamedMachine {
    bool is_online_state() const { return online; }
    bool is_acquisition_state() const { return acquiring; }
    bool online = false;
    bool acquiring = false;
};

TEST(RemoteRunControlOf, ForwardsToTheWindowAndMachine) {
    QAction start(QStringLiteral("&Start"));
    QAction stop(QStringLiteral("&Stop"));
    Configuration config;
    const NamedWindow window{&start, &stop};
    NamedMachine machine;
    const RemoteRunControlOf control(window, machine, config);
    EXPECT_EQ(control.startAction(), &start);
    EXPECT_EQ(control.stopAction(), &stop);
    EXPECT_EQ(&control.configuration(), &config);
    EXPECT_FALSE(control.isOnline());
    // Changed after control was built: it must read the machine anew, not keep a copy of its
    // state.
    machine.acquiring = true;
    EXPECT_TRUE(control.isAcquiring());
    machine.online = true;
    EXPECT_TRUE(control.isOnline());
}

} // namespace
