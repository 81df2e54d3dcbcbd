/*
 * Runs DataSourceWidget on a project folder filled with empty files and checks which recorded runs
 * it offers, what loading one writes to the configuration, and which signals go out. The fixture
 * connects the widget's signals to lambdas that append short strings to one list, so a single
 * comparison covers both the signals and their order. Report texts collect separately in
 * `reports`. Tests call setEnablements() after changing boards or folders and before using the
 * buttons, since it brings the choices up to date.
 */
#include "StoreFixture.h"
#include "TestProject.h"

#include "widgets/DataSourceDockWidget.h"
#include "widgets/DataSourceWidget.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <functional>

namespace {

class DataSource : public StoreFixture {
protected:
    // The files have no content, so folder and file names alone decide where a run appears. run1
    // has a buffer and a list, run2 has spectra, run3 has only a count rate graph, and run4 is
    // empty and must not turn up in any tree. The signals are connected before a test first calls
    // the widget, so nothing a test triggers is missed.
    DataSource() {
        touch("DAQ/run1/OFFLINE/run.b5d");
        touch("DAQ/run1/RAW/Data_1.csv");
        touch("DAQ/run1/raw/Data_2.csv"); // not a level folder
        touch("DAQ/run2/FILTERED/CH0@Board_7_EspectrumF_run2.txt");
        touch("DAQ/run2/FILTERED/CH0@Board_7_PSD_EspectrumF_run2.txt");
        touch("DAQ/run2/FILTERED/ch1@B_PSDspectrumF.n42");
        touch("DAQ/run3/OTHER/ch0@A_MCSgraph_run3.csv");
        QDir(project.path()).mkpath("DAQ/run4");
        QObject::connect(&widget, &DataSourceWidget::setRunningMode,
                         [this](int m) { emitted << QString("mode %1").arg(m); });
        QObject::connect(&widget, &DataSourceWidget::setOfflineMode,
                         [this](int k) { emitted << QString("kind %1").arg(k); });
        QObject::connect(&widget, &DataSourceWidget::setOfflineRunName,
                         [this] { emitted << "run"; });
        QObject::connect(&widget, &DataSourceWidget::setOfflineListLevel,
                         [this](const QString &l) { emitted << "level " + l; });
        QObject::connect(&widget, &DataSourceWidget::setOfflineSpectrumType,
                         [this](const QString &t) { emitted << "type " + t; });
        QObject::connect(&widget, &DataSourceWidget::setOfflineSpectrumBrdCh,
                         [this](const QString &b, const QString &c) {
                             emitted << "board " + b + " channel " + c;
                         });
    }
    void touch(const QString &name) {
        const QString path = project.file(name);
        // Opening a QFile for writing does not create missing folders, so the parent path is made
        // first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Column 0 of every item, depth-first, indented by level.
    QStringList offlineTree() const {
        QStringList rows;
        // A std::function, because the lambda has to call itself by name. Each level adds two
        // spaces: a type item at depth 2 reads "    E".
        std::function<void(const QTreeWidgetItem *, int)> walk = [&](const QTreeWidgetItem *i,
                                                                     int depth) {
            rows << QString(depth * 2, ' ') + i->text(0);
            for (int c = 0; c < i->childCount(); ++c)
                walk(i->child(c), depth + 1);
        };
        for (int t = 0; t < widget.offlineTree()->topLevelItemCount(); ++t)
            walk(widget.offlineTree()->topLevelItem(t), 0);
        return rows;
    }
    // Gives the first exact match at any depth, or null if there is none, so callers use texts
    // that occur once in the current tree.
    QTreeWidgetItem *find(const QString &text) const {
        const auto items =
            widget.offlineTree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.first();
    }
    void chooseOffline(QRadioButton *kind) {
        // Must come before the clicks, because click() does nothing on a disabled button.
        widget.setEnablements();
        widget.offlineButton()->click();
        kind->click();
        // Choosing offline can check a kind and emit by itself, so both logs are emptied only
        // after the last click; the test then sees just what it causes.
        emitted.clear();
        reports.clear();
    }

    // Declared before the widget, so the project is set up when the widget is constructed and
    // outlives it.
    TestProject project{config};
    DataSourceWidget widget;
    QStringList emitted;
};

TEST_F(DataSource, RecordedRunsAreFoundByKindLevelAndPattern) {
    EXPECT_TRUE(widget.atLeastOneBuffer());
    EXPECT_TRUE(widget.atLeastOneList());
    EXPECT_TRUE(widget.atLeastOneSpectrum());
    chooseOffline(widget.buffersButton());
    EXPECT_EQ(offlineTree(), (QStringList{"run1"}));
    chooseOffline(widget.listsButton());
    EXPECT_EQ(offlineTree(), (QStringList{"run1", "  RAW"}));
    chooseOffline(widget.spectraButton());
    // Spectra are grouped by run, level and type. The PSD_E file also has "EspectrumF" in its
    // name, yet it must be listed under PSD_E and not under E.
    EXPECT_EQ(offlineTree(),
              (QStringList{"run2", "  FILTERED", "    E", "      CH0@Board_7_EspectrumF_run2.txt",
                           "    PSD", "      ch1@B_PSDspectrumF.n42", "    PSD_E",
                           "      CH0@Board_7_PSD_EspectrumF_run2.txt", "run3", "  OTHER",
                           "    MCS", "      ch0@A_MCSgraph_run3.csv"}));
    EXPECT_FALSE(find("run2")->text(1).isEmpty()); // last modified
    EXPECT_TRUE(find("E")->text(1).isEmpty());
}

TEST_F(DataSource, CountRateFilesAloneDoNotEnableTheSpectraChoice) {
    // Only the MCS graph of run3 and the empty run4 remain. The one buffer and the one list went
    // with run1, so no offline kind is left and the offline button is disabled.
    for (const char *run : {"run1", "run2"})
        QDir(project.file("DAQ/") + run).removeRecursively();
    EXPECT_FALSE(widget.atLeastOneSpectrum());
    EXPECT_FALSE(widget.atLeastOneList());
    widget.setEnablements();
    EXPECT_FALSE(widget.offlineButton()->isEnabled());
}

TEST_F(DataSource, LoadingAListLevelOrASpectrumStoresAndAnnouncesIt) {
    chooseOffline(widget.listsButton());
    widget.offlineLoadSelectedItem(find("run1")); // not a leaf
    EXPECT_TRUE(emitted.isEmpty());
    // A double click and the load button, used further down, must lead to the same loading as
    // offlineLoadSelectedItem().
    widget.offlineItem_doubleClicked(find("RAW"), 0);
    EXPECT_EQ(widget.loadedFile()->text(), "run1\\RAW");
    EXPECT_EQ(config.offlineRunName, "run1");
    EXPECT_EQ(config.offlineFilterLevel, RAW);
    EXPECT_EQ(emitted, (QStringList{"run", "level RAW"}));

    chooseOffline(widget.spectraButton());
    widget.offlineTree()->setCurrentItem(find("CH0@Board_7_EspectrumF_run2.txt"));
    widget.loadFile_clicked();
    EXPECT_EQ(widget.loadedFile()->text(), "run2\\FILTERED\\E\\CH0@Board_7_EspectrumF_run2.txt");
    EXPECT_EQ(config.offlineSpectrumFile, "CH0@Board_7_EspectrumF_run2.txt");
    EXPECT_EQ(config.offlinePlotType, ENERGY);
    EXPECT_EQ(config.offlineFilterLevel, FILTERED);
    // The stored channel keeps the board label, while the signal below carries the two parts split
    // at the "@".
    EXPECT_EQ(config.offlineChannel, "CH0@Board_7");
    // A spectrum stores its filter level but, unlike a list, sends no level signal.
    EXPECT_EQ(emitted, (QStringList{"run", "type E", "board Board_7 channel CH0"}));

    emitted.clear();
    // The spectrum loaded before left FILTERED here; a different value shows that the graph really
    // leaves the level alone.
    config.offlineFilterLevel = UNFILTERED;
    widget.offlineLoadSelectedItem(find("ch0@A_MCSgraph_run3.csv"));
    EXPECT_EQ(config.offlinePlotType, MCS);
    EXPECT_EQ(config.offlineFilterLevel, UNFILTERED); // a graph keeps the list level
    EXPECT_EQ(emitted, (QStringList{"run", "type MCS", "board A channel ch0"}));
}

TEST_F(DataSource, BoardLabelsEndAtTheShortNameOrTheSpectrumWord) {
    chooseOffline(widget.spectraButton());
    struct Case {
        QString file, board, channel;
    };
    for (const Case &c : QList<Case>{{"CH0@Board_7_PSD_EspectrumR.txt", "Board_7", "CH0"},
                                     {"ch1@B_PSDspectrumF.n42", "B", "ch1"},
                                     {"noAt_EspectrumR.txt", "", "noAt_EspectrumR.txt"},
                                     {"c@Long_board_x_TOFspectrum.txt", "Long_board_x", "c"}}) {
        // A detached run, level, type and file chain with the same depth as the real tree. The
        // type item says E for all the files, so the PSD and TOF names must give their board
        // without a matching type above them.
        QTreeWidgetItem parent(QStringList{"E"});
        QTreeWidgetItem level(QStringList{"RAW"});
        QTreeWidgetItem run(QStringList{"run9"});
        run.addChild(&level);
        level.addChild(&parent);
        // On the heap, because its parent item deletes it.
        auto *leaf = new QTreeWidgetItem(QStringList{c.file});
        parent.addChild(leaf);
        emitted.clear();
        widget.offlineLoadSelectedItem(leaf);
        // The board signal is the last one of a load, after the run and the type.
        EXPECT_EQ(emitted.last(), "board " + c.board + " channel " + c.channel)
            << c.file.toStdString();
        // A QTreeWidgetItem deletes its children when destroyed, and `run` is destroyed first.
        // Without detaching the stack items it would delete `level`, and `level` would delete
        // `parent`.
        level.takeChild(0);
        run.takeChild(0);
    }
}

TEST_F(DataSource, OnlineTreeShowsTheBoardsAndPicksARunningMode) {
    config.boards[1]->active = false;
    widget.setEnablements();
    widget.updateOnlineTreeWidget();
    QTreeWidget *tree = widget.onlineTree();
    // Asserted, since topLevelItem() returns null for a missing row and the lines below
    // dereference it.
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "Connected - Enabled");
    EXPECT_EQ(tree->topLevelItem(0)->foreground(1).color(), QColor(Qt::darkGreen));
    EXPECT_EQ(tree->topLevelItem(1)->text(1), "Connected - Disabled");
    EXPECT_TRUE(widget.onlineButton()->isChecked());
    // Nobody clicked: with a connected board the update itself checks online and announces mode 0.
    EXPECT_EQ(emitted, (QStringList{"mode 0"}));
    EXPECT_TRUE(reports.contains("SETOFFLINERUN:NULL\n"));

