/*
 * Drives the jobs panel as a user would, with clicks and typed keys, and compares the buttons, the
 * tree and the chooser with the manager's state. The panel, the manager and a stub hub are wired
 * together once per test, around a temporary project that holds one job. Dialogs block the click
 * that opens them, so the code that answers a dialog is always queued first and runs inside the
 * dialog's own event loop. Changes made in the panel are then read back from the model or from the
 * manager's loaded path.
 */
#include "JobsFixture.h"

#include "jobs/JobsDockWidget.h"
#include "jobs/JobsMachine.h"
#include "jobs/JobsManager.h"
#include "jobs/JobsModel.h"
#include "jobs/JobsWidget.h"
#include "jobs/SelectComboBox.h"
#include "jobs/io/JobFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the action on the next modal dialog once it shows.
void onNextDialog(const std::function<void(QWidget *)> &action) {
    // Tries again every 10 ms until a modal dialog is active. The action is copied along, but
    // whatever it captures by reference must live until it has run.
    QTimer::singleShot(10, [action] {
        if (QWidget *dialog = QApplication::activeModalWidget())
            return action(dialog);
        onNextDialog(action);
    });
}

void answerBox(QWidget *dialog, QMessageBox::StandardButton button, QString *title) {
    auto *box = qobject_cast<QMessageBox *>(dialog);
    // Another kind of dialog fails the test here instead of being answered by mistake.
    ASSERT_TRUE(box);
    *title = box->windowTitle();
    box->button(button)->click();
}

