/*
 * Checks the tree model behind the jobs view: its indexes, the rules for dropping steps, which
 * changes count as worth saving, and how a run's status finds its rows. Most tests share one small
 * tree and address it by row and parent, where an invalid parent means the root, which is not a
 * row itself. A move is a drop that inserts copies followed by a removal of the originals, so the
 * two halves are also tested apart.
 */
#include "JobsFixture.h"

#include "jobs/JobState.h"
#include "jobs/JobsMimeData.h"
#include "jobs/JobsModel.h"

#include <QSignalSpy>
#include <QFinalState>
#include <QStateMachine>

#include <gtest/gtest.h>

#include <memory>

namespace {

class JobsModelTest : public ::testing::Test {
protected:
    JobsModelTest() {
        // start, repeat [sleep, stop], group []
        model.setRoot(job({step(JobType::CmdStart),
                           step(JobType::Repeat, 2, {step(JobType::Sleep, 5), step(JobType::CmdStop)}),
                           step(JobType::Sequential, QStringLiteral("g"))}));
    }
    QModelIndex at(int row, const QModelIndex &parent = {}) { return model.index(row, 0, parent); }
    std::unique_ptr<QMimeData> drag(const QModelIndexList &indexes) {
        // The mime data is newly made for the caller, who has to delete it.
        return std::unique_ptr<QMimeData>(model.mimeData(indexes));
    }
    // What the view does for a move: drop, then remove the originals.
    bool move(const QModelIndex &from, const QModelIndex &to, int row = -1) {
        // The drop may insert rows above the source. A step dragged from row 2 to row 0 sits at
        // row 3 afterwards, and a plain index would still say 2 and remove the wrong one.
        const QPersistentModelIndex source(from);
        auto data = drag({from});
        if (!model.dropMimeData(data.get(), Qt::MoveAction, row, 0, to))
            return false;
        return model.removeRows(source.row(), 1, source.parent());
    }
    QString shown(const QModelIndex &index) { return index.data(Qt::DisplayRole).toString(); }