    // Reports of boards: an unknown identifier changes no row.
    widget.updateBoardStatusOnlineTreeWidget("unknown", false);
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "Connected - Enabled");
    widget.updateBoardStatusOnlineTreeWidget("A", false);
    widget.updateBoardStatusOnlineTreeWidget("B", false);
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "Disconnected");
    EXPECT_EQ(tree->topLevelItem(0)->foreground(1).color(), QColor(Qt::red));
    EXPECT_FALSE(widget.onlineButton()->isEnabled());
    // The board is still inactive, so its old text returns. One connected board, even a disabled
    // one, is enough to make online available again.
    widget.updateBoardStatusOnlineTreeWidget("B", true);
    EXPECT_EQ(tree->topLevelItem(1)->text(1), "Connected - Disabled");
    EXPECT_TRUE(widget.onlineButton()->isEnabled());
}

TEST_F(DataSource, NothingToChooseReportsAnUnsetRunningMode) {
    // Without a connected board and without recorded data neither mode can be chosen.
    for (DPPBoard *board : config.boards)
        board->connected = false;
    QDir(project.file("DAQ")).removeRecursively();
    widget.setEnablements();
    reports.clear();
    widget.updateOnlineTreeWidget();
    EXPECT_EQ(reports, "SETRUNMODE:null\n");
    EXPECT_FALSE(widget.onlineButton()->isChecked());
    EXPECT_FALSE(widget.offlineButton()->isChecked());
}

