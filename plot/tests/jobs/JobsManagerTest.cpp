/*
 * Checks how the manager loads, lists and saves job files, and how it guards unsaved edits. Each
 * test starts with two jobs in a temporary project folder and one outside it, then goes through
 * load, edit and save. Loading over an edited job opens a modal box, so its answer must be set up
 * before the call.
 */
#include "JobsFixture.h"

#include "jobs/JobsManager.h"
#include "jobs/JobsModel.h"
#include "jobs/io/JobFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Answers the next message box with the button, once it shows.
void answerNextBox(QMessageBox::StandardButton button, QString *title) {
    // A modal box blocks its caller but keeps the event loop turning, so the timer fires inside
    // it. Until a message box is active the function arms itself again every 10 ms. The title is
    // read before the click closes the box, and the string must live until then.
    QTimer::singleShot(10, [button, title] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return answerNextBox(button, title);
        *title = box->windowTitle();
        box->button(button)->click();
    });
}

class JobsManagerTest : public ::testing::Test {
protected:
    JobsManagerTest() {
        manager.setProjectFolderPath(project.path());
        // Written in reverse order, so a list in order of creation would fail the test for order
        // by name.
        writeJob(project.filePath(QStringLiteral("b.mjf")), QStringLiteral("B"));
        writeJob(project.filePath(QStringLiteral("A.mjf")), QStringLiteral("A"));
        writeJob(outside.filePath(QStringLiteral("x.mjf")), QStringLiteral("X"));
    }
    static void writeJob(const QString &path, const QString &name) {
        JobFile file(path);
        ASSERT_TRUE(file.init(name));
    }
    void edit() { manager.model()->appendRow(step(JobType::CmdStop)); }

    QTemporaryDir project, outside;
    JobsManager manager;
};

TEST_F(JobsManagerTest, OffersProjectFilesByNameThenRememberedOnes) {
    const QString x = outside.filePath(QStringLiteral("x.mjf"));
    ASSERT_TRUE(manager.load(x));
    ASSERT_TRUE(manager.load(project.filePath(QStringLiteral("b.mjf"))));
    // Loaded a second time, x must still be listed once, and b, which was loaded too, must not
    // appear again after the project files.
    ASSERT_TRUE(manager.load(x));
    EXPECT_EQ(manager.availableJobsPaths(),
              (QStringList{project.filePath("A.mjf"), project.filePath("b.mjf"), x}));
    // A remembered file that no longer exists drops out of the list, leaving the two in the
    // project.
    QFile::remove(x);
    EXPECT_EQ(manager.availableJobsPaths().size(), 2);
}

TEST_F(JobsManagerTest, UnsavedChangesAskBeforeLoading) {
    QSignalSpy unsaved(&manager, &JobsManager::unsavedChangesChanged);
    const QString a = project.filePath(QStringLiteral("A.mjf"));
    ASSERT_TRUE(manager.load(a));
    edit();
    EXPECT_EQ(unsaved.last().at(0).toBool(), true);

    QString title;
    answerNextBox(QMessageBox::No, &title);
    // Answering No makes load return false and keeps both the path and the row added by the edit.
    EXPECT_FALSE(manager.load(project.filePath(QStringLiteral("b.mjf"))));
    EXPECT_EQ(title, QStringLiteral("Discard Unsaved Changes?"));
    EXPECT_EQ(manager.loadedPath(), a);
    EXPECT_EQ(manager.model()->rowCount(), 1);

    answerNextBox(QMessageBox::Yes, &title);
    // A null path unloads the job and counts as success. Without a root there is nothing to save,
    // so save then returns false.
    EXPECT_TRUE(manager.load(QString()));
    EXPECT_EQ(manager.model()->root(), nullptr);
    EXPECT_FALSE(manager.save());
}

TEST_F(JobsManagerTest, SaveWritesTheTreeAndClearsTheFlag) {
    const QString a = project.filePath(QStringLiteral("A.mjf"));
    ASSERT_TRUE(manager.load(a));
    edit();
    // Made after the edit, so the last signal it holds comes from the save.
    QSignalSpy unsaved(&manager, &JobsManager::unsavedChangesChanged);
    ASSERT_TRUE(manager.save());
    EXPECT_EQ(unsaved.last().at(0).toBool(), false);
    // No answer is set up here: a flag still set would open a box and block the test. The one row
    // must now come from the file.
    ASSERT_TRUE(manager.load(a));
    EXPECT_EQ(manager.model()->rowCount(), 1);
}

TEST_F(JobsManagerTest, UnreadableFileKeepsTheLoadedJob) {
    const QString a = project.filePath(QStringLiteral("A.mjf"));
    ASSERT_TRUE(manager.load(a));
    QFile bad(project.filePath(QStringLiteral("bad.mjf")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // This is well-formed XML with no job inside, so it is the content that gets refused; the
    // missing file below fails earlier, on opening.
    bad.write("<MerovixJobsXML version=\"1.0\"/>");
    bad.close();
    EXPECT_FALSE(manager.load(bad.fileName()));
    EXPECT_FALSE(manager.load(project.filePath(QStringLiteral("missing.mjf"))));
    EXPECT_EQ(manager.loadedPath(), a);
    EXPECT_NE(manager.model()->root(), nullptr);
}

} // namespace
