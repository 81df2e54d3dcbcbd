/*
 * Builds a state graph around a replaceable root. The root leads to final when it finishes, fails
 * or is terminated, and to paused on interrupt, from where resume and terminate lead on. Entering
 * one of these states sets the status, while the finished signals of the steps below the root
 * drive the percentage.
 */
#include "jobs/JobsMachine.h"

#include "jobs/JobState.h"
#include "jobs/RepeatState.h"

#include <QAbstractTransition>
#include <QFinalState>
#include <QHistoryState>

#include <algorithm>

JobsMachine::JobsMachine(QObject *parent)
    : QStateMachine(parent), paused(new QState(this)), final(new QFinalState(this)) {
    connect(paused, &QState::entered, this, [this] { setStatus(Paused); });
    connect(final, &QState::entered, this, [this] { setStatus(Stopped); });
    paused->addTransition(this, &JobsMachine::terminate, final);
    // The empty job serves as initial state until a real one is set.
    setRootState(new NullJobState);
}

void JobsMachine::setRootState(JobState *newRoot) {
    if (newRoot == root)
        return;
    // Deletion waits for the event loop, so the old tree still exists while the new one is wired
    // up.
    if (root)
        root->deleteLater();
    root = newRoot;

    // Deep history records the innermost active states, so resume enters the interrupted step anew
    // instead of starting the job over.
    auto *history = new QHistoryState(QHistoryState::DeepHistory, root);
    addState(root);
    connect(root, &QState::entered, this, [this] { setStatus(Running); });
    setInitialState(root);
    root->addTransition(root, &QState::finished, final);
    root->addTransition(root, &JobState::error, final);
    root->addTransition(this, &JobsMachine::interrupt, paused);
    root->addTransition(this, &JobsMachine::terminate, final);

    // The former resume transition points into the old root and has to go; the one to final was
    // made once in the constructor and must survive.
    for (QAbstractTransition *transition : paused->transitions()) {
        if (transition->targetState() != final) {
            paused->removeTransition(transition);
            delete transition;
        }
    }
    paused->addTransition(this, &JobsMachine::resume, history);
    resetProgress();
}

void JobsMachine::resetProgress() {
    total = root->SubJobsCount();
    finished = 0;
    const auto repeats = root->findChildren<RepeatState *>();
    endless = std::any_of(repeats.cbegin(), repeats.cend(),
                          [](const RepeatState *repeat) { return repeat->isEndless(); });
    emitProgressChanged();
    // findChildren() leaves out the root itself, just as the root's count does not include the
    // root.
    for (JobState *step : root->findChildren<JobState *>())
        connect(step, &QState::finished, this, &JobsMachine::onJobStateFinished,
                Qt::UniqueConnection);
}

void JobsMachine::onJobStateFinished() {
    ++finished;
    emitProgressChanged();
}

void JobsMachine::emitProgressChanged() {
    // An endless repeat leaves no total to measure against.
    if (endless) {
        emit progressChanged(0);
        return;
    }
    // With 3 steps, completions report 33, 66 and 100. A job without steps reports 100, which also
    // avoids dividing by zero.
    emit progressChanged(total == 0 ? 100 : qBound(0, finished * 100 / total, 100));
}

void JobsMachine::setStatus(Status status) {
    if (status == currentStatus)
        return;
    currentStatus = status;
    emit statusChanged(status);
}