class JobsWidgetTest : public ::testing::Test {
protected:
    JobsWidgetTest() {
        manager.setProjectFolderPath(project.path());
        manager.setCommandsApi(&hub);
        // The job's name differs from its file name, so a test can tell which of the two the
        // chooser shows. The file must exist before the panel gets its manager, or the chooser
        // would have nothing to list.
        JobFile(path("a.mjf")).init(QStringLiteral("Alpha"));
        panel.setManager(&manager);
        tree = panel.findChild<QTreeView *>(QStringLiteral("treeView"));
    }
    QString path(const char *name) const { return project.filePath(QString::fromLatin1(name)); }
    QPushButton *button(const char *name) {
        return panel.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // One digit per button in the order play, stop, pause, add, remove, save, so 100100 means that
    // play and add are enabled.
    QString enabledButtons() {
        QString states;
        for (const char *name : {"playButton", "stopButton", "pauseButton", "addButton",
                                 "removeButton", "saveButton"})
            states += button(name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return states;
    }
    void select(int row, const QModelIndex &parent = {}) {
        tree->selectionModel()->select(manager.model()->index(row, 0, parent),
                                       QItemSelectionModel::ClearAndSelect);
    }

    QTemporaryDir project;
    StubHub hub;
    JobsManager manager;
    // Declared after the manager and so destroyed before it, as the panel works on the manager it
    // was given.
    JobsWidget panel;
    QTreeView *tree = nullptr;
};

TEST_F(JobsWidgetTest, ButtonsFollowStatusLoadAndSelection) {
    EXPECT_EQ(enabledButtons(), QStringLiteral("100000")) << "no job loaded";
    ASSERT_TRUE(manager.load(path("a.mjf")));
    // With nothing selected a step can still be added at the top level, but there is nothing to
    // remove.
    EXPECT_EQ(enabledButtons(), QStringLiteral("100100"));
    manager.model()->appendRow(step(JobType::Sleep, 60000));
    manager.model()->appendRow(step(JobType::Repeat, 2));
    // The added rows are unsaved changes, so save lights up as well.
    EXPECT_EQ(enabledButtons(), QStringLiteral("100101"));
    select(0);
    EXPECT_EQ(enabledButtons(), QStringLiteral("100011")) << "a sleep takes no step";
    select(1);
    // A repeat takes steps, so add is enabled again along with remove.
    EXPECT_EQ(enabledButtons(), QStringLiteral("100111"));

    QTest::mouseClick(button("playButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return manager.machine()->status() == JobsMachine::Running; }));
    // During a run the job is locked: add and remove go off although a step is selected, and the
    // tree opens no editors. Save stays on because the rows are still unsaved.
    EXPECT_EQ(enabledButtons(), QStringLiteral("011001"));
    EXPECT_EQ(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
    QTest::mouseClick(button("pauseButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return manager.machine()->status() == JobsMachine::Paused; }));
    // A paused job can be resumed or stopped, but it remains locked.
    EXPECT_EQ(enabledButtons(), QStringLiteral("110001"));
    QTest::mouseClick(button("stopButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return manager.machine()->status() == JobsMachine::Stopped; }));
    // Stopping unlocks the tree again.
    EXPECT_TRUE(tree->dragEnabled());
}

TEST_F(JobsWidgetTest, AddGoesUnderTheSelectedStepAndRemoveTakesSubtrees) {
    ASSERT_TRUE(manager.load(path("a.mjf")));
    manager.model()->appendRow(step(JobType::Repeat, 2, {step(JobType::CmdStop)}));
    select(0);
    onNextDialog([](QWidget *dialog) {
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("jobsList"));
        // Item views take their mouse events on the viewport, and visualItemRect is given in its
        // coordinates. Item 3 is the start, as the text below confirms.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(3)).center());
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    QTest::mouseClick(button("addButton"), Qt::LeftButton);
    const QModelIndex repeat = manager.model()->index(0, 0);
    // The new step lands behind the stop that the repeat already held.
    ASSERT_EQ(manager.model()->rowCount(repeat), 2);
    EXPECT_EQ(manager.model()->index(1, 0, repeat).data().toString(), QStringLiteral("Start "));

    // Selects a step together with its parent. Removing the parent takes the child with it, so the
    // removal must not trip over a row that has gone in the meantime.
    tree->selectionModel()->select(manager.model()->index(1, 0, repeat), QItemSelectionModel::Select);
    tree->selectionModel()->select(repeat, QItemSelectionModel::Select);
    QTest::mouseClick(button("removeButton"), Qt::LeftButton);
    EXPECT_EQ(manager.model()->rowCount(), 0);
    EXPECT_TRUE(button("saveButton")->isEnabled());
    QTest::mouseClick(button("saveButton"), Qt::LeftButton);
    EXPECT_FALSE(button("saveButton")->isEnabled());
}

TEST_F(JobsWidgetTest, NewAsksBeforeOverwritingAndLoadsTheNewJob) {
    auto *chooser = panel.findChild<SelectComboBox *>(QStringLiteral("selectComboBox"));
    ASSERT_EQ(chooser->count(), 5) << "empty, Alpha, separator, New..., Load...";
    EXPECT_EQ(chooser->itemText(1), QStringLiteral("Alpha"));
    QString title;
    onNextDialog([&title](QWidget *dialog) {
        // The name "a" leads to a.mjf, which exists. The answer to the question that follows is
        // queued before accept(), since that box blocks until it is answered.
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("nameLineEdit")),
                         QStringLiteral("a"));
        onNextDialog([&title](QWidget *box) { answerBox(box, QMessageBox::No, &title); });
        qobject_cast<QDialog *>(dialog)->accept();
    });
    panel.onNewButtonClicked();
    EXPECT_EQ(title, QStringLiteral("Job file exists"));
    // Refusing to overwrite must not load the existing job either.
    EXPECT_TRUE(manager.loadedPath().isEmpty());

    onNextDialog([](QWidget *dialog) {
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("nameLineEdit")),
                         QStringLiteral("Night run"));
        qobject_cast<QDialog *>(dialog)->accept();
    });
    panel.onNewButtonClicked();
    // The space in the name becomes a hyphen in the file name, while the chooser keeps the name as
    // typed.
    EXPECT_EQ(manager.loadedPath(), path("Night-run.mjf"));
    EXPECT_EQ(chooser->currentText(), QStringLiteral("Night run"));
}

TEST_F(JobsWidgetTest, SaveFailureIsReported) {
    ASSERT_TRUE(manager.load(path("a.mjf")));
    manager.model()->appendRow(step(JobType::CmdStop));
    // A folder in the file's place cannot be written, not even by root.
    ASSERT_TRUE(QFile::remove(path("a.mjf")));
    ASSERT_TRUE(QDir(project.path()).mkdir(QStringLiteral("a.mjf")));
    QString title;
    onNextDialog([&title](QWidget *box) { answerBox(box, QMessageBox::Ok, &title); });
    QTest::mouseClick(button("saveButton"), Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("Save error"));
    // The changes are still not on disk, so the user must be able to try again.
    EXPECT_TRUE(button("saveButton")->isEnabled());
}

// The editor opens on a double-click; OK stores, Cancel keeps the step.
TEST_F(JobsWidgetTest, DoubleClickOpensTheEditorAndOnlyOkStores) {
    ASSERT_TRUE(manager.load(path("a.mjf")));
    manager.model()->appendRow(step(JobType::Sleep, 1500));
    panel.show();
    // The same value is typed in both rounds, so the button alone decides between 1500 and 4000.
    for (auto answer : {QDialogButtonBox::Cancel, QDialogButtonBox::Ok}) {
        const QRect row = tree->visualRect(manager.model()->index(0, 0));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, row.center());
        auto *seconds = tree->findChild<QDoubleSpinBox *>(QStringLiteral("nDoubleSpinBox"));
        ASSERT_TRUE(seconds);
        // The model holds milliseconds and the editor shows seconds: 1500 becomes 1.5, and the 4
        // typed below is stored as 4000.
        EXPECT_DOUBLE_EQ(seconds->value(), 1.5);
        // Typing has to replace the old value, not add a digit to it.
        seconds->selectAll();
        QTest::keyClicks(seconds, QStringLiteral("4"));
        // The view commits when the dialog hides, then lets the editor go:
        // once it is gone, whatever it stored is in the model.
        QPointer<QWidget> editor = seconds->window();
        editor->findChild<QDialogButtonBox *>()->button(answer)->click();
        ASSERT_TRUE(waitUntil([&editor] { return editor.isNull(); }));
        EXPECT_EQ(manager.model()->index(0, 0).data(JobDataRole).toInt(),
                  answer == QDialogButtonBox::Ok ? 4000 : 1500);
        // Puts the first value back, so that a round does not depend on the answer given before
        // it.
        manager.model()->setData(manager.model()->index(0, 0), 1500, JobDataRole);
    }
}

TEST(JobsDock, ClosingSignals) {
    // The panel has no manager here, so the dock must open and close without one.
    JobsDockWidget dock(nullptr, new JobsWidget);
    EXPECT_EQ(dock.windowTitle(), QStringLiteral("Jobs"));
    QSignalSpy closed(&dock, &JobsDockWidget::closed);
    dock.show();
    dock.close();
    EXPECT_EQ(closed.count(), 1);
}

} // namespace
