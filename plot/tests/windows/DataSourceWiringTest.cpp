// The run data source dock and the progress dialog as the main window
// builds and drives them.
#include "PlotWindowFixture.h"

#include "widgets/AnalysisProgressDialog.h"
#include "widgets/DataSourceDockWidget.h"
#include "widgets/DataSourceWidget.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>

namespace {

class DataSourceWiring : public PlotWindowFixture {
protected:
    // QFile::open creates the file but not its folders, so mkpath comes first. A failed assertion
    // leaves only this helper and the calling test runs on.
    void touch(const std::string &name) {
        const QString path = QString::fromStdString(dir.file(name));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The search descends below the top level because recordings sit under folder items. It gives
    // null when nothing matches, so callers assert before they use the item.
    QTreeWidgetItem *offlineItem(const QString &text) const {
        const auto items = window->getDataSourceWidget()->offlineTree()->findItems(
            text, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.first();
    }
};

TEST_F(DataSourceWiring, TheDockStartsHiddenAndFollowsItsAction) {
    build();
    DataSourceDockWidget *dock = window->getDataSourceDock();
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(window->dockWidgetArea(dock), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(dock->isHidden());
    QAction *show = window->getDataSourceAct();
    ASSERT_TRUE(show->isCheckable());
    show->trigger();
    EXPECT_FALSE(dock->isHidden());
    dock->close(); // by its frame: the action follows
    EXPECT_FALSE(show->isChecked());
    EXPECT_TRUE(reaches("Idle"));
    // No project: the panel is locked with nothing chosen.
    EXPECT_FALSE(window->getDataSourceWidget()->isEnabled());
}

TEST_F(DataSourceWiring, LoadingARecordedSpectrumReportsItThroughTheMainWindow) {
    // The recording is on disk before the window is built, so the offline tree can find it
    // whenever it scans.
    touch("DAQ/run1/FILTERED/ch@Lab-PHA_EspectrumF_run1.txt");
    build();
    ASSERT_TRUE(reaches("Idle"));
    // No board connected, recorded spectra: the panel chooses offline spectra.
    send(projectLine().toStdString());
    ASSERT_TRUE(reaches("Offline - spectra: idle"));
    DataSourceWidget *source = window->getDataSourceWidget();
    EXPECT_TRUE(source->isEnabled());
    EXPECT_TRUE(source->offlineButton()->isChecked());
    EXPECT_TRUE(source->spectraButton()->isChecked());
    EXPECT_TRUE(sent().contains("SETRUNMODE:OFFLINE_SPECTRA"));
    QTreeWidgetItem *leaf = offlineItem("ch@Lab-PHA_EspectrumF_run1.txt");
    ASSERT_NE(leaf, nullptr);
    // Emitting the signal spares the test a real double click. The two lines checked next are read
    // without waiting, so the handler has to send them before emit returns.
    emit source->offlineTree()->itemDoubleClicked(leaf, 0);
    EXPECT_TRUE(sent().contains("SETOFFLINESPECTRUMTYPE:E"));
    // The board and channel part is fixed, while the last number may be any run of digits.
    EXPECT_FALSE(
        sent().filter(QRegularExpression("^SETOFFLINESPECTRUMBRDCH:3307-0-1:\\d+$")).isEmpty());
    ASSERT_TRUE(reaches("Loading offline run configuration"));
    // The state's name can appear before its command is sent, so this line is polled for instead
    // of read once.
    EXPECT_TRUE(waitUntil([&] { return sent().contains("SETOFFLINERUN:run1"); }));
}

TEST_F(DataSourceWiring, ConnectedBoardsOfALoadedConfigurationChooseOnline) {
    // This file has to exist before build(). The project line is the one used in the offline test,
    // so the settings written here and the absent recording make the difference between Connecting
    // and offline spectra.
    writeSettings(".merovix/settings.xml", true);
    build();
    ASSERT_TRUE(reaches("Idle"));
    send(projectLine().toStdString());
    EXPECT_TRUE(reaches("Connecting"));
    EXPECT_TRUE(window->getDataSourceWidget()->onlineButton()->isChecked());
    EXPECT_TRUE(sent().contains("SETRUNMODE:ONLINE"));
}

TEST_F(DataSourceWiring, ProgressDialogFollowsTheControllersRunLines) {
    build();
    AnalysisProgressDialog *progress = window->getProgressDialog();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isHidden());
    send("START_ACQUISITION");
    send("STOP_ACQUISITION");
    // What is awaited is the timer that delays the dialog, not the dialog itself. It has to be
    // running here, or the check after endAnalysis() would prove nothing.
    EXPECT_TRUE(waitUntil([&] { return progress->showTimer()->isActive(); }));
    emit window->getStateMachine().endAnalysis();
    EXPECT_FALSE(progress->showTimer()->isActive());
    QSignalSpy breaks(progress, &QProgressDialog::canceled);
    // click() needs an enabled button but not a visible one, so the break can be tested without
    // the dialog on screen.
    progress->findChild<QPushButton *>()->click(); // "Break"
    EXPECT_EQ(breaks.count(), 1);
}

} // namespace