TEST_F(DataSource, EnablementFollowsTheProjectAndTheChoices) {
    widget.setEnablements();
    widget.offlineButton()->click(); // the first kind with data is checked for the user
    EXPECT_TRUE(widget.buffersButton()->isChecked());
    EXPECT_TRUE(emitted.contains("kind 0"));
    EXPECT_TRUE(widget.realtimeBox()->isEnabled());
    EXPECT_TRUE(widget.offlineTree()->isEnabled());
    EXPECT_FALSE(widget.onlineTree()->isEnabled());
    reports.clear();
    widget.realtimeBox()->setChecked(true);
    EXPECT_EQ(reports, "SETOFFLINEREALTIME:true\n");

    emitted.clear();
    // Without a project the whole widget is disabled and its choices are unchecked, which must not
    // look like a user's choice: no signal may go out.
    config.projectFolder.reset();
    widget.setEnablements();
    EXPECT_FALSE(widget.isEnabled());
    EXPECT_FALSE(widget.offlineButton()->isChecked());
    EXPECT_FALSE(widget.buffersButton()->isChecked());
    EXPECT_TRUE(emitted.isEmpty());
    EXPECT_FALSE(widget.atLeastOneBuffer());
}

TEST_F(DataSource, DockTellsWhenItIsClosed) {
    // Not deleted here: as the dock's widget it becomes a child of the dock and is destroyed with
    // it.
    auto *panel = new DataSourceWidget;
    DataSourceDockWidget dock(nullptr, panel);
    EXPECT_EQ(dock.windowTitle(), "Run data source");
    EXPECT_EQ(dock.widget(), panel);
    QSignalSpy closed(&dock, &DataSourceDockWidget::closed);
    dock.show();
    dock.close();
    EXPECT_EQ(closed.count(), 1);
}

} // namespace
