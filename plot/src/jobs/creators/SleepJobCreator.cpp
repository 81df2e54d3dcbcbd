/*
 * Builds a state whose waiting substate starts a single-shot timer on entry and moves to the final
 * substate on its timeout; the hub and the children are ignored.
 */
#include "jobs/creators/SleepJobCreator.h"

#include "jobs/JobType.h"
#include "jobs/JobState.h"

#include <QFinalState>
#include <QTimer>

QVariant SleepJobCreator::data(int role) const {
    if (role == JobDataRole)
        return static_cast<int>(msec);
    // The division gives seconds, and 'g' drops trailing zeros: 1500 shows as "Sleep 1.5 s", 2000
    // as "Sleep 2 s".
    if (role == Qt::DisplayRole)
        return QStringLiteral("Sleep %1 s").arg(static_cast<double>(msec) / 1000.0, 0, 'g', 6);
    return {};
}

bool SleepJobCreator::setData(const QVariant &value, int role) {
    if (role != JobDataRole)
        return false;
    msec = value.toInt();
    return true;
}

JobState *SleepJobCreator::create(CommandHub *, const QList<JobState *> &,
                                  QState *parent) const {
    auto *state = new JobState(parent);
    auto *waiting = new QState(state);
    auto *done = new QFinalState(state);
    state->setInitialState(waiting);
    auto *timer = new QTimer(state);
    timer->setSingleShot(true);
    // A negative duration (hand-written file) would never time out.
    timer->setInterval(static_cast<int>(qMax<qint64>(msec, 0)));
    QObject::connect(waiting, &QState::entered, timer, qOverload<>(&QTimer::start));
    // If the wait is left before the timeout, the timer must not keep running for a substate that
    // is no longer active.
    QObject::connect(waiting, &QState::exited, timer, &QTimer::stop);
    waiting->addTransition(timer, &QTimer::timeout, done);
    return state;
}

AbstractJobCreator *SleepJobCreator::clone() const { return new SleepJobCreator(*this); }
