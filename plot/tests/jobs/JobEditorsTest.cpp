/*
 * Drives the job step editors and the job dialogs through their real widgets, with simulated keys
 * and clicks. The editor tests share a fixture that holds a small job model and its delegate: an
 * editor is opened on a row, changed, accepted, and then handed back to the delegate, after which
 * the model is read to see what was stored. The dialog tests need no model and check file names,
 * the path that follows a name, and the choice of a step kind.
 */
#include "JobsFixture.h"

#include "jobs/CleanFileName.h"
#include "jobs/CmdSetParametersJobEditor.h"
#include "jobs/JobSelectionDialog.h"
#include "jobs/JobsDelegate.h"
#include "jobs/JobsModel.h"
#include "jobs/NewJobDialog.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The tests address steps by row number, so the order matters: 0 is the stop, 1 the sleep of 1500
// ms, 2 the endless repeat and 3 the parameter step.
class JobEditorsTest : public ::testing::Test {
protected:
    JobEditorsTest() {
        auto *set = step(JobType::CmdSetParameters);
        // Two of the settings are given values and the others stay unset, which is why the
        // parameter editor opens with two rows.
        set->setData(QStringLiteral("jobA"), JobDataRole);
        set->setData(QStringLiteral("cfg.xml"), JobDataRole + 4);
        model.setRoot(job({step(JobType::CmdStop), step(JobType::Sleep, 1500),
                           step(JobType::Repeat, -1), set}));
    }
    // Does what a view would do: has the delegate create the editor and then load the row's data
    // into it. The result is null if there is no editor or it is of another type.
    template <typename Editor>
    std::unique_ptr<Editor> open(int row) {
        QWidget *editor = delegate.createEditor(nullptr, QStyleOptionViewItem(), model.index(row, 0));
        auto *typed = qobject_cast<Editor *>(editor);
        // The editor has no parent widget, so one of the wrong type has to be freed here.
        if (editor && !typed)
            delete editor;
        if (typed)
            delegate.setEditorData(typed, model.index(row, 0));
        return std::unique_ptr<Editor>(typed);
    }
    QString shown(int row) { return model.index(row, 0).data().toString(); }

    JobsModel model;
    JobsDelegate delegate;
};

TEST_F(JobEditorsTest, StopHasNoEditor) {
    EXPECT_EQ(delegate.createEditor(nullptr, QStyleOptionViewItem(), model.index(0, 0)), nullptr);
    // An invalid index gives no editor either.
    EXPECT_EQ(delegate.createEditor(nullptr, QStyleOptionViewItem(), QModelIndex()), nullptr);
}

TEST_F(JobEditorsTest, SleepInSecondsAndItsLimit) {
    auto editor = open<AbstractJobEditor>(1);
    ASSERT_TRUE(editor);
    auto *seconds = editor->findChild<QDoubleSpinBox *>(QStringLiteral("nDoubleSpinBox"));
    ASSERT_TRUE(seconds);
    // The model stores milliseconds and the editor shows seconds, so 1500 becomes 1.5.
    EXPECT_DOUBLE_EQ(seconds->value(), 1.5);
    // With the old text selected, the typed digits replace it instead of being added to it.
    seconds->selectAll();
    QTest::keyClicks(seconds, QStringLiteral("86400.0"));
    EXPECT_DOUBLE_EQ(seconds->value(), 86400.0);
    // 90,000,000 ms would be 90,000 s; the editor holds it at its limit of 86,400 s, one day.
    editor->setData(90000000, JobDataRole);
    EXPECT_DOUBLE_EQ(seconds->value(), 86400.0);
    seconds->setValue(2.5);
    editor->accept();
    delegate.setModelData(editor.get(), &model, model.index(1, 0));
    EXPECT_EQ(model.index(1, 0).data(JobDataRole).toInt(), 2500);
    // 250 ms is 0.25 s, which the box rounds to its single decimal.
    editor->setData(250, JobDataRole);
    EXPECT_DOUBLE_EQ(seconds->value(), 0.3) << "one decimal";
}

TEST_F(JobEditorsTest, EndlessRepeatOpensAsZero) {
    auto editor = open<AbstractJobEditor>(2);
    ASSERT_TRUE(editor);
    // The stored count is -1, which the spin box shows as 0.
    EXPECT_EQ(editor->findChild<QSpinBox *>(QStringLiteral("nSpinBox"))->value(), 0);
    // A repeat has one setting, so the next role reads as invalid and refuses to be written.
    EXPECT_FALSE(editor->data(JobDataRole + 1).isValid());
    EXPECT_FALSE(editor->setData(1, JobDataRole + 1));
}

