// The main window's construction and start-up, its slots for the
// controller's display lines, and its failed start-up.
#include "PlotWindowFixture.h"

#include "common/LocalizedException.h"
#include "jobs/JobsDockWidget.h"
#include "windows/MessagePopup.h"

#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>

namespace {

using MainWindowTest = PlotWindowFixture;


// These tests build the window against the fake dispatcher and drive it in two ways: with
// controller lines written to the command pipe, whose effect arrives later and has to be polled
// for, and with direct calls on the window, whose result can be checked at once. What the window
// answers is read back from the captured report lines, its signals or the log. This first test
// covers a good start: the window reaches Idle by itself, stays hidden until told to show, and
// offers no acquisition start.
TEST_F(MainWindowTest, StartsHiddenSubscribedAndIdle) {
    build();
    EXPECT_TRUE(reaches("Idle"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->getAcqStartAct()->isEnabled());
    // The server's connection is taken by the reader's own thread.
    EXPECT_TRUE(waitUntil([&] { return window->getDataSocket() >= 0; }));
    // The log is read once, without polling, so both lines must be written by the time the data
    // socket is open.
    const QString log = logText();
    EXPECT_TRUE(log.contains("Data reader started"));
    EXPECT_TRUE(log.contains("Commands listener started"));
}

TEST_F(MainWindowTest, AFailedSubscriptionThrowsBeforeTheCommandReader) {
    // The refusal has to be set before build(), because the subscription is made while the window
    // is being built.
    dispatcher.answerSubscribe(velktest::FakeDispatcher::Answer::Refuse);
    try {
        build();
        // FAIL() also returns from the test, so the log checks below run only after the expected
        // exception.
        FAIL() << "no exception";
    } catch (const LocalizedException &error) {
        EXPECT_EQ(error.getLocalizationKey(), "error.plot.datareader");
        EXPECT_EQ(error.getMessage(), "Data reader unable to subscribe");
    }
    const QString log = logText();
    // Neither line may appear: the refused subscription ends start-up before the data reader or
    // the commands listener reports itself.
    EXPECT_FALSE(log.contains("Data reader started"));
    EXPECT_FALSE(log.contains("Commands listener started"));
}

// The two fields of the event choose the colour. With both true the first one decides, "TRUE" in
// capitals counts as true, and neither "no" nor "1" does, so the last case gets the plain grey.
TEST_F(MainWindowTest, StatusBarColourFollowsTheApplicationEvent) {
    build();
    struct Case {
        const char *line;
        const char *colour;
    };
    const Case cases[] = {
        {"APPLICATIONEVENT:true:true", "rgb(255,207,207)"},
        {"APPLICATIONEVENT:false:TRUE", "rgb(255,255,153)"},
        {"APPLICATIONEVENT:no:1", "rgb(245,245,245)"},
    };
    // Idle must be reached first, since each case then checks that the event has left the status
    // text alone.
    ASSERT_TRUE(reaches("Idle"));
    for (const Case &c : cases) {
        send(c.line);
        // The three colours differ, so this wait cannot be met by the style sheet left over from
        // the previous case.
        EXPECT_TRUE(waitUntil([&] { return window->statusBar()->styleSheet().contains(c.colour); }))
            << c.line;
        EXPECT_EQ(window->statusText(), "Idle");
    }
}

TEST_F(MainWindowTest, ShowHideAndTheWindowManagersCloseOnlyHide) {
    build();
    send("SHOW");
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    QCloseEvent close;
    // A new event starts out accepted, so finding it not accepted proves that the window turned
    // the close down. sendEvent() delivers it before returning, hence no waiting below.
    QCoreApplication::sendEvent(window.get(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(sent().contains("HIDE"));
    // Showing it again proves that the close left a working window behind.
    send("SHOW");
    EXPECT_TRUE(waitUntil([&] { return window->isVisible(); }));
}

TEST_F(MainWindowTest, ErrorPopupsByCode) {
    build();
    // Seven codes go in and five pop-up lines are expected, so two of the codes must stay silent.
    // The lines come out in the order of the calls.
    for (int code : {-1, 0, 1, 2, 3, 4, 5})
        window->createErrorPopup(code);
    const QStringList popups = sent().filter("POPUP:");
    // This has to stop the test on a wrong size, because the list is indexed up to 4 below.
    ASSERT_EQ(popups.size(), 5);
    EXPECT_EQ(popups[0], "POPUP:ERROR:controller.addboard.error.plllockloss:PLL lock loss "
                         "detected. Acquisition has been stopped");
    EXPECT_TRUE(popups[2].startsWith("POPUP:ERROR:controller.addboard.error.adcshutdown:"));
    EXPECT_EQ(popups[3], "POPUP:WARNING:services.handlers.popupoutputhandler.warning.memoryalloc:"
                         "Maximum memory allocation during data sorting");
    EXPECT_EQ(popups[4], "POPUP:ERROR:services.handlers.popupoutputhandler.error.acquisition."
                         "connectionlost:Connection to the server lost. Acquisition has been "
                         "stopped");
}

TEST_F(MainWindowTest, RunningModeAndOfflineKindReportAndSignal) {
    build();
    QSignalSpy list(window.get(), &MerovixPlot::goOfflineList);
    QSignalSpy buffers(window.get(), &MerovixPlot::goOfflineBuffers);
    window->changeOfflineMode(OFFLINE_LIST); // mode unset: stored, reported, no signal
    EXPECT_EQ(list.count(), 0);
    window->changeRunningMode(IMPORTED_SPECTRA); // any mode but online goes by the kind
    EXPECT_EQ(list.count(), 1);
    // The list kind stored by the first call is still in force, so going offline signals the list
    // a second time.
    window->changeRunningMode(OFFLINE);
    window->changeOfflineMode(OFFLINE_NONE);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(buffers.count(), 0);
    // Offline with no kind chosen reports nothing.
    EXPECT_EQ(sent().filter("SETRUNMODE:").size(), 3);
}

TEST_F(MainWindowTest, ProjectFolderNullAlwaysClearsAndLowerCaseNullIsAFolder) {
    build();
    QSignalSpy set(window.get(), &MerovixPlot::setProjectFolder);
    QSignalSpy unset(window.get(), &MerovixPlot::unsetProjectFolder);
    // The unset signal is expected although this test has set no folder before.
    window->changeProjectFolder("NULL");
    EXPECT_EQ(unset.count(), 1);
    window->changeProjectFolder("null");
    window->changeProjectFolder("/elsewhere");
    // One signal for two calls: "null" is taken as a folder name, and while it is in force
    // "/elsewhere" is ignored. To change folders, the current one has to be cleared with "NULL"
    // first.
    EXPECT_EQ(set.count(), 1);
    EXPECT_EQ(Configuration::i()->projectFolder->path(), "null");
}

TEST(MessagePopupTest, AQuestionCarriesItsButtonsAndStaysOnTop) {
    MessagePopup box("Title", "Text", "More", QMessageBox::Yes | QMessageBox::No);
    // No icon is passed to the constructor, so the question mark has to come from the pop-up
    // itself.
    EXPECT_EQ(box.icon(), QMessageBox::Question);
    EXPECT_EQ(box.standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(box.informativeText(), "More");
}

} // namespace

namespace {

// The jobs dock follows its action; closing the dock by its frame clears
// the check mark without running the action.
TEST_F(MainWindowTest, JobsDockFollowsItsAction) {
    build();
    // A dock counts as visible only when its parent window is too, so without this the visibility
    // checks after the trigger would fail.
    window->show();
    QAction *jobs = nullptr;
    // The action is looked up by its label, line break included. Changing the label makes the
    // search come back empty and the assertion below fail.
    for (QAction *action : window->findChildren<QAction *>())
        if (action->text() == "Run\njobs")
            jobs = action;
    ASSERT_NE(jobs, nullptr);
    auto *dock = window->findChild<JobsDockWidget *>();
    ASSERT_NE(dock, nullptr);
    EXPECT_FALSE(dock->isVisible());
    jobs->trigger();
    EXPECT_TRUE(jobs->isChecked());
    EXPECT_TRUE(dock->isVisible());
    dock->close();
    EXPECT_FALSE(jobs->isChecked());
    EXPECT_FALSE(dock->isVisible());
}

} // namespace
