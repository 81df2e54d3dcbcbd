/*
 * Exercises job items directly, with no model or view around them. Steps are built with the
 * fixture's helpers, changed through setData under the setting and status roles, and read back
 * through their display text, colour and children. This covers the text of each kind, the marks a
 * running job leaves, the rules for parents and children, and copying a subtree.
 */
#include "JobsFixture.h"

#include "jobs/creators/CmdSetParametersJobCreator.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

QString text(const JobItem &item) { return item.data(Qt::DisplayRole).toString(); }

TEST(JobTree, DisplayTextsOfEachKind) {
    // An empty value leaves the step's default, hence one repeat. The text ends in a space, after
    // which the status marks are put.
    const struct {
        JobType type;
        QVariant value;
        QString expected;
    } cases[] = {
        {JobType::Repeat, {}, QStringLiteral("Repeat x1 ")},
        {JobType::Repeat, -1, QStringLiteral("Repeat x-1 ")},
        {JobType::Sleep, 1500, QStringLiteral("Sleep 1.5 s ")},
        {JobType::Sleep, 0, QStringLiteral("Sleep 0 s ")},
        {JobType::Sequential, QStringLiteral("runs"), QStringLiteral("runs ")},
        {JobType::CmdStart, true, QStringLiteral("Start ")},
        {JobType::CmdStop, {}, QStringLiteral("Stop ")},
        {JobType::CmdSetParameters, {}, QStringLiteral("Set 0 parameters ")},
    };
    for (const auto &c : cases) {
        std::unique_ptr<JobItem> item(step(c.type, c.value));
        EXPECT_EQ(text(*item), c.expected) << static_cast<int>(c.type);
    }
}

TEST(JobTree, SetParametersTextCountsTheValuesSet) {
    CmdSetParametersJobCreator creator;
    // Names are matched with their case, so RUNID is ignored, and of two entries for runId the
    // later one wins.
    setCmdSetParameterCreatorData(creator, {{QStringLiteral("runId"), QStringLiteral("a")},
                                            {QStringLiteral("RUNID"), QStringLiteral("x")},
                                            {QStringLiteral("runId"), QStringLiteral("jobA")}});
    EXPECT_EQ(creator.data(Qt::DisplayRole).toString(), QStringLiteral("Set runId = jobA"));
    // A second call adds to the settings already there: runId stays, and an empty text counts as
    // set, which makes two.
    setCmdSetParameterCreatorData(creator, {{QStringLiteral("timedRunEnabled"), QString("")}});
    EXPECT_EQ(creator.data(Qt::DisplayRole).toString(), QStringLiteral("Set 2 parameters"));
    EXPECT_EQ(creator.getNotNullValuesRoles().size(), 2);
    EXPECT_FALSE(creator.data(JobDataRole + 3).isValid());
    // JobDataRole + 5 is past the last parameter and is refused, while + 3 is merely unset.
    EXPECT_FALSE(creator.setData(QStringLiteral("v"), JobDataRole + 5));
}

TEST(JobTree, StatusMarksAndColours) {
    std::unique_ptr<JobItem> stop(step(JobType::CmdStop));
    EXPECT_FALSE(stop->data(Qt::BackgroundRole).isValid());
    stop->setData(QStringLiteral("Forbidden"), JobErrorRole);
    EXPECT_EQ(text(*stop), QStringLiteral("Stop  \u2717 (Forbidden)"));
    EXPECT_EQ(stop->data(Qt::BackgroundRole).value<QColor>(), JobItem::ERROR_COLOR);

    std::unique_ptr<JobItem> repeat(step(JobType::Repeat, 3));
    // Every finished pass adds a tick, so two calls leave two.
    repeat->setData({}, JobFinishedRole);
    repeat->setData({}, JobFinishedRole);
    EXPECT_EQ(repeat->data(Qt::BackgroundRole).value<QColor>(), JobItem::OK_COLOR);
    // The running pass is shown as a dot after the ticks, and its colour takes precedence over
    // that of the finished ones.
    repeat->setData({}, JobActiveRole);
    EXPECT_EQ(text(*repeat), QStringLiteral("Repeat x3 \u2713\u2713\u2022"));
    EXPECT_EQ(repeat->data(Qt::BackgroundRole).value<QColor>(), JobItem::ACTIVE_COLOR);
    // Five more make seven passes. Only five ticks are drawn, and the total follows in brackets;
    // going inactive removes the dot.
    for (int i = 0; i < 5; ++i)
        repeat->setData({}, JobFinishedRole);
    repeat->setData({}, JobInactiveRole);
    EXPECT_EQ(text(*repeat), QStringLiteral("Repeat x3 \u2713\u2713\u2713\u2713\u2713\u2026(7)"));
    // An error without a message is still shown, as unknown.
    repeat->setData({}, JobErrorRole);
    EXPECT_TRUE(text(*repeat).endsWith(QStringLiteral("(unknown)")));
    repeat->setData({}, JobResetRole);
    EXPECT_EQ(text(*repeat), QStringLiteral("Repeat x3 "));
}

TEST(JobTree, LeavesTakeNoChildrenAndParentsAreChecked) {
    std::unique_ptr<JobItem> start(step(JobType::CmdStart));
    auto *stop = step(JobType::CmdStop);
    // The refused item still belongs to the caller, which is why stop can be added to a group
    // below.
    EXPECT_FALSE(start->insertChildren(0, {stop}));
    EXPECT_TRUE(start->insertChildren(0, {}));

    std::unique_ptr<JobItem> group(job({}));
    // The group is empty, so 0 is the only valid position.
    EXPECT_FALSE(group->insertChildren(1, {stop}));
    EXPECT_TRUE(group->appendChild(stop));
    EXPECT_EQ(stop->row(), 0);
    std::unique_ptr<JobItem> other(job({}));
    EXPECT_FALSE(other->appendChild(stop)) << "an item has one parent";
    EXPECT_EQ(group->child(1), nullptr);
    EXPECT_EQ(group->child(-1), nullptr);
    // A range reaching past the last child is refused whole, and the one child stays.
    EXPECT_FALSE(group->removeChildren(0, 2));
    EXPECT_TRUE(group->removeChildren(0, 1));
    EXPECT_EQ(group->childrenCount(), 0);
}

TEST(JobTree, CloneCopiesSettingsAndSubtreeWithFreshStatus) {
    std::unique_ptr<JobItem> repeat(
        step(JobType::Repeat, 4, {step(JobType::Sleep, 250), step(JobType::CmdStart, true)}));
    // Both the repeat and its first child get a status, so the plain texts of the copies show that
    // status is not cloned at either level.
    repeat->setData({}, JobFinishedRole);
    repeat->child(0)->setData(QStringLiteral("Abort"), JobErrorRole);
    std::unique_ptr<JobItem> copy(repeat->clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(text(*copy), QStringLiteral("Repeat x4 "));
    ASSERT_EQ(copy->childrenCount(), 2);
    EXPECT_EQ(text(*copy->child(0)), QStringLiteral("Sleep 0.25 s "));
    EXPECT_TRUE(copy->child(1)->data(JobDataRole).toBool());
    EXPECT_EQ(copy->child(1)->parentItem(), copy.get());
    // Changing the copy must not reach the original, so the two share no settings.
    copy->setData(9, JobDataRole);
    EXPECT_EQ(repeat->data(JobDataRole).toInt(), 4);
}

} // namespace
