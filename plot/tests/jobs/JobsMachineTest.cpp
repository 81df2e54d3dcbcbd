/*
 * Runs small step trees through the jobs machine against a stub hub, and checks what a run leaves
 * behind: the hub's calls, the progress and status signals, the log and the marks in the step
 * texts. A test builds a job with the helpers, loads it into the manager's model, plays it and
 * lets the event loop turn until the machine reports its end or the awaited status. Hub answers
 * come from the bench behaviour, from hooks set by the test, or from signals the test emits by
 * hand. These must be in place before play, because the steps call the hub as soon as they are
 * entered.
 */
#include "JobsFixture.h"

#include "LogCapture.h"
#include "jobs/JobsMachine.h"
#include "jobs/JobsManager.h"
#include "jobs/JobsModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class JobsMachineTest : public ::testing::Test {
protected:
    JobsMachineTest() {
        manager.setCommandsApi(&hub);
        // Both lists grow for the whole life of the fixture, so a test that runs two jobs finds
        // the values of both in them.
        QObject::connect(manager.machine(), &JobsMachine::progressChanged,
                         [this](int percent) { progress.append(percent); });
        QObject::connect(manager.machine(), &JobsMachine::statusChanged,
                         [this](JobsMachine::Status s) { statuses.append(s); });
    }

    void load(JobItem *root) { manager.model()->setRoot(root); }
    JobsMachine::Status status() const { return manager.machine()->status(); }
    bool runToEnd() {
        // The spy is made anew for this run and before play, so it sees this run's end and cannot
        // be satisfied by that of an earlier one.
        QSignalSpy stopped(manager.machine(), &QStateMachine::finished);
        manager.play();
        return waitUntil([&stopped] { return !stopped.isEmpty(); });
    }
    // Walks down from the invalid index, which stands for the root: {0, 0, 0} is the first child
    // of the first child of the first top-level step. A path that leaves the tree gives an invalid
    // index and so an empty string.
    QString shown(std::initializer_list<int> path) const {
        QModelIndex index;
        for (int row : path)
            index = manager.model()->index(row, 0, index);
        return index.data(Qt::DisplayRole).toString();
    }

    // Members are destroyed in reverse order, so the log and the hub outlive the manager, which
    // was given the hub's address.
    LogCapture log;
    StubHub hub;
    JobsManager manager;
    QList<int> progress;
    QList<JobsMachine::Status> statuses;
};

TEST_F(JobsMachineTest, EmptyJobFinishesAtOnce) {
    load(job({}));
    ASSERT_TRUE(runToEnd());
    // Comparing the whole list also rules out a repeated status or a Stopped sent before the run.
    EXPECT_EQ(statuses, (QList<JobsMachine::Status>{JobsMachine::Running, JobsMachine::Stopped}));
    EXPECT_EQ(progress.last(), 100);
    EXPECT_TRUE(progress.contains(100));
}

TEST_F(JobsMachineTest, StepsRunInOrderWithProgressAndCheckMarks) {
    hub.actLikeBench();
    load(job({step(JobType::CmdStart), step(JobType::Sleep, 1), step(JobType::CmdStop)}));
    ASSERT_TRUE(runToEnd());
    // The sleep between the two commands must leave no trace at the hub.
    EXPECT_EQ(hub.calls, (QStringList{"CmdStart", "CmdStop"}));
    // Shares are cut off, not rounded: two of three steps are 66.67 percent and show as 66. The
    // leading 0 is reported before a step has ended.
    EXPECT_EQ(progress, (QList<int>{0, 33, 66, 100}));
    EXPECT_EQ(status(), JobsMachine::Stopped);
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(shown({row}).endsWith(QStringLiteral(" \u2713"))) << shown({row}).toStdString();
}

TEST_F(JobsMachineTest, RepeatsCountPassesAndNestedRepeatsReset) {
    hub.actLikeBench();
    // The inner repeat runs 3 passes in each of 2 outer ones, so its commands reach the hub 6
    // times. If its counter were not reset for the second outer pass, the total would fall short
    // of 6. The repeat of 0 must skip its body, or its start would make the count 7.
    load(job({step(JobType::Repeat, 2,
                   {step(JobType::Repeat, 3, {step(JobType::CmdStart), step(JobType::CmdStop)})}),
              step(JobType::Repeat, 0, {step(JobType::CmdStart)})}));
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(hub.calls.count(QStringLiteral("CmdStart")), 6);
    EXPECT_EQ(hub.calls.count(QStringLiteral("CmdStop")), 6);
    EXPECT_EQ(progress.last(), 100);
    // A repeat that ran no pass still counts as finished and gets its check mark.
    EXPECT_EQ(shown({1}), QStringLiteral("Repeat x0 \u2713"));
    // The count in the innermost start's text adds up over the outer passes, 2 x 3 = 6, and does
    // not begin again with the inner repeat.
    EXPECT_TRUE(shown({0, 0, 0}).contains(QStringLiteral("\u2026(6)")));
}

