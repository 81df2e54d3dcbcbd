#pragma once

#include <QState>
#include <QString>

// The running state of one job step. A failure is signalled by the failing
// step and passed up through every enclosing step to the job's root.
class JobState : public QState {
    Q_OBJECT

public:
    explicit JobState(QState *parent = nullptr);

    virtual void throwError(const QString &text);
    // The number of step completions a full pass of this state counts.
    virtual int SubJobsCount() const;

    static int SubJobsCount(const QState *state);
    void throwErrorIfActive(const QString &text);

signals:
    void error(const QString &text);
};

// Stands for an empty job: finishes as soon as it is entered.
class NullJobState : public JobState {
    Q_OBJECT

public:
    explicit NullJobState(QState *parent = nullptr);
};
