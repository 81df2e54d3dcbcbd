/*
 * Holds a repeat count and builds a looping state around the children.
 */
#include "jobs/creators/RepeatJobCreator.h"

#include "jobs/JobType.h"
#include "jobs/RepeatState.h"
#include "jobs/SequentialJob.h"

QVariant RepeatJobCreator::data(int role) const {
    if (role == JobDataRole)
        return n;
    if (role == Qt::DisplayRole)
        return QStringLiteral("Repeat x%1").arg(n);
    return {};
}

bool RepeatJobCreator::setData(const QVariant &value, int role) {
    if (role != JobDataRole)
        return false;
    // Text that is not a number converts to 0, which means no passes.
    n = value.toInt();
    return true;
}

JobState *RepeatJobCreator::create(CommandHub *, const QList<JobState *> &children,
                                   QState *parent) const {
    // The sequence is made without a parent because RepeatState's constructor adopts it.
    return new RepeatState(n, createSequencialJob(children, nullptr), parent);
}

AbstractJobCreator *RepeatJobCreator::clone() const { return new RepeatJobCreator(*this); }