    JobsModel model;
};

TEST_F(JobsModelTest, TreeShape) {
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.rowCount(at(1)), 2);
    EXPECT_FALSE(model.parent(at(1)).isValid());
    EXPECT_EQ(model.parent(at(1, at(1))), at(1));
    // Rows run from 0 to 2 and there is a single column, so both requests give an invalid index.
    EXPECT_FALSE(model.index(3, 0).isValid());
    EXPECT_FALSE(model.index(0, 1).isValid());
    EXPECT_EQ(model.rowCount(model.index(0, 0).siblingAtColumn(0)), 0);
    // The invalid index takes drops, which is how a step gets to the top level, but the root
    // itself cannot be dragged.
    EXPECT_TRUE(model.flags({}) & Qt::ItemIsDropEnabled);
    EXPECT_FALSE(model.flags({}) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(model.flags(at(0)) & Qt::ItemIsEditable);
    EXPECT_EQ(model.supportedDropActions(), Qt::MoveAction);
}

TEST_F(JobsModelTest, DropChecks) {
    auto two = drag({at(0), at(2)});
    EXPECT_FALSE(model.canDropMimeData(two.get(), Qt::MoveAction, -1, 0, at(0))) << "onto Start";
    // The target is the sleep inside the repeat, which takes no children, just like the start.
    EXPECT_FALSE(model.canDropMimeData(two.get(), Qt::MoveAction, -1, 0, at(0, at(1))));
    EXPECT_FALSE(model.canDropMimeData(two.get(), Qt::MoveAction, -1, 1, {}));
    EXPECT_TRUE(model.canDropMimeData(two.get(), Qt::MoveAction, -1, 0, at(1)));
    QMimeData foreign;
    // Data from elsewhere carries no steps and must be refused by the check and by the drop
    // itself.
    EXPECT_FALSE(model.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, {}));
    EXPECT_FALSE(model.dropMimeData(&foreign, Qt::MoveAction, -1, 0, {}));
    auto repeat = drag({at(1)});
    EXPECT_FALSE(model.canDropMimeData(repeat.get(), Qt::MoveAction, -1, 0, at(1)))
        << "into itself";
    // The same repeat may go into the group beside it, so it is the target that decides.
    EXPECT_TRUE(model.canDropMimeData(repeat.get(), Qt::MoveAction, -1, 0, at(2)));
    // An ignored drop reports success but inserts nothing.
    EXPECT_TRUE(model.dropMimeData(repeat.get(), Qt::IgnoreAction, -1, 0, {}));
    EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(JobsModelTest, MoveLeavesAFreshCopyAndRemovesTheOriginal) {
    // Marks the original as finished; the text checked after the move has no mark, so the copy
    // does not inherit the status.
    model.setData(at(0), {}, JobFinishedRole);
    QSignalSpy savable(&model, &JobsModel::savableChanges);
    ASSERT_TRUE(move(at(0), at(1)));
    // With the start gone from the top, the repeat moves up to row 0 and holds sleep, stop and
    // start.
    EXPECT_EQ(model.rowCount(), 2);
    ASSERT_EQ(model.rowCount(at(0)), 3);
    EXPECT_EQ(shown(at(2, at(0))), QStringLiteral("Start "));
    // The insert and the removal each report a change.
    EXPECT_GE(savable.count(), 2);

    auto two = drag({at(0, at(0)), at(1, at(0))});
    // This drop is not followed by a removal, so the top level grows from 2 to 4. Row -1 appends,
    // and the copies keep the order in which they were dragged.
    ASSERT_TRUE(model.dropMimeData(two.get(), Qt::MoveAction, -1, 0, {}));
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(shown(at(2)), QStringLiteral("Sleep 0.005 s "));
    EXPECT_EQ(shown(at(3)), QStringLiteral("Stop "));
}

TEST_F(JobsModelTest, OnlySettingsAndStructureAreSavableChanges) {
    QSignalSpy savable(&model, &JobsModel::savableChanges);
    QSignalSpy changed(&model, &JobsModel::dataChanged);
    // Run status has to repaint the row but must not make the job count as edited.
    EXPECT_TRUE(model.setData(at(0), {}, JobActiveRole));
    EXPECT_TRUE(model.setData(at(0), QStringLiteral("x"), JobErrorRole));
    EXPECT_EQ(savable.count(), 0);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(model.setData(at(1), 7, JobDataRole));
    EXPECT_EQ(savable.count(), 1);
    // The sleep has no second setting, so the write is refused and no change reported.
    EXPECT_FALSE(model.setData(at(0, at(1)), 1, JobDataRole + 1));
    EXPECT_EQ(savable.count(), 1);
    // A refused insert leaves the step with the caller, so it needs an owner here.
    std::unique_ptr<JobItem> refused(step(JobType::CmdStop));
    EXPECT_FALSE(model.insertRows(0, {refused.get()}, at(0))) << "the caller keeps it";
    // Five rows from row 1 reach past the end; the request is refused whole instead of removing
    // the two that exist.
    EXPECT_FALSE(model.removeRows(1, 5));
    EXPECT_EQ(savable.count(), 1);
    auto *stop = step(JobType::CmdStop);
    EXPECT_TRUE(model.appendRow(stop, at(2)));
    EXPECT_TRUE(model.removeRows(0, 1));
    // The setting, the append and the removal make three.
    EXPECT_EQ(savable.count(), 3);
    // Replacing the whole tree is a load, not an edit, so the count stays.
    model.setRoot(job({}));
    EXPECT_EQ(savable.count(), 3);
}

TEST(JobsModelStatus, StatusOfARemovedStepIsDropped) {
    JobsModel model;
    model.setRoot(job({step(JobType::Sleep, 1),
                       step(JobType::Sequential, QStringLiteral("g"), {step(JobType::Sleep, 1)}),
                       step(JobType::Sleep, 1)}));
    QStateMachine machine;
    // The states are built while the model still has three steps; the group is removed afterwards,
    // so the machine runs a state whose step no longer exists.
    JobState *root = model.createJobState(nullptr, {}, nullptr);
    machine.addState(root);
    machine.setInitialState(root);
    // The machine reports its end only on entering a top-level final state, so the root needs this
    // way out.
    root->addTransition(root, &QState::finished, new QFinalState(&machine));
    model.removeRows(1, 1);
    QSignalSpy finished(&machine, &QStateMachine::finished);
    machine.start();
    ASSERT_TRUE(waitUntil([&finished] { return !finished.isEmpty(); }));
    ASSERT_EQ(model.rowCount(), 2);
    // The last sleep moved from row 2 to row 1. Its check mark must follow it there, while the
    // status of the removed steps is dropped.
    for (int row = 0; row < 2; ++row)
        EXPECT_TRUE(model.index(row, 0).data().toString().endsWith(QChar(0x2713)));
}

} // namespace
