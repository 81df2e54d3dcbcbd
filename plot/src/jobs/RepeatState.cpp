/*
 * Loops a body state through a counting state, which starts each pass or leads to the final state.
 */
#include "jobs/RepeatState.h"

#include <QFinalState>

RepeatInitialState::RepeatInitialState(int n, QState *parent)
    : QState(parent), repetitions(n) {}

void RepeatInitialState::onEntry(QEvent *event) {
    QState::onEntry(event);
    // With 2 repetitions the entries emit iterate(1), iterate(2), then stop; with 0 the first
    // entry stops.
    if (repetitions >= 0 && count >= repetitions) {
        emit stop();
        return;
    }
    ++count;
    emit iterate(count);
}

RepeatState::RepeatState(int n, JobState *body, QState *parent)
    : JobState(parent), initial(new RepeatInitialState(n, this)), final(new QFinalState(this)),
      body(body) {
    body->setParent(this);
    setInitialState(initial);
    initial->addTransition(initial, &RepeatInitialState::iterate, body);
    initial->addTransition(initial, &RepeatInitialState::stop, final);
    body->addTransition(body, &QState::finished, initial);
    // Finishing clears the count, so a repeat nested in another starts afresh.
    connect(this, &QState::finished, initial, &RepeatInitialState::reset);
}

int RepeatState::SubJobsCount() const { return JobState::SubJobsCount() * initial->n(); }
