// Shows the jobs panel (or the set-parameters editor) in the state a
// person should look at, then photographs the screen with ImageMagick's
// import. Run under xvfb-run through jobs-screenshots.sh.

#include "JobsFixture.h"

#include "jobs/CmdSetParametersJobEditor.h"
#include "jobs/JobsDelegate.h"
#include "jobs/JobsMachine.h"
#include "jobs/JobsManager.h"
#include "jobs/JobsModel.h"
#include "jobs/JobsWidget.h"
#include "jobs/io/JobFile.h"

#include <QApplication>
#include <QProcess>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>

namespace {

// Returns a new tree that the caller owns. The root is not shown as a row, so "Prepare" and the
// repeat are the top-level rows.
JobItem *sampleJob() {
    auto *set = step(JobType::CmdSetParameters);
    set->setData(QStringLiteral("jobA"), JobDataRole);
    set->setData(QStringLiteral("TRUE"), JobDataRole + 1);
    return step(
        JobType::Sequential, QStringLiteral("Night runs"),
        {step(JobType::Sequential, QStringLiteral("Prepare"), {set}),
         step(JobType::Repeat, 3,
              {step(JobType::CmdStart), step(JobType::Sleep, 60000), step(JobType::CmdStop)})});
}

bool photograph(const QString &file) {
    // Lets the event loop run so that the windows are painted before the program blocks on the
    // outside process. A process that cannot start or crashes gives a negative code, which counts
    // as failure too.
    QTest::qWait(300);
    return QProcess::execute(QStringLiteral("import"),
                             {QStringLiteral("-window"), QStringLiteral("root"), file}) == 0;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s running|failed|set-parameters OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);

    QTemporaryDir project;
    const QString path = project.filePath(QStringLiteral("night.mjf"));
    JobFile file(path);
    // The tree is needed just for writing the file. The manager then loads its own copy, so the
    // panel shows a job that has been through saving and loading.
    std::unique_ptr<JobItem> root(sampleJob());
    if (!file.write(root.get()))
        return 1;

    StubHub hub;
    hub.actLikeBench();
    JobsManager manager;
    manager.setCommandsApi(&hub);
    manager.setProjectFolderPath(project.path());
    if (!manager.load(path))
        return 1;
    JobsWidget panel;
    panel.setManager(&manager);
    panel.resize(420, 520);
    panel.show();
    auto *tree = panel.findChild<QTreeView *>(QStringLiteral("treeView"));
    // Works on the rows present now, so it has to come after the load.
    tree->expandAll();

    if (mode == QLatin1String("set-parameters")) {
        JobsDelegate delegate;
        // Row 0 of row 0 is the set-parameters step inside "Prepare".
        const QModelIndex set = manager.model()->index(0, 0, manager.model()->index(0, 0));
        // With no parent the editor is a window of its own. It is therefore placed in screen
        // coordinates and deleted by hand once the picture is taken.
        QWidget *editor = delegate.createEditor(nullptr, QStyleOptionViewItem(), set);
        delegate.setEditorData(editor, set);
        // Below the step it edits, as when opened by a double-click there.
        tree->setCurrentIndex(set);
        editor->move(tree->viewport()->mapToGlobal(tree->visualRect(set).bottomLeft()) +
                     QPoint(60, 8));
        editor->show();
        const bool ok = photograph(output);
        delete editor;
        return ok ? 0 : 1;
    }
    int starts = 0;
    // Keeps the bench's own answer, so that the failing hook can still use it for the first pass.
    const auto bench = hub.onStart;
    if (mode == QLatin1String("failed")) {
        // The second pass's start would overwrite a run folder; no long sleep.
        hub.onStart = [&] {
            if (++starts == 2)
                return emit hub.CannotOverwrite();
            bench();
        };
        // Child 1 of the root is the repeat and its child 1 is the sleep. Its minute is set to 0
        // before play, or the second start would come that much later.
        manager.model()->root()->child(1)->child(1)->setData(0, JobDataRole);
    }
    manager.play();
    // Play merely sets the run going, and the status is still Stopped at first. Asking for a hub
    // call as well keeps the picture from being taken before the job has begun. For "running", a
    // last call of CmdStart means the job is at the start or in the sleep that follows it.
    waitUntil([&] {
        return mode == QLatin1String("running")
                   ? manager.machine()->status() == JobsMachine::Running && !hub.calls.isEmpty() &&
                         hub.calls.last() == QLatin1String("CmdStart")
                   : manager.machine()->status() == JobsMachine::Stopped && !hub.calls.isEmpty();
    });
    tree->expandAll();
    return photograph(output) ? 0 : 1;
}