TEST_F(JobEditorsTest, SetParametersRowsAndTheirKeys) {
    auto editor = open<CmdSetParametersJobEditor>(3);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->parameterRows().size(), 2);
    EXPECT_EQ(editor->data(JobDataRole).toString(), QStringLiteral("jobA"));
    // An unset parameter reads as a null string, which is distinct from one set to empty text.
    EXPECT_TRUE(editor->data(JobDataRole + 1).toString().isNull());

    // The first row's key is offered to it, not to another row.
    CmdSetParametersJobEditorRow *runId = editor->getParameterRow(QStringLiteral("runId"));
    ASSERT_TRUE(runId);
    CmdSetParametersJobEditorRow *added = editor->addRow();
    for (CmdSetParametersJobEditorRow *row : {runId, added}) {
        auto *names = row->findChild<NameComboBox *>();
        names->showPopup();
        auto *items = qobject_cast<QStandardItemModel *>(names->model());
        // The key runId must be selectable in the row that already uses it and disabled in the
        // added row, so that no key can be chosen twice.
        EXPECT_EQ(items->item(names->findText(QStringLiteral("runId")))->isEnabled(), row == runId);
        names->hidePopup();
    }

    // Emits each row's own signal in place of a click, and the added row goes as well.
    for (CmdSetParametersJobEditorRow *row : editor->parameterRows())
        emit row->removeButtonClicked();
    EXPECT_TRUE(editor->parameterRows().isEmpty());
    editor->accept();
    delegate.setModelData(editor.get(), &model, model.index(3, 0));
    EXPECT_EQ(shown(3), QStringLiteral("Set 0 parameters "));
}

TEST_F(JobEditorsTest, TypingIntoAParameterRowIsStored) {
    auto editor = open<CmdSetParametersJobEditor>(3);
    ASSERT_TRUE(editor);
    auto *value = editor->getParameterRow(QStringLiteral("runId"))->findChild<QLineEdit *>();
    value->clear();
    QTest::keyClicks(value, QStringLiteral("jobB"));
    editor->accept();
    delegate.setModelData(editor.get(), &model, model.index(3, 0));
    EXPECT_EQ(model.index(3, 0).data(JobDataRole).toString(), QStringLiteral("jobB"));
}

// Forbidden characters and blanks turn into dashes and a run of them into one, so the colon and
// space in "My: run" give a single dash. Outer blanks are dropped, and an empty extension adds no
// dot.
TEST(JobDialogs, CleanFileName) {
    const struct {
        QString name, extension, expected;
    } cases[] = {
        {"  My: run/1  ", "mjf", "My-run-1.mjf"},
        {"   ", "mjf", ".mjf"},
        {"a*b?c\"d<e>f|g\\h", "", "a-b-c-d-e-f-g-h"},
        {"tab\t\tand  blanks", "xml", "tab-and-blanks.xml"},
        {QString(300, QLatin1Char('x')), "mjf", QString(255, QLatin1Char('x')) + ".mjf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cleanFileName(c.name, c.extension), c.expected) << c.name.toStdString();
}

TEST(JobDialogs, NewJobPathFollowsTheNameUntilEdited) {
    NewJobDialog dialog(QStringLiteral("F"));
    auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("nameLineEdit"));
    auto *path = dialog.findChild<QLineEdit *>(QStringLiteral("pathLineEdit"));
    QTest::keyClicks(name, QStringLiteral("Test A"));
    EXPECT_EQ(dialog.path(), QStringLiteral("F") + QDir::separator() + QStringLiteral("Test-A.mjf"));
    // Removing the last letter makes the path differ from the generated one, so it stops following
    // and the B typed next leaves it at "Test-A.mj".
    QTest::keyClick(path, Qt::Key_Backspace);
    QTest::keyClicks(name, QStringLiteral("B"));
    EXPECT_TRUE(dialog.path().endsWith(QStringLiteral("Test-A.mj")));
    // Once the path again equals what the name generates, it follows further typing.
    dialog.onPathEdited(dialog.generatePath(dialog.name()));
    QTest::keyClicks(name, QStringLiteral("C"));
    EXPECT_TRUE(dialog.path().endsWith(QStringLiteral("Test-ABC.mjf")));
}

TEST(JobDialogs, JobSelectionNeedsAClick) {
    JobSelectionDialog dialog;
    auto *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    // A kind is reported even before a choice is made, so callers cannot tell from selected()
    // alone whether the user picked one; the disabled OK button prevents accepting it.
    EXPECT_EQ(dialog.selected(), JobType::Sequential);
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("jobsList"));
    ASSERT_EQ(list->count(), 6);
    EXPECT_EQ(list->item(5)->text(), QStringLiteral("Set parameters"));
    // The list has to be laid out before the position of an item can be clicked.
    dialog.show();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(2)).center());
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.selected(), JobType::Sleep);
}

} // namespace
