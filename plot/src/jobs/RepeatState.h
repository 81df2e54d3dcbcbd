#pragma once

#include "jobs/JobState.h"

class QFinalState;

// Counts the passes of a repeat: each entry begins one more pass or, once
// n passes are done, stops. A negative n never stops.
class RepeatInitialState : public QState {
    Q_OBJECT

public:
    RepeatInitialState(int n, QState *parent);
    int n() const { return repetitions; }
    void reset() { count = 0; }

signals:
    void iterate(int pass);
    void stop();

protected:
    void onEntry(QEvent *event) override;

private:
    int repetitions;
    int count = 0;
};

class RepeatState : public JobState {
    Q_OBJECT

public:
    RepeatState(int n, JobState *body, QState *parent);
    int SubJobsCount() const override;
    bool isEndless() const { return initial->n() < 0; }

private:
    RepeatInitialState *initial;
    QFinalState *final;
    JobState *body;
};