TEST_F(JobsMachineTest, ProgressOfARepeatOfThree) {
    hub.actLikeBench();
    load(job({step(JobType::Repeat, 3, {step(JobType::CmdStart), step(JobType::CmdStop)})}));
    ASSERT_TRUE(runToEnd());
    // Progress advances ten times although just 3 x 2 = 6 commands run, so it is not a plain count
    // of finished commands.
    EXPECT_EQ(progress, (QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

// Refusals come from inside the hub call, completions from the event loop.
TEST_F(JobsMachineTest, FailuresEndTheJobMarkEveryEnclosingStepAndLog) {
    // Each case pairs a command with the hub signal that refuses it and the log line expected from
    // the two names.
    const struct {
        JobType type;
        QString signal;
        QString logLine;
    } cases[] = {
        {JobType::CmdStart, "CannotOverwrite", "CmdStart error: CannotOverwrite"},
        {JobType::CmdStart, "Abort", "CmdStart error: Abort"},
        {JobType::CmdStop, "Forbidden", "CmdStop error: Forbidden"},
        {JobType::CmdSetParameters, "Abort", "CmdSetParameters error: Abort"},
    };
    for (const auto &c : cases) {
        const QByteArray signal = c.signal.toLatin1();
        // The signal is invoked by name so that the table can choose it. With no connection type
        // given, a call on the hub's own thread emits it before the hook returns. The name is
        // captured by value, as the hook outlives this statement.
        const auto refuse = [this, signal] { QMetaObject::invokeMethod(&hub, signal.constData()); };
        // The log is shared by the cases, so the error count is compared with its value before
        // this one.
        const int errorsBefore = log.count(QStringLiteral("[ERROR]"));
        // One hook serves the three commands, so whichever one the case uses is refused.
        hub.onStart = hub.onStop = hub.onSet = refuse;
        // The failing step sits inside a group and a stop follows the group, so the case shows
        // both how far up the failure is marked and that the job goes no further.
        load(job({step(JobType::Sequential, QStringLiteral("inner"), {step(c.type)}),
                  step(JobType::CmdStop)}));
        ASSERT_TRUE(runToEnd());
        // One call is the refused command itself; a second would be the stop that must not run.
        EXPECT_EQ(hub.calls.size(), 1) << c.logLine.toStdString();
        // For the second case the mark is a cross followed by (Abort).
        const QString mark = QStringLiteral("\u2717 (%1)").arg(c.signal);
        EXPECT_TRUE(shown({0, 0}).contains(mark)) << shown({0, 0}).toStdString();
        EXPECT_TRUE(shown({0}).contains(mark));
        EXPECT_FALSE(shown({1}).contains(QChar(0x2717)));
        EXPECT_EQ(log.count(QStringLiteral("[ERROR]")), errorsBefore + 1) << c.logLine.toStdString();
        // The expected lines differ from case to case, so this one occurs once in the whole log.
        EXPECT_EQ(log.count(c.logLine), 1);
        EXPECT_EQ(status(), JobsMachine::Stopped);
        hub.calls.clear();
    }
}

// The next step's call is the proof: it comes only once the run has ended.
TEST_F(JobsMachineTest, StartWaitsForTheEndOfRunWhenAsked) {
    bool ended = false;
    bool stopAfterTheEnd = false;
    // Notes whether the run had ended when the stop arrived, then queues its Success so that the
    // answer comes from the event loop.
    hub.onStop = [&] {
        stopAfterTheEnd = ended;
        QMetaObject::invokeMethod(&hub, "Success", Qt::QueuedConnection);
    };
    load(job({step(JobType::CmdStart, true), step(JobType::CmdStop)}));
    manager.play();
    // The start has to be at the hub before the test can answer it by hand.
    ASSERT_TRUE(waitUntil([this] { return hub.calls.size() == 1; }));
    emit hub.Success();
    EXPECT_EQ(status(), JobsMachine::Running);
    // Set before the signal, because the next step may be entered while the signal is still being
    // delivered.
    ended = true;
    emit hub.EndOfRun();
    ASSERT_TRUE(waitUntil([this] { return status() == JobsMachine::Stopped; }));
    EXPECT_EQ(hub.calls, (QStringList{"CmdStart", "CmdStop"}));
    EXPECT_TRUE(stopAfterTheEnd) << "the start ended at its Success";
    EXPECT_EQ(progress.last(), 100);
}

TEST_F(JobsMachineTest, SetParametersSendsTheSetValues) {
    hub.actLikeBench();
    auto *set = step(JobType::CmdSetParameters);
    set->setData(QStringLiteral("jobA"), JobDataRole);
    // The role between these two is left unset. The hash below is compared as a whole, so an unset
    // value must not be sent, not even as an empty entry.
    set->setData(QStringLiteral("TRUE"), JobDataRole + 2);
    load(job({set}));
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(hub.parameterSets.size(), 1);
    EXPECT_EQ(hub.parameterSets[0],
              (QHash<QString, QString>{{"runId", "jobA"}, {"timedRunEnabled", "TRUE"}}));
}

// The hub completes a command before its own run state has moved on; the
// next command must still find the new state.
TEST_F(JobsMachineTest, NextCommandReachesTheHubAfterItsRunStateMoved) {
    hub.actLikeBench();
    load(job({step(JobType::CmdStart), step(JobType::CmdStop), step(JobType::CmdSetParameters)}));
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(hub.calls, (QStringList{"CmdStart", "CmdStop", "CmdSetParameters"}));
    // A refused command would leave a line such as "CmdStop error: Forbidden".
    EXPECT_EQ(log.count(QStringLiteral("error")), 0);
    EXPECT_EQ(progress.last(), 100);
}

TEST_F(JobsMachineTest, PauseResumeAndStop) {
    // The sleep lasts a minute, so the job is still on its first step whenever the test acts on
    // it.
    load(job({step(JobType::Sleep, 60000), step(JobType::CmdStart)}));
    // With no run going on, pause and stop must leave the machine stopped and able to start.
    manager.pause();
    manager.stop();
    EXPECT_EQ(status(), JobsMachine::Stopped);
    manager.play();
    ASSERT_TRUE(waitUntil([this] { return status() == JobsMachine::Running; }));
    // A second play during the run must not disturb it; the pause that follows still has to work.
    manager.play();
    manager.pause();
    ASSERT_TRUE(waitUntil([this] { return status() == JobsMachine::Paused; }));
    // The bullet marks a step in progress, and pausing takes it off the sleep.
    EXPECT_FALSE(shown({0}).contains(QChar(0x2022)));
    manager.play();
    ASSERT_TRUE(waitUntil([this] { return status() == JobsMachine::Running; }));
    EXPECT_TRUE(shown({0}).contains(QChar(0x2022))) << "the sleep is entered again";
    manager.stop();
    ASSERT_TRUE(waitUntil([this] { return status() == JobsMachine::Stopped; }));
    // A job run to its end after the stop: the stopped one's start, had it
    // been left queued, would have reached the hub before it.
    hub.actLikeBench();
    load(job({step(JobType::CmdSetParameters)}));
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(hub.calls, QStringList{"CmdSetParameters"});
}

TEST_F(JobsMachineTest, NegativeSleepEndsAtOnce) {
    // A wait below zero counts as no wait; the step must still finish, or the job would hang here.
    load(job({step(JobType::Sleep, -5000)}));
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(progress.last(), 100);
}

TEST_F(JobsMachineTest, EndlessRepeatReportsZeroProgress) {
    // A repeat of -1 never ends, so there is no total to measure against and progress stays at 0,
    // even for the sleep that comes before the repeat.
    load(job({step(JobType::Sleep, 1), step(JobType::Repeat, -1, {step(JobType::Sleep, 1)})}));
    manager.play();
    ASSERT_TRUE(waitUntil([this] { return progress.size() > 10; })) << "a few passes";
    manager.stop();
    ASSERT_TRUE(waitUntil([this] { return status() == JobsMachine::Stopped; }));
    // Checked after the stop, so a 100 reported on stopping would show up as well.
    for (int percent : progress)
        EXPECT_EQ(percent, 0);
}

TEST_F(JobsMachineTest, NothingLoadedRunsAStateThatFinishesAtOnce) {
    // No root was set in the model, yet play must still start a machine that reaches its end and
    // reports 100.
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(progress.last(), 100);
}

} // namespace
