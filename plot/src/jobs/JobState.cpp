/*
 * Carries errors up through nested job states and counts the steps below a state. An error is
 * emitted at the failing step first, then by each enclosing one.
 */
#include "jobs/JobState.h"

#include <QFinalState>

JobState::JobState(QState *parent) : QState(parent) {}

void JobState::throwError(const QString &text) {
    emit error(text);
    // The climb ends at the first parent that is not a JobState.
    if (auto *enclosing = qobject_cast<JobState *>(parentState()))
        enclosing->throwError(text);
}

void JobState::throwErrorIfActive(const QString &text) {
    if (active())
        throwError(text);
}

int JobState::SubJobsCount() const { return SubJobsCount(this); }

int JobState::SubJobsCount(const QState *state) {
    int count = 0;
    for (QObject *child : state->children()) {
        if (auto *step = qobject_cast<JobState *>(child))
            count += step->SubJobsCount() + 1;
        else if (auto *plain = qobject_cast<QState *>(child))
            count += SubJobsCount(plain);
    }
    return count;
}

NullJobState::NullJobState(QState *parent) : JobState(parent) {
    setInitialState(new QFinalState(this));
}
