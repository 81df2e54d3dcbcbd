/*
 * Keeps one string, read and written under JobDataRole and also given as the display text; create
 * hands the already built child states to createSequencialJob without the name, which therefore
 * stays out of the state machine.
 */
#include "jobs/creators/SequentialJobCreator.h"

#include "jobs/JobType.h"
#include "jobs/SequentialJob.h"

QVariant SequentialJobCreator::data(int role) const {
    if (role == JobDataRole || role == Qt::DisplayRole)
        return name;
    return {};
}

bool SequentialJobCreator::setData(const QVariant &value, int role) {
    if (role != JobDataRole)
        return false;
    name = value.toString();
    return true;
}

JobState *SequentialJobCreator::create(CommandHub *, const QList<JobState *> &children,
                                       QState *parent) const {
    return createSequencialJob(children, parent);
}

AbstractJobCreator *SequentialJobCreator::clone() const {
    return new SequentialJobCreator(*this);
}
