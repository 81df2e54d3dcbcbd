/*
 * Chains states by their finished signals under one new group state.
 */
#include "jobs/SequentialJob.h"

#include "jobs/JobState.h"

#include <QFinalState>

JobState *createSequencialJob(const QList<JobState *> &children, QState *parent) {
    auto *group = new JobState(parent);
    for (JobState *child : children)
        child->setParent(group);
    // Three children give the links 0 to 1 and 1 to 2; the last child's link to the final state is
    // added below.
    for (int i = 0; i + 1 < children.size(); ++i)
        children[i]->addTransition(children[i], &QState::finished, children[i + 1]);
    auto *done = new QFinalState(group);
    if (children.isEmpty()) {
        group->setInitialState(done);
    } else {
        group->setInitialState(children.first());
        children.last()->addTransition(children.last(), &QState::finished, done);
    }
    return group;
}
