// The run-state machine driven as the controller drives it: its roads with
// their status texts, the thread replacement rule and the shutdown from the
// states where a run is open.
#include "PlotWindowFixture.h"

#include "output/DataSocketSender.h"

#include "dpp/Configuration.h"

namespace {

using RunStateMachineTest = PlotWindowFixture;

// Lets QString values be passed to send() and printed in failure messages.
std::string text(const QString &s) {
    return s.toStdString();
}

TEST_F(RunStateMachineTest, WalksTheOnlineAndOfflineRoadsAndEndsOnQuit) {
    build();
    // One move on the road: an action, then the status text that must follow it. The action may be
    // empty when the machine moves on by itself.
    struct Step {
        std::function<void()> act;
        const char *status;
    };
    MerovixPlot *w = window.get();
    // Each step starts from the state the one before it left, so the order matters. An empty
    // action waits for a change nobody asks for: the start-up to Idle, and the replay's own end.
    // Choosing OFFLINE_LIST while online keeps the status at Online; it only decides where the
    // later switch to OFFLINE arrives.
    const Step steps[] = {
        {[] {}, "Idle"},
        {[&] { send(text(projectLine())); }, "Configuration loaded"},
        {[w] { w->changeRunningMode(ONLINE); }, "Connecting"},
        {[&] { send("CONNECTED"); }, "Online"},
        {[w] { emit w->goWaitAcquisition(); }, "Starting acquisition"},
        {[&] { send("START_ABORT"); }, "Online"},
        {[w] { emit w->goWaitAcquisition(); }, "Starting acquisition"},
        {[&] { send("START_ACQUISITION"); }, "Acquisition"},
        // The reader's end of run.
        {[&] { lastThread()->breakLoop(); }, "Online"},
        {[w] { w->changeOfflineMode(OFFLINE_LIST); }, "Online"},
        {[w] { w->changeRunningMode(OFFLINE); }, "Offline - list: idle"},
        {[w] {
             // The name is stored before the signal announces it; it goes out as
             // SETOFFLINERUN:run1, which is checked after the walk. The board buffers step reuses
             // it.
             Configuration::i()->offlineRunName = "run1";
             emit w->setOfflineRunName();
         },
         "Loading offline run configuration"},
        {[&] { send("COMMIT_COMPLETE"); }, "Offline - list: run loaded"},
        {[w] { emit w->goWaitAcquisition(); }, "Starting reprocess"},
        {[&] { send("START_ABORT"); }, "Offline - list: run loaded"},
        {[w] { emit w->goWaitAcquisition(); }, "Starting reprocess"},
        {[&] { send("START_ACQUISITION"); }, "Processing"},
        // The consumer ends after its reader: back with new threads.
        {[] {}, "Offline - list: run loaded"},
        {[w] { w->changeOfflineMode(OFFLINE_SPECTRA); }, "Offline - spectra: idle"},
        {[w] { w->changeOfflineMode(OFFLINE_BUFFERS); }, "Offline - board buffers: idle"},
        {[w] { emit w->setOfflineRunName(); }, "Loading offline run configuration"},
        {[&] { send("COMMIT_COMPLETE"); }, "Offline - board buffers: run loaded"},
        {[w] { w->changeRunningMode(ONLINE); }, "Connecting"},
        {[&] { send("SET:::PROJECTFOLDER:NULL"); }, "Idle"},
    };
    // The first wrong status ends the test, since the steps after it would start from a state they
    // were not written for.
    for (const Step &step : steps) {
        step.act();
        ASSERT_TRUE(reaches(step.status))
            << "expected " << step.status << ", is " << text(window->statusText());
    }
    // The walk holds both a live run and a replay. In the quit tests below, a live run closes with
    // END_ANALYSIS and a replay with END_OF_RUN, so both are expected here.
    EXPECT_TRUE(sent().contains("END_ANALYSIS"));
    EXPECT_TRUE(sent().contains("END_OF_RUN"));
    EXPECT_TRUE(sent().contains("SETOFFLINERUN:run1"));
    send("QUIT");
    EXPECT_TRUE(waitUntil([&] { return quit; }));
    EXPECT_EQ(dispatcher.requests().size(), 2u); // subscribe, unsubscribe
}

TEST_F(RunStateMachineTest, QuitWithTheServerGoneStillEnds) {
    build();
    ASSERT_TRUE(reaches("Idle"));
    // Set before QUIT, because the unsubscribe request goes out during the shutdown. A refused
    // answer must not keep the window waiting.
    dispatcher.answerUnsubscribe(velktest::FakeDispatcher::Answer::Refuse);
    send("QUIT");
    EXPECT_TRUE(waitUntil([&] { return quit; }));
}

TEST_F(RunStateMachineTest, ProjectWithoutSettingsFailsUntilCleared) {
    build();
    ASSERT_TRUE(reaches("Idle"));
    // The folder has no settings file, so the configuration fails and the controller is told by
    // SETRUNMODE:FAILURE.
    send("SET:::PROJECTFOLDER:" + dir.path() + "/none");
    ASSERT_TRUE(reaches("Configuration failed"));
    EXPECT_TRUE(sent().contains("SETRUNMODE:FAILURE"));
    // A second folder is ignored until NULL clears the first.
    send(text(projectLine()));
    send("SET:::PROJECTFOLDER:NULL");
    ASSERT_TRUE(reaches("Idle"));
    // The same line that was ignored during the failure now loads, so clearing leaves nothing
    // behind that blocks a good project.
    send(text(projectLine()));
    EXPECT_TRUE(reaches("Configuration loaded"));
}

TEST_F(RunStateMachineTest, AReadableFileThatDoesNotLoadFailsTheConfiguration) {
    QFile file(QString::fromStdString(dir.file(".merovix/settings.xml")));
    // Overwrites the fixture's good settings. The new content is well-formed XML with nothing in
    // it, so opening and parsing can succeed and the failure has to come from loading, unlike the
    // missing file above.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("<settings/>\n");
    file.close();
    build();
    ASSERT_TRUE(reaches("Idle"));
    send(text(projectLine()));
    ASSERT_TRUE(reaches("Configuration failed"));
    EXPECT_TRUE(sent().contains("SETRUNMODE:FAILURE"));
}

// Reaches Acquisition with a running live reader.
#define START_RUN()                                                                                \
    do {                                                                                           \
        ASSERT_TRUE(reaches("Idle"));                                                              \
        send(text(projectLine()));                                                                 \
        ASSERT_TRUE(reaches("Configuration loaded"));                                              \
        window->changeRunningMode(ONLINE);                                                         \
        send("CONNECTED");                                                                         \
        ASSERT_TRUE(reaches("Online"));                                                            \
        emit window->goWaitAcquisition();                                                          \
        send("START_ACQUISITION");                                                                 \
        ASSERT_TRUE(reaches("Acquisition"));                                                       \
        ASSERT_TRUE(lastThread() && lastThread()->isRunning());                                    \
    } while (0)

// The run's reader sends through the sender it was given at the start: a
// sender switched off meanwhile lasts until the run has closed its outputs.
TEST_F(RunStateMachineTest, ADataSocketSwitchedOffDuringARunLastsUntilTheRunCloses) {
    build();
    ASSERT_TRUE(reaches("Idle"));
    send(text(projectLine()));
    ASSERT_TRUE(reaches("Configuration loaded"));
    // Sent before the start, so the sender exists when the run's reader is given its outputs.
    send("SET:::DATASOCKET:true");
    window->changeRunningMode(ONLINE);
    send("CONNECTED");
    ASSERT_TRUE(reaches("Online"));
    emit window->goWaitAcquisition();
    send("START_ACQUISITION");
    ASSERT_TRUE(reaches("Acquisition"));
    // Counts the senders that are children of the state machine now. One waiting for deferred
    // deletion still counts, which is why the events are flushed before the second count.
    auto senders = [&] { return window->getStateMachine().findChildren<DataSocketSender *>().size(); };
    ASSERT_EQ(senders(), 1);
    send("SET:::DATASOCKET:false");
    // Waits until the setting is off; otherwise the count below could pass merely because the line
    // had not been handled.
    ASSERT_TRUE(waitUntil([&] { return !Configuration::i()->dataSocket; }));
    QCoreApplication::processEvents(); // a deferred deletion would run here
    // Forces deferred deletions that processEvents may leave queued, so a count of 1 means that
    // the sender was kept and not just that its deletion was pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(senders(), 1);
    // Ending the reader closes the run. Back in Online the outputs are closed, and as the setting
    // is off the sender goes as well.
    lastThread()->breakLoop();
    ASSERT_TRUE(reaches("Online"));
    EXPECT_EQ(senders(), 0);
}

TEST_F(RunStateMachineTest, QuitDuringARunClosesItThenEnds) {
    build();
    START_RUN();
    // The shutdown may delete the reader. A QPointer then turns null, where a plain pointer would
    // dangle, so the check below accepts a deleted reader or a finished one.
    QPointer<FakeRunThread> reader = lastThread();
    send("QUIT");
    ASSERT_TRUE(waitUntil([&] { return quit; }));
    EXPECT_TRUE(sent().contains("END_ANALYSIS"));
    EXPECT_TRUE(reader.isNull() || reader->isFinished());
    EXPECT_EQ(dispatcher.requests().size(), 2u);
}

TEST_F(RunStateMachineTest, PauseRestartsOnceTheRunHasEnded) {
    build();
    START_RUN();
    // Taken once the run is open, so that the count after the pause shows only what the restart
    // sends: no further SETTRACE lines.
    const int tracesBefore = sent().filter("SETTRACE").size();
    send("PAUSE_ACQUISITION"); // ignored by the open run, sets the restart
    // The pause has to be handled before the reader ends. If the run closed first, the pause would
    // find the machine in Online, which is the case of the next test.
    ASSERT_TRUE(waitUntil([&] { return window->getStateMachine().isRestartPending(); }));
    lastThread()->breakLoop();
    // With the restart pending, the ended run leads on to Starting acquisition instead of resting
    // in Online.
    ASSERT_TRUE(reaches("Starting acquisition"));
    EXPECT_EQ(sent().filter("SETTRACE").size(), tracesBefore);
    send("RESTART_ACQUISITION");
    ASSERT_TRUE(reaches("Acquisition"));
    // The new run has used up the request, so its own end will not start another one.
    EXPECT_FALSE(window->getStateMachine().isRestartPending());
    // A new reader for the new run; the old one was finished before deletion.
    EXPECT_TRUE(lastThread()->isRunning());
    send("QUIT");
    EXPECT_TRUE(waitUntil([&] { return quit; }));
}

TEST_F(RunStateMachineTest, PauseThenStartAbortDoesNotRestart) {
    build();
    START_RUN();
    // Here the run ends first, so the pause arrives in Online with no run open and leads straight
    // to Starting acquisition.
    lastThread()->breakLoop();
    ASSERT_TRUE(reaches("Online"));
    send("PAUSE_ACQUISITION");
    ASSERT_TRUE(reaches("Starting acquisition"));
    send("START_ABORT");
    ASSERT_TRUE(reaches("Online"));
    // The abort has to clear the request as well as return to Online, or the end of a later run
    // would restart unasked.
    EXPECT_FALSE(window->getStateMachine().isRestartPending());
}

TEST_F(RunStateMachineTest, QuitDuringAReplayStopsTheReaderAndEnds) {
    build();
    // The reader never ends by itself, so reaching quit shows that the shutdown stopped it. The
    // processor has a finite lifetime of 200 ms, so it can still be busy when QUIT comes.
    intake->listReaderLifetimeMs = -1; // runs until stopped
    intake->listProcessorLifetimeMs = 200;
    ASSERT_TRUE(reaches("Idle"));
    send(text(projectLine()));
    ASSERT_TRUE(reaches("Configuration loaded"));
    // The offline mode is chosen first, so that the switch to OFFLINE arrives in the list state.
    window->changeOfflineMode(OFFLINE_LIST);
    window->changeRunningMode(OFFLINE);
    Configuration::i()->offlineRunName = "run1";
    emit window->setOfflineRunName();
    send("COMMIT_COMPLETE");
    ASSERT_TRUE(reaches("Offline - list: run loaded"));
    emit window->goWaitAcquisition();
    send("START_ACQUISITION");
    ASSERT_TRUE(reaches("Processing"));
    send("QUIT");
    ASSERT_TRUE(waitUntil([&] { return quit; }));
    EXPECT_TRUE(sent().contains("END_OF_RUN"));
}

TEST_F(RunStateMachineTest, WithoutReadersStartStaysOffAndAPausedStartEndsAtOnce) {
    build(false);
    ASSERT_TRUE(reaches("Idle"));
    send(text(projectLine()));
    ASSERT_TRUE(reaches("Configuration loaded"));
    window->changeRunningMode(ONLINE);
    send("CONNECTED");
    ASSERT_TRUE(reaches("Online"));
    // Being online is not enough for the start action: without readers it stays disabled, so a
    // user cannot open such a run.
    EXPECT_FALSE(window->getAcqStartAct()->isEnabled());
    // The controller's pause still reaches Acquisition: with no reader the
    // run ends at once instead of never.
    send("PAUSE_ACQUISITION");
    send("RESTART_ACQUISITION");
    // Waits for the closing message, not for the Acquisition status, which may pass too quickly to
    // be seen when the run ends at once.
    ASSERT_TRUE(waitUntil([&] { return sent().contains("END_ANALYSIS"); }));
    send("QUIT");
    EXPECT_TRUE(waitUntil([&] { return quit; }));
}

TEST_F(RunStateMachineTest, AClearedProjectDuringARunIsIgnored) {
    build();
    START_RUN();
    send("SET:::PROJECTFOLDER:NULL");
    send("APPLICATIONEVENT:false:false"); // a later line, handled after the NULL
    QCoreApplication::processEvents();
    // The condition is never true, so this just runs the event loop for 100 ms. Something that
    // must not happen cannot be waited for; the time gives a wrong change of state the chance to
    // show.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(window->statusText(), "Acquisition");
    // The run is still open here, so quitting has to close it first.
    send("QUIT");
    EXPECT_TRUE(waitUntil([&] { return quit; }));
}

} // namespace
